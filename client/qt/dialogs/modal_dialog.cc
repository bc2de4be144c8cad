/*
 * Wraps one run of a dialog in a QDialog that exists from the start of RunModal until its exec
 * call returns. The OK button goes through Window::accept to the virtual OnOK, while Cancel, Esc
 * and the close box go through reject straight to done(2). EndModal and done both set the code
 * that exec hands back to RunModal. Outside a run window_ is null, so the accessors give null and
 * EndModal does nothing.
 */
#include "client/qt/dialogs/modal_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

class ModalDialog::Window : public QDialog {
 public:
  Window(ModalDialog* host, QWidget* parent) : QDialog(parent), host_(host) {}

  // QDialog::accept is not called, so the window stays open unless OnOK calls EndModal.
  void accept() override { host_->OnOK(); }
  // Cancel, Esc and the close box.
  void reject() override { done(2); }

 private:
  ModalDialog* host_;
};

ModalDialog::ModalDialog(int32_t dialog_id, std::string title)
    : dialog_id_(dialog_id), title_(std::move(title)) {}

ModalDialog::~ModalDialog() = default;

int32_t ModalDialog::RunModal(QWidget* owner) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A nested call would replace the window whose exec is still on the stack.
  if (window_) return -1;
  if (owner == nullptr) owner = QApplication::activeWindow();
  QWidget* top = owner != nullptr ? owner->window() : nullptr;
  window_ = std::make_unique<Window>(this, top);
  Window* window = window_.get();
  window->setWindowTitle(QString::fromStdString(title_));
  auto* layout = new QVBoxLayout(window);
  auto* content = new QWidget(window);
  Build(content);
  layout->addWidget(content, 1);
  auto* buttons = new QDialogButtonBox(window);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole)
      ->setObjectName(QStringLiteral("2"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, window, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::reject);
  layout->addWidget(buttons);

  // The buttons already exist here, so OnInit can reach OK as GetItem(1). Sizing and centring come
  // after it because the filled-in contents can change the size.
  OnInit();
  window->adjustSize();
  if (top != nullptr) window->move(top->geometry().center() - window->rect().center());
  const int code = window->exec();
  window_.reset();
  return code;
}

void ModalDialog::EndModal(int32_t code) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (window_) window_->done(code);
}

QWidget* ModalDialog::window() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return window_.get();
}

QWidget* ModalDialog::GetItem(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return window_ ? window_->findChild<QWidget*>(QString::number(id)) : nullptr;
}

}  // namespace ui
