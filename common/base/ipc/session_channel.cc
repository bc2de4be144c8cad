#include "common/base/ipc/session_channel.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/status.h"

namespace base {
namespace {

// Copies a short message (at most a held one's size) in words: a memcpy of
// unknown length compiles here to the string instructions, whose start-up
// costs more than a message of a few dozen bytes.
void CopyShort(uint8_t* to, const uint8_t* from, uint32_t size) {
  if (size < 8) {
    if (size >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + size - 4, from + size - 4, 4);
    } else {
      for (uint32_t i = 0; i < size; ++i) to[i] = from[i];
    }
    return;
  }
  // Whole words, then the last word again, overlapping what went before.
  for (uint32_t i = 0; i + 8 <= size; i += 8) std::memcpy(to + i, from + i, 8);
  std::memcpy(to + size - 8, from + size - 8, 8);
}

}  // namespace

SessionChannel::SessionChannel(std::unique_ptr<Session> session) : session_(std::move(session)) {
  if (session_) session_->set_listener(this);
}

SessionChannel::~SessionChannel() {
  if (session_) session_->set_listener(nullptr);
}

bool SessionChannel::IsOpen() const { return session_ && session_->is_open(); }

int SessionChannel::Send(const Pickle& message) {
  const uint32_t size = message.size();
  if (batch_depth_ > 0 && size != 0 && size <= kHeldSize && session_) {
    // Behind the others of the run, when it has room and they are as long;
    // else it starts the next run, also when the session refused this one.
    uint8_t* room = HoldingRoom(size);
    bool sent = true;
    if (room == nullptr) {
      sent = SendHeld();
      OpenRun(size);
      room = HoldingRoom(size);
    }
    CopyShort(room, message.data(), size);
    if (!sent) throw kResultFail;
    return 0;
  }
  // A view: the session copies it.
  return SendOwned(Pickle(message.data(), size));
}

int SessionChannel::SendOwned(Pickle message) {
  SendHeldFirst();
  int result = session_ ? session_->Send(std::move(message)) : net::ERR_CONNECTION_CLOSED;
  if (result < 0) throw kResultFail;
  return result;
}

int SessionChannel::SendShared(int32_t routing_id, std::shared_ptr<const Pickle> shared) {
  SendHeldFirst();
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

void SessionChannel::BeginBatch() {
  if (!held_) held_ = std::make_unique_for_overwrite<uint8_t[]>(kHeldCount * kHeldSize);
  ++batch_depth_;
}

void SessionChannel::EndBatch() {
  if (batch_depth_ == 0 || --batch_depth_ > 0 || !session_) return;
  const bool sent = SendHeld();
  // Nothing is held outside a batch.
  CloseRun();
  // The peer starts on this pass's messages while the pass goes on.
  session_->WriteNow();
  if (!sent) throw kResultFail;
}

void SessionChannel::OpenRun(uint32_t size) {
  held_size_ = size;
  SetHoldingRoom(held_.get(), held_.get() + static_cast<size_t>(kHeldCount) * size, size);
}

void SessionChannel::CloseRun() {
  held_size_ = 0;
  SetHoldingRoom(nullptr, nullptr, 0);
}

bool SessionChannel::SendHeld() {
  if (held_size_ == 0) return true;
  const uint32_t size = held_size_;
  const auto count = static_cast<uint32_t>((holding_next() - held_.get()) / size);
  if (count == 0) return true;
  // The run's room starts again at the front: the session copies the run
  // before anything more is held.
  OpenRun(size);
  return session_->SendRun(held_.get(), size, count) == net::OK;
}

void SessionChannel::SendHeldFirst() {
  if (!SendHeld()) throw kResultFail;
}

std::string SessionChannel::GetName() const { return session_ ? session_->GetName() : ""; }

std::unique_ptr<Session> SessionChannel::ReleaseSession() {
  CloseRun();  // nothing goes to a session given back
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
