#include "common/base/ipc/listening_session.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "common/base/secure_wipe.h"

namespace base {
namespace {

// 16 bytes from the kernel's random source; false when it fails.
bool RandomId(Guid* id) {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  ByteReader reader = ByteReader::ForReading(bytes, sizeof bytes);
  reader.ReadGuid(id);
  return true;
}

}  // namespace

SessionLoginHandler::~SessionLoginHandler() = default;

void SessionLoginHandler::VerifyLogin(const SessionLoginRequest&, Session&, LoginVerdict done) {
  (void)done(net::OK);
}

ListeningSession::ListeningSession(SessionLoginHandler* login_handler)
    : login_handler_(login_handler),
      logger_(NullLogger::Instance()),
      loop_(IoMessageLoop::Current()) {
  if (loop_ == nullptr) throw std::logic_error("ListeningSession needs a message loop");
}

ListeningSession::~ListeningSession() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  if (lower_) {
    lower_->set_listener(nullptr);
    lower_->Close();
  }
  // Established children first. Each leaves the maps before its listener
  // hears of it, and the listener may delete it or any other child.
  while (!children_.empty()) {
    Session* child = children_.begin()->second;
    children_.erase(children_.begin());
    all_children_.erase(child);
    child->parent_ = nullptr;
    WeakPtr<Session> alive = child->weak_factory_.GetWeakPtr();
    child->Fail(net::ERR_CONNECTION_CLOSED);
    if (alive) child->child_logger_.SetTarget(nullptr);
  }
  for (Session* child : all_children_) {
    child->parent_ = nullptr;
    child->child_logger_.SetTarget(nullptr);
  }
  all_children_.clear();
  while (!owned_.empty()) {
    auto node = owned_.extract(owned_.begin());
    node.mapped()->parent_ = nullptr;
    node.mapped().reset();
  }
  doomed_.clear();  // their links to this session were cleared above
}

void ListeningSession::SetTransport(std::unique_ptr<Transport> transport) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (lower_) {
    lower_->set_listener(nullptr);
    lower_->Close();
  }
  lower_ = std::move(transport);
  if (lower_) lower_->set_listener(this);
}

NetError ListeningSession::Open() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger_->Write("Open session");
  if (lower_) logger_->Printf("Connecting to %s", lower_->GetName().c_str());
  NetError error = lower_ ? lower_->Open() : net::ERR_INVALID_HANDLE;
  if (error != net::OK) {
    logger_->Printf("Session error - %s", NetErrorName(error));
    logger_->Printf("Fatal error %s", NetErrorName(error));
  }
  return error;
}

void ListeningSession::set_logger(LogTarget* logger) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger_ = logger != nullptr ? logger : NullLogger::Instance();
}

Session* ListeningSession::FindChild(const Guid& session_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = children_.find(KeyOf(session_id));
  return it != children_.end() ? it->second : nullptr;
}

ListeningSession::IdKey ListeningSession::KeyOf(const Guid& id) {
  IdKey key;
  ByteWriter writer = ByteWriter::ForWriting(key.data(), static_cast<uint32_t>(key.size()));
  writer.WriteGuid(&id);
  return key;
}

void ListeningSession::BeginLogin(Session* child, const SessionLoginRequest& request) {
  if (login_handler_ == nullptr) {
    child->AnswerCreateRequest(net::ERR_FAILED, Guid());
    return;
  }
  // One copy for as long as the verdict takes, wiped when the last holder
  // lets go of it.
  std::shared_ptr<SessionLoginRequest> held(new SessionLoginRequest(request),
                                            [](SessionLoginRequest* r) {
                                              SecureWipe(&r->password);
                                              delete r;
                                            });
  if (auto it = waiting_.find(child); it != waiting_.end()) held->peer_address = it->second;
  held->local_peer = child->transport() != nullptr && child->transport()->IsLocalPeer();
  WeakPtr<ListeningSession> alive = weak_factory_.GetWeakPtr();
  WeakPtr<Session> child_alive = child->weak_factory_.GetWeakPtr();
  auto answer = [this, alive, child_alive, child, held](NetError verdict) {
    // The child may have gone, failed or closed meanwhile; then nobody waits.
    if (!alive || !child_alive || !child->handshake_.login_pending()) return false;
    if (verdict == net::ERR_IO_PENDING) {
      // A refusal that comes later: the connection holds its place idly.
      child->handshake_.HoldRefusal();
      return true;
    }
    Guid id;
    NetError result = verdict == net::OK ? Login(child, *held, &id) : verdict;
    SecureWipe(&held->password);
    if (child_alive) child->AnswerCreateRequest(result, id);
    return true;
  };
  login_handler_->VerifyLogin(*held, *child, std::move(answer));
}

NetError ListeningSession::Login(Session* child, SessionLoginRequest& request, Guid* id) {
  if (login_handler_ == nullptr) return net::ERR_FAILED;
  // The id is made first, so that a login the handler has taken never
  // fails afterwards.
  do {
    if (!RandomId(id)) {
      logger_->Write("No random source for session ids");
      return net::ERR_FAILED;
    }
  } while (children_.count(KeyOf(*id)) != 0);

  // The child leaves owned_ during the call: the handler may take it.
  std::unique_ptr<Session> slot;
  if (auto it = owned_.find(child); it != owned_.end()) {
    slot = std::move(it->second);
    owned_.erase(it);
  }
  WeakPtr<ListeningSession> alive = weak_factory_.GetWeakPtr();
  WeakPtr<Session> child_alive = child->weak_factory_.GetWeakPtr();
  NetError result = login_handler_->OnLoginRequest(request, slot);
  if (!alive) {
    // This listening session went away inside the call and has cleared the
    // child's link to it; the child (if still in slot) goes with the slot.
    return net::ERR_ABORTED;
  }
  if (slot) owned_[slot.get()] = std::move(slot);
  if (result == net::OK && child_alive) {
    children_[KeyOf(*id)] = child;
    ReleasePlace(child);
  }
  return result;
}

void ListeningSession::ReleasePlace(Session* child) {
  auto it = waiting_.find(child);
  if (it == waiting_.end()) return;
  cap_.Release(it->second);
  waiting_.erase(it);
}

void ListeningSession::DeleteChildLater(Session* child) {
  auto it = owned_.find(child);
  if (it == owned_.end()) return;
  // Not deleted now: the child is inside its own call.
  doomed_.push_back(std::move(it->second));
  owned_.erase(it);
  if (doomed_.size() > 1) return;  // the task is already posted
  loop_->PostTask(weak_factory_.GetWeakPtr(), [this] {
    // Each leaves all_children_ as it goes.
    std::vector<std::unique_ptr<Session>> doomed = std::move(doomed_);
    doomed_.clear();
  });
}

void ListeningSession::ForgetEstablished(Session* child) {
  auto it = children_.find(KeyOf(child->session_id()));
  if (it != children_.end() && it->second == child) children_.erase(it);
}

void ListeningSession::ForgetChild(Session* child) {
  ForgetEstablished(child);
  ReleasePlace(child);
  all_children_.erase(child);
  // Deleted by someone else while owned here: the entry must not delete it
  // again.
  auto it = owned_.find(child);
  if (it != owned_.end()) {
    (void)it->second.release();
    owned_.erase(it);
  }
}

void ListeningSession::OnClosed(NetError error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger_->Printf("Session error - %s", NetErrorName(error));
  logger_->Printf("Fatal error %s", NetErrorName(error));
}

bool ListeningSession::CloseIdle(const std::string& peer) {
  std::vector<Session*> children;
  std::vector<CapPlace> places;
  children.reserve(waiting_.size());
  places.reserve(waiting_.size());
  for (const auto& [child, address] : waiting_) {
    children.push_back(child);
    const bool held = child->handshake_.login_pending() && child->handshake_.refusal_held();
    places.push_back(CapPlace{address, child->handshake_.accepted_time(),
                              !child->handshake_.login_pending() || held, held});
  }
  std::optional<size_t> pick = cap_.PickIdle(peer, places);
  if (!pick) return false;
  Session* victim = children[*pick];
  ReleasePlace(victim);
  victim->Close();
  DeleteChildLater(victim);
  return true;
}

NetError ListeningSession::OnAccepted(std::unique_ptr<Transport>& transport) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string peer = transport->GetPeerAddress();
  if (!cap_.Admit(peer)) {
    // Full: the connection that has held a place idly the longest (from this
    // address first) makes room; without one the new connection is left in
    // `transport`, and the caller closes it at once.
    uint64_t refused = 0;
    if (cap_.TakeReport(Ticks::Now(), &refused)) {
      logger_->Printf(
          "Too many connections without a login (%zu in all, %zu from %s): %llu new ones "
          "since the last report; %llu idle ones closed to make room",
          cap_.waiting(), cap_.waiting_from(peer), peer.empty() ? "?" : peer.c_str(),
          static_cast<unsigned long long>(refused),
          static_cast<unsigned long long>(idle_closed_));
      idle_closed_ = 0;
    }
    if (!CloseIdle(peer) || !cap_.Admit(peer)) return net::ERR_INSUFFICIENT_RESOURCES;
    ++idle_closed_;
  }
  std::unique_ptr<Session> child(new Session(this, std::move(transport), limits_, logger_));
  Session* raw = child.get();
  all_children_.insert(raw);
  owned_[raw] = std::move(child);
  waiting_[raw] = std::move(peer);
  return net::OK;
}

}  // namespace base
