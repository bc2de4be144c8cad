/*
 * Compute derives the value from whatever the link delivers. The constructor calls it once, and
 * OnChange calls it again when the source's value changes, telling followers only if SetValue
 * stored something new.
 */
#include "common/model/quality_item.h"

#include "common/model/config_store.h"

namespace model {

QualityItem::QualityItem(Item* source) : link_(source) {
  link_.set_listener(this);
  Compute();
}

QualityItem::~QualityItem() = default;

std::string QualityItem::GetText(bool) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::string();
}

std::string QualityItem::GetDisplayText() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return link_.source() ? link_.source()->GetDisplayText() : std::string(kUnknownName);
}

bool QualityItem::Compute() {
  const TVQ source = link_.SourceValue();
  // One bit of the mask is enough for 0.0; other qualifier bits do not count.
  const double usable = (source.qualifier & QUALITY_UNUSABLE_MASK) ? 0.0 : 1.0;
  return SetValue(TVQ{usable, 0, source.time, source.collection_time});
}

void QualityItem::OnChange(ItemLink*, uint32_t mask) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!(mask & kChangeValue)) return;
  // A follower may drop the last reference during NotifyChange.
  KeepAlive hold(this);
  if (Compute()) NotifyChange(kChangeValue);
}

void QualityItem::OnSourceClosed(ItemLink*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Without its source the quality would stand still for good; its
  // followers hear the end instead.
  Close();
}

}  // namespace model
