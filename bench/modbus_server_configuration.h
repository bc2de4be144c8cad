// The configuration of the benchmarks that run the real server against a
// MODBUS TCP slave: written into a fresh data folder before the server
// starts. Besides the defaults, a MODBUS TCP port to the slave with `units`
// devices (units 1 up), a history database and, under one group, a TIT
// archived there for every one of the first `registers` holding registers
// of every device (C1_ITEM "{MODBUS_DEVICES.n!4000x}", no conversion), so
// that each value read goes through the point, the tag, its item and the
// history service.
//
// Thread contract: any thread; the folder is the caller's alone meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/logging.h"
#include "common/base/string_util.h"
#include "common/model/config_table.h"
#include "common/model/item_path.h"
#include "common/model/record_types.h"
#include "server/app/config/configuration_database.h"
#include "server/app/config/configuration_loader.h"

namespace bench {

// Row ids above those of the default configuration, which the schema here
// has not read.
inline constexpr int32_t kModbusFirstId = 1000;

// The id of the TIT of register `r` of unit `unit`.
inline int32_t ModbusTitId(int unit, int registers, int r) {
  return kModbusFirstId + unit * registers + r;
}

// False when the folder could not be configured.
inline bool MakeModbusConfiguration(const std::string& folder, uint16_t slave_port, int units,
                                    int registers) {
  try {
    server::ConfigurationDatabase(folder, base::NullLogger::Instance()).Open();
    model::ConfigSchema schema;
    server::ConfigurationLoader loader(&schema);
    loader.OpenFile(folder, base::NullLogger::Instance());
    auto table = [&](model::TableKind kind) -> model::ConfigTable& {
      return schema.GetTable(kind);
    };
    model::HistoricalDbRecord database{};
    database.id = kModbusFirstId;
    database.name.Set("MODBUS");
    table(model::TABLE_HISTORICAL_DB).InsertRow(&database);

    model::ModbusPortRecord port{};
    port.id = kModbusFirstId;
    port.name.Set("Линия MODBUS");
    port.transport.Set(base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", slave_port));
    port.mode = 2;  // MODBUS TCP
    table(model::TABLE_MODBUS_PORTS).InsertRow(&port);

    model::GroupRecord group{};
    group.id = kModbusFirstId;
    group.name.Set("Счётчики");
    table(model::TABLE_GROUP).InsertRow(&group);

    model::ConfigTable& tits = table(model::TABLE_TIT);
    for (int unit = 1; unit <= units; ++unit) {
      model::ModbusDeviceRecord device{};
      device.id = kModbusFirstId + unit;
      device.parent = port.id;
      device.name.Set(base::StringPrintf("Счётчик %d", unit));
      device.address = static_cast<uint8_t>(unit);
      device.repeat_count = 1;
      table(model::TABLE_MODBUS_DEVICES).InsertRow(&device);
      for (int r = 0; r < registers; ++r) {
        model::TitRecord tit;
        tits.InitRecord(&tit);
        tit.tag.id = ModbusTitId(unit, registers, r);
        tit.tag.parent = group.id;
        tit.tag.name.Set(base::StringPrintf("Счётчик %d, регистр %d", unit, r));
        tit.tag.alias.Set(base::StringPrintf("С%d_%d", unit, r));
        tit.tag.historical_db = database.id;
        tit.tag.c1_item.Set(model::FormatItemPath(std::to_string(40001 + r),
                                                  model::TABLE_MODBUS_DEVICES, device.id));
        tit.conversion = 0;
        tits.InsertRow(&tit);
      }
    }
    loader.Store(server::InsertionsOf(schema));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace bench
