// The configuration a new "configuration.gb" starts with: switch-state
// labels, ten operator accounts without rights, two history databases, a
// random test signal, the server's own load under "Статистика сервера", and
// a disabled IEC 60870-5-104 link with one device, ten telesignals and ten
// telemeasurements. Every row goes in through its table, so it is stored and
// observed like any other insert; each id is the table's next free id.
#include <string>

#include "common/base/string_util.h"
#include "common/model/item_path.h"
#include "server/app/config/configuration_database.h"

namespace server {
namespace {

// Item texts are cut to what the C1_ITEM field holds.
constexpr size_t kItemPathLength = 50;

// The statistics channels of the server's pseudo-device "Server".
constexpr char kProcessCpuItem[] = "{Server!PCPU}";
constexpr char kMemoryItem[] = "{Server!Mem}";

}  // namespace

void ConfigurationDatabase::CreateDefault() {
  using namespace model;
  auto table = [this](TableKind kind) -> ConfigTable& { return schema().GetTable(kind); };

  TsParamsRecord labels{};
  labels.id = table(TABLE_TS_PARAMS).NextFreeId();
  labels.name.Set("Отключено/Включено");
  labels.lbl_open.Set("Отключено");
  labels.lbl_close.Set("Включено");
  labels.clr_open = 255;
  labels.clr_close = 255;
  InsertRecord(table(TABLE_TS_PARAMS), &labels);

  for (int n = 1; n <= 10; ++n) {
    UserRecord user{};
    user.id = table(TABLE_USER).NextFreeId();
    user.name.Set(base::StringPrintf("Клиент %d", n));
    InsertRecord(table(TABLE_USER), &user);
  }

  auto add_history = [&](const char* name) {
    HistoricalDbRecord db{};
    db.id = table(TABLE_HISTORICAL_DB).NextFreeId();
    db.name.Set(name);
    db.depth = 1;
    InsertRecord(table(TABLE_HISTORICAL_DB), &db);
    return db.id;
  };
  const int32_t ts_history = add_history("ТС (месяц)");
  const int32_t tit_history = add_history("ТИТ (3 дня)");

  SimItemRecord random{};
  random.id = table(TABLE_SIM_ITEM).NextFreeId();
  random.parent = 2;
  random.name.Set("Random");
  random.typ = 1;
  random.period = 60000;
  random.update_interval = 1000;
  InsertRecord(table(TABLE_SIM_ITEM), &random);

  auto add_group = [&](const char* name) {
    GroupRecord group{};
    group.id = table(TABLE_GROUP).NextFreeId();
    group.name.Set(name);
    InsertRecord(table(TABLE_GROUP), &group);
    return group.id;
  };
  // The TIT default record under a group; the caller sets the rest.
  auto base_tit = [&](int32_t group) {
    TitRecord tit;
    table(TABLE_TIT).InitRecord(&tit);
    tit.tag.id = table(TABLE_TIT).NextFreeId();
    tit.tag.parent = group;
    tit.tag.alias.Set(base::StringPrintf("ТИТ%d", tit.tag.id));
    tit.fmt.Set("0.####");
    tit.ir_lo = 0.0;
    tit.ir_hi = 1000.0;
    tit.eu_lo = -100.0;
    tit.eu_hi = 100.0;
    return tit;
  };

  const int32_t statistics = add_group("Статистика сервера");
  struct Load {
    const char* name;
    const char* alias;
    const char* item;
    const char* format;
  };
  const Load kLoads[] = {
      {"Загрузка процессора сервером", "CPU", kProcessCpuItem, "0.##"},
      {"Использование памяти", "MEM", kMemoryItem, "0.#"},
  };
  for (const Load& load : kLoads) {
    TitRecord tit = base_tit(statistics);
    tit.tag.name.Set(load.name);
    tit.tag.alias.Set(load.alias);
    tit.tag.c1_item.Set(load.item);
    tit.fmt.Set(load.format);
    tit.units.Set("%");
    tit.eu_lo = 0.0;
    tit.eu_hi = 100.0;
    tit.conversion = 0;
    InsertRecord(table(TABLE_TIT), &tit);
  }

  IecLinkRecord link{};
  link.id = table(TABLE_IEC_LINK).NextFreeId();
  link.name.Set("Локальный МЭК-104");
  link.disabled = 1;
  link.transport.Set("TCP;Active;Host=127.0.0.1;Port=2404");
  link.max_send = 12;
  link.max_recv = 8;
  link.con_timeo = 5;
  link.term_timeo = 30;
  link.len_dev = 2;
  link.len_cot = 2;
  link.len_addr = 3;
  link.collect_data = 1;
  link.send_timeout = 15;
  link.receive_timeout = 10;
  link.idle_timeout = 30;
  link.t0 = 30;
  InsertRecord(table(TABLE_IEC_LINK), &link);

  IecDevRecord device{};
  device.id = table(TABLE_IEC_DEV).NextFreeId();
  device.parent = link.id;
  device.name.Set("Устройство 1");
  device.disabled = 1;
  device.addr = 1;
  device.link_addr = 1;
  InsertRecord(table(TABLE_IEC_DEV), &device);

  const int32_t channels = add_group("Устройство МЭК-104");
  // A channel of the device: its number names it and its point.
  auto channel = [&](model::TagRecord& tag, const char* name, int point, int32_t history) {
    tag.name.Set(name + std::to_string(point));
    tag.alias.Set(base::StringPrintf("Канал%d", point));
    tag.historical_db = history;
    tag.c1_item.Set(
        FormatItemPath(std::to_string(point), TABLE_IEC_DEV, device.id).substr(0, kItemPathLength));
  };
  for (int n = 1; n <= 10; ++n) {
    TsRecord ts{};
    ts.tag.id = table(TABLE_TS).NextFreeId();
    ts.tag.parent = channels;
    ts.tag.severity = 1;
    channel(ts.tag, "Канал ТС ", n, ts_history);
    ts.params = labels.id;
    InsertRecord(table(TABLE_TS), &ts);
  }
  for (int m = 101; m <= 110; ++m) {
    TitRecord tit = base_tit(channels);
    channel(tit.tag, "Канал ТИТ ", m, tit_history);
    tit.ir_lo = 0.0;
    tit.ir_hi = 65535.0;
    tit.conversion = 1;
    InsertRecord(table(TABLE_TIT), &tit);
  }
}

}  // namespace server
