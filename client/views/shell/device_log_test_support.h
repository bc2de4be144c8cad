// What the tests and the benchmark of the device log view share: a
// configuration of one MODBUS port ("Линия 1", MODBUS_PORTS.4) with one
// device below it ("Счётчик", MODBUS_DEVICES.7), and log lines as the
// subscription delivers them.
//
// Thread contract: the test's thread.
#pragma once

#include <string>

#include "common/base/file_time.h"
#include "common/base/string_util.h"
#include "common/model/event_feed.h"
#include "common/model/row_ref.h"
#include "testing/item_test_support.h"

namespace views::test {

inline constexpr model::RowRef kLogPort{model::TABLE_MODBUS_PORTS, 4};
inline constexpr model::RowRef kLogDevice{model::TABLE_MODBUS_DEVICES, 7};
// 2012-11-09 07:05:07.250 UTC: 10:05:07.250 at UTC+3 (LocalZone).
inline constexpr base::FileTime kLogMorning = 129969183072500000ULL;

struct LogConfiguration {
  LogConfiguration() {
    auto port = model::MakeRecord<model::ModbusPortRecord>(kLogPort.id);
    port.name.Set("Линия 1");
    store.schema().GetTable(model::TABLE_MODBUS_PORTS).InsertRow(&port);
    auto device = model::MakeRecord<model::ModbusDeviceRecord>(kLogDevice.id);
    device.parent = kLogPort.id;
    device.name.Set("Счётчик");
    store.schema().GetTable(model::TABLE_MODBUS_DEVICES).InsertRow(&device);
    store.OnLoaded();
  }
  LogConfiguration(const LogConfiguration&) = delete;
  LogConfiguration& operator=(const LogConfiguration&) = delete;

  model::TestConfigStore store;
};

// A device log line of severity 50, as the server sends it.
inline model::EventRecord MakeLogLine(const std::string& text, model::RowRef item = kLogDevice,
                                      base::FileTime time = kLogMorning) {
  model::EventRecord record;
  record.time = time;
  record.item = item;
  record.severity = 50;
  record.message = base::NarrowToWide(text.data(), text.size());
  return record;
}

}  // namespace views::test
