/*
 * Keeps a device connected: one timer drives both the attempt timeout and the delay before a
 * retry, and every failure path ends with that timer armed. An opened or accepted transport passes
 * from the device to a session, which becomes its listener, so frames run from the transport
 * through OnData to the protocol, and replies run back through Send or Hold and SendHeld. Sessions
 * leave by one route, Retire, which silences them at once and puts off their deletion, so the code
 * that closed them can still return through them. Links register with both their device and their
 * session and undo both when destroyed.
 */
#include "server/devices/transport_device.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <stdexcept>
#include <utility>

#include "common/base/net/stream_transport.h"
#include "common/base/net/tcp_transport.h"
#include "common/base/string_util.h"

namespace devices {
namespace {

// Incremented before use, so the first session gets 1. The number prefixes the log lines of the
// session and its links.
std::atomic<uint32_t> next_session_id{0};

// "<direction>: <hex> (<size> bytes)", put together where the log keeps it.
class FrameLine final : public base::LineComposer {
 public:
  // Keeps only a view and a pointer, so the direction text and the frame bytes must outlive the
  // composing of the line.
  FrameLine(std::string_view direction, const uint8_t* data, uint32_t size)
      : direction_(direction), data_(data), size_(size) {}
  // An upper bound, since Put writes without checking for room. For "$TX" and 12 bytes it allows 3
  // + 2, the hex room and 19, while the tail " (12 bytes)" takes only 11 of those 19.
  size_t MaxSize(size_t) const override {
    return direction_.size() + 2 + base::HexDumpRoom(size_) + kTailMax;
  }
  size_t Put(size_t, char* out) const override {
    char* at = std::copy(direction_.begin(), direction_.end(), out);
    at = std::copy_n(": ", 2, at);
    at = base::PutHexDump(data_, size_, at);
    at = std::copy_n(" (", 2, at);
    // Ten characters hold the largest 32-bit value, 4294967295, so the conversion cannot run out
    // of room and its error code need not be read.
    at = std::to_chars(at, at + 10, size_).ptr;
    at = std::copy_n(" bytes)", 7, at);
    return static_cast<size_t>(at - out);
  }
  bool MayHoldNul() const override { return false; }

 private:
  // " (<up to 10 digits> bytes)"
  static constexpr size_t kTailMax = 2 + 10 + 7;
  const std::string_view direction_;
  const uint8_t* const data_;
  const uint32_t size_;
};

}  // namespace

TransportDevice::TransportDevice() = default;

TransportDevice::~TransportDevice() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  set_owner(nullptr);
  weak_factory_.InvalidateWeakPtrs();
  Disconnect();
  // Disconnect has just moved the remaining sessions here. They are deleted now, while the
  // device's members still exist, instead of waiting for a posted task.
  retired_.clear();
}

void TransportDevice::Connect() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Armed before anything can fail, so an attempt that yields no transport or never opens is
  // repeated by OnConnectTimer.
  connect_timer_.Start(connect_timeout_);
  AddToProperty(kPropertyConns, 1);

  std::unique_ptr<base::Transport> transport;
  std::string failure;
  try {
    transport = CreateTransport();
    if (!transport) failure = "no transport for the address";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    // The connect timer stays armed: the attempt repeats when it expires.
    logger()->Printf("Create transport error - %s", failure.c_str());
    // Drops the transport of an earlier attempt that timed out, as OnConnectTimer leaves it in
    // place.
    transport_.reset();
    return;
  }

  transport_ = std::move(transport);
  // Set before Open, because the transport may report its opening from inside that call.
  transport_->set_listener(this);
  logger()->Printf("Connecting transport %s", transport_->GetName().c_str());
  // A transport may open (and be taken into a session) or fail inside Open:
  // nothing of it is touched afterwards.
  const base::NetError error = transport_->Open();
  if (error != base::net::OK) {
    logger()->Printf("Transport connect error %s", base::NetErrorName(error));
    // Disconnect stops the timer, so ScheduleReconnect has to follow it; in the reverse order no
    // retry would be pending. The wait is then the reconnect delay instead of the connect timeout.
    Disconnect();
    ScheduleReconnect();
    return;
  }
  // A listener configured with port 0 listens where the kernel put it.
  if (auto* tcp = dynamic_cast<base::TcpTransport*>(transport_.get());
      tcp != nullptr && !tcp->is_active() && tcp->port() == 0) {
    logger()->Printf("Listening on port %u", static_cast<unsigned>(tcp->GetLocalPort()));
  }
}

void TransportDevice::Disconnect() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  connect_timer_.Stop();
  transport_.reset();
  // The list is emptied before any session is shut, so protocol code run by OnShut that calls back
  // into SessionClosed finds nothing to close a second time.
  std::vector<std::unique_ptr<TransportSession>> sessions = std::move(sessions_);
  sessions_.clear();
  for (std::unique_ptr<TransportSession>& session : sessions) Retire(std::move(session));
  SetActiveConnections();
  ChangeOnline(false);
}

void TransportDevice::SessionClosed(TransportSession* session) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [session](const auto& held) { return held.get() == session; });
  if (it == sessions_.end()) return;
  logger()->Write("Transport connection closed");
  // The closing session is still counted here: with one held, 1 > 1 is false and the device goes
  // offline; with three it stays online.
  ChangeOnline(sessions_.size() > 1);
  // The owner's notifications may have changed the list.
  it = std::find_if(sessions_.begin(), sessions_.end(),
                    [session](const auto& held) { return held.get() == session; });
  if (it == sessions_.end()) return;
  std::unique_ptr<TransportSession> closed = std::move(*it);
  sessions_.erase(it);
  // Retired and not deleted, since this call often comes from the session's own OnClosed or frame
  // handler.
  Retire(std::move(closed));
  SetActiveConnections();
  if (sessions_.empty() && !transport_) {
    // An active connection ended; a listener still held keeps listening.
    Disconnect();
    ScheduleReconnect();
  }
}

void TransportDevice::OnOpened() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger()->Write("Transport connected");
  // Ends the attempt's timeout; left running, it would call Connect again over a working
  // connection.
  connect_timer_.Stop();
  // A listener stays with the device and gives sessions as it accepts.
  if (!transport_ || !transport_->is_active()) return;
  // Moving the transport out leaves transport_ null, which is how SessionClosed later tells an
  // active connection, to be made again, from a listener still held.
  std::unique_ptr<base::Transport> connected = std::move(transport_);
  connected->set_listener(nullptr);
  AddSession(std::move(connected));
}

void TransportDevice::OnClosed(base::NetError error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger()->Printf("Transport closed (%s)", base::NetErrorName(error));
  Disconnect();
  ScheduleReconnect();
}

// The transport comes by reference so that a refusal leaves it with the caller; only acceptance
// moves it out. With a limit of 8, the ninth connection is the first to need a place, and a limit
// of 0 refuses all.
base::NetError TransportDevice::OnAccepted(std::unique_ptr<base::Transport>& transport) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (sessions_.size() >= max_accepted_sessions_) {
    // Sessions are held in the order they came: the first idle one is the
    // oldest.
    auto idle = std::find_if(sessions_.begin(), sessions_.end(),
                             [](const auto& held) { return held->IsIdle(); });
    if (idle == sessions_.end()) {
      logger()->Printf("Transport connection refused (%s) - %zu connections are served at most",
                       transport->GetName().c_str(), max_accepted_sessions_);
      return base::net::ERR_INSUFFICIENT_RESOURCES;  // the transport closes it
    }
    logger()->Printf("Transport connection [%u] closed for a new one - idle with %zu connections",
                     (*idle)->id(), sessions_.size());
    // Erases the entry, so the iterator is dead afterwards. Even if this was the only session, no
    // reconnection starts, because the listener is still held.
    SessionClosed(idle->get());
  }
  logger()->Write("Transport connection accepted");
  AddSession(std::move(transport));
  return base::net::OK;
}

// Serves both uses of the timer. A transport still held means the attempt never opened; after
// Disconnect there is none, and this is just the delayed retry.
void TransportDevice::OnConnectTimer() {
  if (transport_) logger()->Write("Transport connection timeout");
  Connect();
}

void TransportDevice::AddSession(std::unique_ptr<base::Transport> transport) {
  // The session is in the list before the count and the online state are published, so whoever
  // reacts to them finds it there.
  sessions_.push_back(CreateSession(std::move(transport)));
  SetActiveConnections();
  ChangeOnline(true);
}

void TransportDevice::ScheduleReconnect() {
  logger()->Printf("Transport will be reconnected in %u seconds", kReconnectDelayMs / 1000);
  connect_timer_.Start(kReconnectDelayMs);
}

void TransportDevice::SetActiveConnections() {
  SetProperty(kPropertyActConns,
              DeviceValue{static_cast<double>(sessions_.size()), 0, 0, base::FileTimeNow()});
}

// Several sessions retired in one pass share a single task: a Disconnect with three sessions posts
// one deletion, guarded by deletion_posted_.
void TransportDevice::Retire(std::unique_ptr<TransportSession> session) {
  session->Shut();
  retired_.push_back(std::move(session));
  if (deletion_posted_) return;
  base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  if (loop == nullptr) return;  // kept until the device goes
  deletion_posted_ = true;
  // Bound to a weak pointer, so the task does not run on a device that has gone; the destructor
  // clears retired_ itself.
  loop->PostTask(weak_factory_.GetWeakPtr(), [this] { DeleteRetired(); });
}

void TransportDevice::DeleteRetired() {
  // Reset before the sessions are destroyed, so one retired during their destruction posts a new
  // task and joins a fresh list, not the one being cleared.
  deletion_posted_ = false;
  std::vector<std::unique_ptr<TransportSession>> doomed = std::move(retired_);
  retired_.clear();
  doomed.clear();
}

TransportSession::TransportSession(TransportDevice* device)
    : device_(device), id_(++next_session_id), logger_(device->logger()) {
  logger_.SetPrefix(std::to_string(id_));
}

// The derived protocol part is already gone here, so each link's DetachLink call reaches the base
// version and not an override. Links must go first because their destructors still use this
// session's map.
TransportSession::~TransportSession() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  while (!links_.empty()) delete links_.begin()->second;  // each detaches itself
  if (transport_) transport_->set_listener(nullptr);
  transport_.reset();
}

void TransportSession::Bind(std::unique_ptr<base::FrameParser> parser,
                            std::unique_ptr<base::Transport> transport) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!transport->IsMessageOriented()) {
    // Thrown before the current transport is touched, so a failed Bind leaves the session as it
    // was.
    if (!parser) throw std::invalid_argument("a stream transport needs a frame parser");
    parser->set_resync(true);
    transport = std::make_unique<base::StreamTransportAdapter>(std::move(transport),
                                                               std::move(parser));
  }
  // The old transport is silenced before it is replaced, so its destruction cannot be taken for
  // the end of the new connection.
  if (transport_) transport_->set_listener(nullptr);
  transport_ = std::move(transport);
  transport_->set_listener(this);
  logger_.SetPrefix(std::to_string(id_));
}

void TransportSession::LogFrame(const char* direction, const uint8_t* data, uint32_t size) {
  logger_.WriteComposed({}, 1, FrameLine(direction, data, size));
}

void TransportSession::Write(const uint8_t* data, uint32_t size, uint32_t frames) {
  // A session without a transport takes the same path as a refused write. Counters move only after
  // success: three held frames of 8 bytes add 24 to ByteOut and 3 to MsgOut.
  const int written = transport_ ? transport_->Write(data, size) : base::net::ERR_INVALID_HANDLE;
  if (written < 0) throw std::runtime_error("Transport write failed");
  device_->AddToProperty(kPropertyByteOut, size);
  device_->AddToProperty(kPropertyMsgOut, frames);
}

void TransportSession::Send(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Keeps the order of frames on the wire. If this throws, the new frame is neither logged nor
  // written.
  SendHeld();
  LogFrame("$TX", data, size);
  Write(data, size, 1);
}

void TransportSession::Hold(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  LogFrame("$TX", data, size);
  // The bytes are copied, so the caller may reuse its buffer at once.
  held_.insert(held_.end(), data, data + size);
  ++held_frames_;
}

void TransportSession::SendHeld() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (held_frames_ == 0) return;
  // Zeroed before the write, so has_held is false even when the write throws, and a nested call
  // sends nothing twice.
  const uint32_t frames = std::exchange(held_frames_, 0);
  try {
    Write(held_.data(), static_cast<uint32_t>(held_.size()), frames);
  } catch (...) {
    held_.clear();
    throw;
  }
  held_.clear();  // the room stays for the next turn
}

void TransportSession::Shut() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!shut_) {
    // Set before OnShut, so the hook runs once even if it leads back here or Shut is called again.
    // The transport is still bound during the hook, but frames it merely holds are dropped just
    // below.
    shut_ = true;
    OnShut();
  }
  held_.clear();
  held_frames_ = 0;
  if (!transport_) return;
  // Detached before Close, so closing does not come back as OnClosed and SessionClosed. The
  // transport object itself stays until the session is destroyed.
  transport_->set_listener(nullptr);
  transport_->Close();
}

DeviceLink* TransportSession::FindLink(Device* device) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = links_.find(device);
  return it == links_.end() ? nullptr : it->second;
}

// Would overwrite an existing entry; the DeviceLink constructor rules that out by checking
// FindLink first.
void TransportSession::AttachLink(DeviceLink* link) { links_[link->device()] = link; }

void TransportSession::DetachLink(DeviceLink* link) {
  auto it = links_.find(link->device());
  // Removes the entry only if it is this very link, so another link registered for the same device
  // is left alone.
  if (it != links_.end() && it->second == link) links_.erase(it);
}

void TransportSession::OnClosed(base::NetError error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (error != base::net::OK)
    logger_.Printf("disconnected per error %d - %s", error, base::NetErrorName(error));
  else
    logger_.Write("disconnected by remote request");
  device_->SessionClosed(this);
}

void TransportSession::OnData(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Counted and logged before the protocol sees the frame, so a frame whose handling ends the
  // session is still on record.
  device_->AddToProperty(kPropertyByteIn, size);
  device_->AddToProperty(kPropertyMsgIn, 1);
  LogFrame("#RX", data, size);
  OnFrame(data, size);
}

DeviceLink::DeviceLink(Device* device, TransportSession* session)
    : session_(session), device_(device), logger_(device->logger()) {
  // Checked before either side is told of the link: a constructor that throws runs no destructor,
  // so a registration made earlier would never be undone.
  if (session->FindLink(device) != nullptr)
    throw std::logic_error("the device has a link on this session already");
  logger_.SetPrefix(std::to_string(session->id()));
  device_->AddLink(this);
  session_->AttachLink(this);
}

DeviceLink::~DeviceLink() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Leaves both sides whichever of them does the deleting, so the other keeps no pointer to a
  // deleted link.
  device_->RemoveLink(this);
  session_->DetachLink(this);
}

}  // namespace devices
