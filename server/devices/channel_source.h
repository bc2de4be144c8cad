// A value channel of a device, of a device tree node or of the server's own
// statistics: a ValueCell that a tag channel or a MirrorItem binds to, and
// through which a caller may write to the thing behind it.
//
// Ownership: the party that made the channel (through
// DeviceScanner::CreateChannel or Device::ParseItemPath) owns it. When the
// thing behind a channel goes away first, the channel is detached from it
// and its listener hears OnClosed; the listener may delete the channel then,
// and a channel that nobody deletes at once stays inert until its owner
// does.
//
// Thread contract: "Main" only.
#pragma once

#include <cstdint>

#include "common/model/item_publisher.h"
#include "common/model/mirror_item.h"

namespace devices {

// What a device request gives back: the operation it started in the
// device's publisher, or {null, 0} when it is already done.
using RequestResult = model::ItemSubscriptionSet::Key;

inline bool IsDone(const RequestResult& result) {
  return result.publisher == nullptr && result.id == 0;
}

class ChannelSource : public model::ValueCell {
 public:
  // Writes to the channel: a control request whose end the requester (may
  // be null) hears through the returned operation. Throws
  // base::kResultNotImplemented unless a kind overrides it.
  virtual RequestResult Write(model::ItemSubscriptionSet* requester, uint32_t code,
                              const uint8_t* data, uint32_t size);
};

}  // namespace devices
