// The device of an IEC_DEV row ("Устройство"): one station, addressed by its
// common address on its parent link (iec_link_device.h). Its points are the
// information objects it reports (point address = IOA).
//
// It keeps the station's polling settings for its device states
// (device_state.h), one per connection of the link, and carries out the
// control requests of IoCtrl through the first of them:
//   515, 771  general interrogation
//   516       clock synchronisation
//   772, 773  single command execute / select (data: a double, state = not 0)
//   774       float set point, execute (data: a double, sent as a single)
// Commands take the IOA as item path ("%u"). A request without a connection
// fails with STATUS_NO_CONNECTION, for a station missing from its link's map
// with STATUS_DEVICE_ERROR, a busy one with STATUS_COMMAND_BUSY, a bad path
// or code with kResultInvalidArg, anything else with kResultFail.
//
// On a link of MODE 2 every received value restarts a 5 s data timer; when
// it expires the device goes offline, and the next value brings it back.
// On a controlled station's link, the changes of its transmission map
// (transmit_map.h) are kept here for the masters of all the link's
// connections (iec_change_buffer.h), also while none is connected, and its
// states send them.
//
// Ownership: the device tree owns the device; its link outlives it.
//
// Thread contract: "Main" only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/base/file_time.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "server/devices/iec/iec_change_buffer.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/transmit_map.h"

namespace devices::iec {

class DeviceState;

class IecDevice : public IecStation {
 public:
  static constexpr uint32_t kDataTimeoutMs = 5000;

  explicit IecDevice(IecLink* link);
  // Leaves the link's map.
  ~IecDevice() override;

  // IEC_DEV record. Throws std::runtime_error("Incorrect device address %d")
  // for ADDR 0 or one that does not fit the link's common address size.
  void Initialize(model::RowRef ref, const void* record) override;
  RequestResult IoCtrl(model::ItemSubscriptionSet* requester, std::string_view item_path,
                       uint32_t code, const uint8_t* data, uint32_t size) override;
  void SetOnline() override;
  void OnTransmitRowChanged(int row_index) override;
  void OnTransmitMapReset() override;

  // IecStation.
  std::unique_ptr<IecStationState> CreateState(IecSession* session) override;
  void RestartDataTimer() override;

  bool sync_on_start() const { return sync_; }
  uint32_t sync_period() const { return sync_period_; }
  uint32_t interrogation_period() const { return interrogation_period_; }
  // Group 1..16; 0 = not polled.
  uint32_t group_period(int group) const { return group_periods_[group - 1]; }

  // The changes kept for the upstream masters.
  IecChangeBuffer* changes() { return &changes_; }

  // The data timer's expiry. Public for tests.
  void OnDataTimeout();

  // The information object of a transmission map row: a single point (bit 0
  // set unless the value is exactly 0) or a float, with the value's time as
  // CP56Time2a, IV when the value is bad and NT when it is OFFLINE, STALE or
  // MISCONFIGURED.
  static InfoObject MakeObject(const TransmitRow& row);
  // The same for one of a run of rows made together (see LocalTimeConverter),
  // put straight into *object: a copy of an object just built would read
  // back its fields while their stores are still under way.
  static void MakeObject(const TransmitRow& row, base::LocalTimeConverter* local_time,
                         InfoObject* object);

 private:
  // The first state of the station holding this device's address in the
  // link's map; throws the statuses of the file comment.
  DeviceState* FindRequestState() const;

  bool sync_ = false;
  uint32_t sync_period_ = 0;
  uint32_t interrogation_period_ = 0;
  uint32_t group_periods_[16] = {};
  IecChangeBuffer changes_;
  base::MethodTimer<IecDevice> data_timer_{this, &IecDevice::OnDataTimeout};

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices::iec
