#include "server/app/tags/link_channel.h"

namespace tags {

LinkChannel::LinkChannel(const model::ItemLink& link) : link_(link) {
  link_.set_listener(this);
  // No listener yet: this only takes the item's value.
  Update(link_.SourceValue());
}

LinkChannel::~LinkChannel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  link_.set_listener(nullptr);
}

void LinkChannel::OnChange(model::ItemLink*, uint32_t mask) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (mask & model::kChangeValue) Update(link_.SourceValue());
}

}  // namespace tags
