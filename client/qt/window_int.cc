/*
 * Converts between an int32 and the text a Qt widget shows. Both directions find the widget's
 * class by trying qobject_cast in turn; reading then trims and parses strictly, while writing does
 * nothing for a widget of another class.
 */
#include "client/qt/window_int.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <charconv>
#include <string>

#include "common/base/status.h"

namespace ui {
namespace {

// A null pointer or another widget class falls through the casts to an empty text, which
// GetWindowInt then rejects.
QString TextOf(const QWidget* window) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(window)) return edit->text();
  if (const auto* combo = qobject_cast<const QComboBox*>(window)) return combo->currentText();
  if (const auto* label = qobject_cast<const QLabel*>(window)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(window)) return button->text();
  return {};
}

}  // namespace

int32_t GetWindowInt(const QWidget* window) {
  const std::string text = TextOf(window).trimmed().toStdString();
  // from_chars takes no '+'; the C library's "%d" does.
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // With "12a" parsing stops at the letter, so end differs from last; "2147483648" sets error
  // instead.
  if (first == last || error != std::errc() || end != last) throw base::kResultInvalidArg;
  return value;
}

void SetWindowInt(QWidget* window, int32_t value) {
  const QString text = QString::number(value);
  if (auto* edit = qobject_cast<QLineEdit*>(window)) {
    edit->setText(text);
  } else if (auto* combo = qobject_cast<QComboBox*>(window)) {
    if (combo->isEditable()) {
      combo->setEditText(text);
    } else {
      // findText gives -1 when no item has this text, and setCurrentIndex(-1) leaves nothing
      // selected.
      combo->setCurrentIndex(combo->findText(text));
    }
  } else if (auto* label = qobject_cast<QLabel*>(window)) {
    label->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(window)) {
    button->setText(text);
  }
}

}  // namespace ui
