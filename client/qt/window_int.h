// Numbers in the text of a widget: an edit box, a combo box (its edit text,
// or its current item), a label or a button. GetWindowInt reads the whole
// text as a decimal int32, blanks around it aside; anything else (an empty
// text, letters after the digits, a number past the int32 range) throws
// base::kResultInvalidArg, the invalid-argument result, as an integer
// exception. SetWindowInt writes "%d" of the value.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>

class QWidget;

namespace ui {

int32_t GetWindowInt(const QWidget* window);
void SetWindowInt(QWidget* window, int32_t value);

}  // namespace ui
