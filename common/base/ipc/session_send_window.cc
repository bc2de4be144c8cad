/*
 * Turns messages into numbered fragments. Queueing cuts a message and counts its bytes, and
 * TakeNext moves the front of the queue into the window, where the fragment gets its sequence
 * number. A short message may go straight into the window when nothing is ahead of it. Fragments
 * hold counted references to their bytes, so a message lives until its last fragment is
 * acknowledged or cleared. Both rings are used strictly front to back, which keeps the window in
 * sequence order.
 */
#include "common/base/ipc/session_send_window.h"

#include <algorithm>
#include <new>

#include "common/base/ipc/session_packets.h"

namespace base {

void SessionSendWindow::QueueMessage(Pickle bytes) {
  const uint32_t size = bytes.size();
  // Kept once; the fragments point into it.
  RefPtr<const SendBuffer> message;
  if (size != 0) message = RefPtr<const SendBuffer>(new SendBuffer(std::move(bytes)));
  QueueFragments(message, size, 0);
}

Pickle SessionSendWindow::WithHead(Pickle head, const Pickle& shared, uint32_t end) {
  const uint32_t head_size = std::min(head.size(), end);
  head.Truncate(head_size);
  // The head replaces bytes rather than being put in front of them: with a head of 20 bytes and an
  // `end` of 960, the 940 bytes from offset 20 on are copied.
  if (end > head_size && !head.Append(shared.data() + head_size, end - head_size))
    throw std::bad_alloc();
  return head;
}

void SessionSendWindow::QueueShared(Pickle head, std::shared_ptr<const Pickle> shared) {
  const uint32_t size = shared->size();
  const uint32_t first_size = std::min(size, kMaxFragmentSize);
  // The first fragment is the message's own.
  head = WithHead(std::move(head), *shared, first_size);
  RefPtr<const SendBuffer> first;
  if (first_size != 0) first = RefPtr<const SendBuffer>(new SendBuffer(std::move(head)));
  if (first_size == size) {
    QueueFragments(first, size, 0);
    return;
  }
  // For 2000 shared bytes this queues the copied first 960, marked as followed by more. The next
  // call adds 960 and 80 bytes that point into `shared` at offsets 960 and 1920.
  QueueFragments(first, first_size, 0, /*more=*/true);
  QueueFragments(RefPtr<const SendBuffer>(new SendBuffer(std::move(shared))), size, first_size);
}

void SessionSendWindow::QueueFragments(const RefPtr<const SendBuffer>& message, uint32_t size,
                                       uint32_t offset, bool more_after) {
  // The body runs once even for size 0, which gives an empty message its one fragment.
  do {
    Fragment fragment;
    fragment.message = message;
    fragment.offset = offset;
    fragment.size = std::min(size - offset, kMaxFragmentSize);
    offset += fragment.size;
    fragment.more = offset < size || more_after;
    queued_bytes_ += fragment.size;
    queue_.push_back(std::move(fragment));
  } while (offset < size);
}

const SessionSendWindow::Fragment* SessionSendWindow::QueueShort(const uint8_t* data,
                                                                 uint32_t size, bool direct) {
  return QueueShortRun(data, size, 1, direct) != 0 ? &window_.back() : nullptr;
}

uint32_t SessionSendWindow::QueueShortRun(const uint8_t* data, uint32_t size, uint32_t count,
                                          bool direct) {
  // Nothing points into the chunk any more: it starts again from the top.
  if (chunk_ && chunk_->HasOneRef()) chunk_->Reset();
  uint32_t taken = 0;
  for (uint32_t done = 0; done < count;) {
    // Letting go of a full chunk does not free it while fragments still point into it.
    if (!chunk_ || chunk_->room() < size) chunk_ = RefPtr<SendBuffer>(new SendBuffer(kChunkSize));
    // `size` must not be 0 here. With 100-byte messages an empty 16 KB chunk takes at least 163,
    // and the rest go into the next chunk.
    const uint32_t fit = std::min(count - done, chunk_->room() / size);
    uint32_t offset = chunk_->Append(data + static_cast<size_t>(done) * size, fit * size);
    for (uint32_t i = 0; i < fit; ++i, offset += size) {
      Fragment fragment;
      fragment.message = chunk_;
      fragment.offset = offset;
      fragment.size = size;
      // Once one waits, the rest wait behind it.
      if (direct && CanTakeDirect()) {
        fragment.sequence = next_sequence_++;
        window_.push_back(std::move(fragment));
        ++taken;
      } else {
        queued_bytes_ += size;
        queue_.push_back(std::move(fragment));
      }
    }
    done += fit;
  }
  return taken;
}

const SessionSendWindow::Fragment* SessionSendWindow::TakeNext() {
  if (window_.size() >= kWindowSize || queue_.empty()) return nullptr;
  Fragment fragment = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= fragment.size;
  fragment.sequence = next_sequence_++;
  window_.push_back(std::move(fragment));
  return &window_.back();
}

bool SessionSendWindow::Acknowledge(uint16_t ack) {
  bool taken = false;
  while (!window_.empty()) {
    const uint16_t sequence = window_.front().sequence;
    // An acknowledgement at or behind the oldest fragment (in the 16-bit
    // circle) covers nothing.
    const uint16_t distance = static_cast<uint16_t>(ack - sequence);
    // The difference wraps in 16 bits: acknowledgement 1 against oldest 65530 gives 7 and is
    // covered, while 3 against 5 gives 65534 and is behind.
    if (ack == sequence || distance >= 32767) break;
    window_.pop_front();
    taken = true;
  }
  return taken;
}

// The chunk is kept. With its fragments gone, the next short message starts it again from the top.
void SessionSendWindow::Clear(bool restart) {
  queue_.clear();
  queue_.Trim(kKeptQueueCapacity);
  window_.clear();
  queued_bytes_ = 0;
  resend_pending_ = false;
  if (restart) next_sequence_ = 0;
}

}  // namespace base
