// The login dialog: user name, password and the server's host, connected
// through the program's ClientConnection; it ends with 1 once the
// configuration has been loaded over the new connection, and with 2 when
// the operator cancels. A user who already has a session is asked whether
// to take it over (a forced retry); other failures show the error's name.
// Every login ends the same way, the program's first and each one later
// (after a session was taken over): once the session is up and the
// configuration has come in whole over it.
//
// It remembers the last user, up to ten user names (in the order of their
// first login), the host and the automatic-login setting in the settings
// file; the automatic-login password goes to the secret store, never to the
// file. With automatic login on it logs in at once, unless Ctrl is held when
// it opens. A store that cannot keep the password leaves automatic login off
// (logged), and the login still succeeds.
//
// The host is a value: one with ';', '=' or a control character gets the
// error box and nothing is sent.
//
// The connection's and the configuration's notifications are answered in
// tasks posted to the loop, after the notifying pass, so that no message box
// runs inside a notification.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop. The
// connection, the configuration and the store must outlive the dialog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/qt/dialog_host.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"

namespace platform {
class SecretStore;
}

namespace client {

class LoginDialog : public ui::DialogHost,
                    private ConnectionObserver,
                    private ConfigurationSyncObserver {
 public:
  enum ControlId : uint16_t {
    kUserId = 1000,
    kPasswordId = 1001,
    kHostId = 1008,
    kStatusId = 1009,
    kAutoLoginId = 1100,
  };
  // At most this many names in "UserList".
  static constexpr size_t kMaxKnownUsers = 10;

  LoginDialog(ClientConnection* connection, ConfigurationProxy* configuration,
              platform::SecretStore* secrets, uint16_t port, std::string settings_path);
  ~LoginDialog() override;

  // The host of the last attempt.
  const std::string& host() const { return host_; }
  bool busy() const { return busy_; }

 protected:
  void OnInit() override;
  void OnOK() override;

 private:
  // ConnectionObserver
  void OnDisconnected(int32_t error) override;
  // ConfigurationSyncObserver
  void OnConfigurationSynced() override;

  void StartAttempt();
  void Connect(bool force);
  void UpdateControls();
  // Posts the reaction, replacing one not yet run.
  void Defer(void (LoginDialog::*reaction)(int32_t), int32_t value);
  void OnClosed(int32_t error);
  void OnLoaded(int32_t unused);
  // Writes the login into the settings and the store.
  void SaveLogin();

  ClientConnection* const connection_;
  ConfigurationProxy* const configuration_;
  platform::SecretStore* const secrets_;
  const uint16_t port_;
  const std::string settings_path_;

  std::string user_name_;
  std::string password_;
  std::string host_;
  std::vector<std::string> known_users_;
  bool auto_login_at_start_ = false;
  bool auto_login_checked_ = false;
  bool busy_ = false;
  // The reaction posted last; a posted one with another number does nothing.
  uint64_t pending_task_ = 0;
  uint64_t last_task_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
  // Gone with the dialog: a task posted before finds it gone.
  base::WeakPtrFactory<LoginDialog> weak_factory_{this};
};

}  // namespace client
