/*
 * Accepts workstation logins on a listening transport and keeps one current session per user id. A
 * login passes two stages: VerifyLogin has the password digest computed, normally on a worker
 * thread, and answers through the verdict callback; OnLoginRequest then looks the user up afresh,
 * settles a clash with an existing session and creates the UserSession. Apart from the digests,
 * the work stays on Main, so the maps and queues are used without locks. Failures are counted per
 * address and their answers held back by one timer. Sessions leave through DeleteSession, at once
 * or after being retired.
 */
#include "server/app/core/session_manager.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "common/base/net/stream_transport.h"
#include "common/base/net/tcp_transport.h"
#include "common/base/secure_wipe.h"
#include "common/base/string_util.h"
#include "common/base/net/transport_address.h"
#include "common/model/config_table.h"
#include "server/app/config/configuration_database.h"
#include "server/app/config/password_storage.h"
#include "server/app/core/user_session.h"

namespace server {
namespace {

// How long the memory of closed sessions waits to be handed back.
constexpr uint32_t kTrimDelayMs = 1000;

// The connection under a child session, for the log: "TCP a.b.c.d:port".
std::string PeerName(base::Session& session) {
  base::Transport* transport = session.transport();
  if (!transport) return session.GetName();
  if (auto* adapter = dynamic_cast<base::StreamTransportAdapter*>(transport))
    return adapter->stream()->GetName();
  return transport->GetName();
}

// A login's outcome as the audit trail writes it.
std::string LoginOutcome(base::NetError result) {
  if (result == base::net::OK) return "accepted";
  return std::string("refused (") + base::NetErrorName(result) + ")";
}

ConfigurationDatabase* RequireConfiguration(const StartContext& context) {
  if (!context.configuration)
    throw std::invalid_argument("The session manager needs the configuration database");
  return context.configuration;
}

}  // namespace

// The environment variable replaces the default address with a port of its own. A set but
// malformed value throws instead of falling back to the default: "8080" gives
// "tcp;passive;port=8080", while "80a" and "70000" are refused.
std::string ListenAddress() {
  const char* value = std::getenv(kTestListenPortVariable);
  if (!value) return kListenAddress;
  const std::string text = value;
  long port = 0;
  bool digits = !text.empty() && text.size() <= 5;
  for (char c : text) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) port = port * 10 + (c - '0');
  }
  if (!digits || port > 65535)
    throw std::runtime_error(std::string(kTestListenPortVariable) +
                             " must be a port number from 0 to 65535");
  return "tcp;passive;port=" + std::to_string(port);
}

base::SessionLimits WorkstationSessionLimits() {
  base::SessionLimits limits;
  limits.restore_timeout_ms = kRestoreWaitSeconds * 1000;
  const char* value = std::getenv(kRestoreWaitVariable);
  if (!value) return limits;
  char* end = nullptr;
  // strtol stops at the first character it cannot use: "90" gives 90000 ms, while "90s" leaves end
  // on the 's' and is refused. An overflowing number comes back as LONG_MAX or LONG_MIN and fails
  // the range test.
  const long seconds = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || seconds < 1 || seconds > 3600)
    throw std::runtime_error(std::string(kRestoreWaitVariable) +
                             " must be a number of seconds from 1 to 3600");
  limits.restore_timeout_ms = static_cast<uint32_t>(seconds) * 1000;
  return limits;
}

SessionManager::SessionManager(const StartContext& context, base::LogTarget* logger)
    : logger_(logger),
      configuration_(RequireConfiguration(context)),
      passwords_(context.passwords ? context.passwords : &configuration_->passwords()),
      listening_(std::make_unique<base::ListeningSession>(
          static_cast<base::SessionLoginHandler*>(this))),
      checks_(std::make_unique<PasswordCheckQueue>()),
      answer_timer_(this, &SessionManager::OnAnswerTimer) {
  logger_.SetPrefix("SessionManager");
  logger_.Write("Initialization");
  // A null checks_ marks the mode without a worker; VerifyLogin and PostCheck test for it and do
  // the work in place.
  if (!checks_->Start()) {
    logger_.Write("No thread for password checks: they run on Main");
    checks_.reset();
  }
  RegisterServerServices(context, &services_);
  // The configuration sends its own password checks through this object, so they share the worker
  // queue and the failure count with logins. The destructor must take the pointer back.
  configuration_->SetPasswordChecks(this);
}

SessionManager::~SessionManager() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Outcomes still on their way are dropped, digests still queued skipped.
  weak_factory_.InvalidateWeakPtrs();
  configuration_->SetPasswordChecks(nullptr);
  checks_.reset();
  address_checks_.clear();
  answers_.clear();
  StopObservingAll();
  logger_.Write("Closing sessions");
  while (!sessions_.empty()) {
    // Each session leaves the map before it is destroyed, so a lookup made during its destruction
    // does not meet a half-destroyed entry.
    auto node = sessions_.extract(sessions_.begin());
    node.mapped().reset();
  }
  retired_.clear();
  listening_.reset();
}

bool SessionManager::Start(std::string_view address) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string text(address);
  logger_.Printf("Listening on '%s'", text.c_str());
  if (text == kAnyPortAddress) {
    // Tests only: a port the kernel picks, told in the log.
    auto any_port = std::make_unique<base::TcpTransport>(base::TcpRole::kPassive, "", 0);
    base::TcpTransport* listener = any_port.get();
    if (!Start(std::move(any_port))) return false;
    logger_.Printf("Listening on port %u", static_cast<unsigned>(listener->GetLocalPort()));
    return true;
  }
  std::unique_ptr<base::Transport> transport =
      base::TransportAddress::Parse(text).CreateTransport();
  if (!transport) {
    logger_.Printf("Cannot listen on '%s'", text.c_str());
    return false;
  }
  return Start(std::move(transport));
}

bool SessionManager::Start(std::unique_ptr<base::Transport> passive) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Deleting a user row from now on reaches OnRowDeleted, which closes that user's session.
  Observe(&configuration_->schema().GetTable(model::TABLE_USER));
  LogEmptyPasswords();
  listening_->set_logger(&logger_);
  listening_->set_limits(WorkstationSessionLimits());
  listening_->SetTransport(std::move(passive));
  return listening_->Open() == base::net::OK;
}

// Works in three steps: the stored side of the check is prepared here, the digest is computed by
// the queue, and the outcome comes back as a task on Main. The request is only borrowed, so what
// is needed later is copied.
void SessionManager::VerifyLogin(const base::SessionLoginRequest& request, base::Session& child,
                                 base::LoginVerdict done) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string peer = PeerName(child);
  logger_.Printf("Login request from %s", peer.c_str());
  const model::UserRecord* user = configuration_->FindUserByName(request.user_name);
  // An unknown name costs the same digest (against the initial password's):
  // the answer's time must not tell which names exist.
  const PasswordCheck check = passwords_->PrepareCheck(user ? user->id : 0);
  const bool known = user != nullptr;
  const bool empty = request.password.empty();
  // What the outcome needs, without the password.
  base::SessionLoginRequest about{request.user_name, {}, request.force, request.peer_address,
                                  request.local_peer};
  // The weak pointer guards both calls: the task may arrive after the manager has gone, and it is
  // tested again because OnPasswordChecked can run the verdict callback in between. CheckEnded
  // comes last and gives the address's place to a parked login.
  auto outcome = [this, alive = weak_factory_.GetWeakPtr(), known, empty, about, peer,
                  done](bool matches) {
    if (!alive) return;
    OnPasswordChecked(known, matches, empty, about, peer, done);
    if (alive) CheckEnded(about.peer_address);
  };
  if (!checks_) {
    outcome(check.Matches(request.password));
    return;
  }
  base::IoMessageLoop* main = base::IoMessageLoop::Current();
  auto start = [this, address = request.peer_address, check,
                password = PasswordCopy(request.password), main, outcome] {
    // The worker uses only the copied check and password. It passes outcome on without calling it,
    // since that holds this and the weak pointer, which belong to Main.
    checks_->Post(address, [check, password, main, outcome] {
      const bool matches = check.Matches(*password);
      main->PostTask([outcome, matches] { outcome(matches); });
    });
  };
  AddressChecks& mine = address_checks_[request.peer_address];
  if (mine.started < kChecksPerAddress) {
    ++mine.started;
    start();
    return;
  }
  // The address has its share of checks under way: this one waits for its
  // turn, and its connection may make room for others meanwhile.
  if (done(base::net::ERR_IO_PENDING)) mine.parked.push_back({done, std::move(start)});
}

// Gives back one place of the address and hands free places to parked logins in arrival order. If
// the share is full with two parked and one check ends, a closed first one is dropped, the second
// starts, and the count is full again. The entry goes once nothing runs or waits, so the table
// does not grow with each address ever seen.
void SessionManager::CheckEnded(const std::string& address) {
  auto it = address_checks_.find(address);
  if (it == address_checks_.end()) return;
  AddressChecks& mine = it->second;
  if (mine.started > 0) --mine.started;
  while (!mine.parked.empty() && mine.started < kChecksPerAddress) {
    ParkedCheck next = std::move(mine.parked.front());
    mine.parked.pop_front();
    // A connection closed while it waited is not checked at all.
    if (!next.done(base::net::ERR_IO_PENDING)) continue;
    ++mine.started;
    next.start();
  }
  if (mine.started == 0 && mine.parked.empty()) address_checks_.erase(it);
}

void SessionManager::OnPasswordChecked(bool known_user, bool matches, bool empty,
                                       const base::SessionLoginRequest& request,
                                       const std::string& peer, const base::LoginVerdict& done) {
  // An account without a password is open to whoever reaches the machine,
  // not to whoever reaches the port.
  const bool remote_empty = known_user && matches && empty && !request.local_peer;
  // An empty password offered for an account that has one does not match, so it counts as an
  // ordinary wrong password and not as the remote_empty case.
  if (known_user && matches && !remote_empty) {
    throttle_.Succeeded(request.peer_address);
    (void)done(base::net::OK);
    return;
  }
  if (!known_user)  // a name no user has may be anything typed: only what a name holds
    logger_.Printf("User %s is not found", std::string(TextPrefix(request.user_name)).c_str());
  else if (remote_empty)
    logger_.Printf("User %s has no password and may log in only from this machine, not from %s",
                   request.user_name.c_str(), request.peer_address.c_str());
  else
    logger_.Printf("Incorrect password for user %s", request.user_name.c_str());
  // The three refusals share one result, so the answer does not say which applied; the log does.
  base::NetError result = base::net::ERR_NETWORK_ACCESS_DENIED;
  logger_.Printf("Authorization failed (%s)", base::NetErrorName(result));
  configuration_->audit().Login(peer, request.user_name, LoginOutcome(result));
  const int64_t delay_ms = CountFailure(request.peer_address, "logins");
  // Held back: the connection waits idly meanwhile, and may make room for
  // others when the places are full.
  if (delay_ms > 0) (void)done(base::net::ERR_IO_PENDING);
  AnswerLater(delay_ms, [done, result] { (void)done(result); });
}

// Logins and the configuration's password checks feed the same throttle, so failures of both kinds
// from one address count together; the what argument only words the log line.
int64_t SessionManager::CountFailure(const std::string& address, const char* what) {
  uint32_t failures = 0;
  const int64_t delay_ms = throttle_.Failed(address, base::Ticks::Now(), &failures);
  logger_.Printf("%u failed %s in a row from %s: answering in %lld ms", failures, what,
                 address.c_str(), static_cast<long long>(delay_ms));
  return delay_ms;
}

void SessionManager::PostCheck(const std::string& address, std::function<void()> work) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (checks_)
    checks_->Post(address, std::move(work));
  else
    work();
}

void SessionManager::AnswerFailure(const std::string& address, std::function<void()> answer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  AnswerLater(CountFailure(address, "password checks"), std::move(answer));
}

void SessionManager::Succeeded(const std::string& address) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  throttle_.Succeeded(address);
}

// answers_ is ordered by due time in nanoseconds: a delay of 1500 ms is stored as now plus
// 1,500,000,000. OnAnswerTimer then sets the timer anew, as the new answer may be due before the
// one it was waiting for.
void SessionManager::AnswerLater(int64_t delay_ms, std::function<void()> answer) {
  if (delay_ms <= 0) {
    answer();
    return;
  }
  answers_.emplace(base::Ticks::Now().nanoseconds + delay_ms * 1'000'000, std::move(answer));
  OnAnswerTimer();
}

void SessionManager::OnAnswerTimer() {
  while (!answers_.empty() && answers_.begin()->first <= base::Ticks::Now().nanoseconds) {
    // Taken out of the map before it runs, since an answer may lead back into AnswerLater and
    // change the map.
    std::function<void()> answer = std::move(answers_.begin()->second);
    answers_.erase(answers_.begin());
    answer();
  }
  if (answers_.empty()) {
    answer_timer_.Stop();
    return;
  }
  // Whole milliseconds, rounded up: the timer never fires before the first
  // answer is due.
  const int64_t wait_ns = answers_.begin()->first - base::Ticks::Now().nanoseconds;
  // A wait of 1,200,001 ns becomes 2 ms, and exactly 2,000,000 ns stays 2 ms.
  answer_timer_.Start(static_cast<uint32_t>((wait_ns + 999'999) / 1'000'000));
}

void SessionManager::LogEmptyPasswords() {
  std::string names;
  configuration_->schema().GetTable(model::TABLE_USER).ForEachRow([&](int32_t id, const void* row) {
    if (!passwords_->HasEmptyPassword(id)) return;
    if (!names.empty()) names += ", ";
    names += model::AsRecord<model::UserRecord>(row)->name.Get();
  });
  if (names.empty()) return;
  logger_.Printf("Accounts with an empty password, which may log in only from this machine: %s",
                 names.c_str());
}

// Second stage of a login, after the password was accepted. The child is moved into a channel and
// must come back to the caller when OnAuthorized refuses; OnAuthorized takes the channel only
// after its own checks, so ReleaseSession still finds the session there.
base::NetError SessionManager::OnLoginRequest(const base::SessionLoginRequest& request,
                                              std::unique_ptr<base::Session>& child) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string peer = PeerName(*child);
  int32_t user_id = 0;
  int32_t rights = 0;
  base::NetError result = Authorize(request.user_name, request.force, &user_id, &rights);
  if (result != base::net::OK) {
    logger_.Printf("Authorization failed (%s)", base::NetErrorName(result));
    configuration_->audit().Login(peer, request.user_name, LoginOutcome(result));
    return result;
  }
  logger_.Printf("%s: Authorized", request.user_name.c_str());
  child->SetUser(user_id, rights);

  auto channel = std::make_unique<base::SessionChannel>(std::move(child));
  result = OnAuthorized(channel, peer);
  configuration_->audit().Login(peer, request.user_name, LoginOutcome(result));
  if (result != base::net::OK) child = channel->ReleaseSession();
  return result;
}

base::NetError SessionManager::Authorize(const std::string& user_name, bool force,
                                         int32_t* user_id, int32_t* rights) {
  const model::UserRecord* user = configuration_->FindUserByName(user_name);
  if (!user) {
    // Deleted while the password was being checked.
    logger_.Printf("User %s is not found", user_name.c_str());
    return base::net::ERR_NETWORK_ACCESS_DENIED;
  }
  // Copied now, because logging off the old session runs other code before the outputs are
  // written.
  const int32_t id = user->id;
  const int32_t user_rights = user->rights;
  if (UserSession* existing = FindSession(id)) {
    if (!force) {
      logger_.Printf("%s: Session is already opened", user_name.c_str());
      // A code different from the plain denial marks the case that force would have resolved.
      return base::net::ERR_SSL_BAD_PEER_PUBLIC_KEY;
    }
    logger_.Printf("%s: Forced logoff for existing session %s", user_name.c_str(),
                   existing->name().c_str());
    configuration_->audit().TakeOver(user_name, existing->name());
    DeleteSession(existing);
  }
  *user_id = id;
  *rights = user_rights;
  return base::net::OK;
}

base::NetError SessionManager::OnAuthorized(std::unique_ptr<base::SessionChannel>& channel,
                                            const std::string& peer) {
  base::Session* session = channel->session();
  if (!session) return base::net::ERR_NETWORK_ACCESS_DENIED;
  const model::UserRecord* user = configuration_->FindUser(session->user_id());
  if (!user) {
    logger_.Write("User not found or incorrect password");
    return base::net::ERR_NETWORK_ACCESS_DENIED;
  }
  auto user_session =
      std::make_unique<UserSession>(this, &services_, user->id, user->name.Get(), &logger_);
  UserSession* raw = user_session.get();
  // The session is initialised before it enters the map, so FindSession does not return one that
  // still lacks its channel. Authorize has already freed the user's slot.
  raw->Init(std::move(channel));
  sessions_[user->id] = std::move(user_session);
  logger_.Printf("%s: login from %s", raw->name().c_str(), peer.c_str());
  return base::net::OK;
}

// A session in the middle of a dispatch must not be destroyed under its own call, so it is retired
// and kept until a second call for it. Pointers are compared, not just ids: after a takeover of
// user 5 the new session sits under 5 while the old one waits in retired_, and the old one's
// second call must not remove the new.
void SessionManager::DeleteSession(UserSession* session) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = sessions_.find(session->user_id());
  if (it != sessions_.end() && it->second.get() == session) {
    // Out of the map first: while it goes, it is no longer the user's
    // session.
    auto node = sessions_.extract(it);
    if (session->dispatching()) {
      session->Retire();
      retired_.push_back(std::move(node.mapped()));
      return;
    }
    node.mapped().reset();
    TrimMemory();
    return;
  }
  if (std::erase_if(retired_, [session](const auto& retired) { return retired.get() == session; }))
    TrimMemory();
}

void SessionManager::TrimMemory() {
  // A running timer is left alone, so a burst shares one trim: closes at 0, 300 and 900 ms are
  // trimmed once, at about 1000 ms.
  if (!trim_timer_.IsRunning()) trim_timer_.Start(kTrimDelayMs);
}

void SessionManager::OnTrimTimer() {
  trim_timer_.Stop();
  // A session's queues are many small blocks; freed, they would stay with
  // the process.
  malloc_trim(0);
}

UserSession* SessionManager::FindSession(int32_t user_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = sessions_.find(user_id);
  return it != sessions_.end() ? it->second.get() : nullptr;
}

void SessionManager::OnRowDeleted(const base::ObserverSubject&, int32_t row_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Start observes the user table, so the row id is a user id; a user who is not logged in has
  // nothing to close.
  UserSession* session = FindSession(row_id);
  if (!session) return;
  session->logger().Write("Close session because of user deletion");
  DeleteSession(session);
}

}  // namespace server
