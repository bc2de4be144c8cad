/*
 * Runs a modal login: collects user, password and host, starts a connection, and ends the dialog
 * once the session is up and its configuration has synced. Input flows from the controls through
 * StartAttempt into member fields, which Connect reads, so a forced retry sends the same values.
 * The connection and configuration observers do not act directly; they post a reaction through
 * Defer, which later runs OnClosed or OnLoaded. The busy_ flag ties this together: it is set when
 * an attempt starts, makes the observers listen, blocks OnOK and disables the input controls.
 * Settings and the stored password are read in OnInit and written back after a successful login.
 */
#include "client/qt/shell/login_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "client/app/client_log.h"
#include "client/link/configuration_proxy.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "client/qt/shell/client_app.h"
#include "common/base/net/net_error.h"
#include "common/base/secure_wipe.h"
#include "platform/secret_store.h"
#include "platform/settings_file.h"

namespace client {
namespace {

// The server refuses a user who already has a session.
constexpr int32_t kUserHasSession = -149;

ui::DialogTemplate LoginTemplate() {
  using ui::DialogControl;
  return {"Вход в систему",
          {{DialogControl::kStaticId, DialogControl::kLabel, "&Имя:"},
           {LoginDialog::kUserId, DialogControl::kEditComboBox, ""},
           {DialogControl::kStaticId, DialogControl::kLabel, "&Пароль:"},
           {LoginDialog::kPasswordId, DialogControl::kPassword, ""},
           {DialogControl::kStaticId, DialogControl::kLabel, "Сервер:"},
           {LoginDialog::kHostId, DialogControl::kEditComboBox, ""},
           {LoginDialog::kAutoLoginId, DialogControl::kCheckBox, "Автоматический вход"},
           {LoginDialog::kStatusId, DialogControl::kLabel, "Состояние"},
           {ui::DialogHost::kOk, DialogControl::kButton, "&ОК"},
           {ui::DialogHost::kCancel, DialogControl::kButton, "О&тмена"}}};
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece, so
// callers must filter. The loop condition is <= so that a trailing comma still yields its last
// empty piece; it ends when begin becomes size + 1.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> pieces;
  for (size_t begin = 0; begin <= text.size();) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return pieces;
}

}  // namespace

LoginDialog::LoginDialog(ClientConnection* connection, ConfigurationProxy* configuration,
                         platform::SecretStore* secrets, uint16_t port, std::string settings_path)
    : DialogHost(202, LoginTemplate()),
      connection_(connection),
      configuration_(configuration),
      secrets_(secrets),
      port_(port),
      settings_path_(std::move(settings_path)) {
  // Both objects are held as raw pointers and used again in the destructor, so they must outlive
  // the dialog.
  connection_->AddObserver(this);
  configuration_->AddSyncObserver(this);
}

LoginDialog::~LoginDialog() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Tasks posted by Defer capture this; invalidating the weak pointers first keeps a queued one
  // from running on a destroyed dialog.
  weak_factory_.InvalidateWeakPtrs();
  connection_->RemoveObserver(this);
  configuration_->RemoveSyncObserver(this);
  base::SecureWipe(&password_);
}

void LoginDialog::OnInit() {
  window()->setMinimumWidth(300);
  platform::SettingsFile settings(settings_path_);
  std::string error;
  if (!settings.Load(&error)) app::LogPrintf("Login settings not read: %s", error.c_str());
  const std::string user = settings.GetString("User");
  auto_login_at_start_ = settings.GetInt("AutoLogin", 0) != 0;
  SetChecked(kAutoLoginId, auto_login_at_start_);
  // Ctrl held at start: no automatic login this time; the box keeps its
  // state.
  if (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) {
    auto_login_at_start_ = false;
  }
  // Skips blanks and repeats but keeps the order: "ann,,bob,ann" becomes ann, bob.
  for (std::string& name : SplitList(settings.GetString("UserList"))) {
    if (name.empty() || std::find(known_users_.begin(), known_users_.end(), name) !=
                            known_users_.end()) {
      continue;
    }
    AddComboItem(kUserId, name);
    known_users_.push_back(std::move(name));
  }
  SetItemText(kUserId, user);
  SetItemText(kHostId, settings.GetString("Host"));
  // With no attempt running, this also replaces the template's status text with an empty one.
  UpdateControls();
  if (auto_login_at_start_) {
    std::optional<std::string> password = secrets_->Lookup(user, &error);
    if (!password && !error.empty()) {
      app::LogPrintf("Stored password of %s not read: %s", user.c_str(), error.c_str());
    }
    // StartAttempt reads the controls, so the password has to be placed there first. If none was
    // found, the attempt still goes out with an empty password.
    SetItemText(kPasswordId, password.value_or(""));
    if (password) base::SecureWipe(&*password);
    StartAttempt();
  }
}

void LoginDialog::OnOK() {
  if (busy_) return;
  // A manual login, even after a failed automatic one, counts as not automatic, which lets
  // SaveLogin show its closing hint.
  auto_login_at_start_ = false;
  StartAttempt();
}

void LoginDialog::StartAttempt() {
  user_name_ = GetItemText(kUserId);
  base::SecureWipe(&password_);
  password_ = GetItemText(kPasswordId);
  host_ = GetItemText(kHostId);
  auto_login_checked_ = IsChecked(kAutoLoginId);
  Connect(false);
  UpdateControls();
}

void LoginDialog::Connect(bool force) {
  // Set before the call because OnDisconnected and OnConfigurationSynced ignore events while it is
  // false.
  busy_ = true;
  try {
    connection_->Connect(host_, port_, user_name_, password_, force);
  } catch (const std::invalid_argument&) {
    // A host that would add or change keys of the address: nothing is sent.
    app::LogPrintf("Login refused: the host \"%s\" is no host name", host_.c_str());
    // Posting the failure instead of calling OnClosed here lets StartAttempt finish first and
    // sends this case down the same path as a network error.
    Defer(&LoginDialog::OnClosed, base::net::ERR_ADDRESS_INVALID);
  }
}

void LoginDialog::UpdateControls() {
  for (uint16_t id : {uint16_t{kOk}, uint16_t{kUserId}, uint16_t{kPasswordId},
                      uint16_t{kHostId}, uint16_t{kAutoLoginId}}) {
    EnableItem(id, !busy_);
  }
  SetItemText(kStatusId, busy_ ? "Подключение..." : "");
}

void LoginDialog::OnDisconnected(int32_t error) {
  // Only the outcome of an attempt of ours.
  if (busy_) Defer(&LoginDialog::OnClosed, error);
}

void LoginDialog::OnConfigurationSynced() {
  // The session of our attempt is up and its tables are in.
  if (busy_ && connection_->IsConnected()) Defer(&LoginDialog::OnLoaded, 0);
}

// Only the latest posted reaction runs. If a disconnect posts task 1 and a sync then posts task 2,
// pending_task_ is 2, so task 1 returns without effect and task 2 runs.
void LoginDialog::Defer(void (LoginDialog::*reaction)(int32_t), int32_t value) {
  const uint64_t task = ++last_task_;
  pending_task_ = task;
  ui::HostedMessageLoop::Current()->PostTask(weak_factory_.GetWeakPtr(),
                                             [this, task, reaction, value] {
                                               if (pending_task_ != task) return;
                                               pending_task_ = 0;
                                               // Cleared before the reaction, since OnClosed may
                                               // start a new attempt that sets it again.
                                               busy_ = false;
                                               (this->*reaction)(value);
                                             });
}

void LoginDialog::OnClosed(int32_t error) {
  const std::string caption = window() != nullptr ? window()->windowTitle().toStdString() : "";
  if (error == kUserHasSession) {
    const int32_t answer = ui::ShowMessageBox(
        window(),
        "Указанное имя уже используется другой сессией. Разорвать открытую сессию и продолжить?",
        caption, ui::MessageBoxKind::kQuestion);
    // The dialog may have ended while the question was open, hence the running() check. The retry
    // reuses the stored fields, which is why password_ is not wiped on failure.
    if (answer == ui::kAnswerYes && running()) Connect(true);
    // Disables the controls again if the retry has started, or enables them if the user declined.
    UpdateControls();
    return;
  }
  ui::ShowMessageBox(window(),
                     std::string("Ошибка при подключении к серверу (") +
                         base::NetErrorName(error) + ").",
                     caption, ui::MessageBoxKind::kError);
  UpdateControls();
  FocusItem(kUserId);
}

void LoginDialog::OnLoaded(int32_t /*unused*/) {
  // A new name goes to the end and the surplus is dropped from the front; a name already listed
  // keeps its place.
  if (std::find(known_users_.begin(), known_users_.end(), user_name_) == known_users_.end()) {
    known_users_.push_back(user_name_);
  }
  while (known_users_.size() > kMaxKnownUsers) known_users_.erase(known_users_.begin());
  // Must come before the wipe, because it may hand password_ to the secret store.
  SaveLogin();
  base::SecureWipe(&password_);
  EndModal(1);
}

void LoginDialog::SaveLogin() {
  std::string joined;
  for (const std::string& name : known_users_) {
    if (!joined.empty()) joined += ',';
    joined += name;
  }
  // A local copy, lowered if storing the password fails, so the file does not announce an
  // automatic login that has no stored password.
  bool auto_login = auto_login_checked_;
  std::string error;
  if (auto_login) {
    if (!secrets_->Store(user_name_, password_, &error)) {
      app::LogPrintf("Automatic login is off: the password could not be stored (%s)", error.c_str());
      auto_login = false;
    }
  } else if (!secrets_->Clear(&error)) {
    app::LogPrintf("Stored password not removed: %s", error.c_str());
  }

  platform::SettingsFile settings(settings_path_);
  if (!settings.Load(&error)) app::LogPrintf("Login settings not read: %s", error.c_str());
  settings.Set("User", user_name_);
  settings.Set("UserList", joined);
  settings.Set("Host", host_);
  settings.Set("AutoLogin", auto_login ? "1" : "0");
  // Never a password in the file.
  settings.Remove("Password");
  if (!settings.Save(&error)) app::LogPrintf("Login settings not saved: %s", error.c_str());

  // Shown after a manual login with the box ticked, including a start with Ctrl held; a login that
  // ran automatically at start skips it.
  if (auto_login && !auto_login_at_start_) {
    ui::ShowMessageBox(QApplication::activeWindow(),
                       "Для того, чтобы отключить автоматический вход, удерживайте Ctrl при "
                       "запуске приложения.",
                       "Автоматический вход", ui::MessageBoxKind::kInformation);
  }
}

}  // namespace client
