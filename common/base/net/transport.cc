#include "common/base/net/transport.h"

namespace base {

TransportListener::~TransportListener() = default;

void TransportListener::OnOpened() {}

void TransportListener::OnClosed(NetError) {}

void TransportListener::OnReadable() {}

void TransportListener::OnData(const uint8_t*, uint32_t) {}

NetError TransportListener::OnAccepted(std::unique_ptr<Transport>&) {
  return net::ERR_ACCESS_DENIED;
}

Transport::Transport(bool active) : logger_(NullLogger::Instance()), active_(active) {}

Transport::~Transport() = default;

Session* Transport::AsSession() { return nullptr; }

void Transport::set_logger(LogTarget* logger) {
  logger_ = logger != nullptr ? logger : NullLogger::Instance();
}

}  // namespace base
