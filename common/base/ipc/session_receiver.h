// The receiving half of a session: the sequence number of the next
// fragment expected, the count of fragments taken and not yet
// acknowledged, and the reassembly of messages from their fragments.
//
// Reassembly grows one buffer by realloc (a large message's pages move
// rather than its bytes); a finished message leaves in that buffer, and
// the buffer of the message before, emptied, takes the next one (kept up
// to 64 KB between messages).
//
// Thread contract: the session's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/ipc/pickle.h"
#include "common/base/ticks.h"

namespace base {

class SessionReceiver {
 public:
  // The most that the reassembly buffer keeps between messages.
  static constexpr size_t kKeptReassemblyCapacity = 64 * 1024;

  SessionReceiver() = default;
  SessionReceiver(const SessionReceiver&) = delete;
  SessionReceiver& operator=(const SessionReceiver&) = delete;

  // The sequence number of the next fragment expected: what an
  // acknowledgement carries.
  uint16_t ack() const { return next_sequence_; }
  bool Expects(uint16_t sequence) const { return sequence == next_sequence_; }
  // The expected fragment arrived: it is counted for acknowledgement. The
  // clock is read only for the first one a new acknowledgement covers.
  void CountFragment() {
    ++next_sequence_;
    if (unacknowledged_ == 0) first_unacknowledged_time_ = Ticks::Now();
    ++unacknowledged_;
  }
  // An acknowledgement of what arrived went out.
  void Acknowledged() { unacknowledged_ = 0; }
  uint32_t unacknowledged() const { return unacknowledged_; }
  Ticks first_unacknowledged_time() const { return first_unacknowledged_time_; }

  // The bytes of the message being reassembled so far.
  size_t pending_size() const { return reassembly_.size(); }
  // Appends a fragment of the message (std::bad_alloc when memory fails).
  void Append(const uint8_t* data, uint32_t size);
  // The whole message, ending with its last fragment; reassembly goes on in
  // the spare buffer.
  Pickle Finish(const uint8_t* data, uint32_t size);
  // A delivered message's buffer, kept for the one after when small enough.
  void Recycle(Pickle message);
  // Drops what was reassembled so far.
  void Discard() { reassembly_.Truncate(0); }

  // Drops the buffers; with `restart` the sequence and the count start
  // again.
  void Clear(bool restart);

 private:
  uint16_t next_sequence_ = 0;
  uint32_t unacknowledged_ = 0;
  Ticks first_unacknowledged_time_;
  Pickle reassembly_;
  Pickle spare_;
};

}  // namespace base
