#include "server/app/tags/link_channel.h"

namespace tags {

namespace {

// The item's value as a channel record: the item's collection time tells
// when the item took it, not when the channel's listener hears it, so it is
// left out (the listener reads the clock).
model::TVQ ChannelRecord(const model::ItemLink& link) {
  model::TVQ record = link.SourceValue();
  record.collection_time = 0;
  return record;
}

}  // namespace

LinkChannel::LinkChannel(const model::ItemLink& link) : link_(link) {
  link_.set_listener(this);
  // No listener yet: this only takes the item's value.
  Update(ChannelRecord(link_));
}

LinkChannel::~LinkChannel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  link_.set_listener(nullptr);
}

void LinkChannel::OnChange(model::ItemLink*, uint32_t mask) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (mask & model::kChangeValue) Update(ChannelRecord(link_));
}

}  // namespace tags
