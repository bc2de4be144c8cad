/*
 * Supplies the default behaviour that transports and listeners inherit, so that a derived class
 * overrides just the parts it supports.
 */
#include "common/base/net/transport.h"

#include <vector>

namespace base {

TransportListener::~TransportListener() = default;

void TransportListener::OnOpened() {}

void TransportListener::OnClosed(NetError) {}

void TransportListener::OnReadable() {}

void TransportListener::OnData(const uint8_t*, uint32_t) {}

void TransportListener::OnDataEnd() {}

// Leaves the pointer alone, so TcpTransport::OnAccept, which ignores the returned code, destroys
// the connection.
NetError TransportListener::OnAccepted(std::unique_ptr<Transport>&) {
  return net::ERR_ACCESS_DENIED;
}

Transport::Transport(bool active) : logger_(NullLogger::Instance()), active_(active) {}

Transport::~Transport() = default;

Session* Transport::AsSession() { return nullptr; }

int Transport::WriteGather(const WriteSlice* slices, size_t count) {
  // A single slice goes out without a copy. With a count of 0 the code below calls Write with size
  // 0.
  if (count == 1) return Write(slices[0].data, slices[0].size);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < count; ++i)
    joined.insert(joined.end(), slices[i].data, slices[i].data + slices[i].size);
  return Write(joined.data(), static_cast<uint32_t>(joined.size()));
}

std::string Transport::GetPeerAddress() const { return {}; }

bool Transport::IsLocalPeer() const { return false; }

std::optional<uint32_t> Transport::CharacterMicroseconds() const { return std::nullopt; }

void Transport::set_logger(LogTarget* logger) {
  // Null is swapped for the NullLogger, as in the constructor, so users of logger_ need no null
  // test.
  logger_ = logger != nullptr ? logger : NullLogger::Instance();
}

}  // namespace base
