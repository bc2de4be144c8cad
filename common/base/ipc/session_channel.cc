#include "common/base/ipc/session_channel.h"

#include "common/base/byte_order.h"
#include "common/base/status.h"

namespace base {

SessionChannel::SessionChannel(std::unique_ptr<Session> session) : session_(std::move(session)) {
  if (session_) session_->set_listener(this);
}

SessionChannel::~SessionChannel() {
  if (session_) session_->set_listener(nullptr);
}

bool SessionChannel::IsOpen() const { return session_ && session_->is_open(); }

int SessionChannel::Send(const Pickle& message) {
  // A view: the session copies it.
  return SendOwned(Pickle(message.data(), message.size()));
}

int SessionChannel::SendOwned(Pickle message) {
  int result = session_ ? session_->Send(std::move(message)) : net::ERR_CONNECTION_CLOSED;
  if (result < 0) throw kResultFail;
  return result;
}

int SessionChannel::SendShared(int32_t routing_id, std::shared_ptr<const Pickle> shared) {
  if (!session_) throw kResultFail;
  Pickle head;
  uint8_t id[sizeof(int32_t)];
  StoreLE32(id, static_cast<uint32_t>(routing_id));
  if (shared->size() < sizeof id || !head.Append(id, sizeof id)) throw kResultFail;
  int result = session_->SendShared(std::move(head), std::move(shared));
  if (result < 0) throw kResultFail;
  return result;
}

bool SessionChannel::IsCongested() const { return session_ && session_->congested(); }

std::string SessionChannel::GetName() const { return session_ ? session_->GetName() : ""; }

std::unique_ptr<Session> SessionChannel::ReleaseSession() {
  if (session_) session_->set_listener(nullptr);
  return std::move(session_);
}

void SessionChannel::OnClosed(NetError) {
  if (delegate_ != nullptr) delegate_->OnDisconnected();
}

void SessionChannel::OnData(const uint8_t* data, uint32_t size) {
  if (delegate_ == nullptr) return;
  Pickle view(data, size);
  delegate_->OnMessageReceived(view);
}

}  // namespace base
