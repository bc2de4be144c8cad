// The client's one link to a server: a connecting Session over TCP, the
// login (user, password, take-over flag), the user's id and rights from the
// create response, and the routes of the service channels (every incoming
// message goes to the listener registered under its routing id).
//
// The session restores itself after a short break (observers hear
// OnSessionState with the error, then with 0; the channels stay connected),
// its restore attempts refused outright (the port closed for a moment) or
// not answered tried again until the server answers one. A loss it cannot
// repair, or the server ending the session (refusing its restore), ends it
// here:
// the channels are told that the connection is down and the observers hear
// OnDisconnected(error). Once a login has succeeded, a new session logs in
// again 2000 ms after every loss, for as long as the connection lives, and
// the channels connect again when it is up; a first login that fails is not
// repeated (the login dialog decides). Only the login that Connect starts
// takes another session of the user over (`force`); the logins again after
// a loss never do. A login that the server refuses
// because the user has a session elsewhere is not repeated either; on a
// login again after a loss it means that another login took this one's
// session over (OnTakenOver), and the operator logs in again when he wants
// it back.
//
// LogOut ends the session as the program's end does: the server is told and
// ends it at once, so the same user may log in again right away.
//
// The host is a value, never part of an address text: Connect refuses a
// host that could add or change keys of one.
//
// A session that ends inside its own notification is deleted after that
// notification returns, never inside it.
//
// Thread contract: the thread that makes it, whose base::IoMessageLoop must
// exist and outlive it. Observers and route listeners are not owned; the
// service channels registered here must go before the connection.
// Observers may add or remove observers and channels during a notification,
// but must not destroy the connection there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/base/ipc/route_map.h"
#include "common/base/ipc/session.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"

namespace client {

class ConnectionObserver {
 public:
  // A login succeeded (the first one, or one after a loss).
  virtual void OnConnected() {}
  // The session ended: a net error (a refused login among them), 0 when the
  // server closed it in order.
  virtual void OnDisconnected(int32_t /*error*/) {}
  // The session broke (a net error, never 0) or was restored (0).
  virtual void OnSessionState(int32_t /*error*/) {}
  // Another login of the same user took the session over; the connection
  // does not log in again by itself (after OnDisconnected).
  virtual void OnTakenOver() {}

 protected:
  virtual ~ConnectionObserver() = default;
};

class ClientConnection : public base::IpcConnection,
                         private base::TransportListener,
                         private base::SessionRecoveryObserver {
 public:
  // The pause between login attempts after a loss.
  static constexpr uint32_t kReconnectDelayMs = 2000;
  // The port of the server's workstation service.
  static constexpr uint16_t kDefaultPort = 2000;

  // Needs the calling thread's base::IoMessageLoop (std::logic_error
  // without one). The connection's and its sessions' lines go to `log`
  // (not owned; it must outlive the connection) behind "[Connection] ".
  explicit ClientConnection(base::LogTarget* log = base::MainLogger());
  // Stops reconnecting and ends the session without telling anyone.
  ~ClientConnection() override;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Stores the login and opens a session; the outcome comes to the
  // observers (a failure met at once, such as a user name with no
  // Windows-1251 form, before this returns). Throws std::invalid_argument,
  // with nothing changed, for a host holding ';', '=' or a control
  // character, and for port 0. An empty host is "localhost".
  void Connect(std::string_view host, uint16_t port, std::string user, std::string password,
               bool force);

  // Stops logging in again and ends the session with the server, telling
  // it; nobody here hears of it. A later Connect starts anew.
  void LogOut();

  // Logged in: between the create response and the end of the session.
  bool IsConnected() const override { return connected_; }
  // Logged in and the session not broken: what is sent now goes to the
  // server at once. False while the session waits to be restored (from
  // OnSessionState with an error to the one with 0), when a message would
  // wait in the session, perhaps for a restore that never comes.
  bool IsReachable() const { return connected_ && !session_broken_; }
  // Hands one whole message to the session: 0, or a net error (the
  // session's refusal). Without a session the message is dropped and 0 is
  // returned.
  int Send(const base::Pickle& message) override;

  // Bit `bit` (taken modulo 32) of the rights.
  bool HasRight(int32_t bit) const;
  // From the last create response; 0 before.
  int32_t user_id() const { return user_id_; }
  uint32_t rights() const { return rights_; }
  const std::string& user_name() const { return user_name_; }
  // "Host=<host>;Port=<port>", for logs and the status view.
  const std::string& address() const { return address_; }

  // One counter for every request id of the connection (commands, reads,
  // edits), so that a reply or a cancel never reaches another request.
  // Runs 1, 2, ... and wraps to 1 after the largest int32.
  int32_t NextRequestId();

  // The session's counters: 0 bytes in, 1 bytes out, 2 packets in,
  // 3 packets out, 4 fragments waiting for the window; 0 for any other
  // index and without a session.
  uint32_t GetSessionCounter(int32_t index) const;
  // "Подключен" while a session's lower transport is open, else "Отключен".
  std::string GetStatusText() const;

  void AddObserver(ConnectionObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observers_.AddObserver(observer);
  }
  void RemoveObserver(ConnectionObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observers_.RemoveObserver(observer);
  }
  // Where the service channels register their route listeners.
  base::RouteMap& routes() { return routes_; }

  base::Session* session_for_testing() const { return session_.get(); }

 protected:
  // base::SessionRecoveryObserver; a fake link breaks and restores its
  // session through them.
  void OnSessionRecovered() override;
  void OnRecoverableError(base::NetError error) override;

 private:
  // Makes a new session and starts its login.
  void Open();
  // The reconnect timer's work: Open, as a login again after a loss.
  void Reconnect();
  // Takes the session out of service; it is deleted on a later turn.
  void RetireSession();
  void DeleteRetiredSessions();

  // base::TransportListener, as the session's listener.
  void OnOpened() override;
  void OnClosed(base::NetError error) override;
  void OnData(const uint8_t* data, uint32_t size) override;

  base::IoMessageLoop* loop_;
  base::PrefixedLogger logger_;

  std::string host_;
  uint16_t port_ = 0;
  std::string address_;
  std::string user_name_;
  std::string password_;
  bool force_ = false;

  std::unique_ptr<base::Session> session_;
  // Sessions ended inside their own notifications, waiting for deletion.
  std::vector<std::unique_ptr<base::Session>> retired_;
  bool connected_ = false;
  // Between a recoverable break and the restore (or the session's end).
  bool session_broken_ = false;
  bool connected_once_ = false;
  // The login under way is a login again after a loss.
  bool reconnecting_ = false;
  int32_t user_id_ = 0;
  uint32_t rights_ = 0;
  int32_t last_request_id_ = 0;

  base::MethodTimer<ClientConnection> reconnect_timer_;
  base::ObserverList<ConnectionObserver> observers_;
  base::RouteMap routes_;
  SEQUENCE_CHECKER(sequence_checker_);
  // A posted deletion finds nothing to do once the connection has gone.
  base::WeakPtrFactory<ClientConnection> weak_factory_{this};
};

}  // namespace client
