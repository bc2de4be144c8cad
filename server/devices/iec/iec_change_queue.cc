#include "server/devices/iec/iec_change_queue.h"

#include <algorithm>
#include <unordered_map>

namespace devices::iec {

void IecChangeQueue::Append(const InfoObject& object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  objects_.push_back(object);
  if (objects_.size() > 1) compact_ = false;
}

bool IecChangeQueue::Merge(const InfoObject& object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The newest queued value of the address: an older one may still sit
  // before it from a time values were appended.
  auto found = std::find_if(objects_.rbegin(), objects_.rend(),
                            [&](const InfoObject& queued) { return queued.ioa == object.ioa; });
  if (found != objects_.rend()) {
    *found = object;
    return true;
  }
  objects_.push_back(object);  // a new address keeps the queue compact
  return false;
}

size_t IecChangeQueue::Compact() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (compact_) return 0;
  compact_ = true;
  // The place of each address's first entry.
  std::unordered_map<uint32_t, size_t> first;
  first.reserve(objects_.size());
  std::deque<InfoObject> kept;
  for (const InfoObject& object : objects_) {
    auto [at, inserted] = first.try_emplace(object.ioa, kept.size());
    if (inserted) {
      kept.push_back(object);
    } else {
      kept[at->second] = object;
    }
  }
  const size_t merged = objects_.size() - kept.size();
  objects_.swap(kept);
  return merged;
}

std::vector<InfoObject> IecChangeQueue::Take(size_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const size_t n = std::min(count, objects_.size());
  std::vector<InfoObject> taken(objects_.begin(), objects_.begin() + static_cast<ptrdiff_t>(n));
  objects_.erase(objects_.begin(), objects_.begin() + static_cast<ptrdiff_t>(n));
  if (objects_.empty()) compact_ = true;
  return taken;
}

void IecChangeQueue::Clear() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  objects_.clear();
  compact_ = true;
}

}  // namespace devices::iec
