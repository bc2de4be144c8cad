// Key events as the loop's message filters see them, and the conversion of
// Qt's key codes to the toolkit's (the PC virtual-key numbers of
// client/ui/key_codes.h).
#pragma once

#include <cstdint>

class QObject;
class QKeyEvent;

namespace ui {

enum KeyModifiers : uint32_t {
  kModifierShift = 1,
  kModifierControl = 2,
  kModifierAlt = 4,
};

struct KeyMessage {
  enum Kind : int32_t { kKeyDown = 0, kKeyUp = 1 };
  Kind kind = kKeyDown;
  uint32_t key = 0;        // a ui::KeyCode number; 0 when the key has none
  char32_t character = 0;  // what a press types, 0 for none
  uint32_t modifiers = 0;  // KeyModifiers
  bool auto_repeat = false;
  QObject* target = nullptr;  // the Qt object the event is for
};

// The virtual-key number of a Qt key (Qt::Key); 0 for keys without one.
// keypad: the key is on the numeric keypad (Qt::KeypadModifier), where
// digits, '*', '+', '-', '/' and '.' have codes of their own.
uint32_t KeyCodeFromQt(int qt_key, bool keypad = false);

// The message of a key press or release event.
KeyMessage KeyMessageFromEvent(const QKeyEvent& event, QObject* target);

}  // namespace ui
