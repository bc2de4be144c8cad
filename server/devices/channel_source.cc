/*
 * Refuses a write with the not-implemented error, for channel kinds that do not override Write.
 */
#include "server/devices/channel_source.h"

#include "common/model/metrix_data.h"

namespace devices {

RequestResult ChannelSource::Write(model::ItemSubscriptionSet*, uint32_t, const uint8_t*,
                                   uint32_t) {
  model::ThrowNotImplemented();
}

}  // namespace devices
