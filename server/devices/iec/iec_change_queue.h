// A queue of monitoring objects waiting to go to an upstream master as
// spontaneous changes, in the order they came. Its owner decides when values
// may be merged (device_state.h): below the owner's bound every change is
// appended; once the bound is reached, a new value replaces the queued
// value of its address (keeping that entry's place), so only the latest
// value per address waits.
//
// Thread contract: the owner's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "common/base/sequence_checker.h"
#include "server/devices/iec/iec_types.h"

namespace devices::iec {

class IecChangeQueue {
 public:
  // Queues the change behind every other.
  void Append(const InfoObject& object);
  // Replaces the newest queued value of the address, or appends the object
  // when the address has none. True when a value was replaced.
  bool Merge(const InfoObject& object);
  // Keeps one entry per address: the latest value, in the place of the
  // address's first entry. Returns the number of entries merged away.
  size_t Compact();
  // Takes up to `count` objects from the front.
  std::vector<InfoObject> Take(size_t count);
  void Clear();

  bool empty() const { return objects_.empty(); }
  size_t size() const { return objects_.size(); }
  const std::deque<InfoObject>& objects() const { return objects_; }

 private:
  std::deque<InfoObject> objects_;
  // No address is queued twice (nothing to gain from compacting).
  bool compact_ = true;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices::iec
