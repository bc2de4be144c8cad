// IEC 60870-5-104 end to end: two real servers. The station serves its
// statistics TIT.1 through a transmission map on a passive IEC link with
// COLLECT_DATA 0; the master's default IEC link and device, enabled over
// "Configuration" and pointed at the station's port, interrogate it, and a
// new TIT whose C1_ITEM names the address shows the value over "TimedData".
#include <optional>
#include <string>

#include "common/base/string_util.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

constexpr uint8_t kIecTit = model::TABLE_TIT;
constexpr int32_t kStationTit = 1;   // the station's statistics TIT.1
constexpr int32_t kDefaultLink = 1;  // the default (disabled) IEC link and device
constexpr int32_t kDefaultDevice = 1;
constexpr int kAddress = 4101;
// Field ids.

// A server logged in as root with its "Configuration" client.
struct ConfiguredServer {
  explicit ConfiguredServer(const std::string& name)
      : folder(name), server(SERVER_BINARY, folder.path()) {}

  bool Start() {
    if (!server.ready() || !server.process().WaitForOutput("[rt-server] Connecting tags..."))
      return false;
    base::NetError result = base::net::ERR_FAILED;
    root = LogInClient(server.port(), "root", "", &result);
    if (result != base::net::OK) return false;
    config.emplace(root.get());
    return config->connected();
  }

  template <typename Set>
  int32_t Insert(model::TableKind kind, Set&& set) {
    model::FieldValueList values(*model::FindRecordType(kind));
    set(values);
    std::optional<ConfigReply> reply = config->WaitReply(config->Insert(kind, values.values()));
    EXPECT_TRUE(reply && reply->result == 0) << server.Output();
    return reply ? reply->new_id : 0;
  }

  template <typename Set>
  bool Update(uint8_t kind, int32_t id, Set&& set) {
    model::FieldValueList values(*model::FindRecordType(kind));
    set(values);
    std::optional<ConfigReply> reply = config->WaitReply(config->Update(kind, id, values.values()));
    return reply && reply->result == 0;
  }

  // The first current value of the tag that was set, with usable quality,
  // within a bounded number of messages.
  std::optional<model::TVQ> GoodValue(const TestClient::Endpoint& item) {
    for (int i = 0; i < 60; ++i) {
      std::optional<ClientMessage> message = root->Take(item.local_id, model::kTimedDataCurrent);
      if (!message) return std::nullopt;
      uint8_t tag = 0;
      uint32_t size = 0;
      model::TVQ value;
      if (message->Read(&tag, &size, &value) && tag == 4 && value.time != 0 &&
          !model::IsNoValue(value.value) && (value.qualifier & model::QUALITY_UNUSABLE_MASK) == 0)
        return value;
    }
    return std::nullopt;
  }

  test_support::ScopedTempDir folder;
  ServerProcess server;
  std::unique_ptr<TestClient> root;
  std::optional<ConfigurationClient> config;
};

TEST(IecServerE2eTest, AStationsValueReachesTheMastersTagThroughIec104) {
  base::MessagePumpLoop loop;
  ConfiguredServer station("iec_e2e_station");
  ASSERT_TRUE(station.Start()) << station.server.Output();
  ConfiguredServer master("iec_e2e_master");
  ASSERT_TRUE(master.Start()) << master.server.Output();

  // The station: a passive link serving TIT.1 at kAddress.
  const uint16_t port = PickFreePort();
  const int32_t link = station.Insert(model::TABLE_IEC_LINK, [&](model::FieldValueList& v) {
    v.SetText(model::FIELD_NAME, "Передача МЭК-104");
    v.SetText(model::FIELD_TRANSPORT,
              base::StringPrintf("TCP;Passive;Host=127.0.0.1;Port=%u", port));
    v.SetValue(model::FIELD_COLLECT_DATA, uint8_t{0});
    v.SetValue(model::FIELD_DISABLED, uint8_t{0});
  });
  ASSERT_NE(link, 0);
  const int32_t device = station.Insert(model::TABLE_IEC_DEV, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_PARENT, link);
    v.SetText(model::FIELD_NAME, "Диспетчерский пункт");
    v.SetValue(model::FIELD_ADDR, uint16_t{1});
    v.SetValue(model::FIELD_DISABLED, uint8_t{0});
  });
  ASSERT_NE(device, 0);
  ASSERT_NE(station.Insert(model::TABLE_IEC_TRANSMIT,
                           [&](model::FieldValueList& v) {
                             v.SetValue(model::FIELD_ITEM_TID, kIecTit);
                             v.SetValue(model::FIELD_ITEM_RID, kStationTit);
                             v.SetValue(model::FIELD_DEVICE, device);
                             v.SetValue(model::FIELD_DEVICE_ITEM, int32_t{kAddress});
                           }),
            0);
  TestClient::Endpoint station_item =
      station.root->Connect("TimedData", "TIT." + std::to_string(kStationTit));
  ASSERT_TRUE(station_item.ok()) << station_item.error;
  std::optional<model::TVQ> sent = station.GoodValue(station_item);
  ASSERT_TRUE(sent) << station.server.Output();

  // The master: its default link and device enabled against the station.
  // A new TIT has no value of its own until the link brings one.
  const int32_t tit = master.Insert(model::TABLE_TIT, [&](model::FieldValueList& v) {
    v.SetText(model::FIELD_NAME, "Загрузка станции");
    v.SetValue(model::FIELD_CONVERSION, uint8_t{0});
    v.SetText(model::FIELD_C1_ITEM,
              base::StringPrintf("{IEC_DEV.%d!%d}", kDefaultDevice, kAddress));
  });
  ASSERT_NE(tit, 0);
  ASSERT_TRUE(master.Update(model::TABLE_IEC_DEV, kDefaultDevice, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_DISABLED, uint8_t{0});
  }));
  ASSERT_TRUE(master.Update(model::TABLE_IEC_LINK, kDefaultLink, [&](model::FieldValueList& v) {
    v.SetText(model::FIELD_TRANSPORT,
              base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", port));
    v.SetValue(model::FIELD_DISABLED, uint8_t{0});
  }));

  TestClient::Endpoint item = master.root->Connect("TimedData", "TIT." + std::to_string(tit));
  ASSERT_TRUE(item.ok()) << item.error;
  std::optional<model::TVQ> received = master.GoodValue(item);
  ASSERT_TRUE(received) << master.server.Output() << station.server.Output();
  // A statistics load in percent, as a short float, with the station's time
  // of it to the millisecond (the time tag's resolution, in 100 ns units).
  EXPECT_GE(received->value, 0.0);
  EXPECT_LE(received->value, 100.0);
  EXPECT_GE(received->time, sent->time - 10000);

  EXPECT_EQ(master.server.Stop(), 0) << master.server.Output();
  EXPECT_EQ(station.server.Stop(), 0) << station.server.Output();
}

}  // namespace
}  // namespace server::test
