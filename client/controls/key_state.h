// What the controls read of the keyboard and mouse outside the event they
// are handling: whether Shift or Control is held during a key press, or
// the middle button during a click. The toolkit layer installs the source
// that asks the platform; tests install their own.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>

namespace ui {

// Answers whether a key (a ui::KeyCode, or kMiddleButtonKey) is held now.
using KeyStateSource = bool (*)(uint32_t key);

// The middle mouse button, as the platform's virtual-key number.
inline constexpr uint32_t kMiddleButtonKey = 0x04;

// Replaces the source; null makes every key read as up. Returns the old one.
KeyStateSource SetKeyStateSource(KeyStateSource source);
bool IsKeyHeld(uint32_t key);

}  // namespace ui
