#include "common/base/ipc/session.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/base/net/frame_parser.h"
#include "common/base/ipc/listening_session.h"
#include "common/base/net/stream_transport.h"

namespace base {
namespace {

// Counts a caller's call into the session, so that failures met inside it
// are reported on a later turn instead of into the caller's hands.
class CallerScope {
 public:
  explicit CallerScope(int* depth) : depth_(depth) { ++*depth_; }
  ~CallerScope() { --*depth_; }
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  int* depth_;
};

// Overwrites a password before its memory is given back.
void Wipe(std::string* text) {
  std::fill(text->begin(), text->end(), '\0');
  text->clear();
}

const char* KindName(uint8_t kind) {
  switch (kind) {
    case kCreateRequest: return "create request";
    case kRestoreRequest: return "restore request";
    case kCloseRequest: return "close request";
    case kDataLast:
    case kDataMore: return "data";
    case kAcknowledgement: return "acknowledgement";
    case kCreateResponse: return "create response";
    case kRestoreResponse: return "restore response";
  }
  return "?";
}

}  // namespace

SessionRecoveryObserver::~SessionRecoveryObserver() = default;

Session::Session()
    : child_(false),
      life_(NewLivenessToken()),
      loop_(IoMessageLoop::Current()),
      timer_(this, &Session::OnTimer) {
  timer_.Start(kTimerPeriodMs);
}

Session::Session(ListeningSession* parent, std::unique_ptr<Transport> transport,
                 const SessionLimits& limits, LogTarget* parent_logger)
    : parent_(parent),
      child_(true),
      limits_(limits),
      child_logger_(parent_logger),
      life_(NewLivenessToken()),
      loop_(IoMessageLoop::Current()),
      timer_(this, &Session::OnTimer) {
  child_logger_.SetPrefix(transport->GetName());
  set_logger(&child_logger_);
  timer_.Start(kTimerPeriodMs);
  SetTransport(std::move(transport));
  state_ = kOpening;
  accepted_time_ = Ticks::Now();
}

Session::~Session() {
  life_->Kill();
  if (child_ && state_ == kEstablished && parent_ != nullptr) parent_->ForgetEstablished(this);
  state_ = kClosed;
  open_ = false;
  Detach();
  if (lower_) lower_->set_listener(nullptr);
  if (parent_ != nullptr) parent_->ForgetChild(this);
}

void Session::SetTransport(std::unique_ptr<Transport> transport) {
  if (transport.get() == lower_.get()) {
    (void)transport.release();  // the current one; already owned
    return;
  }
  CallerScope scope(&caller_depth_);
  if (lower_) {
    Detach();
    lower_->set_listener(nullptr);
  }
  if (transport && !transport->IsMessageOriented()) {
    transport = std::make_unique<StreamTransportAdapter>(std::move(transport),
                                                         std::make_unique<PacketFramer>());
  }
  lower_ = std::move(transport);
  if (!lower_) return;
  lower_->set_listener(this);
  if (lower_->is_open()) NewConnection();
}

void Session::NewConnection() {
  KillLivenessToken(&token_);
  token_ = NewLivenessToken();
  ++connection_number_;
}

void Session::ResetProtocol() {
  send_seq_ = 0;
  recv_seq_ = 0;
  unacked_count_ = 0;
  send_queue_.clear();
  queued_bytes_ = 0;
  window_.clear();
  resend_pending_ = false;
  reassembly_.clear();
  reassembly_.shrink_to_fit();
  session_id_ = Guid();
  user_id_ = 0;
  rights_ = 0;
  awaiting_ = Awaiting::kNothing;
}

NetError Session::Open() {
  if (child_ || state_ != kClosed) return net::ERR_UNEXPECTED;
  if (!lower_) return net::ERR_INVALID_HANDLE;
  if (user_name_.size() > kMaxLoginTextSize || password_.size() > kMaxLoginTextSize) {
    logger_->Write("User name or password is too long");
    return net::ERR_INVALID_ARGUMENT;
  }
  CallerScope scope(&caller_depth_);
  logger_->Write("Open session");
  ResetProtocol();
  state_ = kOpening;
  Connect();
  return net::OK;
}

void Session::Connect() {
  logger_->Printf("Connecting to %s", lower_->GetName().c_str());
  last_connect_time_ = Ticks::Now();
  connecting_ = true;
  NewConnection();
  RefPtr<LivenessToken> alive = life_;
  NetError error = lower_->Open();
  if (!alive->dead() && error != net::OK) OnError(error);
}

void Session::Close() {
  if (child_ && state_ == kEstablished && parent_ != nullptr) parent_->ForgetEstablished(this);
  state_ = kClosed;
  open_ = false;
  awaiting_ = Awaiting::kNothing;
  Detach();
  send_queue_.clear();
  queued_bytes_ = 0;
  window_.clear();
  reassembly_.clear();
  reassembly_.shrink_to_fit();
}

void Session::Detach() {
  if (state_ != kClosed && lower_ && lower_->is_active() && lower_->is_open()) {
    uint8_t packet[kControlPacketBufferSize];
    uint32_t size = EncodeCloseRequest(packet, sizeof packet);
    bytes_out_ += size;
    ++packets_out_;
    lower_->Write(packet, size);  // the outcome does not matter: the transport goes
  }
  connecting_ = false;
  if (lower_) lower_->Close();
  KillLivenessToken(&token_);
  ++connection_number_;  // failures still due for it no longer count
}

int Session::Read(uint8_t*, uint32_t) { return net::ERR_NOT_IMPLEMENTED; }

int Session::Write(const uint8_t* data, uint32_t size) { return Send(data, size); }

std::string Session::GetName() const { return "Session"; }

NetError Session::Send(const uint8_t* data, uint32_t size) {
  if (state_ == kClosed) return net::ERR_CONNECTION_CLOSED;
  if (size > limits_.max_message_size) {
    logger_->Printf("Message of %u bytes is too long to send", size);
    return net::ERR_MSG_TOO_BIG;
  }
  if (queued_bytes_ + size > limits_.max_queued_bytes) {
    logger_->Printf("Send queue overflow: %llu bytes queued, %u more",
                    static_cast<unsigned long long>(queued_bytes_), size);
    FailLater(net::ERR_CONNECTION_CLOSED);
    return net::ERR_CONNECTION_CLOSED;
  }
  CallerScope scope(&caller_depth_);
  uint32_t offset = 0;
  do {
    uint32_t n = std::min(size - offset, kMaxFragmentSize);
    Fragment fragment;
    fragment.bytes.assign(data + offset, data + offset + n);
    offset += n;
    fragment.more = offset < size;
    send_queue_.push_back(std::move(fragment));
    queued_bytes_ += n;
  } while (offset < size);
  Flush();
  return net::OK;
}

void Session::Flush() {
  // Data goes out only once the login (or the restore) has been answered.
  if (state_ != kEstablished || awaiting_ != Awaiting::kNothing) return;
  if (!lower_ || !lower_->is_open() || !token_) return;
  RefPtr<LivenessToken> alive = token_;
  if (resend_pending_) {
    resend_pending_ = false;
    for (size_t i = 0; i < window_.size(); ++i) {
      SendFragment(window_[i]);
      if (alive->dead()) return;
    }
  }
  while (window_.size() < kWindowSize && !send_queue_.empty()) {
    Fragment fragment = std::move(send_queue_.front());
    send_queue_.pop_front();
    queued_bytes_ -= fragment.bytes.size();
    fragment.sequence = send_seq_++;
    window_.push_back(std::move(fragment));
    SendFragment(window_.back());
    if (alive->dead()) return;
  }
}

void Session::SendFragment(const Fragment& fragment) {
  uint8_t packet[kDataPacketBufferSize];
  uint32_t size =
      EncodeDataPacket(packet, sizeof packet, fragment.more, fragment.sequence, recv_seq_,
                       fragment.bytes.data(), static_cast<uint32_t>(fragment.bytes.size()));
  // The packet carries the acknowledgement.
  unacked_count_ = 0;
  bytes_out_ += size;
  ++packets_out_;
  int written = lower_->Write(packet, size);
  if (written < 0) OnWriteFailed(written);
}

bool Session::WriteControl(const uint8_t* packet, uint32_t size) {
  bytes_out_ += size;
  ++packets_out_;
  int written = lower_->Write(packet, size);
  if (written >= 0) return true;
  OnWriteFailed(written);
  return false;
}

void Session::OnWriteFailed(NetError error) {
  logger_->Write("Transport write failed");
  OnError(error);
}

void Session::OnError(NetError error) {
  if (caller_depth_ > 0) {
    // Inside a caller's Open, Send or SetTransport: this connection is given
    // up now, the failure handled on a later turn (unless a new connection
    // has come meanwhile).
    uint32_t number = connection_number_;
    KillLivenessToken(&token_);
    Post([this, number, error] {
      if (connection_number_ == number) OnError(error);
    });
    return;
  }
  logger_->Printf("Session error - %s", NetErrorName(error));
  KillLivenessToken(&token_);
  connecting_ = false;
  awaiting_ = Awaiting::kNothing;
  if (state_ == kEstablished) {
    if (recovery_observer_ != nullptr) recovery_observer_->OnRecoverableError(error);
    return;
  }
  Fail(error);
}

void Session::Fail(NetError error) {
  logger_->Printf("Fatal error %s", NetErrorName(error));
  Close();
  ReportClosed(error);
}

void Session::FailLater(NetError error) {
  logger_->Printf("Fatal error %s", NetErrorName(error));
  Close();
  uint32_t number = connection_number_;  // a new Open meanwhile makes this moot
  Post([this, number, error] {
    if (connection_number_ == number) ReportClosed(error);
  });
}

void Session::ReportClosed(NetError error) {
  if (listener_ != nullptr)
    listener_->OnClosed(error);
  else if (child_ && parent_ != nullptr)
    parent_->DeleteChildLater(this);
}

void Session::Post(std::function<void()> task) {
  RefPtr<LivenessToken> alive = life_;
  loop_->PostTask([alive, task = std::move(task)] {
    if (!alive->dead()) task();
  });
}

void Session::OnOpened() {
  logger_->Printf("Transport opened. Name is %s", lower_->GetName().c_str());
  connecting_ = false;
  if (!token_) NewConnection();
  if (child_ || !lower_->is_active()) return;
  resend_pending_ = true;
  uint8_t packet[kControlPacketBufferSize];
  uint32_t size;
  if (state_ == kEstablished) {
    logger_->Write("Restoring session");
    awaiting_ = Awaiting::kRestoreResponse;
    size = EncodeRestoreRequest(packet, sizeof packet, session_id_);
  } else if (state_ == kOpening) {
    logger_->Write("Creating new session");
    awaiting_ = Awaiting::kCreateResponse;
    size = EncodeCreateRequest(packet, sizeof packet, user_name_, password_, force_);
  } else {
    return;
  }
  WriteControl(packet, size);
}

void Session::OnClosed(NetError error) {
  logger_->Printf("Transport closed with error %s", NetErrorName(error));
  OnError(error);
}

void Session::OnData(const uint8_t* data, uint32_t size) {
  bytes_in_ += size;
  ++packets_in_;
  // The stream adapter hands on whole frames, length included.
  if (size < 2) {
    Fail(net::ERR_FAILED);
    return;
  }
  OnPacket(data + 2, size - 2);
}

bool Session::Accepts(uint8_t kind) const {
  switch (kind) {
    case kCloseRequest:
      return state_ != kClosed;
    case kCreateRequest:
    case kRestoreRequest:
      return child_ && state_ == kOpening;
    case kCreateResponse:
      return !child_ && awaiting_ == Awaiting::kCreateResponse;
    case kRestoreResponse:
      return !child_ && awaiting_ == Awaiting::kRestoreResponse;
    case kDataLast:
    case kDataMore:
    case kAcknowledgement:
      return state_ == kEstablished && awaiting_ == Awaiting::kNothing;
  }
  return false;
}

void Session::OnPacket(const uint8_t* body, uint32_t size) {
  SessionPacket packet;
  // Whatever happens to the packet (or to this session), a password read
  // into it does not outlive it.
  struct WipeOnExit {
    ~WipeOnExit() { Wipe(text); }
    std::string* text;
  } wipe{&packet.password};
  switch (DecodeSessionPacket(body, size, &packet)) {
    case SessionPacketStatus::kOk:
      break;
    case SessionPacketStatus::kMalformed:
      Fail(net::ERR_FAILED);
      return;
    case SessionPacketStatus::kUnknownKind:
      logger_->Printf("Unknown session message %d", packet.kind);
      Fail(net::ERR_FAILED);
      return;
  }
  if (!Accepts(packet.kind)) {
    logger_->Printf("Unexpected session message %d (%s)", packet.kind, KindName(packet.kind));
    Fail(net::ERR_FAILED);
    return;
  }
  switch (packet.kind) {
    case kCreateRequest:
      OnCreateRequest(packet);
      break;
    case kRestoreRequest:
      OnRestoreRequest(packet.session_id);
      break;
    case kCloseRequest:
      logger_->Write("Close Session request");
      Fail(net::OK);
      break;
    case kDataLast:
    case kDataMore: {
      RefPtr<LivenessToken> alive = token_;
      if (packet.sequence == recv_seq_)
        OnFragment(packet.fragment, packet.fragment_size, packet.kind == kDataMore);
      if (alive && !alive->dead()) OnAck(packet.ack);
      // The 8th fragment is acknowledged at once, not at the next tick: with
      // 50 in flight, waiting for the 50 ms tick would cap a session at
      // about a thousand fragments a second.
      if (alive && !alive->dead() && unacked_count_ >= kAckAfterFragments) Acknowledge();
      break;
    }
    case kAcknowledgement:
      OnAck(packet.ack);
      break;
    case kCreateResponse:
      OnCreateResponse(packet);
      break;
    case kRestoreResponse:
      OnRestoreResponse(packet.result);
      break;
  }
}

void Session::OnFragment(const uint8_t* data, uint32_t size, bool more) {
  ++recv_seq_;
  if (unacked_count_ == 0) first_unacked_time_ = Ticks::Now();
  ++unacked_count_;
  if (reassembly_.size() + size > limits_.max_message_size) {
    logger_->Printf("Message longer than %u bytes", limits_.max_message_size);
    Fail(net::ERR_MSG_TOO_BIG);
    return;
  }
  if (more) {
    reassembly_.insert(reassembly_.end(), data, data + size);
    return;
  }
  if (listener_ == nullptr) {
    reassembly_.clear();
    return;
  }
  if (reassembly_.empty()) {
    listener_->OnData(data, size);
    return;
  }
  reassembly_.insert(reassembly_.end(), data, data + size);
  std::vector<uint8_t> message = std::move(reassembly_);
  reassembly_.clear();
  listener_->OnData(message.data(), static_cast<uint32_t>(message.size()));
}

void Session::OnAck(uint16_t ack) {
  while (!window_.empty()) {
    uint16_t sequence = window_.front().sequence;
    uint16_t distance = static_cast<uint16_t>(ack - sequence);
    if (ack == sequence || distance >= 32767) break;
    window_.pop_front();
  }
  Flush();
}

void Session::OnCreateRequest(SessionPacket& packet) {
  logger_->Printf("Create Session request name=%s force=%d", packet.user_name.c_str(),
                  packet.force ? 1 : 0);
  user_name_ = packet.user_name;
  force_ = packet.force;
  // Copied, not moved: a moved short string would leave the password's
  // bytes behind unwiped.
  SessionLoginRequest request{packet.user_name, packet.password, packet.force};
  Wipe(&packet.password);
  RefPtr<LivenessToken> alive = life_;
  Guid id;
  NetError result = parent_ != nullptr ? parent_->Login(this, request, &id) : net::ERR_FAILED;
  Wipe(&request.password);
  if (alive->dead()) return;
  if (result == net::OK) {
    session_id_ = id;
    state_ = kEstablished;
    open_ = true;
  }
  uint8_t response[kControlPacketBufferSize];
  uint32_t size =
      EncodeCreateResponse(response, sizeof response, result, session_id_, user_id_, rights_);
  bytes_out_ += size;
  ++packets_out_;
  int written = lower_ ? lower_->Write(response, size) : net::ERR_INVALID_HANDLE;
  if (written < 0) {
    Fail(written);
    return;
  }
  if (result != net::OK) {
    // A refused login ends the connection; the refusal went out first.
    Fail(result);
    return;
  }
  Flush();
}

void Session::OnRestoreRequest(const Guid& session_id) {
  logger_->Write("Restore Session request");
  Session* found = parent_ != nullptr ? parent_->FindChild(session_id) : nullptr;
  if (found == nullptr) {
    NetError result = parent_ != nullptr ? net::ERR_CONNECTION_CLOSED : net::ERR_FAILED;
    uint8_t response[kControlPacketBufferSize];
    uint32_t size = EncodeRestoreResponse(response, sizeof response, result, 0, 0);
    bytes_out_ += size;
    ++packets_out_;
    int written = lower_->Write(response, size);
    // Not logged in: the connection ends after the answer.
    Fail(written < 0 ? written : result);
    return;
  }
  // The connection moves to the session it belongs to; this one goes.
  std::unique_ptr<Transport> connection = std::move(lower_);
  connection->set_listener(nullptr);
  KillLivenessToken(&token_);
  state_ = kClosed;
  found->Restore(std::move(connection));
  if (parent_ != nullptr) parent_->DeleteChildLater(this);
}

void Session::Restore(std::unique_ptr<Transport> transport) {
  SetTransport(std::move(transport));
  resend_pending_ = true;
  uint8_t response[kControlPacketBufferSize];
  uint32_t size = EncodeRestoreResponse(response, sizeof response, net::OK, user_id_, rights_);
  bytes_out_ += size;
  ++packets_out_;
  // A failed write shows up as the transport's own OnClosed.
  lower_->Write(response, size);
  Flush();
}

void Session::OnCreateResponse(const SessionPacket& packet) {
  logger_->Printf("Create session response - %s", NetErrorName(packet.result));
  awaiting_ = Awaiting::kNothing;
  if (packet.result != net::OK) {
    Fail(packet.result);
    return;
  }
  session_id_ = packet.session_id;
  user_id_ = packet.user_id;
  rights_ = packet.rights;
  state_ = kEstablished;
  open_ = true;
  RefPtr<LivenessToken> alive = token_;
  if (listener_ != nullptr) listener_->OnOpened();
  // Messages queued before the login go out now.
  if (alive && !alive->dead()) Flush();
}

void Session::OnRestoreResponse(NetError result) {
  logger_->Printf("Restore session response - %s", NetErrorName(result));
  awaiting_ = Awaiting::kNothing;
  if (result != net::OK) {
    Fail(result);
    return;
  }
  RefPtr<LivenessToken> alive = token_;
  if (recovery_observer_ != nullptr) recovery_observer_->OnSessionRecovered();
  // The window and what was queued during the break go out now, whether or
  // not the peer has anything to send.
  if (alive && !alive->dead()) Flush();
}

void Session::OnTimer() {
  Ticks now = Ticks::Now();
  if (child_ && state_ == kOpening &&
      now.DeltaMilliseconds(accepted_time_) >= limits_.login_timeout_ms) {
    logger_->Write("No login within the time limit");
    Fail(net::ERR_TIMED_OUT);
    return;
  }
  if (!lower_) return;
  if (!child_ && state_ == kEstablished && !lower_->is_open() && !connecting_) {
    if (now.DeltaMilliseconds(last_connect_time_) >= kReconnectIntervalMs) Connect();
    return;
  }
  if (unacked_count_ > 0 && now.DeltaMilliseconds(first_unacked_time_) >= kAckDelayMs)
    Acknowledge();
}

void Session::Acknowledge() {
  if (!lower_ || !lower_->is_open() || unacked_count_ == 0 || !token_ ||
      awaiting_ != Awaiting::kNothing)
    return;
  unacked_count_ = 0;
  uint8_t packet[kControlPacketBufferSize];
  uint32_t size = EncodeAcknowledgement(packet, sizeof packet, recv_seq_);
  WriteControl(packet, size);
}

}  // namespace base
