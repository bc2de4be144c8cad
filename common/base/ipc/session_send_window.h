// The sending half of a session: messages cut into fragments of at most
// 960 bytes, the queue of fragments waiting for the window, and the window
// of at most 50 sent and unacknowledged fragments with their 16-bit
// sequence numbers.
//
// A message is kept once, as the session took it: its fragments point
// into it until they are acknowledged, and the write takes them from
// there. Short messages (current values, acknowledgements of requests) are
// copied one behind another into a chunk instead of each being kept in a
// buffer of its own; a chunk is used again once every fragment in it has
// been acknowledged.
//
// The window knows nothing of the connection: the session asks it for the
// next fragment to send while it can send, and hands it the peer's
// acknowledgements.
//
// Thread contract: the session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/base/ref_counted.h"
#include "common/base/ring_queue.h"

namespace base {

class SessionSendWindow {
 public:
  static constexpr uint32_t kWindowSize = 50;
  // Messages up to this size are copied into the chunk.
  static constexpr uint32_t kChunkedMessageSize = 256;
  static constexpr uint32_t kChunkSize = 16 * 1024;
  // What keeping one queued fragment costs besides its bytes (its entry, the
  // message it points into and that message's heap blocks), counted against
  // the congestion bound.
  static constexpr uint64_t kQueuedFragmentCost = 128;
  // The queue keeps the room of this many fragments when it empties; a
  // larger ring, grown while the peer was behind, is given back.
  static constexpr size_t kKeptQueueCapacity = 1024;

  // One message as the session took it, a message shared with other
  // senders (never written), or a chunk of short messages copied one behind
  // another. A chunk never grows past the capacity it was made
  // with, so the fragments that point into it stay valid. Counted by the
  // fragments that point into it, on the session's thread only: a plain
  // count, not RefCounted's atomic one, for the two counts of every value.
  class SendBuffer {
   public:
    void AddRef() const { ++references_; }
    void Release() const {
      if (--references_ == 0) delete this;
    }
    bool HasOneRef() const { return references_ == 1; }

    explicit SendBuffer(Pickle bytes) : bytes_(std::move(bytes)) {}
    explicit SendBuffer(std::shared_ptr<const Pickle> shared) : shared_(std::move(shared)) {}
    explicit SendBuffer(uint32_t chunk_capacity) : chunked_(true) {
      chunk_.reserve(chunk_capacity);
    }
    const uint8_t* data() const {
      return chunked_ ? chunk_.data() : shared_ ? shared_->data() : bytes_.data();
    }
    // A chunk's room, and a copy of `size` bytes behind what it holds (its
    // offset).
    uint32_t room() const { return static_cast<uint32_t>(chunk_.capacity() - chunk_.size()); }
    uint32_t Append(const uint8_t* data, uint32_t size) {
      const uint32_t offset = static_cast<uint32_t>(chunk_.size());
      chunk_.insert(chunk_.end(), data, data + size);
      return offset;
    }
    // Empties a chunk that no fragment points into any more.
    void Reset() { chunk_.clear(); }

   private:
    mutable uint32_t references_ = 0;
    Pickle bytes_;
    std::shared_ptr<const Pickle> shared_;
    const bool chunked_ = false;
    std::vector<uint8_t> chunk_;
  };

  // A piece of a message: a view into it, which keeps it.
  struct Fragment {
    RefPtr<const SendBuffer> message;  // none for an empty message
    uint32_t offset = 0;
    uint32_t size = 0;
    bool more = false;
    uint16_t sequence = 0;
    const uint8_t* data() const { return message ? message->data() + offset : nullptr; }
  };

  SessionSendWindow() = default;
  SessionSendWindow(const SessionSendWindow&) = delete;
  SessionSendWindow& operator=(const SessionSendWindow&) = delete;

  // Cuts a message (an empty one is one empty fragment) into the queue.
  void QueueMessage(Pickle message);
  // Cuts a message into the queue whose bytes are `shared`'s with the first
  // head.size() (at most shared's size, and at most one fragment's) given by
  // `head` instead: the first fragment is copied with the head in place, the
  // others point into `shared`, which they keep and never write.
  void QueueShared(Pickle head, std::shared_ptr<const Pickle> shared);
  // The bytes [0, end) of `shared` with its first head.size() given by
  // `head` instead (at most `end` of them). Throws std::bad_alloc.
  static Pickle WithHead(Pickle head, const Pickle& shared, uint32_t end);
  // Copies a short message (1 to kChunkedMessageSize bytes) into the chunk
  // as one fragment. When nothing waits before it and the window has room
  // (`direct`, see CanTakeDirect) it goes straight into the window and is
  // returned, to be sent now; otherwise it is queued and null is returned.
  const Fragment* QueueShort(const uint8_t* data, uint32_t size, bool direct);
  // The same for `count` short messages of `size` bytes each, laid one
  // behind another at `data`: as QueueShort of each in turn, with a copy
  // into the chunk per chunk rather than per message. Answers how many went
  // straight into the window: its last ones, to be sent now.
  uint32_t QueueShortRun(const uint8_t* data, uint32_t size, uint32_t count, bool direct);
  // Nothing is queued or waits to be sent again, and the window has room.
  bool CanTakeDirect() const {
    return queue_.empty() && window_.size() < kWindowSize && !resend_pending_;
  }
  // Moves the next queued fragment into the window with the next sequence
  // number and returns it; null when the window is full or nothing waits.
  const Fragment* TakeNext();
  // Gives back the room of a queue grown while the peer was behind.
  void TrimQueue() { queue_.Trim(kKeptQueueCapacity); }

  // Takes the fragments the acknowledgement (the next sequence number the
  // peer expects) covers out of the window; true when any left it.
  bool Acknowledge(uint16_t ack);

  // After a break: the whole window goes again before anything queued.
  void RequestResend() { resend_pending_ = true; }
  // Whether the window is to be sent again; clears the request.
  bool TakeResendRequest() {
    const bool pending = resend_pending_;
    resend_pending_ = false;
    return pending;
  }
  bool resend_pending() const { return resend_pending_; }

  // Drops every fragment, queued or in the window, and the resend request;
  // with `restart` the sequence numbers start again from 0.
  void Clear(bool restart);

  size_t window_size() const { return window_.size(); }
  const Fragment& window_at(size_t index) const { return window_[index]; }
  bool window_full() const { return window_.size() >= kWindowSize; }
  size_t queued_fragments() const { return queue_.size(); }
  uint64_t queued_bytes() const { return queued_bytes_; }
  // What the unsent fragments cost: their bytes and a share for keeping each.
  uint64_t queued_cost() const { return queued_bytes_ + queue_.size() * kQueuedFragmentCost; }

 private:
  // Queues the fragments of message's bytes [offset, size): the last one is
  // marked as followed by more when `more_after` is set.
  void QueueFragments(const RefPtr<const SendBuffer>& message, uint32_t size, uint32_t offset,
                      bool more_after = false);

  RingQueue<Fragment> queue_;
  RingQueue<Fragment> window_;
  RefPtr<SendBuffer> chunk_;  // where short messages are copied
  uint64_t queued_bytes_ = 0;
  uint16_t next_sequence_ = 0;
  bool resend_pending_ = false;
};

}  // namespace base
