#include "common/base/ipc/session.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "common/base/byte_order.h"
#include "common/base/net/frame_parser.h"
#include "common/base/ipc/listening_session.h"
#include "common/base/secure_wipe.h"
#include "common/base/net/stream_transport.h"

namespace base {
namespace {

// A data packet's kind, sequence number and acknowledgement, behind the
// length that the stream adapter has already cut off.
constexpr uint32_t kDataBodyHeader = kDataPacketOverhead - 2;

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
      handshake_(false),
      loop_(IoMessageLoop::Current()),
      timer_(this, &Session::OnTimer) {
  timer_.Start(kTimerPeriodMs);
}

Session::Session(ListeningSession* parent, std::unique_ptr<Transport> transport,
                 const SessionLimits& limits, LogTarget* parent_logger)
    : parent_(parent),
      child_(true),
      handshake_(true),
      limits_(limits),
      child_logger_(parent_logger),
      loop_(IoMessageLoop::Current()),
      timer_(this, &Session::OnTimer) {
  child_logger_.SetPrefix(transport->GetName());
  set_logger(&child_logger_);
  timer_.Start(kTimerPeriodMs);
  SetTransport(std::move(transport));
  handshake_.Accept(Ticks::Now());
}

Session::~Session() {
  weak_factory_.InvalidateWeakPtrs();
  if (child_ && state() == kEstablished && parent_ != nullptr) parent_->ForgetEstablished(this);
  handshake_.Close();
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
  batching_ = dynamic_cast<StreamTransportAdapter*>(lower_.get()) != nullptr;
  if (!lower_) return;
  lower_->set_listener(this);
  if (lower_->is_open()) NewConnection();
}

void Session::NewConnection() {
  batch_.Drop();
  connection_weak_factory_.InvalidateWeakPtrs();
  connected_ = true;
  ++connection_number_;
}

void Session::EndConnection() {
  connection_weak_factory_.InvalidateWeakPtrs();
  connected_ = false;
}

WeakPtr<Session> Session::GuardConnection() {
  return connected_ ? connection_weak_factory_.GetWeakPtr() : nullptr;
}

void Session::ResetProtocol() {
  sending_.Clear(/*restart=*/true);
  receiving_.Clear(/*restart=*/true);
  congested_ = false;
  lost_ = false;
  session_id_ = Guid();
  user_id_ = 0;
  rights_ = 0;
  handshake_.Answered();
}

NetError Session::Open() {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (child_ || state() != kClosed) return net::ERR_UNEXPECTED;
  if (!lower_) return net::ERR_INVALID_HANDLE;
  // Counted in the Windows-1251 bytes that go out.
  if (!FitsLoginText(user_name_) || !FitsLoginText(password_)) {
    logger_->Write("User name or password is too long or has no Windows-1251 form");
    return net::ERR_INVALID_ARGUMENT;
  }
  CallerScope scope(&caller_depth_);
  logger_->Write("Open session");
  ResetProtocol();
  handshake_.Start();
  Connect();
  return net::OK;
}

void Session::Connect() {
  logger_->Printf("Connecting to %s", lower_->GetName().c_str());
  last_connect_time_ = Ticks::Now();
  connecting_ = true;
  NewConnection();
  WeakPtr<Session> alive = weak_factory_.GetWeakPtr();
  NetError error = lower_->Open();
  if (alive && error != net::OK) OnError(error);
}

void Session::Close() {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (child_ && state() == kEstablished && parent_ != nullptr) parent_->ForgetEstablished(this);
  handshake_.Close();
  open_ = false;
  congested_ = false;
  lost_ = false;
  Detach();
  sending_.Clear(/*restart=*/false);
  receiving_.Clear(/*restart=*/false);
}

void Session::LogOut() {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (!child_) Detach();
  Close();
}

void Session::Detach() {
  if (state() != kClosed && lower_ && lower_->is_active() && lower_->is_open()) {
    uint8_t packet[kControlPacketBufferSize];
    uint32_t size = EncodeCloseRequest(packet, sizeof packet);
    WritePacket(packet, size);  // the outcome does not matter: the transport goes
  }
  // What this pass queued goes out before the close, as it would have
  // without batching.
  WriteBatch(false);
  connecting_ = false;
  if (lower_) lower_->Close();
  EndConnection();
  ++connection_number_;  // failures still due for it no longer count
}

int Session::Read(uint8_t*, uint32_t) { return net::ERR_NOT_IMPLEMENTED; }

int Session::Write(const uint8_t* data, uint32_t size) { return Send(data, size); }

std::string Session::GetName() const { return "Session"; }

NetError Session::Send(const uint8_t* data, uint32_t size) {
  NetError refused = CheckSend(size);
  if (refused != net::OK) return refused;
  if (size != 0 && size <= SessionSendWindow::kChunkedMessageSize) {
    QueueShort(data, size);
    return net::OK;
  }
  Pickle copy;
  if (size != 0 && !copy.Append(data, size)) throw std::bad_alloc();
  Queue(std::move(copy));
  return net::OK;
}

NetError Session::Send(Pickle message) {
  // A view's bytes are someone else's; a short message is copied into the
  // chunk.
  if (message.is_view() || (message.size() != 0 && message.size() <= SessionSendWindow::kChunkedMessageSize))
    return Send(message.data(), message.size());
  NetError refused = CheckSend(message.size());
  if (refused != net::OK) return refused;
  Queue(std::move(message));
  return net::OK;
}

NetError Session::SendShared(Pickle head, std::shared_ptr<const Pickle> shared) {
  const uint32_t size = shared->size();
  // A short one goes into the chunk like any other.
  if (size <= SessionSendWindow::kChunkedMessageSize)
    return Send(SessionSendWindow::WithHead(std::move(head), *shared, size));
  NetError refused = CheckSend(size);
  if (refused != net::OK) return refused;
  QueueAndFlush([&] { sending_.QueueShared(std::move(head), std::move(shared)); });
  return net::OK;
}

NetError Session::SendRun(const uint8_t* data, uint32_t size, uint32_t count) {
  if (count == 0) return net::OK;
  // Within the chunk's and the batch's short sizes every message is taken
  // as Send would take it; the bounds are checked for the run at once.
  if (size == 0 || size > SessionBatch::kInlineFragmentSize ||
      size > SessionSendWindow::kChunkedMessageSize ||
      sending_.queued_bytes() + static_cast<uint64_t>(size) * count > limits_.max_queued_bytes) {
    for (uint32_t i = 0; i < count; ++i) {
      NetError refused = Send(data + static_cast<size_t>(i) * size, size);
      if (refused != net::OK) return refused;
    }
    return net::OK;
  }
  NetError refused = CheckSend(size);
  if (refused != net::OK) return refused;
  CallerScope scope(&caller_depth_);
  const uint32_t direct = sending_.QueueShortRun(data, size, count, CanSendData());
  const size_t first = sending_.window_size() - direct;
  if (batching_) {
    AddToBatch(first, sending_.window_size());
  } else {
    WeakPtr<Session> alive = GuardConnection();
    for (size_t i = first; i < sending_.window_size() && alive; ++i)
      SendFragment(sending_.window_at(i));
    if (!alive) return net::OK;
  }
  if (direct == count) return net::OK;
  UpdateCongestion();
  if (!sending_.window_full() || sending_.resend_pending()) Flush();
  return net::OK;
}

NetError Session::CheckSend(uint32_t size) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (state() == kClosed) return net::ERR_CONNECTION_CLOSED;
  if (size > limits_.max_message_size) {
    logger_->Printf("Message of %u bytes is too long to send", size);
    return net::ERR_MSG_TOO_BIG;
  }
  if (sending_.queued_bytes() + size > limits_.max_queued_bytes) {
    logger_->Printf("Send queue overflow: %llu bytes queued, %u more",
                    static_cast<unsigned long long>(sending_.queued_bytes()), size);
    FailLater(net::ERR_CONNECTION_CLOSED);
    return net::ERR_CONNECTION_CLOSED;
  }
  return net::OK;
}

void Session::Queue(Pickle bytes) {
  QueueAndFlush([&] { sending_.QueueMessage(std::move(bytes)); });
}

template <class QueueFn>
void Session::QueueAndFlush(QueueFn&& queue) {
  CallerScope scope(&caller_depth_);
  queue();
  UpdateCongestion();
  Flush();
}

void Session::QueueShort(const uint8_t* data, uint32_t size) {
  CallerScope scope(&caller_depth_);
  // Nothing waits before it and the window has room: it goes straight into
  // the window, as Flush would take it.
  if (const Fragment* direct = sending_.QueueShort(data, size, CanSendData())) {
    SendFragment(*direct);
    return;
  }
  UpdateCongestion();
  // A full window takes nothing before the next acknowledgement, which
  // flushes: most values of a burst wait here.
  if (!sending_.window_full() || sending_.resend_pending()) Flush();
}

bool Session::CanSendData() const {
  // Data goes out only once the login (or the restore) has been answered.
  return handshake_.ready() && lower_ && lower_->is_open() &&
         connected_;
}

void Session::UpdateCongestion() {
  const uint64_t cost = sending_.queued_cost();
  if (!congested_ && cost > limits_.congestion_bytes) {
    congested_ = true;
    congested_since_ = Ticks::Now();
    logger_->Printf("The peer is behind: %llu bytes unsent", static_cast<unsigned long long>(cost));
  } else if (congested_ && cost <= limits_.congestion_bytes / 2) {
    congested_ = false;
    logger_->Write("The peer has caught up");
  }
}

void Session::Flush() {
  if (!CanSendData()) return;
  WeakPtr<Session> alive = GuardConnection();
  if (sending_.TakeResendRequest()) {
    for (size_t i = 0; i < sending_.window_size(); ++i) {
      SendFragment(sending_.window_at(i));
      if (!alive) return;
    }
  }
  if (batching_) {
    // Into the batch together: nothing is written before the end of the pass.
    const size_t first = sending_.window_size();
    while (sending_.TakeNext()) {
    }
    AddToBatch(first, sending_.window_size());
  } else {
    while (const Fragment* fragment = sending_.TakeNext()) {
      SendFragment(*fragment);
      if (!alive) return;
    }
  }
  sending_.TrimQueue();
  if (congested_) UpdateCongestion();
}

void Session::AddToBatch(size_t first, size_t end) {
  if (first >= end) return;
  // Short fragments a run at a time, a longer one on its own.
  size_t run = first;
  for (size_t i = first; i < end; ++i) {
    const Fragment& fragment = sending_.window_at(i);
    bytes_out_ += kDataPacketOverhead + fragment.size;
    ++packets_out_;
    if (fragment.size <= SessionBatch::kInlineFragmentSize) continue;
    batch_.AddShortData(sending_, run, i);
    batch_.AddData(fragment);
    run = i + 1;
  }
  batch_.AddShortData(sending_, run, end);
  RequestBatchWrite();
}

void Session::SendFragment(const Fragment& fragment) {
  bytes_out_ += kDataPacketOverhead + fragment.size;
  ++packets_out_;
  if (batching_) {
    // The packet is made now, in the batch; its acknowledgement is set when
    // the batch goes, to what has arrived by then.
    batch_.AddData(fragment);
    RequestBatchWrite();
    return;
  }
  uint8_t packet[kDataPacketBufferSize];
  uint32_t size = EncodeDataPacket(packet, sizeof packet, fragment.more, fragment.sequence,
                                   receiving_.ack(), fragment.data(), fragment.size);
  // The packet carries the acknowledgement.
  receiving_.Acknowledged();
  int written = lower_->Write(packet, size);
  if (written < 0) OnWriteFailed(written);
}

bool Session::WriteControl(const uint8_t* packet, uint32_t size) {
  int written = WritePacket(packet, size);
  if (written >= 0) return true;
  OnWriteFailed(written);
  return false;
}

int Session::WritePacket(const uint8_t* packet, uint32_t size) {
  bytes_out_ += size;
  ++packets_out_;
  if (!lower_) return net::ERR_INVALID_HANDLE;
  if (!batching_) return lower_->Write(packet, size);
  std::memcpy(batch_.Append(size), packet, size);
  RequestBatchWrite();
  return static_cast<int>(size);
}


void Session::RequestBatchWrite() { loop_->RunAtPassEnd(this); }

void Session::WriteNow() {
  DCHECK_ON_LOOP_THREAD(loop_);
  // Inside the caller's scope a failure is handled later, like Send's.
  CallerScope scope(&caller_depth_);
  WriteBatch(true);
}

void Session::OnPassEnd() { WriteBatch(true); }

void Session::WriteBatch(bool report_failure) {
  // What an acknowledgement released goes with this write, whichever it is.
  released_by_ack_ = false;
  if (batch_.empty()) return;
  if (!lower_ || !lower_->is_open() || !connected_) {
    batch_.Drop();
    return;
  }
  const SessionBatch::Outcome outcome = batch_.Write(lower_.get(), receiving_.ack());
  if (outcome.ack_bytes != 0) {
    bytes_out_ += outcome.ack_bytes;
    ++packets_out_;
  }
  if (outcome.acknowledged) receiving_.Acknowledged();
  // The batch is empty before the failure is handled, which may close or
  // delete the session.
  if (outcome.written < 0 && report_failure) OnWriteFailed(outcome.written);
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
    EndConnection();
    batch_.Drop();
    Post([this, number, error] {
      if (connection_number_ == number) OnError(error);
    });
    return;
  }
  // A peer's orderly close is no error: OnClosed has said it plainly.
  if (error != net::OK) logger_->Printf("Session error - %s", NetErrorName(error));
  EndConnection();
  batch_.Drop();
  connecting_ = false;
  handshake_.Answered();
  if (state() == kEstablished) {
    if (child_ && !lost_) {
      lost_ = true;
      lost_time_ = Ticks::Now();
      logger_->Printf("Connection lost: the session waits %u s for a restore",
                      limits_.restore_timeout_ms / 1000);
    }
    if (recovery_observer_ != nullptr) recovery_observer_->OnRecoverableError(error);
    return;
  }
  Fail(error);
}

void Session::Fail(NetError error) {
  if (error == net::OK)
    logger_->Write("Session closed");
  else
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
  loop_->PostTask(weak_factory_.GetWeakPtr(), std::move(task));
}

void Session::OnOpened() {
  logger_->Printf("Transport opened. Name is %s", lower_->GetName().c_str());
  connecting_ = false;
  if (!connected_) NewConnection();
  if (child_ || !lower_->is_active()) return;
  sending_.RequestResend();
  uint8_t packet[kControlPacketBufferSize];
  uint32_t size = 0;
  switch (handshake_.MakeRequest(packet, sizeof packet, session_id_, user_name_, password_, force_,
                                 Ticks::Now(), &size)) {
    case SessionHandshake::Request::kRestore:
      logger_->Write("Restoring session");
      break;
    case SessionHandshake::Request::kCreate:
      logger_->Write("Creating new session");
      break;
    case SessionHandshake::Request::kNone:
      return;
  }
  WriteControl(packet, size);
}

void Session::OnClosed(NetError error) {
  if (error == net::OK)
    logger_->Write("Transport closed by the peer");
  else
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


void Session::OnPacket(const uint8_t* body, uint32_t size) {
  // Data, by far the most frequent, is read here without the decoder's
  // packet (and its login texts); the checks are the decoder's.
  if (size >= kDataBodyHeader && (body[0] == kDataLast || body[0] == kDataMore) &&
      size - kDataBodyHeader <= kMaxFragmentSize && handshake_.Accepts(body[0])) {
    OnDataPacket(LoadLE16(body + 1), LoadLE16(body + 3), body + kDataBodyHeader,
                 size - kDataBodyHeader, body[0] == kDataMore);
    return;
  }
  SessionPacket packet;
  // Whatever happens to the packet (or to this session), a password read
  // into it does not outlive it.
  struct WipeOnExit {
    ~WipeOnExit() { SecureWipe(text); }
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
  if (!handshake_.Accepts(packet.kind)) {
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
    case kDataMore:
      OnDataPacket(packet.sequence, packet.ack, packet.fragment, packet.fragment_size,
                   packet.kind == kDataMore);
      break;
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

void Session::OnDataPacket(uint16_t sequence, uint16_t ack, const uint8_t* fragment,
                           uint32_t size, bool more) {
  // A fragment that continues a message within its bound calls out to
  // nobody, and over a stream what goes out waits for the end of the pass:
  // the fragments of a large message need no guard.
  if (batching_ && more && connected_ &&
      uint64_t{receiving_.pending_size()} + size <= limits_.max_message_size) {
    if (receiving_.Expects(sequence)) OnFragment(fragment, size, more);
    OnAck(ack);
    if (receiving_.unacknowledged() >= kAckAfterFragments) Acknowledge();
    return;
  }
  WeakPtr<Session> alive = GuardConnection();
  if (receiving_.Expects(sequence)) OnFragment(fragment, size, more);
  if (alive) OnAck(ack);
  // The 8th fragment is acknowledged at once, not at the next tick: with 50
  // in flight, waiting for the 50 ms tick would cap a session at about a
  // thousand fragments a second.
  if (alive && receiving_.unacknowledged() >= kAckAfterFragments) Acknowledge();
}

void Session::OnFragment(const uint8_t* data, uint32_t size, bool more) {
  receiving_.CountFragment();
  if (uint64_t{receiving_.pending_size()} + size > limits_.max_message_size) {
    logger_->Printf("Message longer than %u bytes", limits_.max_message_size);
    Fail(net::ERR_MSG_TOO_BIG);
    return;
  }
  if (more) {
    receiving_.Append(data, size);
    return;
  }
  if (listener_ == nullptr) {
    receiving_.Discard();
    return;
  }
  if (receiving_.pending_size() == 0) {
    listener_->OnData(data, size);
    return;
  }
  // The listener may close or delete the session: the message leaves the
  // session first, and its buffer comes back for the next one after.
  Pickle message = receiving_.Finish(data, size);
  WeakPtr<Session> alive = weak_factory_.GetWeakPtr();
  listener_->OnData(message.data(), message.size());
  if (alive) receiving_.Recycle(std::move(message));
}

void Session::OnAck(uint16_t ack) {
  // Nothing left the window: whatever could go went when it was queued or
  // when the window last moved (most data packets acknowledge nothing new).
  if (!sending_.Acknowledge(ack)) return;
  // The peer reads: a congested session is given its time again.
  if (congested_) congested_since_ = Ticks::Now();
  const size_t waiting = sending_.queued_fragments();
  Flush();
  if (batching_ && sending_.queued_fragments() < waiting) released_by_ack_ = true;
}

void Session::OnDataEnd() {
  if (released_by_ack_) WriteNow();
}

void Session::OnCreateRequest(SessionPacket& packet) {
  logger_->Printf("Create Session request name=%s force=%d", packet.user_name.c_str(),
                  packet.force ? 1 : 0);
  user_name_ = packet.user_name;
  force_ = packet.force;
  // Copied, not moved: a moved short string would leave the password's
  // bytes behind unwiped.
  SessionLoginRequest request{packet.user_name, packet.password, packet.force};
  SecureWipe(&packet.password);
  if (parent_ == nullptr) {
    SecureWipe(&request.password);
    handshake_.BeginLogin();
    AnswerCreateRequest(net::ERR_FAILED, Guid());
    return;
  }
  // The answer may come now or on a later turn (the password check runs
  // elsewhere); until then no other request is accepted.
  handshake_.BeginLogin();
  parent_->BeginLogin(this, request);
  SecureWipe(&request.password);
}

void Session::AnswerCreateRequest(NetError result, const Guid& id) {
  // Closed (failed, timed out) while the login was being decided.
  if (!handshake_.EndLogin()) return;
  if (result == net::OK) {
    session_id_ = id;
    handshake_.Establish();
    open_ = true;
  }
  uint8_t response[kControlPacketBufferSize];
  uint32_t size =
      EncodeCreateResponse(response, sizeof response, result, session_id_, user_id_, rights_);
  int written = WritePacket(response, size);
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
    int written = WritePacket(response, size);
    // Not logged in: the connection ends after the answer.
    Fail(written < 0 ? written : result);
    return;
  }
  // The connection moves to the session it belongs to; this one goes.
  WriteBatch(false);
  std::unique_ptr<Transport> connection = std::move(lower_);
  connection->set_listener(nullptr);
  EndConnection();
  handshake_.Close();
  found->Restore(std::move(connection));
  if (parent_ != nullptr) parent_->DeleteChildLater(this);
}

void Session::Restore(std::unique_ptr<Transport> transport) {
  SetTransport(std::move(transport));
  lost_ = false;
  congested_since_ = Ticks::Now();
  sending_.RequestResend();
  uint8_t response[kControlPacketBufferSize];
  uint32_t size = EncodeRestoreResponse(response, sizeof response, net::OK, user_id_, rights_);
  // A failed write shows up as the transport's own OnClosed.
  WritePacket(response, size);
  Flush();
}

void Session::OnCreateResponse(const SessionPacket& packet) {
  logger_->Printf("Create session response - %s", NetErrorName(packet.result));
  handshake_.Answered();
  if (packet.result != net::OK) {
    Fail(packet.result);
    return;
  }
  session_id_ = packet.session_id;
  user_id_ = packet.user_id;
  rights_ = packet.rights;
  handshake_.Establish();
  open_ = true;
  WeakPtr<Session> alive = GuardConnection();
  if (listener_ != nullptr) listener_->OnOpened();
  // Messages queued before the login go out now.
  if (alive) Flush();
}

void Session::OnRestoreResponse(NetError result) {
  logger_->Printf("Restore session response - %s", NetErrorName(result));
  handshake_.Answered();
  if (result != net::OK) {
    Fail(result);
    return;
  }
  WeakPtr<Session> alive = GuardConnection();
  if (recovery_observer_ != nullptr) recovery_observer_->OnSessionRecovered();
  // The window and what was queued during the break go out now, whether or
  // not the peer has anything to send.
  if (alive) Flush();
}

void Session::OnTimer() {
  Ticks now = Ticks::Now();
  if (handshake_.LoginOverdue(now, limits_.login_timeout_ms)) {
    logger_->Write("No login within the time limit");
    Fail(net::ERR_TIMED_OUT);
    return;
  }
  if (child_ && lost_ && now.DeltaMilliseconds(lost_time_) >= limits_.restore_timeout_ms) {
    logger_->Printf("Session not restored within %u s: it ends",
                    limits_.restore_timeout_ms / 1000);
    Fail(net::ERR_TIMED_OUT);
    return;
  }
  // While the connection is lost the restore's bound counts instead.
  if (child_ && congested_ && !lost_ &&
      now.DeltaMilliseconds(congested_since_) >= limits_.congestion_timeout_ms) {
    logger_->Printf("The peer has taken nothing for %u s with %llu bytes unsent: disconnected",
                    limits_.congestion_timeout_ms / 1000,
                    static_cast<unsigned long long>(sending_.queued_bytes()));
    Fail(net::ERR_TIMED_OUT);
    return;
  }
  if (!lower_) return;
  if (lower_->is_open() && handshake_.AnswerOverdue(now, limits_.login_timeout_ms)) {
    // A peer that took the connection and never answers would hold the
    // session, and its reconnection, for ever. The connection is given up
    // like a broken one.
    logger_->Write("No answer to the session request within the time limit");
    lower_->Close();
    OnError(net::ERR_TIMED_OUT);
    return;
  }
  if (!child_ && state() == kEstablished && !lower_->is_open() && !connecting_) {
    if (now.DeltaMilliseconds(last_connect_time_) >= kReconnectIntervalMs) Connect();
    return;
  }
  if (receiving_.unacknowledged() > 0 &&
      now.DeltaMilliseconds(receiving_.first_unacknowledged_time()) >= kAckDelayMs)
    Acknowledge();
}

void Session::Acknowledge() {
  if (!lower_ || !lower_->is_open() || receiving_.unacknowledged() == 0 || !connected_ ||
      handshake_.awaiting_answer())
    return;
  if (batching_) {
    // One per batch, with what has arrived by the time it goes, and none
    // when a data packet of the batch carries it.
    if (batch_.AddAck()) RequestBatchWrite();
    return;
  }
  receiving_.Acknowledged();
  uint8_t packet[kControlPacketBufferSize];
  uint32_t size = EncodeAcknowledgement(packet, sizeof packet, receiving_.ack());
  WriteControl(packet, size);
}

}  // namespace base
