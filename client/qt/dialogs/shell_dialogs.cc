/*
 * Builds two modal dialogs and one modeless progress window. ChangePassword and
 * InputTextDialog::Ask construct a dialog, block in RunModal and use its data only when the result
 * is 1, the value OnOK passes to EndModal. OnOK first copies the edits into members, which is
 * where the callers read them. The progress window shows itself from its constructor instead, and
 * reports a cancel both through a callback and through a flag.
 */
#include "client/qt/dialogs/shell_dialogs.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/qt/dialogs/shell_helpers.h"
#include "common/base/secure_wipe.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/subscription.h"

namespace ui {
namespace {

constexpr char kPasswordCaption[] = "Задать пароль";

// The three captions share kStaticId because nothing reads them back, while the edits need ids of
// their own for GetItemText. The order matters too: a test takes the edits by position as current,
// new and confirmation.
DialogTemplate PasswordTemplate() {
  return {kPasswordCaption,
          {{DialogControl::kStaticId, DialogControl::kLabel, "Текущий пароль:"},
           {PasswordDialog::kCurrent, DialogControl::kPassword, ""},
           {DialogControl::kStaticId, DialogControl::kLabel, "Новый пароль:"},
           {PasswordDialog::kNew, DialogControl::kPassword, ""},
           {DialogControl::kStaticId, DialogControl::kLabel, "Подтверждение:"},
           {PasswordDialog::kConfirm, DialogControl::kPassword, ""},
           {DialogHost::kOk, DialogControl::kButton, "OK"},
           {DialogHost::kCancel, DialogControl::kButton, "Отмена"}}};
}

class ProgressWindow : public QDialog, public app::EditProgress {
 public:
  // With no main window yet the parent is null and the window stands alone.
  explicit ProgressWindow(std::function<void()> on_cancel)
      : QDialog(GetMainWindowHandle()), on_cancel_(std::move(on_cancel)) {
    setWindowTitle(QString::fromUtf8("Выполнение"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(this);
    text_->setMinimumWidth(320);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    auto* cancel = new QPushButton(QString::fromUtf8("Отмена"), this);
    layout->addWidget(text_);
    layout->addWidget(bar_);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
    show();
  }

  // A maximum of 0 makes the range 0 to 0, which QProgressBar draws as a busy indicator.
  void SetRange(int32_t maximum) override { bar_->setRange(0, maximum); }
  void SetPosition(int32_t position) override {
    bar_->setValue(position);
    // Paints at once, so the bar moves even while the caller keeps the event loop from running.
    bar_->repaint();
  }
  void SetText(const std::u16string& text) override {
    text_->setText(QString::fromStdU16String(text));
  }
  bool IsCancelled() const override { return cancelled_; }

 protected:
  // Esc and the close box cancel; the history closes the window itself.
  void reject() override { Cancel(); }
  void closeEvent(QCloseEvent* event) override {
    // Ignoring the event keeps the window visible; it goes away when its owner destroys it.
    event->ignore();
    Cancel();
  }

 private:
  void Cancel() {
    if (cancelled_) return;
    // Set before the callback, so a callback that leads back here returns early and cannot run
    // twice.
    cancelled_ = true;
    if (on_cancel_) on_cancel_();
  }

  std::function<void()> on_cancel_;
  QLabel* text_;
  QProgressBar* bar_;
  bool cancelled_ = false;
};

}  // namespace

PasswordDialog::PasswordDialog() : DialogHost(229, PasswordTemplate()) {}

// Runs for a cancelled dialog as well as an accepted one.
PasswordDialog::~PasswordDialog() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  base::SecureWipe(&current_password_);
  base::SecureWipe(&new_password_);
}

void PasswordDialog::OnOK() {
  std::string current = GetItemText(kCurrent);
  std::string fresh = GetItemText(kNew);
  std::string confirm = GetItemText(kConfirm);
  const bool same = fresh == confirm;
  // The comparison is done, so this copy goes before either branch is taken.
  base::SecureWipe(&confirm);
  if (!same) {
    base::SecureWipe(&current);
    base::SecureWipe(&fresh);
    ShowMessageBox(window(), "Подтвержденный пароль введен неверно.", kPasswordCaption,
                   MessageBoxKind::kError);
    return;
  }
  // The assignments below replace the old values, so those are wiped first. Two empty new
  // passwords count as equal and are accepted.
  base::SecureWipe(&current_password_);
  base::SecureWipe(&new_password_);
  current_password_ = std::move(current);
  new_password_ = std::move(fresh);
  EndModal(1);
}

int32_t ChangePassword(QWidget* owner, model::ConfigStore* store, int32_t user_id,
                       std::function<void(base::StatusCode)> on_result) {
  PasswordDialog dialog;
  if (dialog.RunModal(owner) != 1) return 0;
  // Tested after the dialog, so a null store still asks the operator before 0 is returned.
  if (store == nullptr) return 0;
  // The callback carries what the caller needs.
  static model::NoWaitTarget waiter;
  // The dialog lives until this call has returned, and its destructor then wipes both passwords.
  // The lambda holds its own copy of on_result and nothing of the dialog, so it can run during the
  // call or later.
  return store->SetPassword(&waiter, user_id, dialog.current_password(), dialog.new_password(),
                            [on_result](int32_t, base::StatusCode result) {
                              if (on_result) on_result(result);
                            });
}

InputTextDialog::InputTextDialog(const std::string& text, const std::string& prompt,
                                 const std::string& caption)
    : DialogHost(225, {caption,
                       {{kPrompt, DialogControl::kLabel, prompt},
                        {kText, DialogControl::kEdit, text},
                        {DialogHost::kOk, DialogControl::kButton, "OK"},
                        {DialogHost::kCancel, DialogControl::kButton, "Отмена"}}}),
      text_(text) {}

void InputTextDialog::OnOK() {
  text_ = GetItemText(kText);
  EndModal(1);
}

bool InputTextDialog::Ask(QWidget* parent, std::string* text, const std::string& prompt,
                          const std::string& caption) {
  // `text` must not be null: it is read here and written again on OK.
  InputTextDialog dialog(*text, prompt, caption);
  if (dialog.RunModal(parent) != 1) return false;
  *text = dialog.text_;
  return true;
}

std::unique_ptr<app::EditProgress> MakeProgressDialog(std::function<void()> on_cancel) {
  return std::make_unique<ProgressWindow>(std::move(on_cancel));
}

}  // namespace ui
