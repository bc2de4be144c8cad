/*
 * Takes one IPv4 TCP socket through its life on a message loop. A server listens and passes
 * accepted sockets to its sink; a client resolves a name if it must and connects. Either way the
 * connection ends up in stream_, which moves the bytes, while watch_ serves the listening and
 * connecting phases before that. Failures found during a call are returned, later outcomes go to
 * sink_, and Close undoes whichever phase state_ shows.
 */
#include "common/base/net/socket.h"

#include <cerrno>

#include "common/base/logging.h"
#include "common/base/string_util.h"
#include "platform/descriptor_io.h"
#include "platform/descriptor_limit.h"
#include "platform/poller.h"
#include "platform/socket_ops.h"

namespace base {
namespace {

using platform::Poller;

constexpr int kSendBufferSize = 65536;
// Connections taken per readiness of a listener, so that a burst of them does
// not hold up the rest of the turn.
constexpr int kMaxAcceptsPerTurn = 16;
// An accepted peer that goes silent (its machine off, a cable cut) is given
// up within 45 s: probes after 15 s of silence, every 5 s, six unanswered.
constexpr int kKeepAliveIdleS = 15;
constexpr int kKeepAliveIntervalS = 5;
constexpr int kKeepAliveProbes = 6;

void Log(const std::string& text) { LogMessage(1).Append(text); }

}  // namespace

const char* Socket::StateName(State state) {
  switch (state) {
    case State::kClosed: return "CLOSED";
    case State::kIdle: return "IDLE";
    case State::kResolving: return "RESOLVING";
    case State::kConnecting: return "CONNECTING";
    case State::kConnected: return "CONNECTED";
    case State::kListening: return "LISTENING";
  }
  // The switch has no default, so a compiler's switch warning can point out a state added without
  // a name.
  return "?";
}

// Makes no descriptor and ties the socket to no thread yet; Create or Attach picks up the loop of
// the thread that calls it.
Socket::Socket()
    : stream_(StreamDescriptor::Kind::kSocket, &MapSystemError, kOutputLimit),
      accept_retry_(this, &Socket::ResumeAccepting) {}

// Close calls no sink method, so a socket that is deleted tells nobody.
Socket::~Socket() { Close(); }

void Socket::LogError(const char* what, NetError error) const {
  LogMessage(2).Append(
      StringPrintf("Socket %d %s error %s", handle_, what, NetErrorName(error)));
}

void Socket::SetState(State state) {
  if (state == state_) return;
  Log(StringPrintf("Socket %d state changed from %s to %s", handle_, StateName(state_),
                   StateName(state)));
  state_ = state;
}

// Leads from Closed to Idle, where a descriptor exists but is not in use. On failure the state
// stays Closed and no descriptor is left behind.
NetError Socket::Create(uint16_t local_port, bool listening) {
  loop_ = IoMessageLoop::Current();
  if (loop_ == nullptr) return net::ERR_UNEXPECTED;
  int fd;
  int error = platform::OpenTcpSocket(&fd);
  if (error != 0) {
    NetError mapped = MapSystemError(error);
    LogMessage(2).Append(StringPrintf("Socket creation error %s", NetErrorName(mapped)));
    return mapped;
  }
  handle_ = fd;
  Log(StringPrintf("Socket %d created", handle_));
  // Only a listener binds. An outgoing socket gets its local port from the system when it
  // connects, so local_port is not looked at for it.
  if (listening) {
    // A restarted server gets its port back although connections of the
    // previous run still linger in TIME_WAIT.
    error = platform::SetReuseAddress(fd);
    if (error != 0) LogError("setsockopt(SO_REUSEADDR)", MapSystemError(error));
    error = platform::BindAnyIPv4(fd, local_port);
    if (error != 0) {
      NetError mapped = MapSystemError(error);
      LogError("bind", mapped);
      // The state is still Closed, and Close does nothing in that state, so the descriptor has to
      // be closed here.
      platform::CloseDescriptor(fd);
      handle_ = -1;
      return mapped;
    }
  }
  Configure();
  SetState(State::kIdle);
  return net::OK;
}

void Socket::Configure() {
  // Every layer above writes whole packets; with coalescing on, a small
  // packet (a session acknowledgement, a short APDU) waits for the peer's
  // delayed acknowledgement, about 40 ms each time.
  platform::SetSendBufferSize(handle_, kSendBufferSize);
  // A failure is only logged: the socket works without the option, just more slowly.
  int error = platform::SetNoDelay(handle_, true);
  if (error != 0) LogError("setsockopt(TCP_NODELAY)", MapSystemError(error));
}

// The loop's callback holds a bare pointer to this socket, so the watch must be removed before the
// socket goes; Close does that.
NetError Socket::Watch(uint32_t interest, void (Socket::*handler)()) {
  watch_ = loop_->WatchDescriptor(handle_, interest,
                                  [this, handler](uint32_t) { (this->*handler)(); });
  if (watch_ != 0) return net::OK;
  // errno is read before anything else, logging included, can change it.
  NetError error = MapSystemError(errno);
  LogError("select", error);
  return error;
}

// A failure after Create leaves the socket Idle with its descriptor, which Close or the destructor
// releases.
NetError Socket::Listen(uint16_t port) {
  NetError error = Create(port, true);
  if (error != net::OK) return error;
  int listen_error = platform::ListenSocket(handle_);
  if (listen_error != 0) {
    error = MapSystemError(listen_error);
    LogError("listen", error);
    return error;
  }
  error = Watch(Poller::kReadable, &Socket::Accept);
  if (error != net::OK) return error;
  TakeReserve();
  // Port 0 lets the system choose one, so the log shows the port really bound and not the one
  // asked for.
  uint16_t bound = port;
  GetLocalPort(&bound);
  Log(StringPrintf("Socket %d is listening on port %u", handle_, bound));
  SetState(State::kListening);
  return net::OK;
}

// OK means only that the attempt has started. An Idle socket, such as one whose last attempt
// failed, keeps its descriptor and skips Create.
NetError Socket::ConnectTo(const std::string& host, uint16_t port) {
  if (state_ == State::kClosed) {
    NetError error = Create(0, false);
    if (error != net::OK) return error;
  }
  uint32_t address;
  if (platform::ParseIPv4(host, &address)) return Connect(address, port);
  // The lookup brings back only an address, so the port waits here for OnLookupDone.
  connect_port_ = port;
  lookup_ = std::make_unique<HostLookup>(
      host, [this](NetError error, uint32_t found) { OnLookupDone(error, found); });
  Log(StringPrintf("Socket %d is resolving host %s", handle_, host.c_str()));
  // Setting the state after starting the lookup is no race: the result is posted to this thread's
  // loop and cannot arrive before this call returns.
  SetState(State::kResolving);
  return net::OK;
}

NetError Socket::Connect(uint32_t address, uint16_t port) {
  SetState(State::kConnecting);
  // The address is in host byte order, highest byte first: 0x7F000001 is logged as 127.0.0.1.
  Log(StringPrintf("Socket %d is connecting to %u.%u.%u.%u:%u", handle_, address >> 24,
                   (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF, port));
  int error = platform::ConnectIPv4(handle_, address, port);
  // Connected at once or not, the outcome is taken from the writability
  // that follows, as for every other connect.
  NetError mapped = net::OK;
  // EINPROGRESS is the normal start of a non-blocking connect, not a failure.
  if (error != 0 && error != EINPROGRESS) {
    mapped = MapSystemError(error);
    LogError("connect", mapped);
  } else {
    mapped = Watch(Poller::kWritable, &Socket::Connected);
  }
  if (mapped != net::OK) SetState(State::kIdle);
  return mapped;
}

// Takes over fd whatever the outcome: on failure it is closed here, so the caller must not close
// it again.
NetError Socket::Attach(int fd) {
  loop_ = IoMessageLoop::Current();
  handle_ = fd;
  Log(StringPrintf("socket attached [handle=%d]", fd));
  Configure();
  NetError error = loop_ != nullptr ? stream_.Attach(fd, this) : net::ERR_UNEXPECTED;
  if (error != net::OK) {
    LogError("select", error);
    platform::CloseDescriptor(fd);
    handle_ = -1;
    return error;
  }
  SetState(State::kConnected);
  return net::OK;
}

void Socket::Close() {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (state_ == State::kClosed) return;
  lookup_.reset();
  accept_retry_.Stop();
  ReleaseReserve();
  // The watch goes while the descriptor is still open; once closed, its number may be given to
  // another file.
  if (watch_ != 0) loop_->Unwatch(watch_);
  watch_ = 0;
  SetState(State::kClosed);
  // A connected socket's descriptor belongs to stream_; in the earlier phases it is closed here.
  if (stream_.is_open()) {
    stream_.Close();
  } else {
    platform::ShutdownSend(handle_);
    platform::CloseDescriptor(handle_);
  }
  Log(StringPrintf("Socket %d closed", handle_));
  handle_ = -1;
  // Tells an Accept loop further up the stack that its listener was closed, even if the object
  // itself lives on.
  weak_factory_.InvalidateWeakPtrs();
}

int Socket::Receive(uint8_t* buffer, uint32_t size) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (state_ != State::kConnected) return net::ERR_SOCKET_NOT_CONNECTED;
  return stream_.Read(buffer, size);
}

int Socket::Send(const uint8_t* data, uint32_t size) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (state_ != State::kConnected) return net::ERR_SOCKET_NOT_CONNECTED;
  return stream_.Write(data, size);
}

int Socket::SendGather(const WriteSlice* slices, size_t count) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (state_ != State::kConnected) return net::ERR_SOCKET_NOT_CONNECTED;
  return stream_.WriteGather(slices, count);
}

bool Socket::GetLocalPort(uint16_t* port) const {
  return handle_ >= 0 && platform::GetLocalPort(handle_, port);
}

bool Socket::GetPeerAddress(uint32_t* address, uint16_t* port) const {
  return handle_ >= 0 && platform::GetPeerIPv4(handle_, address, port);
}

void Socket::Accept() {
  DCHECK_ON_LOOP_THREAD(loop_);
  WeakPtr<Socket> alive = weak_factory_.GetWeakPtr();
  for (int i = 0; i < kMaxAcceptsPerTurn; ++i) {
    int fd = platform::AcceptSocket(handle_);
    // AcceptSocket gives a descriptor or a negated errno value: -11, EAGAIN on Linux, becomes 11
    // here.
    int error = fd >= 0 ? 0 : -fd;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    // That one connection went away before it was taken.
    if (error == ECONNABORTED || error == EPROTO || error == EPERM) continue;
    if (error != 0) {
      // Out of descriptors, say: the connection stays queued and the
      // listener readable, so wait a while instead of trying on every turn.
      // The reserve goes first, before anything else needs a descriptor.
      ReleaseReserve();
      LogError("accept", MapSystemError(error));
      // No interest, but the watch itself stays, so that ResumeAccepting can switch it back on.
      loop_->ModifyWatch(watch_, 0);
      accept_retry_.Start(kAcceptRetryMs);
      return;
    }
    Log(StringPrintf("socket accepted [handle=%d accepted=%d]", handle_, fd));
    // Without a sink the connection is still taken and closed at once; left in the queue, it would
    // keep the listener readable.
    if (sink_ == nullptr) {
      platform::CloseDescriptor(fd);
      continue;
    }
    if (int keep_alive =
            platform::SetKeepAlive(fd, kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveProbes))
      LogError("setsockopt(SO_KEEPALIVE)", MapSystemError(keep_alive));
    auto socket = std::make_unique<Socket>();
    // Attach has already closed fd when it fails.
    if (socket->Attach(fd) != net::OK) continue;
    sink_->OnAccept(std::move(socket));
    // The sink may have closed or deleted this listener during the call, so no member may be
    // touched before this check.
    if (!alive) return;
  }
}

void Socket::ResumeAccepting() {
  // Still none to spare: the timer tries again.
  if (!TakeReserve()) return;
  accept_retry_.Stop();
  if (watch_ != 0) loop_->ModifyWatch(watch_, Poller::kReadable);
}

// False only when descriptors have run out. Another failure gives true with the reserve
// incomplete, so that it does not hold up accepting. Slots already filled are kept, and a later
// try opens just the missing ones.
bool Socket::TakeReserve() {
  for (int& fd : reserve_) {
    if (fd < 0) fd = platform::OpenSpareDescriptor();
    if (fd < 0) return errno != EMFILE && errno != ENFILE;
  }
  return true;
}

void Socket::ReleaseReserve() {
  for (int& fd : reserve_) {
    if (fd >= 0) platform::CloseDescriptor(fd);
    fd = -1;
  }
}

void Socket::Connected() {
  DCHECK_ON_LOOP_THREAD(loop_);
  // The connecting watch ends before stream_ takes the same descriptor over.
  loop_->Unwatch(watch_);
  watch_ = 0;
  // Writable says only that the attempt is over; the socket's pending error says how it ended. 0
  // maps to OK, ECONNREFUSED to ERR_CONNECTION_REFUSED.
  NetError error = MapSystemError(platform::TakeSocketError(handle_));
  if (error == net::OK) error = stream_.Attach(handle_, this);
  if (error != net::OK) {
    LogError("connect", error);
    SetState(State::kIdle);
  } else {
    Log(StringPrintf("Socket %d connected", handle_));
    SetState(State::kConnected);
  }
  // The last step, since the sink may delete the socket in the call.
  if (sink_ != nullptr) sink_->OnConnected(error);
}

void Socket::OnLookupDone(NetError error, uint32_t address) {
  DCHECK_ON_LOOP_THREAD(loop_);
  lookup_.reset();
  if (error == net::OK) {
    Log(StringPrintf("Socket %d resolved", handle_));
    error = Connect(address, connect_port_);
  } else {
    LogError("resolution", error);
    SetState(State::kIdle);
  }
  // ConnectTo returned long ago, so a failure can only go to the sink. After a successful start
  // nothing is reported yet; Connected does that once the outcome is known.
  if (error != net::OK && sink_ != nullptr) sink_->OnConnected(error);
}

void Socket::OnDescriptorReadable() {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (sink_ != nullptr) sink_->OnReadable();
}

void Socket::OnDescriptorDrained() {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (sink_ != nullptr) sink_->OnWritable();
}

void Socket::OnDescriptorClosed(NetError error) {
  DCHECK_ON_LOOP_THREAD(loop_);
  // The sink is called after Close, so it finds the socket Closed, and through this copy, so that
  // nothing of the socket is touched from then on.
  SocketEvents* sink = sink_;
  Close();
  if (sink != nullptr) sink->OnClosed(error);
}

}  // namespace base
