/*
 * Carries a byte stream over a Socket and turns the socket's events into listener notifications.
 * Open creates the Socket, makes this object its sink and starts connecting or listening. Later
 * events come in through the private SocketEvents overrides, which settle open_ and socket_ before
 * telling the listener. Reads and writes go straight to the socket and answer ERR_INVALID_HANDLE
 * once it is gone.
 */
#include "common/base/net/tcp_transport.h"

#include "common/base/string_util.h"

namespace base {
namespace {

std::string Dotted(uint32_t address) {
  return StringPrintf("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                      address & 0xFF);
}

}  // namespace

TcpTransport::TcpTransport(TcpRole role, std::string host, uint16_t port)
    : Transport(role == TcpRole::kActive), host_(std::move(host)), port_(port) {
  // Belongs to the thread that opens it, which need not be this one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

// An accepted connection counts as active although it did not connect. Its host_ stays empty, so
// GetName names the peer instead.
TcpTransport::TcpTransport(std::unique_ptr<Socket> socket)
    : Transport(true), port_(0), socket_(std::move(socket)) {
  // Belongs to the thread that opens it, which need not be this one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
  socket_->set_sink(this);
  open_ = true;
}

TcpTransport::~TcpTransport() = default;

NetError TcpTransport::Open() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A fresh socket for each Open, so a transport can be opened again after Close or a failure.
  socket_ = std::make_unique<Socket>();
  socket_->set_sink(this);
  NetError error = active_ ? socket_->ConnectTo(host_, port_) : socket_->Listen(port_);
  if (error != net::OK) {
    socket_.reset();
    return error;
  }
  // An active transport stays not open here; OnConnected sets open_ once the connection stands.
  if (!active_) {
    open_ = true;
    if (listener_ != nullptr) listener_->OnOpened();
  }
  return net::OK;
}

void TcpTransport::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  socket_.reset();
  open_ = false;
}

int TcpTransport::Read(uint8_t* buffer, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!socket_) return net::ERR_INVALID_HANDLE;
  return socket_->Receive(buffer, size);
}

int TcpTransport::Write(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!socket_) return net::ERR_INVALID_HANDLE;
  return socket_->Send(data, size);
}

int TcpTransport::WriteGather(const WriteSlice* slices, size_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!socket_) return net::ERR_INVALID_HANDLE;
  return socket_->SendGather(slices, count);
}

std::string TcpTransport::GetName() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (active_ && !host_.empty()) return StringPrintf("Active TCP %s:%d", host_.c_str(), port_);
  uint32_t address;
  uint16_t port;
  if (socket_ && socket_->GetPeerAddress(&address, &port))
    return StringPrintf("TCP %s:%u", Dotted(address).c_str(), port);
  return "TCP";
}

std::string TcpTransport::GetPeerAddress() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  uint32_t address;
  uint16_t port;
  if (socket_ && socket_->GetPeerAddress(&address, &port)) return Dotted(address);
  return {};
}

bool TcpTransport::IsLocalPeer() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  uint32_t address;
  uint16_t port;
  return socket_ && socket_->GetPeerAddress(&address, &port) && (address >> 24) == 127;
}

uint16_t TcpTransport::GetLocalPort() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  uint16_t port = 0;
  if (socket_) socket_->GetLocalPort(&port);
  return port;
}

void TcpTransport::OnAccept(std::unique_ptr<Socket> socket) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Plain new, because std::make_unique cannot reach the private constructor.
  std::unique_ptr<Transport> accepted(new TcpTransport(std::move(socket)));
  if (listener_ != nullptr) listener_->OnAccepted(accepted);
  // Whatever the listener did not take goes now.
}

void TcpTransport::OnReadable() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (listener_ != nullptr) listener_->OnReadable();
}

void TcpTransport::OnClosed(NetError error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // State is settled first, so the listener sees a closed transport. The notification comes last
  // because the listener may delete this object, and no member is touched after it.
  open_ = false;
  socket_.reset();
  if (listener_ != nullptr) listener_->OnClosed(error);
}

void TcpTransport::OnConnected(NetError error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (error == net::OK) {
    open_ = true;
    if (listener_ != nullptr) listener_->OnOpened();
    return;
  }
  // A failed connect ends like a lost connection: the listener hears OnClosed without a prior
  // OnOpened.
  open_ = false;
  socket_.reset();
  if (listener_ != nullptr) listener_->OnClosed(error);
}

// Nothing to do: this class keeps no unsent bytes of its own.
void TcpTransport::OnWritable() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

}  // namespace base
