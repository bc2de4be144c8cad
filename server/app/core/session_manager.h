// The server's door for operator workstations. The SessionManager listens
// with a ListeningSession (on "tcp;passive;port=2000"), decides every login
// that a create request brings, makes one UserSession per logged-in user and
// keeps at most one per user: a second login of the same user is refused
// with SSL_BAD_PEER_PUBLIC_KEY (-149) unless it asks to take over, and then
// the old session is closed. An unknown user and a wrong password both give
// NETWORK_ACCESS_DENIED (-138), at the same cost, so a client can tell
// neither from the answer nor from its time. The session of a user whose
// USER row is deleted is closed.
//
// Logins cost the guesser, not the operators: the password's digest (about
// 5 ms) is computed on the "Login" threads (PasswordCheckQueue, in turns by
// peer address) and its outcome answered on "Main", so live traffic never
// waits for it; repeated failures from one address are answered ever more
// slowly (LoginThrottle), while the connection waits and nothing sleeps.
// The configuration's password changes use the same threads and throttle
// (PasswordChecks), for as long as the manager lives.
// Connections that have not logged in are capped by the listening session,
// which closes those whose refusal is held back first to make room.
//
// An account whose password is empty (the default accounts of a first
// start) may log in only from this machine (a loopback address, a local
// pipe): from any other the empty password is refused as a wrong one, with
// a line that says why. Start names those accounts once.
//
// Every login attempt is logged with the peer's address and its outcome,
// and goes with every forced take-over to the audit trail of the
// configuration database; passwords are never logged.
//
// The application makes it after its components have started and deletes it
// before them; it reads the USER table and the passwords of the
// configuration database, which must outlive it.
//
// Thread contract: "Main" only (its loop must exist when it is made): the
// listening session's notifications, the logins and the USER table's
// notifications all arrive there. The "Login" thread computes digests from
// copies only (PasswordCheck, the offered password) and post each outcome
// back to "Main".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/base/ipc/listening_session.h"
#include "common/base/ipc/session_channel.h"
#include "common/base/logging.h"
#include "common/base/observer.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "server/app/config/configuration_database.h"
#include "server/app/core/login_throttle.h"
#include "server/app/core/password_check_queue.h"
#include "server/app/core/service_registry.h"
#include "server/app/core/start_context.h"

namespace server {

class ConfigurationDatabase;
class PasswordStorage;
class UserSession;

// Where the server listens for workstations.
inline constexpr char kListenAddress[] = "tcp;passive;port=2000";
// A setting for tests only: when this environment variable is set, the
// server listens on the port it names instead (tests run servers in
// parallel, each on a port of its own). 0 asks for any free port: the
// manager then logs "Listening on port <n>" with the one it got.
inline constexpr char kTestListenPortVariable[] = "SCADA_TEST_LISTEN_PORT";
// The address of the test port 0.
inline constexpr char kAnyPortAddress[] = "tcp;passive;port=0";

// kListenAddress, or the address of the test port when the variable is set.
// Throws std::runtime_error when its value is not a port from 0 to 65535.
std::string ListenAddress();

// How long the session of a workstation whose connection broke waits for it
// to come back before it ends as if released (its user may then log in
// again without force), in seconds: 90, or the value of this environment
// variable (1 to 3600; tests shorten it).
inline constexpr uint32_t kRestoreWaitSeconds = 90;
inline constexpr char kRestoreWaitVariable[] = "SCADA_SESSION_RESTORE_SECONDS";

// The limits of the workstations' sessions: the defaults with the restore
// wait above. Throws std::runtime_error for a variable out of range.
base::SessionLimits WorkstationSessionLimits();

class SessionManager : private base::Observer,
                       private base::SessionLoginHandler,
                       private PasswordChecks {
 public:
  // `context.configuration` is required (std::invalid_argument otherwise);
  // the passwords are the context's, else the database's. The services
  // whose providers the context holds are registered. Logs "Initialization"
  // through `logger` (not owned) behind "SessionManager".
  SessionManager(const StartContext& context, base::LogTarget* logger);
  // Stops observing, logs "Closing sessions", deletes every user session
  // (closing its connection), then stops listening.
  ~SessionManager() override;
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Observes the USER table (std::runtime_error "Table doesn't exist"
  // without one), logs the accounts that have the empty password (once,
  // when there are any), logs "Listening on '<address>'" and listens on a
  // transport
  // made from the address text; false when none can be made or it cannot
  // listen.
  bool Start(std::string_view address = kListenAddress);
  // The same on the passive transport given.
  bool Start(std::unique_ptr<base::Transport> passive);

  // Deletes a user session (its connection closes). One that is handling a
  // message of its own leaves the map now and goes once that is done. What
  // the session held goes back to the system (the allocator is trimmed).
  void DeleteSession(UserSession* session);

  // The user's session, or null.
  UserSession* FindSession(int32_t user_id) const;
  size_t session_count() const { return sessions_.size(); }
  // The services a user session can connect; filled from the context, and
  // open to more before the first login.
  ServiceRegistry& services() { return services_; }

 private:
  // SessionLoginHandler, first step: the user's name and password. The
  // digest goes to the "Login" thread; its outcome comes back to
  // OnPasswordChecked.
  void VerifyLogin(const base::SessionLoginRequest& request, base::Session& child,
                   base::LoginVerdict done) override;
  // On "Main": logs the outcome and answers it, a failure after the
  // throttle's delay. `empty`: the password offered was empty.
  void OnPasswordChecked(bool known_user, bool matches, bool empty,
                         const base::SessionLoginRequest& request, const std::string& peer,
                         const base::LoginVerdict& done);
  // "Accounts with an empty password, which may log in only from this
  // machine: ...", when there are any.
  void LogEmptyPasswords();
  // On "Main": a check of a login from `address` has ended; the next one
  // parked for the address starts.
  void CheckEnded(const std::string& address);
  // Runs `answer` once delay_ms have passed (now when 0).
  void AnswerLater(int64_t delay_ms, std::function<void()> answer);
  // A failed check of `what` ("logins", "password checks") from the
  // address, counted by the throttle and logged; how long its answer waits
  // (ms).
  int64_t CountFailure(const std::string& address, const char* what);
  // PasswordChecks, for the password changes of the configuration: the
  // logins' threads and throttle.
  void PostCheck(const std::string& address, std::function<void()> work) override;
  void AnswerFailure(const std::string& address, std::function<void()> answer) override;
  void Succeeded(const std::string& address) override;
  void OnAnswerTimer();
  // SessionLoginHandler, second step: Authorize, then a SessionChannel over
  // the child, then OnAuthorized.
  base::NetError OnLoginRequest(const base::SessionLoginRequest& request,
                                std::unique_ptr<base::Session>& child) override;
  // Decides a login whose password has been checked: 0 with the user's id
  // and RIGHTS, or the refusal (table above). With `force`, the user's
  // existing session is deleted.
  base::NetError Authorize(const std::string& user_name, bool force, int32_t* user_id,
                           int32_t* rights);
  // Makes the user session of the channel's logged-in user; on success the
  // channel is taken.
  base::NetError OnAuthorized(std::unique_ptr<base::SessionChannel>& channel,
                              const std::string& peer);
  // Hands the allocator's free memory back to the system, within a second
  // and once for all the sessions that went meanwhile: a trim walks the
  // whole heap and has the kernel flush every processor's address cache,
  // which a burst of logoffs would otherwise pay once per session.
  void TrimMemory();
  void OnTrimTimer();
  // Observer of the USER table.
  void OnRowDeleted(const base::ObserverSubject& table, int32_t row_id) override;

  base::PrefixedLogger logger_;
  ConfigurationDatabase* const configuration_;
  PasswordStorage* const passwords_;
  ServiceRegistry services_;
  std::map<int32_t, std::unique_ptr<UserSession>> sessions_;  // by USER row id
  std::vector<std::unique_ptr<UserSession>> retired_;          // UserSession::Retire
  std::unique_ptr<base::ListeningSession> listening_;

  // Null when no thread could be started: digests are then computed on
  // "Main".
  std::unique_ptr<PasswordCheckQueue> checks_;
  // Checks of one address at a time: at most kChecksPerAddress under way
  // (queued or running), the others parked in order until one ends, so that
  // the checks of a flood never fill every place and the queue of the
  // threads stays short.
  static constexpr size_t kChecksPerAddress = 2;
  struct ParkedCheck {
    base::LoginVerdict done;  // ERR_IO_PENDING probes whether it is still wanted
    std::function<void()> start;
  };
  struct AddressChecks {
    size_t started = 0;
    std::deque<ParkedCheck> parked;
  };
  std::unordered_map<std::string, AddressChecks> address_checks_;
  LoginThrottle throttle_;
  // Delayed answers by the time they are due (Ticks nanoseconds).
  std::multimap<int64_t, std::function<void()>> answers_;
  base::MethodTimer<SessionManager> answer_timer_;
  base::MethodTimer<SessionManager> trim_timer_{this, &SessionManager::OnTrimTimer};
  // Outcomes posted back after the manager has gone are dropped.
  base::WeakPtrFactory<SessionManager> weak_factory_{this};

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
