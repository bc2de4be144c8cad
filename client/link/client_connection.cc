#include "client/link/client_connection.h"

#include <stdexcept>

#include "common/base/net/net_error.h"
#include "common/base/net/tcp_transport.h"
#include "common/base/string_util.h"

namespace client {
namespace {

// A host that could not change the meaning of an address text: no key
// separators, no control characters.
bool IsPlainHost(std::string_view host) {
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ';' || c == '=' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

ClientConnection::ClientConnection(base::LogTarget* log)
    : loop_(base::IoMessageLoop::Current()),
      logger_(log),
      reconnect_timer_(this, &ClientConnection::Reconnect) {
  if (loop_ == nullptr) throw std::logic_error("ClientConnection needs a message loop");
  logger_.SetPrefix("Connection");
}

ClientConnection::~ClientConnection() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  reconnect_timer_.Stop();
  if (session_) {
    session_->set_listener(nullptr);
    session_->set_recovery_observer(nullptr);
  }
  session_.reset();
  retired_.clear();
}

void ClientConnection::Connect(std::string_view host, uint16_t port, std::string user,
                               std::string password, bool force) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!IsPlainHost(host)) throw std::invalid_argument("host name holds ';', '=' or a control character");
  if (port == 0) throw std::invalid_argument("port 0");
  host_ = host.empty() ? std::string("localhost") : std::string(host);
  port_ = port;
  address_ = "Host=" + host_ + ";Port=" + std::to_string(port_);
  user_name_ = std::move(user);
  password_ = std::move(password);
  force_ = force;
  reconnecting_ = false;
  Open();
}

void ClientConnection::LogOut() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  reconnect_timer_.Stop();
  reconnecting_ = false;
  connected_ = false;
  session_broken_ = false;
  if (!session_) return;
  logger_.Write("Logging out");
  session_->set_listener(nullptr);
  session_->set_recovery_observer(nullptr);
  session_->set_logger(nullptr);
  session_->LogOut();
  RetireSession();
}

void ClientConnection::Reconnect() {
  reconnecting_ = true;
  Open();
}

void ClientConnection::Open() {
  reconnect_timer_.Stop();
  logger_.Printf("Connecting as '%s' to '%s'", user_name_.c_str(), address_.c_str());
  RetireSession();
  session_broken_ = false;
  session_ = std::make_unique<base::Session>();
  session_->SetTransport(
      std::make_unique<base::TcpTransport>(base::TcpRole::kActive, host_, port_));
  session_->set_listener(this);
  session_->set_logger(&logger_);
  session_->set_recovery_observer(this);
  session_->set_user_name(user_name_);
  session_->set_password(password_);
  session_->set_force(force_);
  if (base::NetError result = session_->Open(); result != base::net::OK) OnClosed(result);
}

void ClientConnection::RetireSession() {
  if (!session_) return;
  session_->set_listener(nullptr);
  session_->set_recovery_observer(nullptr);
  session_->set_logger(nullptr);
  // Closing says nothing to anyone; the object itself may still be running
  // the notification that brought us here, so it goes on a later turn.
  session_->Close();
  retired_.push_back(std::move(session_));
  loop_->PostTask(weak_factory_.GetWeakPtr(), [this] { DeleteRetiredSessions(); });
}

void ClientConnection::DeleteRetiredSessions() { retired_.clear(); }

void ClientConnection::OnOpened() {
  logger_.Write("Transport opened");
  connected_ = true;
  user_id_ = session_ ? session_->user_id() : 0;
  rights_ = session_ ? static_cast<uint32_t>(session_->rights()) : 0;
  connected_once_ = true;
  reconnecting_ = false;
  // A take-over is the login's the operator asked for; a login again after
  // a loss never ends another workstation's session of the same user.
  force_ = false;
  routes_.ForEach([](base::IpcListener* listener) { listener->OnConnected(); });
  observers_.ForEach([](ConnectionObserver* observer) { observer->OnConnected(); });
}

void ClientConnection::OnClosed(base::NetError error) {
  logger_.Printf("Transport closed as %s", base::NetErrorName(error));
  RetireSession();
  session_broken_ = false;
  if (connected_) {
    connected_ = false;
    routes_.ForEach([](base::IpcListener* listener) { listener->OnDisconnected(); });
  }
  // Refused as already connected: trying again would never end (the
  // operator decides). On a login again, the session was taken over by a
  // login elsewhere.
  const bool session_elsewhere = error == base::net::ERR_SSL_BAD_PEER_PUBLIC_KEY;
  const bool taken_over = reconnecting_ && session_elsewhere;
  reconnecting_ = false;
  if (taken_over) logger_.Write("The session was taken over by another login");
  if (connected_once_ && !session_elsewhere) reconnect_timer_.Start(kReconnectDelayMs);
  observers_.ForEach([error](ConnectionObserver* observer) { observer->OnDisconnected(error); });
  if (taken_over) observers_.ForEach([](ConnectionObserver* observer) { observer->OnTakenOver(); });
}

void ClientConnection::OnData(const uint8_t* data, uint32_t size) {
  if (size < base::Pickle::kHeaderSize) return;
  const base::Pickle message(data, size);
  const int32_t routing_id = message.routing_id();
  if (routing_id == -1) {
    logger_.Printf("IPC message [type=%d, routing_id=%d] can't be processed", message.type(),
                   routing_id);
    return;
  }
  // The listener may unregister or destroy itself; nothing of it is touched
  // afterwards.
  if (base::IpcListener* listener = routes_.Find(routing_id)) {
    listener->OnMessageReceived(message);
    return;
  }
  logger_.Printf("IPC message [type=%d, routing_id=%d] can't be routed", message.type(),
                 routing_id);
}

void ClientConnection::OnSessionRecovered() {
  logger_.Write("Session recovered");
  session_broken_ = false;
  observers_.ForEach([](ConnectionObserver* observer) { observer->OnSessionState(0); });
}

void ClientConnection::OnRecoverableError(base::NetError error) {
  // A connection the peer closed in order is a break all the same; 0 would
  // tell the observers that the session is back.
  if (error == base::net::OK) error = base::net::ERR_CONNECTION_CLOSED;
  // A restore attempt refused outright is retried as any other: a port
  // closed for a moment says nothing of the server's sessions, and a
  // session ended here while the server still holds it would have its own
  // login refused as another's. A server that went, and comes back, ends
  // the session by answering its restore.
  logger_.Printf("Recoverable session error %s", base::NetErrorName(error));
  // Each failed restore attempt comes here too: the break is told once.
  if (session_broken_) return;
  session_broken_ = true;
  observers_.ForEach([error](ConnectionObserver* observer) { observer->OnSessionState(error); });
}

int ClientConnection::Send(const base::Pickle& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!session_) return base::net::OK;
  return session_->Send(message.data(), message.size());
}

bool ClientConnection::HasRight(int32_t bit) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ((rights_ >> (static_cast<uint32_t>(bit) & 31u)) & 1u) != 0;
}

int32_t ClientConnection::NextRequestId() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  last_request_id_ = last_request_id_ == INT32_MAX ? 1 : last_request_id_ + 1;
  return last_request_id_;
}

uint32_t ClientConnection::GetSessionCounter(int32_t index) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!session_) return 0;
  switch (index) {
    case 0: return session_->bytes_in();
    case 1: return session_->bytes_out();
    case 2: return session_->packets_in();
    case 3: return session_->packets_out();
    case 4: return static_cast<uint32_t>(session_->queued_fragments());
    default: return 0;
  }
}

std::string ClientConnection::GetStatusText() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const bool open = session_ && session_->transport() && session_->transport()->is_open();
  return open ? "Подключен" : "Отключен";
}

}  // namespace client
