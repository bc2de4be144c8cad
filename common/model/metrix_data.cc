/*
 * Gives derived providers their defaults: both operations check the calling thread, then throw
 * until overridden, so a plain instance only logs its creation.
 */
#include "common/model/metrix_data.h"

#include <stdexcept>

#include "common/base/status.h"

namespace model {

MetrixData::MetrixData(base::LogTarget* parent_logger) : logger_(parent_logger) {
  logger_.SetPrefix("MetrixData");
  logger_.Write("Create");
}

MetrixData::~MetrixData() = default;

ItemSubscriptionSet::Key MetrixData::Control(ItemSubscriptionSet*, uint8_t, int32_t, double,
                                             int32_t, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  throw std::runtime_error("not supported");
}

Item* MetrixData::OpenItem(std::string_view) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  throw std::runtime_error("not supported");
}

// Throws the bare code, so callers must catch base::StatusCode rather than std::runtime_error.
void ThrowNotImplemented() { throw base::kResultNotImplemented; }

}  // namespace model
