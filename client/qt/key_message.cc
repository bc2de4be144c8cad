#include "client/qt/key_message.h"

#include <QKeyEvent>
#include <QObject>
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

constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, kKeyBack},  {Qt::Key_Tab, kKeyTab},       {Qt::Key_Backtab, kKeyTab},
    {Qt::Key_Return, kKeyReturn},   {Qt::Key_Enter, kKeyReturn},  {Qt::Key_Shift, kKeyShift},
    {Qt::Key_Control, kKeyControl}, {Qt::Key_Alt, kKeyMenu},      {Qt::Key_Pause, kKeyPause},
    {Qt::Key_Escape, kKeyEscape},   {Qt::Key_Space, kKeySpace},   {Qt::Key_PageUp, kKeyPrior},
    {Qt::Key_PageDown, kKeyNext},   {Qt::Key_End, kKeyEnd},       {Qt::Key_Home, kKeyHome},
    {Qt::Key_Left, kKeyLeft},       {Qt::Key_Up, kKeyUp},         {Qt::Key_Right, kKeyRight},
    {Qt::Key_Down, kKeyDown},       {Qt::Key_Insert, kKeyInsert}, {Qt::Key_Delete, kKeyDelete},
    {Qt::Key_Menu, kKeyApps},
};

uint32_t Find(const KeyPair* begin, const KeyPair* end, int qt_key) {
  for (const KeyPair* pair = begin; pair != end; ++pair) {
    if (pair->qt_key == qt_key) return pair->code;
  }
  return 0;
}

}  // namespace

uint32_t KeyCodeFromQt(int qt_key, bool keypad) {
  if (keypad) {
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return kKeyNumpad0 + (qt_key - Qt::Key_0);
    if (uint32_t code = Find(std::begin(kKeypadKeys), std::end(kKeypadKeys), qt_key)) return code;
  }
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return kKeyA + (qt_key - Qt::Key_A);
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return kKey0 + (qt_key - Qt::Key_0);
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return kKeyF1 + (qt_key - Qt::Key_F1);
  return Find(std::begin(kKeys), std::end(kKeys), qt_key);
}

KeyMessage KeyMessageFromEvent(const QKeyEvent& event, QObject* target) {
  KeyMessage message;
  message.kind = event.type() == QEvent::KeyRelease ? KeyMessage::kKeyUp : KeyMessage::kKeyDown;
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  message.key = KeyCodeFromQt(event.key(), modifiers & Qt::KeypadModifier);
  if (modifiers & Qt::ShiftModifier) message.modifiers |= kModifierShift;
  if (modifiers & Qt::ControlModifier) message.modifiers |= kModifierControl;
  if (modifiers & Qt::AltModifier) message.modifiers |= kModifierAlt;
  message.auto_repeat = event.isAutoRepeat();
  // A key that types one character (a surrogate pair counts as one).
  const QString text = event.text();
  if (message.kind == KeyMessage::kKeyDown && !text.isEmpty()) {
    const char32_t c = text.at(0).isHighSurrogate() && text.size() > 1
                           ? QChar::surrogateToUcs4(text.at(0), text.at(1))
                           : text.at(0).unicode();
    if (c >= 0x20 || c == '\r' || c == '\t' || c == 0x08 || c == 0x1B) message.character = c;
  }
  message.target = target;
  return message;
}

}  // namespace ui
