/*
 * Shows a modal QMessageBox and turns the button pressed into one of the kAnswer ids. Two
 * function-local statics carry the state: an answerer, which is asked first and replaces the box
 * when set, and the window that stands in for a null owner. The scoped answerer takes the current
 * one out and puts it back at its end, so nested scopes have to end in reverse order.
 */
#include "client/qt/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace ui {
namespace {

MessageBoxAnswerer& Answerer() {
  static MessageBoxAnswerer answerer;
  return answerer;
}

QPointer<QWidget>& MainWindow() {
  // The QPointer turns null when the window is destroyed, so later boxes find no owner instead of
  // a dangling pointer.
  static QPointer<QWidget> window;
  return window;
}

QMessageBox::Icon ToQt(MessageBoxKind kind) {
  switch (kind) {
    case MessageBoxKind::kInformation:
      return QMessageBox::Information;
    case MessageBoxKind::kWarning:
      return QMessageBox::Warning;
    case MessageBoxKind::kError:
      return QMessageBox::Critical;
    case MessageBoxKind::kQuestion:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

QWidget* GetMainWindowHandle() { return MainWindow().data(); }

void SetMainWindowHandle(QWidget* window) { MainWindow() = window; }

int32_t ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                       MessageBoxKind kind, MessageButtons buttons, bool default_cancel) {
  if (owner == nullptr) owner = GetMainWindowHandle();
  // The answerer sees the owner after the main window has been filled in, and its result is
  // returned as it is; default_cancel is not passed on.
  if (Answerer()) return Answerer()(MessageBoxRequest{owner, text, caption, kind, buttons});
  QWidget* top = owner != nullptr ? owner->window() : nullptr;
  // The box may outlive its owner (a window closed meanwhile): Qt deletes it
  // with its parent, so it is watched.
  QPointer<QMessageBox> box = new QMessageBox(ToQt(kind), QString::fromStdString(caption),
                                              QString::fromStdString(text),
                                              QMessageBox::NoButton, top);
  box->setWindowModality(top != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  QPushButton* accept;
  QPushButton* reject = nullptr;
  if (kind == MessageBoxKind::kQuestion) {
    accept = box->addButton(QString::fromUtf8("Да"), QMessageBox::YesRole);
    reject = box->addButton(QString::fromUtf8("Нет"), QMessageBox::NoRole);
  } else {
    accept = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    if (buttons == MessageButtons::kOkCancel)
      reject = box->addButton(QString::fromUtf8("Отмена"), QMessageBox::RejectRole);
  }
  // Escape then counts as the refusing button: No for a question, Cancel otherwise.
  if (reject != nullptr) box->setEscapeButton(reject);
  box->setDefaultButton(default_cancel && reject != nullptr ? reject : accept);
  box->exec();
  // exec() runs a nested event loop in which the parent may delete the box; a null box counts as
  // not accepted, giving No, Cancel or, with a single button, OK.
  const bool accepted = box != nullptr && box->clickedButton() == accept;
  delete box.data();
  if (kind == MessageBoxKind::kQuestion) return accepted ? kAnswerYes : kAnswerNo;
  if (reject == nullptr) return kAnswerOk;
  return accepted ? kAnswerOk : kAnswerCancel;
}

ScopedMessageBoxAnswerer::ScopedMessageBoxAnswerer(MessageBoxAnswerer answerer)
    : previous_(std::move(Answerer())) {
  Answerer() = std::move(answerer);
}

ScopedMessageBoxAnswerer::~ScopedMessageBoxAnswerer() { Answerer() = std::move(previous_); }

}  // namespace ui
