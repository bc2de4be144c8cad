// A channel that follows another item: the row path of another tag
// ("TIT.12", "TS.3!Quality") or a formula over items. A tag whose C1_ITEM
// or C2_ITEM is such a text reads it through a LinkChannel.
//
// The channel starts with the item's current value and hands every change
// of that value to its listener, without the item's collection time (when
// the item took the value is not when the listener hears it); it takes the
// value itself unless it is older than the one it holds. Late history,
// history resets, state changes and the end of the item are ignored: a
// channel whose item has closed keeps its last value. Writing to it is not
// supported (base::kResultNotImplemented).
//
// Ownership: the tag owns the channel; the channel holds a link of its own
// to the item, which it drops when it goes.
//
// Thread contract: "Main" only.
#pragma once

#include <cstdint>

#include "common/base/sequence_checker.h"
#include "common/model/item.h"
#include "server/devices/channel_source.h"

namespace tags {

class LinkChannel : public devices::ChannelSource, private model::ItemLinkListener {
 public:
  // Follows the source of `link` (a copy of the link; none: the channel
  // stays empty).
  explicit LinkChannel(const model::ItemLink& link);
  ~LinkChannel() override;

  const model::ItemLink& link() const { return link_; }

 private:
  void OnChange(model::ItemLink* link, uint32_t mask) override;

  model::ItemLink link_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace tags
