// Key events as the loop's message filters see them, and the conversion of
// Qt's key events to the toolkit's key codes (the PC virtual-key numbers of
// client/ui/key_codes.h).
//
// A key's code comes from the physical key, so that it is the same on every
// keyboard layout: the native scan code, which X11, Wayland and libinput
// all give as the XKB key code (the evdev code + 8), is looked up in a table
// of the keys of a PC keyboard. Only a key without a scan code in that table
// (a synthesised event) takes its code from Qt's key, which follows the
// layout. The keypad's digits and its decimal key have codes of their own
// only while Num Lock is on (Qt then reports digits); otherwise they are the
// navigation keys printed on them.
//
// System keys are those a Windows pump reports as system keys: any key
// pressed with Alt but without Ctrl (Alt+letter opens a menu), the Alt key
// itself, and F10 without Ctrl. They belong to the frame's menu handling:
// the loop's filters see them (marked), elements never do.
#pragma once

#include <cstdint>
#include <memory>

class QObject;
class QKeyEvent;

namespace ui {

enum KeyModifiers : uint32_t {
  kModifierShift = 1,
  kModifierControl = 2,
  kModifierAlt = 4,
  kModifierKeypad = 8,  // the key is on the numeric keypad
};

struct KeyMessage {
  enum Kind : int32_t { kKeyDown = 0, kKeyUp = 1 };
  Kind kind = kKeyDown;
  uint32_t key = 0;        // a ui::KeyCode number; 0 when the key has none
  char32_t character = 0;  // what a press types, 0 for none
  uint32_t modifiers = 0;  // KeyModifiers
  bool auto_repeat = false;
  bool system = false;  // a system key (see above)
  QObject* target = nullptr;  // the Qt object the event is for
  // The event as the platform gave it, kept so that a key handed on (to an
  // embedded component) is the same key.
  int qt_key = 0;
  uint32_t native_scan_code = 0;
  uint32_t native_virtual_key = 0;
  uint32_t native_modifiers = 0;
};

// The virtual-key number of a Qt key (Qt::Key); 0 for keys without one.
// keypad: the key is on the numeric keypad (Qt::KeypadModifier), where
// digits, '*', '+', '-', '/' and '.' have codes of their own. Shifted
// punctuation and digits give their key's code ('!' is '1').
uint32_t KeyCodeFromQt(int qt_key, bool keypad = false);

// The virtual-key number of a key event: from the scan code when the table
// has it, else from the Qt key.
uint32_t KeyCodeOf(const QKeyEvent& event);

// A key with these modifiers is a system key.
bool IsSystemKey(uint32_t code, uint32_t modifiers);

// The message of a key press or release event.
KeyMessage KeyMessageFromEvent(const QKeyEvent& event, QObject* target);

// The key event of a message, with the native data it came with.
std::unique_ptr<QKeyEvent> KeyEventFromMessage(const KeyMessage& message);

// A text editor's own editing keys: Ctrl+C, Ctrl+V, Ctrl+X, Ctrl+Z,
// Ctrl+Insert, Shift+Insert, Shift+Delete, Ctrl+Delete and Alt+Backspace.
bool IsTextEditingKey(const KeyMessage& message);

// A text editor: an edit box (a combo box's and a spin box's among them)
// or a multi-line edit.
bool IsTextEditor(const QObject* object);

}  // namespace ui
