/*
 * Turns Qt key events into KeyMessages with virtual-key codes, and messages back into Qt events.
 * KeyMessageFromEvent gets the code from KeyCodeOf, which tries the scan code table first and then
 * KeyCodeFromQt with its ranges and pair tables. A code of 0 means "not found" at each of these
 * steps and is what sends the search on to the next. The system flag is worked out last, from the
 * code and modifiers already stored in the message.
 */
#include "client/qt/key_message.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <iterator>

#include "client/ui/key_codes.h"

namespace ui {
namespace {

struct KeyPair {
  int qt_key;
  uint32_t code;
};

// Keys that keep their own codes on the numeric keypad.
constexpr KeyPair kKeypadKeys[] = {
    {Qt::Key_Asterisk, kKeyMultiply}, {Qt::Key_Plus, kKeyAdd},       {Qt::Key_Minus, kKeySubtract},
    {Qt::Key_Slash, kKeyDivide},      {Qt::Key_Period, kKeyDecimal}, {Qt::Key_Comma, kKeyDecimal},
};

// Several Qt keys may share one code, so the table can't be read backwards. Keypad keys are looked
// up in kKeypadKeys first: an asterisk is kKeyMultiply there, but the shifted 8 here.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, kKeyBack},
    {Qt::Key_Tab, kKeyTab},
    {Qt::Key_Backtab, kKeyTab},
    {Qt::Key_Return, kKeyReturn},
    {Qt::Key_Enter, kKeyReturn},
    {Qt::Key_Shift, kKeyShift},
    {Qt::Key_Control, kKeyControl},
    {Qt::Key_Alt, kKeyMenu},
    {Qt::Key_Pause, kKeyPause},
    {Qt::Key_CapsLock, kKeyCapital},
    {Qt::Key_Escape, kKeyEscape},
    {Qt::Key_Space, kKeySpace},
    {Qt::Key_PageUp, kKeyPrior},
    {Qt::Key_PageDown, kKeyNext},
    {Qt::Key_End, kKeyEnd},
    {Qt::Key_Home, kKeyHome},
    {Qt::Key_Left, kKeyLeft},
    {Qt::Key_Up, kKeyUp},
    {Qt::Key_Right, kKeyRight},
    {Qt::Key_Down, kKeyDown},
    {Qt::Key_Print, kKeySnapshot},
    {Qt::Key_Insert, kKeyInsert},
    {Qt::Key_Delete, kKeyDelete},
    {Qt::Key_Super_L, kKeyLeftWindows},
    {Qt::Key_Super_R, kKeyRightWindows},
    {Qt::Key_Menu, kKeyApps},
    {Qt::Key_NumLock, kKeyNumLock},
    {Qt::Key_ScrollLock, kKeyScroll},
    // Punctuation, unshifted and shifted as on a US keyboard.
    {Qt::Key_Semicolon, kKeyOemSemicolon},
    {Qt::Key_Colon, kKeyOemSemicolon},
    {Qt::Key_Equal, kKeyOemPlus},
    {Qt::Key_Plus, kKeyOemPlus},
    {Qt::Key_Comma, kKeyOemComma},
    {Qt::Key_Less, kKeyOemComma},
    {Qt::Key_Minus, kKeyOemMinus},
    {Qt::Key_Underscore, kKeyOemMinus},
    {Qt::Key_Period, kKeyOemPeriod},
    {Qt::Key_Greater, kKeyOemPeriod},
    {Qt::Key_Slash, kKeyOemSlash},
    {Qt::Key_Question, kKeyOemSlash},
    {Qt::Key_QuoteLeft, kKeyOemTilde},
    {Qt::Key_AsciiTilde, kKeyOemTilde},
    {Qt::Key_BracketLeft, kKeyOemOpenBracket},
    {Qt::Key_BraceLeft, kKeyOemOpenBracket},
    {Qt::Key_Backslash, kKeyOemBackslash},
    {Qt::Key_Bar, kKeyOemBackslash},
    {Qt::Key_BracketRight, kKeyOemCloseBracket},
    {Qt::Key_BraceRight, kKeyOemCloseBracket},
    {Qt::Key_Apostrophe, kKeyOemQuote},
    {Qt::Key_QuoteDbl, kKeyOemQuote},
    // Shifted digits.
    {Qt::Key_Exclam, kKey0 + 1},
    {Qt::Key_At, kKey0 + 2},
    {Qt::Key_NumberSign, kKey0 + 3},
    {Qt::Key_Dollar, kKey0 + 4},
    {Qt::Key_Percent, kKey0 + 5},
    {Qt::Key_AsciiCircum, kKey0 + 6},
    {Qt::Key_Ampersand, kKey0 + 7},
    {Qt::Key_Asterisk, kKey0 + 8},
    {Qt::Key_ParenLeft, kKey0 + 9},
    {Qt::Key_ParenRight, kKey0},
};

// Returns the first match, or 0 when there is none, so no row may carry 0 as its code.
uint32_t Find(const KeyPair* begin, const KeyPair* end, int qt_key) {
  for (const KeyPair* pair = begin; pair != end; ++pair) {
    if (pair->qt_key == qt_key) return pair->code;
  }
  return 0;
}

// The keys of a PC keyboard by XKB key code (evdev code + 8), which is the
// native scan code under X11, Wayland and libinput. 0: not in the table.
// The keypad's digit and decimal keys are marked kKeypadDual: their code
// depends on Num Lock.
constexpr uint32_t kKeypadDual = 0xFFFF;
// The scan code of the table's first entry; the index is the scan code less this. Scan code 38
// gives index 29, which is 'A'.
constexpr uint32_t kFirstScanCode = 9;
// An entry's position is its meaning: one added or dropped shifts every key after it, so gaps are
// held open with 0. Letters and digits stand as characters because their virtual-key numbers equal
// their ASCII codes. Left and right Shift, Ctrl and Alt share a code, as do the two Enter keys;
// only the native scan code tells them apart.
constexpr uint32_t kScanCodes[] = {
    kKeyEscape,                                                   // 9
    '1', '2', '3', '4', '5', '6', '7', '8', '9', '0',             // 10-19
    kKeyOemMinus, kKeyOemPlus, kKeyBack, kKeyTab,                 // 20-23
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P',             // 24-33
    kKeyOemOpenBracket, kKeyOemCloseBracket, kKeyReturn,          // 34-36
    kKeyControl,                                                  // 37
    'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L',                  // 38-46
    kKeyOemSemicolon, kKeyOemQuote, kKeyOemTilde,                 // 47-49
    kKeyShift, kKeyOemBackslash,                                  // 50-51
    'Z', 'X', 'C', 'V', 'B', 'N', 'M',                            // 52-58
    kKeyOemComma, kKeyOemPeriod, kKeyOemSlash, kKeyShift,         // 59-62
    kKeyMultiply, kKeyMenu, kKeySpace, kKeyCapital,               // 63-66
    kKeyF1, kKeyF1 + 1, kKeyF1 + 2, kKeyF1 + 3, kKeyF1 + 4,       // 67-71
    kKeyF1 + 5, kKeyF1 + 6, kKeyF1 + 7, kKeyF1 + 8, kKeyF1 + 9,   // 72-76
    kKeyNumLock, kKeyScroll,                                      // 77-78
    kKeypadDual, kKeypadDual, kKeypadDual, kKeySubtract,          // 79-82 (7 8 9 -)
    kKeypadDual, kKeypadDual, kKeypadDual, kKeyAdd,               // 83-86 (4 5 6 +)
    kKeypadDual, kKeypadDual, kKeypadDual,                        // 87-89 (1 2 3)
    kKeypadDual, kKeypadDual,                                     // 90-91 (0 .)
    0, 0, kKeyOem102,                                             // 92-94
    kKeyF1 + 10, kKeyF1 + 11,                                     // 95-96
    0, 0, 0, 0, 0, 0, 0,                                          // 97-103
    kKeyReturn, kKeyControl, kKeyDivide, kKeySnapshot, kKeyMenu,  // 104-108
    0,                                                            // 109
    kKeyHome, kKeyUp, kKeyPrior, kKeyLeft, kKeyRight,             // 110-114
    kKeyEnd, kKeyDown, kKeyNext, kKeyInsert, kKeyDelete,          // 115-119
    0, 0, 0, 0, 0, 0, 0,                                          // 120-126
    kKeyPause,                                                    // 127
    0, 0, 0, 0, 0,                                                // 128-132
    kKeyLeftWindows, kKeyRightWindows, kKeyApps,                  // 133-135
};
// F13 to F24.
constexpr uint32_t kFirstF13ScanCode = 191;

// Gives 0 for a scan code with no key in the table. The Qt key matters only for the keypad keys
// that depend on Num Lock.
uint32_t KeyCodeFromScanCode(uint32_t scan_code, int qt_key) {
  // Tested first because these codes lie beyond the table's end at 135. Scan code 191 gives kKeyF1
  // + 12 (F13), and 202 gives kKeyF1 + 23 (F24).
  if (scan_code >= kFirstF13ScanCode && scan_code < kFirstF13ScanCode + 12)
    return kKeyF1 + 12 + (scan_code - kFirstF13ScanCode);
  // An event without a scan code has 0 here and leaves at once, as does a code past the table. The
  // lower bound is tested before the subtraction, which is unsigned and would wrap.
  if (scan_code < kFirstScanCode || scan_code - kFirstScanCode >= std::size(kScanCodes)) return 0;
  // Scan code 79, for example, is marked dual: with Qt::Key_7 it becomes kKeyNumpad0 + 7, with
  // Qt::Key_Home it becomes kKeyHome.
  const uint32_t code = kScanCodes[scan_code - kFirstScanCode];
  // Num Lock on: a digit or the decimal sign; off: the key printed on it.
  if (code == kKeypadDual) return KeyCodeFromQt(qt_key, /*keypad=*/true);
  return code;
}

}  // namespace

// The keypad is tried first, since its digits and signs would otherwise match the main keys below.
// Keypad keys without a code of their own, such as Enter or Home, fall through and get the
// ordinary one.
uint32_t KeyCodeFromQt(int qt_key, bool keypad) {
  if (keypad) {
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return kKeyNumpad0 + (qt_key - Qt::Key_0);
    if (uint32_t code = Find(std::begin(kKeypadKeys), std::end(kKeypadKeys), qt_key)) return code;
  }
  // The range steps rely on Qt numbering the letters, digits and function keys without gaps, as
  // the virtual-key codes do.
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return kKeyA + (qt_key - Qt::Key_A);
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return kKey0 + (qt_key - Qt::Key_0);
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return kKeyF1 + (qt_key - Qt::Key_F1);
  return Find(std::begin(kKeys), std::end(kKeys), qt_key);
}

uint32_t KeyCodeOf(const QKeyEvent& event) {
  if (uint32_t code = KeyCodeFromScanCode(event.nativeScanCode(), event.key())) return code;
  // This path follows the keyboard layout: a synthesised event for a Cyrillic letter matches no
  // range or table and gets 0.
  return KeyCodeFromQt(event.key(), event.modifiers() & Qt::KeypadModifier);
}

// Ctrl is tested first and outweighs everything else: Alt+F10 is a system key, Ctrl+Alt+F10 is
// not. Shift makes no difference.
bool IsSystemKey(uint32_t code, uint32_t modifiers) {
  if (modifiers & kModifierControl) return false;
  return (modifiers & kModifierAlt) || code == kKeyMenu || code == kKeyF10;
}

// Copies what the message needs out of the event, so the event need not outlive it. The target is
// kept as a plain pointer and must still exist when it is used.
KeyMessage KeyMessageFromEvent(const QKeyEvent& event, QObject* target) {
  KeyMessage message;
  // Whatever is not a release counts as a press, so callers should pass key events only.
  message.kind = event.type() == QEvent::KeyRelease ? KeyMessage::kKeyUp : KeyMessage::kKeyDown;
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  message.key = KeyCodeOf(event);
  if (modifiers & Qt::ShiftModifier) message.modifiers |= kModifierShift;
  if (modifiers & Qt::ControlModifier) message.modifiers |= kModifierControl;
  if (modifiers & Qt::AltModifier) message.modifiers |= kModifierAlt;
  if (modifiers & Qt::KeypadModifier) message.modifiers |= kModifierKeypad;
  message.auto_repeat = event.isAutoRepeat();
  // Reads the message's own key and modifiers, so both must be filled in before this.
  message.system = IsSystemKey(message.key, message.modifiers);
  // A key that types one character (a surrogate pair counts as one).
  const QString text = event.text();
  // A release types nothing and leaves character at 0.
  if (message.kind == KeyMessage::kKeyDown && !text.isEmpty()) {
    // Only the first character of a longer text is kept. A high surrogate with nothing after it is
    // taken as it stands.
    const char32_t c = text.at(0).isHighSurrogate() && text.size() > 1
                           ? QChar::surrogateToUcs4(text.at(0), text.at(1))
                           : text.at(0).unicode();
    // Of the control characters only Enter, Tab, Backspace and Escape are kept. A text of U+0001,
    // which Ctrl+A can produce, leaves character at 0.
    if (c >= 0x20 || c == '\r' || c == '\t' || c == 0x08 || c == 0x1B) message.character = c;
  }
  message.target = target;
  message.qt_key = event.key();
  message.native_scan_code = event.nativeScanCode();
  message.native_virtual_key = event.nativeVirtualKey();
  message.native_modifiers = event.nativeModifiers();
  return message;
}

// The caller owns the event. It is built from the Qt key and the native values, so a change to
// message.key or message.system does not show in it. Text beyond the first character is lost on
// the way through a message.
std::unique_ptr<QKeyEvent> KeyEventFromMessage(const KeyMessage& message) {
  Qt::KeyboardModifiers modifiers;
  if (message.modifiers & kModifierShift) modifiers |= Qt::ShiftModifier;
  if (message.modifiers & kModifierControl) modifiers |= Qt::ControlModifier;
  if (message.modifiers & kModifierAlt) modifiers |= Qt::AltModifier;
  if (message.modifiers & kModifierKeypad) modifiers |= Qt::KeypadModifier;
  // The length of 1 is needed because a single character has no terminator. A character above
  // U+FFFF becomes a surrogate pair again.
  const QString text = message.character ? QString::fromUcs4(&message.character, 1) : QString();
  return std::make_unique<QKeyEvent>(
      message.kind == KeyMessage::kKeyUp ? QEvent::KeyRelease : QEvent::KeyPress,
      message.qt_key != 0 ? message.qt_key : static_cast<int>(Qt::Key_unknown), modifiers,
      message.native_scan_code, message.native_virtual_key, message.native_modifiers, text,
      message.auto_repeat);
}

bool IsTextEditingKey(const KeyMessage& message) {
  // Dropping the keypad bit lets Insert and Delete on the keypad count too. The switch then needs
  // an exact match, so Ctrl+Shift+C is not an editing key.
  const uint32_t modifiers = message.modifiers & (kModifierShift | kModifierControl | kModifierAlt);
  switch (modifiers) {
    case kModifierControl:
      // Letters are reached by their distance from A: 'C' - 'A' is 2, so C is kKeyA + 2.
      return message.key == kKeyA + ('C' - 'A') || message.key == kKeyA + ('V' - 'A') ||
             message.key == kKeyA + ('X' - 'A') || message.key == kKeyA + ('Z' - 'A') ||
             message.key == kKeyInsert || message.key == kKeyDelete;
    case kModifierShift:
      return message.key == kKeyInsert || message.key == kKeyDelete;
    case kModifierAlt:
      return message.key == kKeyBack;
    default:
      return false;
  }
}

// Null is not an editor. The casts accept subclasses too, and a read-only edit still counts, since
// only the type is looked at.
bool IsTextEditor(const QObject* object) {
  if (object == nullptr) return false;
  if (qobject_cast<const QLineEdit*>(object) != nullptr ||
      qobject_cast<const QPlainTextEdit*>(object) != nullptr ||
      qobject_cast<const QTextEdit*>(object) != nullptr ||
      qobject_cast<const QAbstractSpinBox*>(object) != nullptr) {
    return true;
  }
  const auto* combo = qobject_cast<const QComboBox*>(object);
  // A combo box that isn't editable only offers a list to choose from, so it has no text to edit.
  return combo != nullptr && combo->isEditable();
}

}  // namespace ui
