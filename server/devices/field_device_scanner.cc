/*
 * Makes a MODBUS port for a MODBUS_PORTS row and leaves the choice for other kinds to the base
 * scanner.
 */
#include "server/devices/field_device_scanner.h"

#include "common/model/record_types.h"
#include "server/devices/modbus/modbus_device.h"

namespace devices {

std::unique_ptr<Device> FieldDeviceScanner::CreateDevice(uint8_t kind) {
  switch (kind) {
    case model::TABLE_MODBUS_PORTS:
      return std::make_unique<modbus::ModbusPort>();
    default:
      return DeviceScanner::CreateDevice(kind);
  }
}

}  // namespace devices
