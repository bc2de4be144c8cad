// Small dialogs of the shell on the dialog host:
//
// PasswordDialog (229 "Задать пароль"): the current password, the new one
// and its confirmation, all hidden; OK with a confirmation that differs
// shows an error and keeps the dialog open. ChangePassword runs it and
// sends the change to the server through the configuration store; the
// passwords are wiped from memory once sent.
//
// InputTextDialog (225): one line of text under a prompt.
//
// ProgressDialog (227): the modeless display of the configuration edit
// history: a bar, the change in flight and Cancel (the close box cancels
// too).
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/app/edit_history.h"
#include "client/qt/dialog_host.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"

class QWidget;

namespace model {
class ConfigStore;
}

namespace ui {

class PasswordDialog : public DialogHost {
 public:
  enum ControlId : uint16_t { kCurrent = 1058, kNew = 1001, kConfirm = 1060 };
  PasswordDialog();
  ~PasswordDialog() override;

  const std::string& current_password() const { return current_password_; }
  const std::string& new_password() const { return new_password_; }

 protected:
  void OnOK() override;

 private:
  std::string current_password_;
  std::string new_password_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Asks for the passwords of the user over `owner` and, on OK, sends the
// change; `on_result` gets the server's result code. Returns the request's
// id, or 0 when the operator cancelled or `store` (where the change goes;
// not owned) is null (then nothing is sent and `on_result` is not called).
int32_t ChangePassword(QWidget* owner, model::ConfigStore* store, int32_t user_id,
                       std::function<void(base::StatusCode)> on_result);

class InputTextDialog : public DialogHost {
 public:
  enum ControlId : uint16_t { kPrompt = 1044, kText = 1038 };

  // Runs the dialog over `parent` with `*text` in the edit; on OK the
  // edited text is stored back and true returned, on cancel false with
  // `*text` unchanged.
  static bool Ask(QWidget* parent, std::string* text, const std::string& prompt,
                  const std::string& caption);

 protected:
  InputTextDialog(const std::string& text, const std::string& prompt, const std::string& caption);
  void OnOK() override;

 private:
  std::string text_;
};

// A progress dialog for the edit history, owned by the main window;
// `on_cancel` runs when the operator cancels.
std::unique_ptr<app::EditProgress> MakeProgressDialog(std::function<void()> on_cancel);

}  // namespace ui
