#include "common/base/ipc/session.h"

#include <algorithm>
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
    : child_(false), loop_(IoMessageLoop::Current()), timer_(this, &Session::OnTimer) {
  timer_.Start(kTimerPeriodMs);
}

Session::Session(ListeningSession* parent, std::unique_ptr<Transport> transport,
                 const SessionLimits& limits, LogTarget* parent_logger)
    : parent_(parent),
      child_(true),
      limits_(limits),
      child_logger_(parent_logger),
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
  weak_factory_.InvalidateWeakPtrs();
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
  batching_ = dynamic_cast<StreamTransportAdapter*>(lower_.get()) != nullptr;
  if (!lower_) return;
  lower_->set_listener(this);
  if (lower_->is_open()) NewConnection();
}

void Session::NewConnection() {
  DropBatch();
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
  send_seq_ = 0;
  recv_seq_ = 0;
  unacked_count_ = 0;
  send_queue_.clear();
  send_queue_.Trim(kKeptQueueCapacity);
  queued_bytes_ = 0;
  congested_ = false;
  lost_ = false;
  window_.clear();
  resend_pending_ = false;
  reassembly_ = Pickle();
  spare_ = Pickle();
  session_id_ = Guid();
  user_id_ = 0;
  rights_ = 0;
  awaiting_ = Awaiting::kNothing;
}

NetError Session::Open() {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (child_ || state_ != kClosed) return net::ERR_UNEXPECTED;
  if (!lower_) return net::ERR_INVALID_HANDLE;
  // Counted in the Windows-1251 bytes that go out.
  if (!FitsLoginText(user_name_) || !FitsLoginText(password_)) {
    logger_->Write("User name or password is too long or has no Windows-1251 form");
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
  WeakPtr<Session> alive = weak_factory_.GetWeakPtr();
  NetError error = lower_->Open();
  if (alive && error != net::OK) OnError(error);
}

void Session::Close() {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (child_ && state_ == kEstablished && parent_ != nullptr) parent_->ForgetEstablished(this);
  state_ = kClosed;
  open_ = false;
  awaiting_ = Awaiting::kNothing;
  login_pending_ = false;
  congested_ = false;
  lost_ = false;
  Detach();
  send_queue_.clear();
  send_queue_.Trim(kKeptQueueCapacity);
  queued_bytes_ = 0;
  window_.clear();
  reassembly_ = Pickle();
  spare_ = Pickle();
}

void Session::Detach() {
  if (state_ != kClosed && lower_ && lower_->is_active() && lower_->is_open()) {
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
  if (size != 0 && size <= kChunkedMessageSize) {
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
  if (message.is_view() || (message.size() != 0 && message.size() <= kChunkedMessageSize))
    return Send(message.data(), message.size());
  NetError refused = CheckSend(message.size());
  if (refused != net::OK) return refused;
  Queue(std::move(message));
  return net::OK;
}

NetError Session::CheckSend(uint32_t size) {
  DCHECK_ON_LOOP_THREAD(loop_);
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
  return net::OK;
}

void Session::Queue(Pickle bytes) {
  CallerScope scope(&caller_depth_);
  const uint32_t size = bytes.size();
  // Kept once; the fragments point into it.
  RefPtr<const SendBuffer> message;
  if (size != 0) message = RefPtr<const SendBuffer>(new SendBuffer(std::move(bytes)));
  uint32_t offset = 0;
  do {
    Fragment fragment;
    fragment.message = message;
    fragment.offset = offset;
    fragment.size = std::min(size - offset, kMaxFragmentSize);
    offset += fragment.size;
    fragment.more = offset < size;
    queued_bytes_ += fragment.size;
    send_queue_.push_back(std::move(fragment));
  } while (offset < size);
  UpdateCongestion();
  Flush();
}

void Session::QueueShort(const uint8_t* data, uint32_t size) {
  CallerScope scope(&caller_depth_);
  // Nothing points into the chunk any more: it starts again from the top.
  if (chunk_ && chunk_->HasOneRef()) chunk_->Reset();
  if (!chunk_ || chunk_->room() < size) chunk_ = RefPtr<SendBuffer>(new SendBuffer(kChunkSize));
  Fragment fragment;
  fragment.offset = chunk_->Append(data, size);
  fragment.message = chunk_;
  fragment.size = size;
  if (send_queue_.empty() && window_.size() < kWindowSize && !resend_pending_ && CanSendData()) {
    // Nothing waits before it and the window has room: it goes straight
    // into the window, as Flush would take it.
    fragment.sequence = send_seq_++;
    window_.push_back(std::move(fragment));
    SendFragment(window_.back());
    return;
  }
  queued_bytes_ += size;
  send_queue_.push_back(std::move(fragment));
  UpdateCongestion();
  // A full window takes nothing before the next acknowledgement, which
  // flushes: most values of a burst wait here.
  if (window_.size() < kWindowSize || resend_pending_) Flush();
}

bool Session::CanSendData() const {
  // Data goes out only once the login (or the restore) has been answered.
  return state_ == kEstablished && awaiting_ == Awaiting::kNothing && lower_ && lower_->is_open() &&
         connected_;
}

void Session::UpdateCongestion() {
  const uint64_t cost = queued_cost();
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
  if (resend_pending_) {
    resend_pending_ = false;
    for (size_t i = 0; i < window_.size(); ++i) {
      SendFragment(window_[i]);
      if (!alive) return;
    }
  }
  while (window_.size() < kWindowSize && !send_queue_.empty()) {
    Fragment fragment = std::move(send_queue_.front());
    send_queue_.pop_front();
    queued_bytes_ -= fragment.size;
    fragment.sequence = send_seq_++;
    window_.push_back(std::move(fragment));
    SendFragment(window_.back());
    if (!alive) return;
  }
  send_queue_.Trim(kKeptQueueCapacity);
  if (congested_) UpdateCongestion();
}

void Session::SendFragment(const Fragment& fragment) {
  bytes_out_ += kDataPacketOverhead + fragment.size;
  ++packets_out_;
  if (batching_) {
    // The packet is made now, in the batch's bytes; its acknowledgement is
    // set when the batch goes, to what has arrived by then. A short fragment
    // goes beside its header: the packets of short messages make one piece
    // of the write instead of two each.
    const bool inline_fragment = fragment.size <= kInlineFragmentSize;
    uint8_t* packet =
        AppendToBatch(kDataPacketOverhead + (inline_fragment ? fragment.size : 0));
    uint8_t header[kDataPacketOverhead];
    EncodeDataHeader(header, fragment.more, fragment.sequence, 0, fragment.size);
    std::memcpy(packet, header, kDataPacketOverhead);
    const auto offset = static_cast<uint32_t>(packet - out_bytes_.data());
    out_acks_.push_back(offset + kDataPacketAckOffset);
    if (inline_fragment) {
      if (fragment.size != 0)
        std::memcpy(packet + kDataPacketOverhead, fragment.data(), fragment.size);
    } else {
      // Its piece ends here; the fragment follows it in the write.
      out_.back().fragment = fragment;
    }
    RequestBatchWrite();
    return;
  }
  uint8_t packet[kDataPacketBufferSize];
  uint32_t size = EncodeDataPacket(packet, sizeof packet, fragment.more, fragment.sequence,
                                   recv_seq_, fragment.data(), fragment.size);
  // The packet carries the acknowledgement.
  unacked_count_ = 0;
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
  std::memcpy(AppendToBatch(size), packet, size);
  RequestBatchWrite();
  return static_cast<int>(size);
}

uint8_t* Session::AppendToBatch(uint32_t size) {
  const uint32_t offset = static_cast<uint32_t>(out_bytes_.size());
  if (out_.empty() || out_.back().kind != OutPacket::kBytes || out_.back().fragment.message ||
      out_.back().offset + out_.back().size != offset) {
    OutPacket piece;
    piece.offset = offset;
    out_.push_back(std::move(piece));
  }
  out_.back().size += size;
  out_bytes_.resize(offset + size);
  return out_bytes_.data() + offset;
}

void Session::RequestBatchWrite() { loop_->RunAtPassEnd(this); }

void Session::OnPassEnd() { WriteBatch(true); }

void Session::WriteBatch(bool report_failure) {
  if (out_.empty()) return;
  if (!lower_ || !lower_->is_open() || !connected_) {
    DropBatch();
    return;
  }
  const bool has_data = !out_acks_.empty();
  // The data packets take the acknowledgement of this moment; one that no
  // data packet carries is made now, behind the other packets. The slices
  // point into out_bytes_ only once it has stopped growing.
  for (uint32_t offset : out_acks_) StoreLE16(out_bytes_.data() + offset, recv_seq_);
  bool acknowledged = has_data;
  if (!has_data) {
    for (OutPacket& packet : out_) {
      if (packet.kind != OutPacket::kAck) continue;
      uint8_t ack[kControlPacketBufferSize];
      packet.size = EncodeAcknowledgement(ack, sizeof ack, recv_seq_);
      packet.offset = static_cast<uint32_t>(out_bytes_.size());
      out_bytes_.insert(out_bytes_.end(), ack, ack + packet.size);
      bytes_out_ += packet.size;
      ++packets_out_;
      acknowledged = true;
    }
  }
  out_slices_.clear();
  auto add = [this](const uint8_t* data, uint32_t size) {
    if (size == 0) return;
    // Control packets that follow each other lie side by side.
    if (!out_slices_.empty() && out_slices_.back().data + out_slices_.back().size == data) {
      out_slices_.back().size += size;
      return;
    }
    out_slices_.push_back(WriteSlice{data, size});
  };
  for (const OutPacket& packet : out_) {
    if (packet.kind == OutPacket::kAck && has_data) continue;
    add(out_bytes_.data() + packet.offset, packet.size);
    if (packet.fragment.message) add(packet.fragment.data(), packet.fragment.size);
  }
  if (acknowledged) unacked_count_ = 0;
  int written = lower_->WriteGather(out_slices_.data(), out_slices_.size());
  // Emptied before the failure is handled, which may close or delete the
  // session.
  DropBatch();
  if (written < 0 && report_failure) OnWriteFailed(written);
}

void Session::DropBatch() {
  out_.clear();
  out_acks_.clear();
  out_bytes_.clear();
  out_slices_.clear();
  out_ack_ = false;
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
    DropBatch();
    Post([this, number, error] {
      if (connection_number_ == number) OnError(error);
    });
    return;
  }
  // A peer's orderly close is no error: OnClosed has said it plainly.
  if (error != net::OK) logger_->Printf("Session error - %s", NetErrorName(error));
  EndConnection();
  DropBatch();
  connecting_ = false;
  awaiting_ = Awaiting::kNothing;
  if (state_ == kEstablished) {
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
  request_time_ = Ticks::Now();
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

bool Session::Accepts(uint8_t kind) const {
  switch (kind) {
    case kCloseRequest:
      return state_ != kClosed;
    case kCreateRequest:
    case kRestoreRequest:
      return child_ && state_ == kOpening && !login_pending_;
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
  // Data, by far the most frequent, is read here without the decoder's
  // packet (and its login texts); the checks are the decoder's.
  if (size >= kDataBodyHeader && (body[0] == kDataLast || body[0] == kDataMore) &&
      size - kDataBodyHeader <= kMaxFragmentSize && Accepts(body[0])) {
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
      uint64_t{reassembly_.size()} + size <= limits_.max_message_size) {
    if (sequence == recv_seq_) OnFragment(fragment, size, more);
    OnAck(ack);
    if (unacked_count_ >= kAckAfterFragments) Acknowledge();
    return;
  }
  WeakPtr<Session> alive = GuardConnection();
  if (sequence == recv_seq_) OnFragment(fragment, size, more);
  if (alive) OnAck(ack);
  // The 8th fragment is acknowledged at once, not at the next tick: with 50
  // in flight, waiting for the 50 ms tick would cap a session at about a
  // thousand fragments a second.
  if (alive && unacked_count_ >= kAckAfterFragments) Acknowledge();
}

void Session::OnFragment(const uint8_t* data, uint32_t size, bool more) {
  ++recv_seq_;
  if (unacked_count_ == 0) first_unacked_time_ = Ticks::Now();
  ++unacked_count_;
  if (uint64_t{reassembly_.size()} + size > limits_.max_message_size) {
    logger_->Printf("Message longer than %u bytes", limits_.max_message_size);
    Fail(net::ERR_MSG_TOO_BIG);
    return;
  }
  if (more) {
    if (!reassembly_.Append(data, size)) throw std::bad_alloc();
    return;
  }
  if (listener_ == nullptr) {
    reassembly_.Truncate(0);
    return;
  }
  if (reassembly_.size() == 0) {
    listener_->OnData(data, size);
    return;
  }
  if (!reassembly_.Append(data, size)) throw std::bad_alloc();
  // The listener may close or delete the session: the message leaves the
  // session first, and its buffer comes back for the next one after.
  Pickle message = std::move(reassembly_);
  reassembly_ = std::move(spare_);
  WeakPtr<Session> alive = weak_factory_.GetWeakPtr();
  listener_->OnData(message.data(), message.size());
  if (!alive || message.capacity() > kKeptReassemblyCapacity) return;
  message.Truncate(0);
  spare_ = std::move(message);
}

void Session::OnAck(uint16_t ack) {
  bool taken = false;
  while (!window_.empty()) {
    uint16_t sequence = window_.front().sequence;
    uint16_t distance = static_cast<uint16_t>(ack - sequence);
    if (ack == sequence || distance >= 32767) break;
    window_.pop_front();
    taken = true;
  }
  // Nothing left the window: whatever could go went when it was queued or
  // when the window last moved (most data packets acknowledge nothing new).
  if (!taken) return;
  // The peer reads: a congested session is given its time again.
  if (congested_) congested_since_ = Ticks::Now();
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
  SecureWipe(&packet.password);
  if (parent_ == nullptr) {
    SecureWipe(&request.password);
    login_pending_ = true;
    AnswerCreateRequest(net::ERR_FAILED, Guid());
    return;
  }
  // The answer may come now or on a later turn (the password check runs
  // elsewhere); until then no other request is accepted.
  login_pending_ = true;
  parent_->BeginLogin(this, request);
  SecureWipe(&request.password);
}

void Session::AnswerCreateRequest(NetError result, const Guid& id) {
  // Closed (failed, timed out) while the login was being decided.
  if (!login_pending_) return;
  login_pending_ = false;
  if (result == net::OK) {
    session_id_ = id;
    state_ = kEstablished;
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
  state_ = kClosed;
  found->Restore(std::move(connection));
  if (parent_ != nullptr) parent_->DeleteChildLater(this);
}

void Session::Restore(std::unique_ptr<Transport> transport) {
  SetTransport(std::move(transport));
  lost_ = false;
  congested_since_ = Ticks::Now();
  resend_pending_ = true;
  uint8_t response[kControlPacketBufferSize];
  uint32_t size = EncodeRestoreResponse(response, sizeof response, net::OK, user_id_, rights_);
  // A failed write shows up as the transport's own OnClosed.
  WritePacket(response, size);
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
  WeakPtr<Session> alive = GuardConnection();
  if (listener_ != nullptr) listener_->OnOpened();
  // Messages queued before the login go out now.
  if (alive) Flush();
}

void Session::OnRestoreResponse(NetError result) {
  logger_->Printf("Restore session response - %s", NetErrorName(result));
  awaiting_ = Awaiting::kNothing;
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
  if (child_ && state_ == kOpening &&
      now.DeltaMilliseconds(accepted_time_) >= limits_.login_timeout_ms) {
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
                    static_cast<unsigned long long>(queued_bytes_));
    Fail(net::ERR_TIMED_OUT);
    return;
  }
  if (!lower_) return;
  if (awaiting_ != Awaiting::kNothing && lower_->is_open() &&
      now.DeltaMilliseconds(request_time_) >= limits_.login_timeout_ms) {
    // A peer that took the connection and never answers would hold the
    // session, and its reconnection, for ever. The connection is given up
    // like a broken one.
    logger_->Write("No answer to the session request within the time limit");
    lower_->Close();
    OnError(net::ERR_TIMED_OUT);
    return;
  }
  if (!child_ && state_ == kEstablished && !lower_->is_open() && !connecting_) {
    if (now.DeltaMilliseconds(last_connect_time_) >= kReconnectIntervalMs) Connect();
    return;
  }
  if (unacked_count_ > 0 && now.DeltaMilliseconds(first_unacked_time_) >= kAckDelayMs)
    Acknowledge();
}

void Session::Acknowledge() {
  if (!lower_ || !lower_->is_open() || unacked_count_ == 0 || !connected_ ||
      awaiting_ != Awaiting::kNothing)
    return;
  if (batching_) {
    // One per batch, with what has arrived by the time it goes, and none
    // when a data packet of the batch carries it.
    if (out_ack_) return;
    out_ack_ = true;
    OutPacket ack;
    ack.kind = OutPacket::kAck;
    out_.push_back(std::move(ack));
    RequestBatchWrite();
    return;
  }
  unacked_count_ = 0;
  uint8_t packet[kControlPacketBufferSize];
  uint32_t size = EncodeAcknowledgement(packet, sizeof packet, recv_seq_);
  WriteControl(packet, size);
}

}  // namespace base
