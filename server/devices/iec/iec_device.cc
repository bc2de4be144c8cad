/*
 * Ties one station's settings, control requests and outgoing changes to the per-connection states
 * of its link. Initialize checks the record, enters the device in the link's map and asks the
 * sessions for its state, while a request goes the other way, looking its station up in that map
 * and running on the first state found. Received values keep the station online through a data
 * timer, whose expiry takes it offline. Changed transmission rows become information objects in a
 * shared buffer, and the states are then woken to send them.
 */
#include "server/devices/iec/iec_device.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/model/record_types.h"
#include "server/devices/iec/device_state.h"
#include "server/devices/iec/iec_session.h"
#include "server/devices/iec/iec_util.h"

namespace devices::iec {

namespace {

// 16-bit seconds to milliseconds; 0xFFFF (not set) is 0.
uint32_t SecondsToMs(uint16_t seconds) { return seconds == 0xFFFF ? 0 : seconds * 1000u; }

// The IOA of a command path: decimal digits only.
bool ParseIoa(std::string_view path, uint32_t* ioa) {
  if (path.empty()) return false;
  // Success needs the whole path consumed: "12x" parses as 12 but stops before the x and is
  // refused. *ioa may already be overwritten then, so it counts only when the result is true.
  const auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), *ioa);
  return error == std::errc() && end == path.data() + path.size();
}

}  // namespace

IecDevice::IecDevice(IecLink* link) : IecStation(link) {}

IecDevice::~IecDevice() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  link_->RemoveStation(this);
  data_timer_.Stop();
}

void IecDevice::Initialize(model::RowRef, const void* record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (record == nullptr) throw std::invalid_argument("no IEC_DEV record");
  // The device leaves the map before its address can change. If the address check below throws, it
  // stays out of the map and keeps its previous settings.
  data_timer_.Stop();
  link_->RemoveStation(this);
  const auto& row = *static_cast<const model::IecDevRecord*>(record);
  if (row.addr == 0 || !link_->CommonAddressFits(row.addr))
    throw std::runtime_error(base::StringPrintf("Incorrect device address %d", row.addr));
  link_address_ = row.link_addr;
  common_address_ = row.addr;
  // 0xFF counts as not set, like 0, so both leave synchronisation off.
  sync_ = row.sync != 0 && row.sync != 0xFF;
  sync_period_ = SecondsToMs(row.sync_per);
  interrogation_period_ = SecondsToMs(row.interrogation_period);
  // Index 0 holds group 1, which is why group_period() subtracts one.
  for (int i = 0; i < 16; ++i) group_periods_[i] = SecondsToMs(row.poll[i]);
  link_->AddStation(this);
  if (link_->settings().anonymous) return;
  for (IecSession* session : link_->sessions()) session->GetState(common_address_);
}

std::unique_ptr<IecStationState> IecDevice::CreateState(IecSession* session) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::make_unique<DeviceState>(this, session);
}

DeviceState* IecDevice::FindRequestState() const {
  // The lookup goes by address, so the station found need not be this object.
  IecStation* station = link_->FindStation(common_address_);
  if (station == nullptr) throw base::STATUS_DEVICE_ERROR;
  if (station->links().empty()) throw base::STATUS_NO_CONNECTION;
  auto* state = dynamic_cast<DeviceState*>(*station->links().begin());
  if (state == nullptr) throw base::STATUS_NO_CONNECTION;
  return state;
}

RequestResult IecDevice::IoCtrl(model::ItemSubscriptionSet* requester,
                                std::string_view item_path, uint32_t code, const uint8_t* data,
                                uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InfoObject object;
  uint8_t type = 0;
  bool select = false;
  // Path, data and code are checked before any state is looked up, so a malformed request gets
  // kResultInvalidArg even with no connection.
  const bool command =
      code == kRequestTsCommand || code == kRequestTsSelect || code == kRequestTitCommand;
  if (command) {
    double value = 0;
    if (!ParseIoa(item_path, &object.ioa) || data == nullptr || size < sizeof value)
      throw base::kResultInvalidArg;
    // Copied bytewise because the buffer need not be aligned for a double.
    std::memcpy(&value, data, sizeof value);
    if (code == kRequestTitCommand) {
      type = P_ME_NC_1;
      object.kind = kFloat;
      // The value travels as the bit pattern of a 32-bit float: 1.5 becomes 0x3FC00000.
      object.value = std::bit_cast<uint32_t>(static_cast<float>(value));
    } else {
      type = C_SC_NA_1;
      select = code == kRequestTsSelect;
      object.kind = kSinglePoint;
      object.quality = value != 0 ? 1 : 0;
    }
    object.type = type;
  } else if (code != kRequestInterrogation && code != kRequestInterrogationAlt &&
             code != kRequestClockSync) {
    throw base::kResultInvalidArg;
  }

  // Stays outside the try block so that its statuses reach the caller as thrown. Inside, only
  // exceptions derived from std::exception turn into kResultFail.
  DeviceState* state = FindRequestState();
  try {
    if (command) return state->CommandRequest(requester, type, object, select);
    if (code == kRequestClockSync) return state->ClockRequest(requester);
    return state->InterrogationRequest(requester);
  } catch (const std::exception& e) {
    logger()->Printf("error on IOCtrl - %s", e.what());
    throw base::kResultFail;
  }
}

void IecDevice::SetOnline() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!online()) data_timer_.Stop();
  Device::SetOnline();
}

void IecDevice::RestartDataTimer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  data_timer_.Start(kDataTimeoutMs);
  // A station that reports only on change comes back with its next value.
  if (!online() && !links().empty()) ChangeOnline(true);
}

void IecDevice::OnDataTimeout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  data_timer_.Stop();
  logger()->Printf("data timeout (%d sec)", static_cast<int>(kDataTimeoutMs / 1000));
  if (online()) ChangeOnline(false);
}

InfoObject IecDevice::MakeObject(const TransmitRow& row) {
  base::LocalTimeConverter local_time;
  InfoObject object;
  MakeObject(row, &local_time, &object);
  return object;
}

void IecDevice::MakeObject(const TransmitRow& row, base::LocalTimeConverter* local_time,
                           InfoObject* out) {
  InfoObject& object = *out;
  object.ioa = row.address;
  // A single point leaves this at 0, since its state travels in bit 0 of the quality; clearing it
  // also lets the caller reuse an object.
  object.value = 0;
  object.time = FileTimeToTimeTag(row.value.time, local_time);
  // A value from a source that is gone, silent or wrongly set up is not
  // topical; a bad one is invalid.
  constexpr uint32_t kNotTopical =
      model::QUALITY_OFFLINE | model::QUALITY_STALE | model::QUALITY_MISCONFIGURED;
  uint8_t quality = 0;
  if (row.value.quality & kNotTopical) quality |= kQualityNotTopical;
  if (row.value.quality & model::QUALITY_BAD) quality |= kQualityInvalid;
  if (row.single_point) {
    object.kind = kSinglePoint;
    object.type = M_SP_TB_1;
    // State and quality flags share one byte, so a bad point with value 0.5 gives kQualityInvalid
    // with bit 0 set.
    object.quality = static_cast<uint8_t>(quality | (row.value.value != 0 ? 1 : 0));
  } else {
    object.kind = kFloat;
    object.type = M_ME_TF_1;
    object.quality = quality;
    object.value = std::bit_cast<uint32_t>(static_cast<float>(row.value.value));
  }
}

void IecDevice::OnTransmitRowChanged(int row_index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto* map = dynamic_cast<const IecTransmit*>(transmission_map());
  // The negative check has to precede the cast, which would turn -1 into a huge index.
  if (map == nullptr || row_index < 0 || static_cast<size_t>(row_index) >= map->rows().size())
    return;
  const TransmitRow& row = map->rows()[row_index];
  if (!row.live || model::IsNoValue(row.value.value)) return;
  // Only a controlled station's masters take changes.
  if (link_->master()) return;
  // Appended before the states are woken, so the change is already there when they look; with no
  // links it just waits in the buffer.
  changes_.Append(MakeObject(row), logger());
  for (DeviceLink* link : links())
    if (auto* state = dynamic_cast<DeviceState*>(link)) state->Wake();
}

void IecDevice::OnTransmitMapReset() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only the states are told; changes already buffered stay queued.
  for (DeviceLink* link : links())
    if (auto* state = dynamic_cast<DeviceState*>(link)) state->StopAnswering();
}

}  // namespace devices::iec
