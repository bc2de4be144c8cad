#include "client/qt/message_box.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace ui {
namespace {

MessageBoxAnswerer& Answerer() {
  static MessageBoxAnswerer answerer;
  return answerer;
}

}  // namespace

int32_t ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                       MessageBoxKind kind) {
  if (Answerer()) return Answerer()(MessageBoxRequest{owner, text, caption, kind});
  QWidget* top = owner != nullptr ? owner->window() : nullptr;
  QMessageBox::Icon icon = QMessageBox::Information;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if (kind == MessageBoxKind::kError) icon = QMessageBox::Critical;
  if (kind == MessageBoxKind::kQuestion) {
    icon = QMessageBox::Question;
    buttons = QMessageBox::Yes | QMessageBox::No;
  }
  // The box may outlive its owner (a window closed meanwhile): Qt deletes it
  // with its parent, so it is watched.
  QPointer<QMessageBox> box =
      new QMessageBox(icon, QString::fromStdString(caption), QString::fromStdString(text),
                      buttons, top);
  box->setWindowModality(top != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  const int result = box->exec();
  delete box.data();
  if (kind != MessageBoxKind::kQuestion) return kAnswerOk;
  return result == QMessageBox::Yes ? kAnswerYes : kAnswerNo;
}

ScopedMessageBoxAnswerer::ScopedMessageBoxAnswerer(MessageBoxAnswerer answerer)
    : previous_(std::move(Answerer())) {
  Answerer() = std::move(answerer);
}

ScopedMessageBoxAnswerer::~ScopedMessageBoxAnswerer() { Answerer() = std::move(previous_); }

}  // namespace ui
