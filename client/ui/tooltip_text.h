// The text a tooltip shows of what an element answered: at most 1000
// characters and 20 lines. Cuts fall between characters, never inside a
// surrogate pair.
#pragma once

#include <string>
#include <string_view>

namespace ui {

inline constexpr size_t kTooltipMaxCharacters = 1000;
inline constexpr size_t kTooltipMaxLines = 20;

std::u16string CutTooltipText(std::u16string_view text);

}  // namespace ui
