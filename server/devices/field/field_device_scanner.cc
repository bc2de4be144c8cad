/*
 * Turns configuration rows into running devices and their transmission maps. The row's kind picks
 * the concrete class, and a kind not handled here goes on to the base scanner. A map is built
 * apart from its device, so a failure to load it is logged and costs only the map.
 */
#include "server/devices/field/field_device_scanner.h"

#include "common/model/record_types.h"
#include "server/devices/iec/iec_device.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/transmit_map.h"
#include "server/devices/modbus/modbus_device.h"

namespace devices {

std::unique_ptr<Device> FieldDeviceScanner::CreateDevice(uint8_t kind) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (kind) {
    case model::TABLE_MODBUS_PORTS:
      return std::make_unique<modbus::ModbusPort>();
    case model::TABLE_IEC_LINK:
      // The link gets a factory for its children, and each child is given the link it belongs to.
      return std::make_unique<iec::IecLink>(
          [](iec::IecLink* link) { return std::make_unique<iec::IecDevice>(link); });
    default:
      return DeviceScanner::CreateDevice(kind);
  }
}

std::unique_ptr<TransmissionMap> FieldDeviceScanner::CreateTransmissionMap(
    int32_t row_id, base::LogTarget* device_log) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto map = std::make_unique<iec::IecTransmit>();
  // A map that throws part-way is destroyed on return, so the caller gets an initialized map or
  // null.
  try {
    map->Initialize(config(), items(), row_id, device_log);
  } catch (const std::exception& e) {
    // The device works on without a map: it serves no upstream master.
    if (device_log != nullptr) device_log->Printf("Transmissions: %s", e.what());
    return nullptr;
  }
  return map;
}

}  // namespace devices
