// The server's device manager: the DeviceScanner with the protocols that
// make top devices. A MODBUS_PORTS row becomes a MODBUS port, whose
// MODBUS_DEVICES children it makes itself; an IEC_LINK row an IEC link,
// whose IEC_DEV children become IEC devices.
//
// Thread contract: as DeviceScanner, "Main" only.
#pragma once

#include <cstdint>
#include <memory>

#include "common/base/sequence_checker.h"
#include "server/devices/device_scanner.h"

namespace devices {

class FieldDeviceScanner : public DeviceScanner {
 protected:
  std::unique_ptr<Device> CreateDevice(uint8_t kind) override;
  // Every device gets the IEC transmission map of its row; only IEC devices
  // act on it.
  std::unique_ptr<TransmissionMap> CreateTransmissionMap(int32_t row_id,
                                                         base::LogTarget* device_log) override;

 private:
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices
