#include "common/model/metrix_data.h"

#include <atomic>
#include <stdexcept>

#include "common/base/status.h"

namespace model {
namespace {

std::atomic<MetrixData*> g_metrix_data{nullptr};

}  // namespace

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

MetrixData* GetMetrixData() { return g_metrix_data.load(); }

void SetMetrixData(MetrixData* data) { g_metrix_data.store(data); }

void ThrowNotImplemented() { throw base::kResultNotImplemented; }

}  // namespace model
