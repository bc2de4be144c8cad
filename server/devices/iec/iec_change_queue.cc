#include "server/devices/iec/iec_change_queue.h"

#include <algorithm>

namespace devices::iec {

void IecChangeQueue::Push(const InfoObject& object, bool sending) {
  if (!sending || objects_.size() >= limit_) {
    // The newest queued value of the address is replaced: an older one may
    // still sit before it from a time the link was sending.
    auto found = std::find_if(objects_.rbegin(), objects_.rend(),
                              [&](const InfoObject& queued) { return queued.ioa == object.ioa; });
    if (found != objects_.rend()) {
      *found = object;
      return;
    }
    // A new address past the limit: the oldest change goes, so the queue
    // stays bounded and the latest values win.
    if (objects_.size() >= limit_ && !objects_.empty()) objects_.pop_front();
  }
  objects_.push_back(object);
}

std::vector<InfoObject> IecChangeQueue::Take(size_t count) {
  const size_t n = std::min(count, objects_.size());
  std::vector<InfoObject> taken(objects_.begin(), objects_.begin() + static_cast<ptrdiff_t>(n));
  objects_.erase(objects_.begin(), objects_.begin() + static_cast<ptrdiff_t>(n));
  return taken;
}

}  // namespace devices::iec
