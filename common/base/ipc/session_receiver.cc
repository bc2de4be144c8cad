/*
 * Builds one message at a time while two buffers take turns: Finish hands out the full one and
 * goes on in the spare, which Recycle supplies from a message the caller gives back.
 */
#include "common/base/ipc/session_receiver.h"

#include <new>
#include <utility>

namespace base {

void SessionReceiver::Append(const uint8_t* data, uint32_t size) {
  if (!reassembly_.Append(data, size)) throw std::bad_alloc();
}

Pickle SessionReceiver::Finish(const uint8_t* data, uint32_t size) {
  Append(data, size);
  Pickle message = std::move(reassembly_);
  reassembly_ = std::move(spare_);
  spare_ = Pickle();
  return message;
}

void SessionReceiver::Recycle(Pickle message) {
  // A larger buffer is freed with the parameter, and the spare stays as it was.
  if (message.capacity() > kKeptReassemblyCapacity) return;
  message.Truncate(0);
  spare_ = std::move(message);
}

void SessionReceiver::Clear(bool restart) {
  reassembly_ = Pickle();
  spare_ = Pickle();
  // Without a restart the count stays too, so fragments that arrived before can still be
  // acknowledged.
  if (!restart) return;
  next_sequence_ = 0;
  unacknowledged_ = 0;
}

}  // namespace base
