// A queue of monitoring objects waiting to go to an upstream master as
// spontaneous changes. It never grows past the number of addresses it has
// seen: while the link cannot send (stopped, or its window full) and
// whenever it holds its limit, a new value replaces the queued value of the
// same address (keeping that entry's place), so only the latest value per
// address waits. While the link sends, changes of one address queue in
// order as they came.
//
// Thread contract: the owner's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "server/devices/iec/iec_types.h"

namespace devices::iec {

class IecChangeQueue {
 public:
  static constexpr size_t kDefaultLimit = 4096;

  explicit IecChangeQueue(size_t limit = kDefaultLimit) : limit_(limit) {}

  // `sending`: the link can send now, so a change need not replace the
  // queued value of its address (unless the queue holds its limit).
  void Push(const InfoObject& object, bool sending);
  // Takes up to `count` objects from the front.
  std::vector<InfoObject> Take(size_t count);
  void Clear() { objects_.clear(); }

  bool empty() const { return objects_.empty(); }
  size_t size() const { return objects_.size(); }
  const std::deque<InfoObject>& objects() const { return objects_; }

 private:
  size_t limit_;
  std::deque<InfoObject> objects_;
};

}  // namespace devices::iec
