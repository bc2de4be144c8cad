// The server's device manager: the DeviceScanner with the protocols that
// make top devices. A MODBUS_PORTS row becomes a MODBUS port, whose
// MODBUS_DEVICES children it makes itself.
//
// Thread contract: as DeviceScanner, "Main" only.
#pragma once

#include <cstdint>
#include <memory>

#include "server/devices/device_scanner.h"

namespace devices {

class FieldDeviceScanner : public DeviceScanner {
 protected:
  std::unique_ptr<Device> CreateDevice(uint8_t kind) override;
};

}  // namespace devices
