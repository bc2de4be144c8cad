// IEC 60870-5-104 end to end. Two real servers: the station serves its
// statistics TIT.1 through a transmission map on a passive IEC link with
// COLLECT_DATA 0; the master's default IEC link and device, enabled over
// "Configuration" and pointed at the station's port, interrogate it, and a
// new TIT whose C1_ITEM names the address shows the value over "TimedData".
//
// Then the controlled station as an upstream master sees it, with a master
// and a field station of the test's own (testing/iec104_master.h) on either
// side of one server: changes made while the master has stopped the data
// transfer arrive whole and in order after STARTDT; a dropped field link
// turns the relayed objects not topical; interrogation and clock to the
// broadcast address are answered per device; every command is confirmed;
// what a connection leaves unacknowledged reaches the next one. The changes
// are the station's, not a connection's: those made while no master is
// connected reach the next connection, a half-open connection that times
// out and one that never starts leave nothing older behind, the changes kept
// go before the answer to an interrogation sent with the STARTDT, and a
// master that keeps reconnecting loses none and gets none older than one it
// acknowledged. A reset process acts on the station of its address only,
// and an interrogation of that station it cuts short still ends with its
// termination, right behind the reset's confirmation, while one sent right
// after the reset is a new one; STOPDT waits for the acknowledgement of
// every I-frame sent; an N(R) of frames never sent ends the connection; an
// FT1.2 station on a pseudo-terminal sends what its master lost again after
// a reset of the link, answers a repeated request as it did the first time
// whatever came between, answers the link services, answers every ASDU
// sent before a reset process, drops the noise of its line and keeps the
// line, logs "Bad FCB" and the octets of noise at most once a minute, and
// loses no frame on a line of 50 baud nor over TCP in segments far apart;
// the server as FT1.2 master polls a station on a line of 50 baud; and
// seeded random masters, over IEC 104 and over FT1.2, check the promises
// of the changes kept and of the answers.
//
// Last, a flood of connections that never start the data transfer meets the
// bound of the station's connections, beside a master that only listens.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base/logging.h"
#include "common/base/string_util.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "server/devices/transport_device.h"
#include "testing/comm_test_support.h"
#include "testing/configured_server.h"
#include "testing/ft12_master.h"
#include "testing/iec104_master.h"
#include "testing/proc_cpu.h"
#include "testing/run_until.h"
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

// A passive link (COLLECT_DATA 0) with device 1 (common address 1)
// serving the station's statistics TIT.1 at IOA kAddress; its port, 0 when
// a row was refused.
uint16_t AddServedStation(ConfiguredServer& server) {
  const uint16_t port = PickFreePort();
  const int32_t link = server.Insert(model::TABLE_IEC_LINK, [&](model::FieldValueList& v) {
    v.SetText(model::FIELD_NAME, "Передача МЭК-104");
    v.SetText(model::FIELD_TRANSPORT,
              base::StringPrintf("TCP;Passive;Host=127.0.0.1;Port=%u", port));
    v.SetValue(model::FIELD_COLLECT_DATA, uint8_t{0});
    v.SetValue(model::FIELD_DISABLED, uint8_t{0});
  });
  if (link == 0) return 0;
  const int32_t device = server.Insert(model::TABLE_IEC_DEV, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_PARENT, link);
    v.SetText(model::FIELD_NAME, "Диспетчерский пункт");
    v.SetValue(model::FIELD_ADDR, uint16_t{1});
    v.SetValue(model::FIELD_DISABLED, uint8_t{0});
  });
  if (device == 0) return 0;
  const int32_t row = server.Insert(model::TABLE_IEC_TRANSMIT, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_ITEM_TID, kIecTit);
    v.SetValue(model::FIELD_ITEM_RID, kStationTit);
    v.SetValue(model::FIELD_DEVICE, device);
    v.SetValue(model::FIELD_DEVICE_ITEM, int32_t{kAddress});
  });
  return row != 0 ? port : 0;
}

TEST(IecServerE2eTest, AStationsValueReachesTheMastersTagThroughIec104) {
  base::MessagePumpLoop loop;
  ConfiguredServer station(SERVER_BINARY, "iec_e2e_station");
  ASSERT_TRUE(station.Start()) << station.server.Output();
  ConfiguredServer master(SERVER_BINARY, "iec_e2e_master");
  ASSERT_TRUE(master.Start()) << master.server.Output();

  // The station: a passive link serving TIT.1 at kAddress.
  const uint16_t port = AddServedStation(station);
  ASSERT_NE(port, 0);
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

using test_support::Cp56FromNow;
using test_support::Cp56Text;
using test_support::FloatElement;
using test_support::FloatOf;
using test_support::Iec104Asdu;
using test_support::Iec104FieldStation;
using test_support::Iec104Master;
using test_support::Iec104Object;
using test_support::SinglePointElement;

constexpr uint8_t kSinglePoint = 30;    // M_SP_TB_1
constexpr uint8_t kFloat = 36;          // M_ME_TF_1
constexpr uint8_t kInterrogation = 100;
constexpr uint8_t kResetProcess = 105;  // C_RP_NA_1
constexpr uint8_t kClockSync = 103;
constexpr uint16_t kBroadcast = 0xFFFF;
constexpr uint8_t kNotTopical = 0x40;
constexpr uint8_t kFieldProtocol = 90;   // IEC_LINK PROTOCOL
constexpr uint8_t kFieldMode = 91;       // IEC_LINK MODE
constexpr uint8_t kFieldLenDev = 93, kFieldLenCot = 94, kFieldLenAddr = 95;  // IEC_LINK LEN_*
constexpr uint8_t kFieldAnonymous = 109;  // IEC_LINK ANONYMOUS
constexpr uint8_t kFieldLinkAddr = 8;     // IEC_DEV LINK_ADDR
constexpr uint8_t kFieldSendTimeout = 106;  // IEC_LINK SEND_TIMEOUT (t1)
// Addresses: in the field, and as the upstream master sees them.
constexpr uint32_t kFieldBreaker = 100, kFieldSignal = 101, kFieldLevel = 200;
constexpr uint32_t kBreaker = 1001, kSignal = 1002, kLevel = 2001;
// The common address of the FT1.2 station.
constexpr uint16_t kFt12Station = 3;

// An object of type 30 or 36 as "ioa=value q=quality @time"; empty for
// other types.
std::string ObjectLine(uint8_t type, const Iec104Object& object) {
  std::string value;
  const uint8_t* tag = nullptr;
  uint8_t quality = 0;
  if (type == kSinglePoint) {
    value = std::to_string(object.element[0] & 1);
    quality = object.element[0] & 0xFE;
    tag = object.element.data() + 1;
  } else if (type == kFloat) {
    value = base::StringPrintf("%.1f", FloatOf(object));
    quality = object.element[4];
    tag = object.element.data() + 5;
  } else {
    return {};
  }
  return base::StringPrintf("%u=%s q=%02X @%s", object.ioa, value.c_str(), quality,
                            Cp56Text(tag).c_str());
}

// What the master received of one common address and cause, as
// ObjectLine lines, in order.
std::vector<std::string> Objects(const std::vector<Iec104Asdu>& received, uint16_t ca,
                                 uint8_t cause) {
  std::vector<std::string> lines;
  for (const Iec104Asdu& asdu : received) {
    if (asdu.ca != ca || asdu.cause != cause) continue;
    for (const Iec104Object& object : asdu.objects) {
      std::string line = ObjectLine(asdu.type, object);
      if (!line.empty()) lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The lines of one address.
std::vector<std::string> LinesOf(const std::vector<std::string>& lines, uint32_t ioa) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.starts_with(std::to_string(ioa) + "=")) found.push_back(line);
  return found;
}

// The values of one measured address that device 1 sent spontaneously, in
// order.
std::vector<float> SpontaneousValues(const std::vector<Iec104Asdu>& received, uint32_t ioa) {
  std::vector<float> values;
  for (const Iec104Asdu& asdu : received) {
    if (asdu.ca != 1 || asdu.cause != test_support::kCotSpontaneous || asdu.type != kFloat)
      continue;
    for (const Iec104Object& object : asdu.objects)
      if (object.ioa == ioa) values.push_back(FloatOf(object));
  }
  return values;
}

bool Terminated(const std::vector<Iec104Asdu>& received, uint8_t type, uint16_t ca) {
  return std::any_of(received.begin(), received.end(), [&](const Iec104Asdu& asdu) {
    return asdu.type == type && asdu.ca == ca && asdu.cause == test_support::kCotTermination;
  });
}

// One server between a field station (common address 1; a breaker with a
// control item, a signal without, a level) and the test's master: the
// upstream link has devices of common address 1 (all three mapped) and 2
// (the breaker only).
class IecStationE2eTest : public ::testing::Test {
 protected:
  IecStationE2eTest() : server_(SERVER_BINARY, "iec_station_e2e") {}

  void SetUp() override {
    ASSERT_NE(field_.port(), 0);
    field_.Set(kSinglePoint, kFieldBreaker, SinglePointElement(true, 0, Cp56FromNow(0)));
    field_.Set(kSinglePoint, kFieldSignal, SinglePointElement(false, 0, Cp56FromNow(0)));
    field_.Set(kFloat, kFieldLevel, FloatElement(30.5f, 0, Cp56FromNow(0)));
    ASSERT_TRUE(server_.Start()) << server_.server.Output();

    const int32_t field_link = server_.Insert(model::TABLE_IEC_LINK, [&](model::FieldValueList& v) {
      v.SetText(model::FIELD_NAME, "Линия подстанции");
      v.SetText(model::FIELD_TRANSPORT,
                base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", field_.port()));
      v.SetValue(model::FIELD_COLLECT_DATA, uint8_t{1});
      v.SetValue(kFieldMode, uint8_t{0});
      v.SetValue(kFieldAnonymous, uint8_t{0});
      v.SetValue(model::FIELD_DISABLED, uint8_t{0});
    });
    const int32_t field_device = AddDevice(field_link, 1, "Подстанция");
    ASSERT_NE(field_device, 0);
    const auto point = [&](uint32_t ioa) {
      return base::StringPrintf("{IEC_DEV.%d!%u}", field_device, ioa);
    };
    breaker_ = AddTag(model::TABLE_TS, "Выключатель", point(kFieldBreaker), point(kFieldBreaker));
    signal_ = AddTag(model::TABLE_TS, "Сигнал", point(kFieldSignal), "");
    level_ = AddTag(model::TABLE_TIT, "Уровень", point(kFieldLevel), "");

    upstream_port_ = PickFreePort();
    ASSERT_NE(upstream_port_, 0);
    const int32_t upstream = server_.Insert(model::TABLE_IEC_LINK, [&](model::FieldValueList& v) {
      v.SetText(model::FIELD_NAME, "Передача МЭК-104");
      v.SetText(model::FIELD_TRANSPORT,
                base::StringPrintf("TCP;Passive;Host=127.0.0.1;Port=%u", upstream_port_));
      v.SetValue(model::FIELD_COLLECT_DATA, uint8_t{0});
      v.SetValue(kFieldMode, uint8_t{0});
      v.SetValue(kFieldAnonymous, uint8_t{0});
      v.SetValue(kFieldSendTimeout, upstream_t1_);
      v.SetValue(model::FIELD_DISABLED, uint8_t{0});
    });
    const int32_t first = AddDevice(upstream, 1, "Диспетчерский пункт");
    const int32_t second = AddDevice(upstream, 2, "Резервный пункт");
    field_device_ = field_device;
    first_device_ = first;
    Map(first, model::TABLE_TS, breaker_, kBreaker);
    Map(first, model::TABLE_TS, signal_, kSignal);
    Map(first, model::TABLE_TIT, level_, kLevel);
    Map(second, model::TABLE_TS, breaker_, kBreaker);

    master_ = std::make_unique<Iec104Master>(upstream_port_);
    ASSERT_TRUE(master_->connected()) << server_.server.Output();
    ASSERT_TRUE(master_->StartDt()) << server_.server.Output();
    // The field's values have reached the map once an interrogation
    // answers all three, none of them not topical.
    ASSERT_TRUE(InterrogateUntil([](const std::vector<std::string>& lines) {
      return lines.size() == 3 && std::none_of(lines.begin(), lines.end(), [](const auto& line) {
               return line.find(" q=00 ") == std::string::npos;
             });
    })) << server_.server.Output();
  }

  void TearDown() override {
    if (master_) {
      EXPECT_EQ(master_->sequence_errors(), 0);
    }
    master_.reset();
    server_.server.ExpectCleanStop();
  }

  int32_t AddDevice(int32_t link, uint16_t ca, const char* name) {
    return server_.Insert(model::TABLE_IEC_DEV, [&](model::FieldValueList& v) {
      v.SetValue(model::FIELD_PARENT, link);
      v.SetText(model::FIELD_NAME, name);
      v.SetValue(model::FIELD_ADDR, ca);
      v.SetValue(model::FIELD_DISABLED, uint8_t{0});
    });
  }
  int32_t AddTag(model::TableKind kind, const char* name, const std::string& input,
                 const std::string& control) {
    const int32_t id = server_.Insert(kind, [&](model::FieldValueList& v) {
      v.SetText(model::FIELD_NAME, name);
      v.SetText(model::FIELD_C1_ITEM, input);
      v.SetText(model::FIELD_CONTROL_ITEM, control);
      v.SetValue(model::FIELD_STALE_PERIOD, int32_t{0});
      if (kind == model::TABLE_TIT) v.SetValue(model::FIELD_CONVERSION, uint8_t{0});
    });
    EXPECT_NE(id, 0);
    return id;
  }
  void Map(int32_t device, uint8_t kind, int32_t item, uint32_t ioa) {
    EXPECT_NE(server_.Insert(model::TABLE_IEC_TRANSMIT,
                             [&](model::FieldValueList& v) {
                               v.SetValue(model::FIELD_ITEM_TID, kind);
                               v.SetValue(model::FIELD_ITEM_RID, item);
                               v.SetValue(model::FIELD_DEVICE, device);
                               v.SetValue(model::FIELD_DEVICE_ITEM, static_cast<int32_t>(ioa));
                             }),
              0);
  }

  // An FT1.2 link (a cause and a common address of one octet, an IOA of
  // two) over `transport`, controlled (COLLECT_DATA 0) or controlling.
  int32_t AddFt12Link(const std::string& transport, uint8_t collect_data) {
    return server_.Insert(model::TABLE_IEC_LINK, [&](model::FieldValueList& v) {
      v.SetText(model::FIELD_NAME, "Передача МЭК-101");
      v.SetText(model::FIELD_TRANSPORT, transport);
      v.SetValue(kFieldProtocol, uint8_t{1});
      v.SetValue(kFieldLenDev, uint8_t{1});
      v.SetValue(kFieldLenCot, uint8_t{1});
      v.SetValue(kFieldLenAddr, uint8_t{2});
      v.SetValue(model::FIELD_COLLECT_DATA, collect_data);
      v.SetValue(kFieldMode, uint8_t{0});
      v.SetValue(kFieldAnonymous, uint8_t{0});
      v.SetValue(model::FIELD_DISABLED, uint8_t{0});
    });
  }
  // The station's device on an FT1.2 link: common address kFt12Station,
  // mapping the breaker and the level.
  void AddFt12StationDevice(int32_t link) {
    const int32_t device = AddDevice(link, kFt12Station, "Пункт по линии");
    ASSERT_NE(device, 0);
    Map(device, model::TABLE_TS, breaker_, kBreaker);
    Map(device, model::TABLE_TIT, level_, kLevel);
  }

  // An FT1.2 controlled station on a serial line of `baud`, a
  // pseudo-terminal whose other end ft12_ holds, writing at the line's pace
  // when `paced`. ft12_ has opened the link.
  void OpenFt12Station(int baud = 9600, double paced = 0) {
    ft12_ = std::make_unique<test_support::Ft12Master>();
    ASSERT_FALSE(ft12_->line_name().empty());
    ft12_->set_baud(paced);
    ft12_link_ = AddFt12Link(
        base::StringPrintf("SERIAL;Name=%s;BaudRate=%d", ft12_->line_name().c_str(), baud), 0);
    ASSERT_NO_FATAL_FAILURE(AddFt12StationDevice(ft12_link_));
    ASSERT_TRUE(ft12_->Open()) << server_.server.Output();
  }

  // General interrogations of device 1, one after the other's termination,
  // until its answer (as Objects lines) satisfies `done`.
  template <typename Done>
  bool InterrogateUntil(Done&& done) {
    for (auto end = ProcessClock::now() + test_support::kIec104Wait; ProcessClock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      master_->ClearReceived();
      master_->Send(kInterrogation, test_support::kCotActivation, 1, {{0, {20}}});
      if (!master_->WaitFor([](const auto& received) {
            return Terminated(received, kInterrogation, 1);
          }))
        return false;
      last_answer_ = Objects(master_->Received(), 1, test_support::kCotInterrogated);
      if (done(last_answer_)) return true;
    }
    return false;
  }

  // The field's level changes to `value`; once its tag has the value, the
  // line the master is to receive for it.
  std::string ChangeLevel(TestClient::Endpoint& level, float value) {
    const std::vector<uint8_t> time = Cp56FromNow(0);
    field_.Change(kFloat, kFieldLevel, FloatElement(value, 0, time));
    EXPECT_TRUE(server_.WaitValue(level, value)) << server_.server.Output();
    return base::StringPrintf("%u=%.1f q=00 @%s", kLevel, value, Cp56Text(time.data()).c_str());
  }
  // The field's breaker trips to `on`, stamped `offset_ms` from now; once
  // its tag has the state, the line a master is to receive for it.
  std::string TripBreaker(TestClient::Endpoint& breaker, bool on, int offset_ms) {
    const std::vector<uint8_t> time = Cp56FromNow(offset_ms);
    field_.Change(kSinglePoint, kFieldBreaker, SinglePointElement(on, 0, time));
    EXPECT_TRUE(server_.WaitValue(breaker, on ? 1.0 : 0.0)) << server_.server.Output();
    return base::StringPrintf("%u=%d q=00 @%s", kBreaker, on ? 1 : 0,
                              Cp56Text(time.data()).c_str());
  }
  // The level lines that device 1 sent spontaneously to the master.
  std::vector<std::string> LevelChanges() {
    return LinesOf(Objects(master_->Received(), 1, test_support::kCotSpontaneous), kLevel);
  }
  // A new connection of the master that has started the data transfer.
  void Reconnect() {
    master_.reset();
    master_ = std::make_unique<Iec104Master>(upstream_port_);
    ASSERT_TRUE(master_->connected()) << server_.server.Output();
    ASSERT_TRUE(master_->StartDt()) << server_.server.Output();
  }
  // A new connection gets nothing kept before it: only the change to
  // `value` made after it started.
  void ExpectOnlyANewChangeOnTheNextConnection(TestClient::Endpoint& level, float value) {
    ASSERT_NO_FATAL_FAILURE(Reconnect());
    const std::string last = ChangeLevel(level, value);
    ASSERT_TRUE(master_->WaitFor([&](const auto&) { return !LevelChanges().empty(); }))
        << server_.server.Output();
    EXPECT_EQ(LevelChanges(), std::vector<std::string>{last});
  }

  base::MessagePumpLoop loop_;
  Iec104FieldStation field_{1};
  ConfiguredServer server_;
  uint16_t upstream_t1_ = 15;  // seconds
  uint16_t upstream_port_ = 0;
  int32_t field_device_ = 0, first_device_ = 0;
  int32_t breaker_ = 0, signal_ = 0, level_ = 0;
  std::unique_ptr<Iec104Master> master_;
  std::unique_ptr<test_support::Ft12Master> ft12_;
  int32_t ft12_link_ = 0;
  std::vector<std::string> last_answer_;
};

// The master stops the data transfer; a trip and three measurements happen
// meanwhile; after STARTDT every one of them arrives, in order, with its own
// time tag.
TEST_F(IecStationE2eTest, ChangesWhileStoppedArriveWholeAndInOrderAfterStart) {
  TestClient::Endpoint breaker = server_.root->Connect("TimedData", "TS." + std::to_string(breaker_));
  TestClient::Endpoint level = server_.root->Connect("TimedData", "TIT." + std::to_string(level_));
  ASSERT_TRUE(breaker.ok() && level.ok());
  ASSERT_TRUE(master_->StopDt());
  master_->ClearReceived();

  const std::vector<uint8_t> trip_time = Cp56FromNow(10);
  field_.Change(kSinglePoint, kFieldBreaker, SinglePointElement(false, 0, trip_time));
  std::vector<std::string> expected = {
      base::StringPrintf("%u=0 q=00 @%s", kBreaker, Cp56Text(trip_time.data()).c_str())};
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> time = Cp56FromNow(20 + 10 * i);
    field_.Change(kFloat, kFieldLevel, FloatElement(31.5f + i, 0, time));
    expected.push_back(
        base::StringPrintf("%u=%.1f q=00 @%s", kLevel, 31.5 + i, Cp56Text(time.data()).c_str()));
  }
  // All four have reached the tags (and so the map) while stopped.
  ASSERT_TRUE(server_.WaitValue(breaker, 0.0)) << server_.server.Output();
  ASSERT_TRUE(server_.WaitValue(level, 33.5)) << server_.server.Output();
  EXPECT_TRUE(master_->Received().empty());

  ASSERT_TRUE(master_->StartDt());
  ASSERT_TRUE(master_->WaitFor([&](const auto& received) {
    return Objects(received, 1, test_support::kCotSpontaneous).size() >= expected.size();
  })) << server_.server.Output();
  EXPECT_EQ(Objects(master_->Received(), 1, test_support::kCotSpontaneous), expected);
}

// The master holds its acknowledgements, so the station's send window fills
// with changes and the rest wait; it asks to stop the data transfer and more
// changes wait; then its connection drops. The next connection gets every
// one of them, those sent unacknowledged first, in order, each with its own
// time tag.
TEST_F(IecStationE2eTest, ChangesNotAcknowledgedReachTheNextConnection) {
  TestClient::Endpoint breaker = server_.root->Connect("TimedData", "TS." + std::to_string(breaker_));
  TestClient::Endpoint level = server_.root->Connect("TimedData", "TIT." + std::to_string(level_));
  ASSERT_TRUE(breaker.ok() && level.ok());
  master_->HoldAcknowledgements(true);
  master_->ClearReceived();

  std::vector<std::string> breakers, levels;
  const auto trip = [&](bool on, int offset_ms) {
    breakers.push_back(TripBreaker(breaker, on, offset_ms));
  };
  const auto measure = [&](float value, int offset_ms) {
    const std::vector<uint8_t> time = Cp56FromNow(offset_ms);
    field_.Change(kFloat, kFieldLevel, FloatElement(value, 0, time));
    levels.push_back(
        base::StringPrintf("%u=%.1f q=00 @%s", kLevel, value, Cp56Text(time.data()).c_str()));
    EXPECT_TRUE(server_.WaitValue(level, value)) << server_.server.Output();
  };
  // Running: the first go out and stay unacknowledged, the window fills.
  for (int i = 0; i < 4; ++i) measure(40.5f + i, 10 + i);
  trip(false, 20);
  trip(true, 21);
  ASSERT_TRUE(master_->WaitFor([&](const auto& received) {
    return !Objects(received, 1, test_support::kCotSpontaneous).empty();
  })) << server_.server.Output();
  // Stopping (confirmed only once every I-frame sent is acknowledged,
  // which never comes; the TESTFR answered shows the STOPDT was read):
  // these wait.
  master_->SendStopDt();
  ASSERT_TRUE(master_->TestFr()) << server_.server.Output();
  EXPECT_FALSE(master_->stop_confirmed());
  trip(false, 30);
  measure(50.5f, 31);
  const size_t before_drop = Objects(master_->Received(), 1, test_support::kCotSpontaneous).size();
  EXPECT_LT(before_drop, breakers.size() + levels.size());

  master_.reset();
  master_ = std::make_unique<Iec104Master>(upstream_port_);
  ASSERT_TRUE(master_->connected());
  ASSERT_TRUE(master_->StartDt()) << server_.server.Output();
  ASSERT_TRUE(master_->WaitFor([&](const auto& received) {
    return Objects(received, 1, test_support::kCotSpontaneous).size() >=
           breakers.size() + levels.size();
  })) << server_.server.Output();
  const std::vector<std::string> arrived =
      Objects(master_->Received(), 1, test_support::kCotSpontaneous);
  EXPECT_EQ(LinesOf(arrived, kBreaker), breakers);
  EXPECT_EQ(LinesOf(arrived, kLevel), levels);
  EXPECT_EQ(arrived.size(), breakers.size() + levels.size());
}

// The field link drops: the relayed objects become not topical, as a
// change (the quality alone changed) and in an interrogation answer.
TEST_F(IecStationE2eTest, ADroppedFieldLinkTurnsTheRelayedObjectsNotTopical) {
  master_->ClearReceived();
  field_.Drop();
  // The addresses of which a not topical change came.
  const auto not_topical = [](const std::vector<Iec104Asdu>& received) {
    std::set<std::string> ioas;
    for (const std::string& line : Objects(received, 1, test_support::kCotSpontaneous))
      if (line.find(" q=40 ") != std::string::npos) ioas.insert(line.substr(0, line.find('=')));
    return ioas;
  };
  ASSERT_TRUE(master_->WaitFor([&](const auto& received) {
    return not_topical(received) == std::set<std::string>{"1001", "1002", "2001"};
  })) << server_.server.Output();
  ASSERT_TRUE(InterrogateUntil([](const std::vector<std::string>&) { return true; }));
  std::vector<std::string> ioas;
  for (const std::string& line : last_answer_) {
    EXPECT_NE(line.find(" q=40 "), std::string::npos) << line;
    ioas.push_back(line.substr(0, line.find('=')));
  }
  EXPECT_EQ(ioas, (std::vector<std::string>{"1001", "1002", "2001"}));
  // The values themselves are those last reported.
  EXPECT_EQ(last_answer_[0].substr(0, 6), "1001=1");
  EXPECT_EQ(last_answer_[2].substr(0, 9), "2001=30.5");
}

// The server's console is a pipe that nobody reads while connections to the
// workstations' port come and go, each writing console lines (no login
// needed): far more than the pipe and the console's buffer hold. The
// master's interrogation and a workstation's login are answered all the
// same; once the console is read again, it says how many lines it dropped.
TEST_F(IecStationE2eTest, AConsoleNobodyReadsKeepsNoMasterOrWorkstationWaiting) {
  Process& console = server_.server.process();
  const uint16_t port = server_.server.port();
  // What one connection that opens and closes writes, measured on a few.
  constexpr char kClosed[] = "] Session closed";
  constexpr size_t kMeasured = 20;
  const size_t closed_before = console.CountInOutput(kClosed);
  const size_t size_before = console.Output().size();
  for (size_t i = 0; i < kMeasured; ++i) base::test::RawClient connection(port);
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return console.CountInOutput(kClosed) >= closed_before + kMeasured; },
                       kClientWaitMs))
      << console.Output();
  const size_t per_connection = (console.Output().size() - size_before) / kMeasured;
  ASSERT_GT(per_connection, 0u);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int pipe_size = fcntl(ends[0], F_GETPIPE_SZ);  // as the console's pipe
  close(ends[0]);
  close(ends[1]);
  ASSERT_GT(pipe_size, 0);
  // Three times what fills the pipe and the buffer; fewer than the
  // listener's backlog holds, so that a server that stopped reading would
  // not hold up the test's connections.
  const size_t connections =
      3 * (static_cast<size_t>(pipe_size) + base::ConsoleLogSink::kMaxWaitingBytes) /
      per_connection;
  ASSERT_LT(connections, 3000u) << per_connection << " bytes a connection";

  console.HoldOutput();
  struct Resume {
    Process* console;
    ~Resume() { console->ResumeOutput(); }
  } resume{&console};
  for (size_t i = 0; i < connections; ++i) {
    base::test::RawClient connection(port);
    ASSERT_TRUE(connection.connected()) << i;
  }
  // The login comes after the connections to the same port, and so is
  // answered once the server has taken them all; the interrogation after it.
  base::NetError result = base::net::ERR_FAILED;
  auto workstation = LogInClient(port, "root", "", &result, /*force=*/true);
  EXPECT_EQ(result, base::net::OK) << "no login answered while the console was not read";
  EXPECT_TRUE(InterrogateUntil([](const std::vector<std::string>& lines) { return lines.size() == 3; }))
      << "no interrogation answered while the console was not read";

  console.ResumeOutput();
  ASSERT_TRUE(console.WaitForOutput(" lines were dropped: the console did not take them"))
      << console.Output().substr(0, 4096);
  // Lines after the count come through again.
  workstation.reset();
  const size_t closed = console.CountInOutput(kClosed);
  { base::test::RawClient connection(port); }
  EXPECT_TRUE(test_support::RunUntil(loop_, [&] { return console.CountInOutput(kClosed) > closed; },
                       kClientWaitMs));
}

// An interrogation and a clock synchronisation to the broadcast address:
// each device of the link confirms and answers with its own address.
TEST_F(IecStationE2eTest, BroadcastInterrogationAndClockAreAnsweredPerDevice) {
  master_->ClearReceived();
  master_->Send(kInterrogation, test_support::kCotActivation, kBroadcast, {{0, {20}}});
  ASSERT_TRUE(master_->WaitFor([](const auto& received) {
    return Terminated(received, kInterrogation, 1) && Terminated(received, kInterrogation, 2);
  })) << server_.server.Output();
  std::vector<Iec104Asdu> received = master_->Received();
  std::vector<std::string> confirmations;
  for (const Iec104Asdu& asdu : received) {
    EXPECT_NE(asdu.ca, kBroadcast);
    if (asdu.type == kInterrogation && asdu.cause == test_support::kCotActivationCon)
      confirmations.push_back(std::to_string(asdu.ca));
  }
  EXPECT_EQ(confirmations, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Objects(received, 1, test_support::kCotInterrogated).size(), 3u);
  EXPECT_EQ(Objects(received, 2, test_support::kCotInterrogated).size(), 1u);

  master_->ClearReceived();
  const std::vector<uint8_t> time = Cp56FromNow(0);
  master_->Send(kClockSync, test_support::kCotActivation, kBroadcast, {{0, time}});
  const auto clock_answers = [](const std::vector<Iec104Asdu>& asdus) {
    std::vector<Iec104Asdu> answers;
    for (const Iec104Asdu& asdu : asdus)
      if (asdu.type == kClockSync) answers.push_back(asdu);
    return answers;
  };
  ASSERT_TRUE(master_->WaitFor([&](const auto& asdus) {
    return clock_answers(asdus).size() >= 2;
  })) << server_.server.Output();
  received = clock_answers(master_->Received());
  ASSERT_EQ(received.size(), 2u);
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].type, kClockSync);
    EXPECT_EQ(received[i].cause, test_support::kCotActivationCon);
    EXPECT_EQ(received[i].ca, i + 1);
    ASSERT_EQ(received[i].objects.size(), 1u);
    EXPECT_EQ(received[i].objects[0].element, time);
  }
}

// Every command gets its confirmation: positive where the command is
// carried out, negative (P/N) with the reason otherwise.
TEST_F(IecStationE2eTest, EveryCommandIsConfirmed) {
  const uint8_t kNegative = test_support::kCotNegative;
  const struct {
    const char* name;
    uint8_t type;
    uint16_t ca;
    uint32_t ioa;
    std::vector<uint8_t> element;
    uint8_t confirmation;
    bool terminated;  // a termination (10) follows
  } kCases[] = {
      {"single command to the breaker", 45, 1, kBreaker, {0x01}, 7, true},
      {"select of the breaker", 45, 1, kBreaker, {0x81}, 7, false},
      {"single command to a signal without control", 45, 1, kSignal, {0x01}, kNegative | 7, false},
      {"set point to a level without control", 112, 1, kLevel, {0, 0, 0x20, 0x41, 0},
       kNegative | 7, false},
      {"address outside the map", 45, 1, 9999, {0x01}, kNegative | 47, false},
      {"unknown common address", 45, 7, kBreaker, {0x01}, kNegative | 46, false},
      {"set point of type 50", 50, 1, kLevel, {0, 0, 0x20, 0x41, 0}, kNegative | 44, false},
      {"double command", 46, 1, kBreaker, {0x01}, kNegative | 44, false},
      {"counter interrogation", 101, 1, 0, {0x05}, kNegative | 44, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    master_->ClearReceived();
    const std::vector<uint8_t> sent =
        test_support::EncodeIec104Asdu(c.type, test_support::kCotActivation, c.ca,
                                       {{c.ioa, c.element}});
    master_->Send(sent);
    const auto answers = [&](const std::vector<Iec104Asdu>& received) {
      std::vector<Iec104Asdu> found;
      for (const Iec104Asdu& asdu : received)
        if (asdu.type == c.type && asdu.ca == c.ca) found.push_back(asdu);
      return found;
    };
    const size_t expected = c.terminated ? 2 : 1;
    ASSERT_TRUE(master_->WaitFor([&](const auto& received) {
      return answers(received).size() >= expected;
    })) << server_.server.Output();
    const std::vector<Iec104Asdu> found = answers(master_->Received());
    EXPECT_EQ(found[0].cause, c.confirmation);
    // The command comes back as it went, but for its cause.
    std::vector<uint8_t> mirrored = sent;
    mirrored[2] = c.confirmation;
    EXPECT_EQ(found[0].octets, mirrored);
    if (c.terminated) {
      ASSERT_EQ(found.size(), 2u);
      EXPECT_EQ(found[1].cause, test_support::kCotTermination);
    }
  }
}

// The first answer of a request: the ASDUs of its common address that
// are no spontaneous change, once one came or the connection has gone.
std::vector<Iec104Asdu> AnswersOf(Iec104Master& master, uint16_t ca) {
  const auto answers = [&](const std::vector<Iec104Asdu>& received) {
    std::vector<Iec104Asdu> found;
    for (const Iec104Asdu& asdu : received)
      if (asdu.ca == ca && asdu.cot() != test_support::kCotSpontaneous) found.push_back(asdu);
    return found;
  };
  master.WaitFor([&](const auto& received) {
    return !answers(received).empty() || !master.connected();
  });
  return answers(master.Received());
}

// What breaks an ASDU's content, not the link, is answered: the request
// comes back as it went with P/N and the cause of what was wrong, and the
// connection stays.
TEST_F(IecStationE2eTest, RequestsOfAContentNotTakenGetANegativeMirrorAndTheLinkStays) {
  const uint8_t kNegative = test_support::kCotNegative;
  const std::vector<uint8_t> kIoa0 = {0x00, 0x00, 0x00};
  const std::vector<uint8_t> kIoa5 = {0x05, 0x00, 0x00};
  const std::vector<uint8_t> kBreakerIoa = {0xE9, 0x03, 0x00};  // 1001
  const std::vector<uint8_t> kTime = Cp56FromNow(0);
  // Milliseconds 65535, month 15.
  const std::vector<uint8_t> kImpossibleTime = {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x0F, 26};
  const auto asdu = [](uint8_t type, uint8_t vsq, uint8_t cause, uint16_t ca,
                       std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> octets = {type, vsq, cause, 0, static_cast<uint8_t>(ca),
                                   static_cast<uint8_t>(ca >> 8)};
    for (const auto& part : parts) octets.insert(octets.end(), part.begin(), part.end());
    return octets;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> sent;
    uint8_t answer;  // the cause octet of the mirror
  } kCases[] = {
      {"single command to common address 0", asdu(45, 1, 6, 0, {kBreakerIoa, {0x01}}),
       kNegative | 46},
      {"single command to object address 0", asdu(45, 1, 6, 1, {kIoa0, {0x01}}), kNegative | 47},
      {"set point to object address 0", asdu(112, 1, 6, 1, {kIoa0, {0, 0, 0x20, 0x41, 0}}),
       kNegative | 47},
      {"interrogation of object address 5", asdu(100, 1, 6, 1, {kIoa5, {20}}), kNegative | 47},
      {"clock synchronisation of object address 5", asdu(103, 1, 6, 1, {kIoa5, kTime}),
       kNegative | 47},
      {"reset process of qualifier 2", asdu(105, 1, 6, 1, {kIoa0, {2}}), kNegative | 47},
      {"interrogation of two objects", asdu(100, 2, 6, 1, {kIoa0, {20}, kIoa0, {20}}),
       kNegative | 44},
      {"interrogation as a sequence", asdu(100, 0x81, 6, 1, {kIoa0, {20}}), kNegative | 44},
      {"single command of two objects",
       asdu(45, 2, 6, 1, {kBreakerIoa, {0x01}, kBreakerIoa, {0x01}}), kNegative | 44},
      {"single command without an object", asdu(45, 0, 6, 1, {}), kNegative | 44},
      {"single command cut short", asdu(45, 1, 6, 1, {kBreakerIoa}), kNegative | 44},
      {"single command sent spontaneously", asdu(45, 1, 3, 1, {kBreakerIoa, {0x01}}),
       kNegative | 45},
      {"reset process sent spontaneously", asdu(105, 1, 3, 1, {kIoa0, {1}}), kNegative | 45},
      {"single point sent as an activation", asdu(1, 1, 6, 1, {kBreakerIoa, {0x01}}),
       kNegative | 45},
      {"clock synchronisation at an impossible time", asdu(103, 1, 6, 1, {kIoa0, kImpossibleTime}),
       kNegative | 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    master_->ClearReceived();
    master_->Send(c.sent);
    const std::vector<Iec104Asdu> answers = AnswersOf(*master_, c.sent[4]);
    ASSERT_TRUE(master_->connected()) << server_.server.Output();
    ASSERT_FALSE(answers.empty()) << server_.server.Output();
    std::vector<uint8_t> mirrored = c.sent;
    mirrored[2] = c.answer;
    EXPECT_EQ(answers[0].octets, mirrored);
  }
  // The connection has served through all of them.
  ASSERT_TRUE(InterrogateUntil([](const std::vector<std::string>& lines) {
    return lines.size() == 3;
  })) << server_.server.Output();
}

// A master that repeats its general interrogation while the first is being
// answered gets a negative confirmation for the repeat; the first is
// answered whole and the link stays.
TEST_F(IecStationE2eTest, ARepeatedInterrogationIsRefusedAndTheLinkStays) {
  master_->ClearReceived();
  const std::vector<uint8_t> interrogation =
      test_support::EncodeIec104Asdu(kInterrogation, test_support::kCotActivation, 1, {{0, {20}}});
  // Both in one write: the second arrives while the first runs.
  master_->SendTogether({interrogation, interrogation});
  ASSERT_TRUE(master_->WaitFor([&](const auto& received) {
    return Terminated(received, kInterrogation, 1) || !master_->connected();
  })) << server_.server.Output();
  ASSERT_TRUE(master_->connected()) << server_.server.Output();
  std::vector<uint8_t> confirmations;
  for (const Iec104Asdu& asdu : master_->Received())
    if (asdu.type == kInterrogation && asdu.cot() == test_support::kCotActivationCon)
      confirmations.push_back(asdu.cause);
  EXPECT_EQ(confirmations, (std::vector<uint8_t>{test_support::kCotActivationCon,
                                                 test_support::kCotNegative |
                                                     test_support::kCotActivationCon}));
  EXPECT_EQ(Objects(master_->Received(), 1, test_support::kCotInterrogated).size(), 3u);
  // Once it has ended, the next is answered again.
  ASSERT_TRUE(InterrogateUntil([](const std::vector<std::string>& lines) {
    return lines.size() == 3;
  })) << server_.server.Output();
}

// A read command is answered with the current value of a mapped address
// (cause 5, as the map sends it: type 30 or 36); what cannot be read comes
// back with P/N and the reason.
TEST_F(IecStationE2eTest, ReadCommandsAreAnswered) {
  constexpr uint8_t kRead = 102;
  const uint8_t kNegative = test_support::kCotNegative;
  const uint8_t kRequested = 5;
  const struct {
    const char* name;
    uint16_t ca;
    uint8_t cause;
    uint32_t ioa;
    uint8_t type;        // of the answer
    uint8_t answer;      // its cause octet
    const char* object;  // "ioa=value q=quality", or null for a mirror
  } kCases[] = {
      {"a mapped single point", 1, kRequested, kBreaker, kSinglePoint, kRequested, "1001=1 q=00"},
      {"a mapped level", 1, kRequested, kLevel, kFloat, kRequested, "2001=30.5 q=00"},
      {"the same point of the second device", 2, kRequested, kBreaker, kSinglePoint, kRequested,
       "1001=1 q=00"},
      {"an address outside the map", 1, kRequested, 9999, kRead, kNegative | 47, nullptr},
      {"an address mapped by another device", 2, kRequested, kLevel, kRead, kNegative | 47,
       nullptr},
      {"an unknown common address", 7, kRequested, kBreaker, kRead, kNegative | 46, nullptr},
      {"a read as an activation", 1, test_support::kCotActivation, kBreaker, kRead,
       kNegative | 45, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    master_->ClearReceived();
    const std::vector<uint8_t> sent =
        test_support::EncodeIec104Asdu(kRead, c.cause, c.ca, {{c.ioa, {}}});
    master_->Send(sent);
    const std::vector<Iec104Asdu> answers = AnswersOf(*master_, c.ca);
    ASSERT_TRUE(master_->connected()) << server_.server.Output();
    ASSERT_FALSE(answers.empty()) << server_.server.Output();
    EXPECT_EQ(answers[0].type, c.type);
    EXPECT_EQ(answers[0].cause, c.answer);
    if (c.object == nullptr) {
      std::vector<uint8_t> mirrored = sent;
      mirrored[2] = c.answer;
      EXPECT_EQ(answers[0].octets, mirrored);
      continue;
    }
    const std::vector<std::string> lines = Objects({answers[0]}, c.ca, kRequested);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" @")), c.object);
  }
}

// The master's connection ends and it is away a while: every change made
// meanwhile, when no connection exists at all, reaches its next
// connection, in order, each with its time tag.
TEST_F(IecStationE2eTest, ChangesWhileNoMasterIsConnectedReachItsNextConnection) {
  TestClient::Endpoint level = server_.root->Connect("TimedData", "TIT." + std::to_string(level_));
  ASSERT_TRUE(level.ok());
  master_.reset();
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(ChangeLevel(level, 60.5f + i));

  Reconnect();
  ASSERT_TRUE(master_->WaitFor([&](const auto&) {
    return LevelChanges().size() >= expected.size();
  })) << server_.server.Output();
  EXPECT_EQ(LevelChanges(), expected);
}

// t1 short enough for a test to wait for it.
class IecStationShortT1E2eTest : public IecStationE2eTest {
 protected:
  IecStationShortT1E2eTest() { upstream_t1_ = 3; }
};

// The master's connection goes silent (no acknowledgement, no close) and
// the master comes back at once on a new one, which gets what the silent
// one had not had acknowledged, then what comes. When the station ends the
// silent connection (t1), it leaves nothing older for the master's next
// connection.
TEST_F(IecStationShortT1E2eTest, AHalfOpenConnectionLeavesNoOlderValueForTheNextOne) {
  TestClient::Endpoint level = server_.root->Connect("TimedData", "TIT." + std::to_string(level_));
  ASSERT_TRUE(level.ok());
  std::unique_ptr<Iec104Master> silent = std::move(master_);
  silent->HoldAcknowledgements(true);
  silent->ClearReceived();
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) expected.push_back(ChangeLevel(level, 80.5f + i));
  ASSERT_TRUE(silent->WaitFor([](const auto& received) {
    return !Objects(received, 1, test_support::kCotSpontaneous).empty();
  })) << server_.server.Output();

  master_ = std::make_unique<Iec104Master>(upstream_port_);
  ASSERT_TRUE(master_->connected());
  ASSERT_TRUE(master_->StartDt()) << server_.server.Output();
  for (int i = 5; i < 8; ++i) expected.push_back(ChangeLevel(level, 80.5f + i));
  ASSERT_TRUE(master_->WaitFor([&](const auto&) {
    return LevelChanges().size() >= expected.size();
  })) << server_.server.Output();
  EXPECT_EQ(LevelChanges(), expected);

  // The station ends the silent connection; then the master's connection
  // after the new one gets what comes, and nothing before it.
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
    server_.server.Output();
    return !silent->connected();
  }, 60000)) << server_.server.Output();
  silent.reset();
  ExpectOnlyANewChangeOnTheNextConnection(level, 99.5f);
}

// A connection that never starts the data transfer (a port check, a
// probe, a standby that never takes over) takes no change: those made
// while it is open reach the master's next started connection, and when
// it closes it leaves nothing for the connection after that.
TEST_F(IecStationE2eTest, AConnectionThatNeverStartsTakesNoChange) {
  TestClient::Endpoint level = server_.root->Connect("TimedData", "TIT." + std::to_string(level_));
  ASSERT_TRUE(level.ok());
  master_.reset();
  // It answers the station's test frames, so it stays; the station serves
  // it once it has answered one of its own.
  auto probe = std::make_unique<Iec104Master>(upstream_port_);
  ASSERT_TRUE(probe->connected());
  ASSERT_TRUE(probe->TestFr()) << server_.server.Output();
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(ChangeLevel(level, 20.5f + i));

  Reconnect();
  ASSERT_TRUE(master_->WaitFor([&](const auto&) {
    return LevelChanges().size() >= expected.size();
  })) << server_.server.Output();
  EXPECT_EQ(LevelChanges(), expected);

  probe.reset();
  ExpectOnlyANewChangeOnTheNextConnection(level, 40.5f);
}

// A master comes back and sends STARTDT and a general interrogation in one
// segment: the changes made while it was away come first, then the answer
// with the current values, which it ends holding.
TEST_F(IecStationE2eTest, ChangesKeptGoBeforeTheAnswerToAnInterrogationWithTheStart) {
  TestClient::Endpoint breaker = server_.root->Connect("TimedData", "TS." + std::to_string(breaker_));
  TestClient::Endpoint level = server_.root->Connect("TimedData", "TIT." + std::to_string(level_));
  ASSERT_TRUE(breaker.ok() && level.ok());
  master_.reset();
  field_.Change(kSinglePoint, kFieldBreaker, SinglePointElement(false, 0, Cp56FromNow(0)));
  ASSERT_TRUE(server_.WaitValue(breaker, 0.0)) << server_.server.Output();
  ChangeLevel(level, 70.5f);

  master_ = std::make_unique<Iec104Master>(upstream_port_);
  ASSERT_TRUE(master_->connected());
  ASSERT_TRUE(master_->StartDtWith(test_support::EncodeIec104Asdu(
      kInterrogation, test_support::kCotActivation, 1, {{0, {20}}})))
      << server_.server.Output();
  ASSERT_TRUE(master_->WaitFor([](const auto& received) {
    return Terminated(received, kInterrogation, 1);
  })) << server_.server.Output();
  // Per address, "cause:value" in the order they came.
  std::map<uint32_t, std::vector<std::string>> arrived;
  for (const Iec104Asdu& asdu : master_->Received()) {
    if (asdu.ca != 1 || (asdu.type != kSinglePoint && asdu.type != kFloat)) continue;
    for (const Iec104Object& object : asdu.objects)
      arrived[object.ioa].push_back(base::StringPrintf(
          "%u:%s", asdu.cause,
          asdu.type == kSinglePoint ? std::to_string(object.element[0] & 1).c_str()
                                    : base::StringPrintf("%.1f", FloatOf(object)).c_str()));
  }
  EXPECT_EQ(arrived[kBreaker], (std::vector<std::string>{"3:0", "20:0"}));
  EXPECT_EQ(arrived[kLevel], (std::vector<std::string>{"3:70.5", "20:70.5"}));
  EXPECT_EQ(arrived[kSignal], (std::vector<std::string>{"20:0"}));
}

// A master that reconnects again and again, its connection closing while
// changes flow and changes made while it is away: no change is lost, and
// none reaches it older than one it has acknowledged (the test's master
// acknowledges each I-frame as it reads it).
TEST_F(IecStationE2eTest, AReconnectingMasterLosesNoChangeAndGetsNoOlderValue) {
  // Four measured points of the field, all mapped for device 1.
  const uint32_t field_ioas[] = {kFieldLevel, 201, 202, 203};
  const uint32_t ioas[] = {kLevel, 2002, 2003, 2004};
  for (int i = 1; i < 4; ++i) {
    const int32_t tag = AddTag(model::TABLE_TIT, base::StringPrintf("Уровень %d", i + 1).c_str(),
                               base::StringPrintf("{IEC_DEV.%d!%u}", field_device_, field_ioas[i]),
                               "");
    Map(first_device_, model::TABLE_TIT, tag, ioas[i]);
  }
  TestClient::Endpoint level = server_.root->Connect("TimedData", "TIT." + std::to_string(level_));
  ASSERT_TRUE(level.ok());

  std::map<uint32_t, std::vector<float>> sent;
  float value = 100.5f;
  const auto change = [&](int point) {
    field_.Change(kFloat, field_ioas[point], FloatElement(value, 0, Cp56FromNow(0)));
    sent[ioas[point]].push_back(value);
    value += 1;
  };
  // What every connection received, in order.
  std::vector<Iec104Asdu> received;
  const auto keep = [&] {
    const std::vector<Iec104Asdu> more = master_->Received();
    received.insert(received.end(), more.begin(), more.end());
  };
  for (int cycle = 0; cycle < 8; ++cycle) {
    SCOPED_TRACE(cycle);
    // Changes while connected; the connection closes once the first has
    // arrived, the others in flight or waiting.
    const float first = value;
    for (int i = 0; i < 12; ++i) change(i % 4);
    ASSERT_TRUE(master_->WaitFor([&](const auto& now) {
      const std::vector<float> levels = SpontaneousValues(now, kLevel);
      return std::find(levels.begin(), levels.end(), first) != levels.end();
    })) << server_.server.Output();
    // Closed before what it received is read: a frame that came after the
    // read would be acknowledged and never counted.
    master_->Close(/*reset=*/false);
    keep();
    master_.reset();
    // Changes while away, the level's last: once it has reached its tag,
    // all have reached the map.
    for (int i = 0; i < 8; ++i) change(3 - i % 4);
    ASSERT_TRUE(server_.WaitValue(level, value - 1)) << server_.server.Output();
    Reconnect();
  }
  const auto all_arrived = [&](const std::vector<Iec104Asdu>& now) {
    for (const auto& [ioa, values] : sent) {
      std::vector<float> got = SpontaneousValues(received, ioa);
      const std::vector<float> more = SpontaneousValues(now, ioa);
      got.insert(got.end(), more.begin(), more.end());
      for (float v : values)
        if (std::find(got.begin(), got.end(), v) == got.end()) return false;
    }
    return true;
  };
  EXPECT_TRUE(master_->WaitFor(all_arrived)) << server_.server.Output();
  keep();

  int lost = 0, older = 0;
  for (const auto& [ioa, values] : sent) {
    const std::vector<float> got = SpontaneousValues(received, ioa);
    for (float v : values) lost += std::find(got.begin(), got.end(), v) == got.end();
    float newest = 0;
    for (float v : got) {
      older += v < newest;
      newest = std::max(newest, v);
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(older, 0);
  RecordProperty("changes", static_cast<int>(value - 100.5f));
}

// The lines of the server's IEC protocol log written so far that hold the
// text.
int IecLogCount(ConfiguredServer& server, const std::string& text) {
  server.server.Output();  // the console pipe must not fill
  int lines = 0;
  for (const std::string& line : LogFileLines(server.folder.path(), "iec"))
    lines += line.find(text) != std::string::npos;
  return lines;
}

// What the server's IEC protocol logs account for of a fault logged at most
// once a minute: a line with `first` counts one, a line with `count` the
// number behind it; and the number of those lines.
std::pair<int, int> IecLogTally(ConfiguredServer& server, const std::string& first,
                                const std::string& count) {
  server.server.Output();  // the console pipe must not fill
  int total = 0, lines = 0;
  for (const std::string& line : LogFileLines(server.folder.path(), "iec")) {
    if (line.find(first) != std::string::npos) {
      ++total;
      ++lines;
    } else if (const size_t at = line.find(count); at != std::string::npos) {
      total += std::stoi(line.substr(at + count.size()));
      ++lines;
    }
  }
  return {total, lines};
}

// Whether the server's IEC protocol log comes to hold `count` lines with the
// text, within a minute.
bool IecLogReaches(base::IoMessageLoop& loop, ConfiguredServer& server, const std::string& text,
                   int count) {
  return test_support::RunUntil(loop, [&] { return IecLogCount(server, text) >= count; }, 60000);
}

bool IecLogHas(base::IoMessageLoop& loop, ConfiguredServer& server, const std::string& text) {
  return IecLogReaches(loop, server, text, 1);
}

// The master interrogates device 1 and hears the termination.
bool Interrogated(Iec104Master* master) {
  master->ClearReceived();
  master->Send(kInterrogation, test_support::kCotActivation, 1, {{0, {20}}});
  return master->WaitFor([](const auto& received) {
    return Terminated(received, kInterrogation, 1);
  });
}

// 3000 connections to the controlled station that never start the data
// transfer (port checks, probes): the link serves a bounded number at once,
// each giving way to the next, so the server's memory stays bounded; the
// legitimate master, which started the data transfer and only listens,
// keeps its place. Once connections that started hold every place, new ones
// are refused with a log line; the master is still served and operators
// still log in. The server's resident memory before and after the flood is
// recorded (rss_*_kb), and bounded in builds without sanitizers.
TEST(IecFloodE2eTest, IdleConnectionsGiveWayAndAListeningMasterKeepsItsPlace) {
  constexpr int kFlood = 3000;
  const std::vector<uint8_t> kStartAct = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
  constexpr size_t kPlaces = devices::TransportDevice::kMaxAcceptedSessions;
  // The flood's sockets are the test's descriptors too.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < kFlood + 200) GTEST_SKIP() << "the test needs more descriptors";
  rlimit raised = saved;
  raised.rlim_cur = raised.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};

  base::MessagePumpLoop loop;
  ConfiguredServer station(SERVER_BINARY, "iec_flood_e2e");
  ASSERT_TRUE(station.Start()) << station.server.Output();
  const uint16_t port = AddServedStation(station);
  ASSERT_NE(port, 0);

  // The legitimate master: started, it only listens to the changes of the
  // station's statistics.
  Iec104Master master(port);
  ASSERT_TRUE(master.connected()) << station.server.Output();
  ASSERT_TRUE(master.StartDt()) << station.server.Output();
  const pid_t pid = station.server.process().pid();
  const long before = test_support::ResidentKb(pid);
  ASSERT_GT(before, 0);

  // The flood: each connection stays open and says nothing.
  std::vector<std::unique_ptr<base::test::RawClient>> flood;
  for (int i = 0; i < kFlood; ++i) {
    auto client = std::make_unique<base::test::RawClient>(port);
    ASSERT_TRUE(client->connected()) << i;
    flood.push_back(std::move(client));
    if (i % 100 == 99) station.server.Output();
  }
  // Every one has been met: the idle ones gave way, one by one, and only
  // the last few hold places beside the master.
  const int holding = static_cast<int>(kPlaces) - 1;
  int closed = 0;
  ASSERT_TRUE(test_support::RunUntil(loop, [&] {
    station.server.Output();
    std::vector<uint8_t> ignored;
    closed = 0;
    for (const auto& client : flood) closed += !client->ReceiveWaiting(&ignored);
    return closed == kFlood - holding;
  }, 60000)) << closed << " closed";
  EXPECT_TRUE(IecLogHas(loop, station,
                        base::StringPrintf("closed for a new one - idle with %zu connections",
                                           kPlaces)));
  const long after = test_support::ResidentKb(pid);
  RecordProperty("rss_before_kb", static_cast<int>(before));
  RecordProperty("rss_after_flood_kb", static_cast<int>(after));
  // Unbounded, each connection took tens of kB. (A sanitizer's quarantine
  // of freed memory grows the figure by itself.)
  if (test_support::kWithoutSanitizers) {
    EXPECT_LT(after - before, 20 * 1024) << "kB grown by " << kFlood << " connections";
  }
  ASSERT_TRUE(master.connected()) << station.server.Output();

  // Connections that start the data transfer hold their places; once they
  // hold all, new ones are refused with a line each.
  std::vector<std::unique_ptr<base::test::RawClient>> busy;
  for (size_t i = 1; i < kPlaces; ++i) {
    auto client = std::make_unique<base::test::RawClient>(port);
    ASSERT_TRUE(client->connected());
    client->Send(kStartAct);
    std::vector<uint8_t> received;
    // The STARTDT con at least.
    ASSERT_TRUE(test_support::RunUntil(loop, [&] {
      client->ReceiveWaiting(&received);
      return received.size() >= kStartAct.size();
    }, 60000));
    busy.push_back(std::move(client));
  }
  for (int i = 0; i < 5; ++i) {
    base::test::RawClient late(port);
    late.Send(kStartAct);
  }
  EXPECT_TRUE(IecLogHas(loop, station, "Transport connection refused (TCP 127.0.0.1:"));

  // The legitimate master is still served, and an operator logs in.
  EXPECT_TRUE(master.connected()) << station.server.Output();
  EXPECT_TRUE(Interrogated(&master)) << station.server.Output();
  EXPECT_EQ(master.sequence_errors(), 0);
  base::NetError result = base::net::ERR_FAILED;
  auto other = LogInClient(station.server.port(), "root", "", &result, true);
  EXPECT_EQ(result, base::net::OK);
  RecordProperty("rss_end_kb", static_cast<int>(test_support::ResidentKb(pid)));
  flood.clear();
  busy.clear();
  EXPECT_EQ(station.server.Stop(), 0) << station.server.Output();
}


// Two stations of the link (common addresses 1 and 2) keep changes of the
// breaker for a master that is away; it comes back with STARTDT and a reset
// process in one segment. A reset of station 1 leaves station 2's changes;
// one to an address no station has is refused with P/N and 46 and drops
// nothing; one to the broadcast address resets both. A change made after
// the reset reaches both, behind what each kept.
TEST_F(IecStationE2eTest, AResetProcessActsOnTheStationOfItsAddressOnly) {
  TestClient::Endpoint breaker = server_.root->Connect("TimedData", "TS." + std::to_string(breaker_));
  ASSERT_TRUE(breaker.ok());
  const struct {
    const char* name;
    uint16_t address;
    uint8_t cause;
    bool first_keeps, second_keeps;
  } cases[] = {
      {"station 1", 1, test_support::kCotActivationCon, false, true},
      {"no such station", 99, test_support::kCotNegative | test_support::kCotUnknownCa, true,
       true},
      {"broadcast", 0xFFFF, test_support::kCotActivationCon, false, false},
  };
  bool on = true;
  int offset_ms = 0;
  const auto trip = [&] {
    on = !on;
    return TripBreaker(breaker, on, ++offset_ms);
  };
  const auto trips_of = [](const std::vector<Iec104Asdu>& received, uint16_t ca) {
    return LinesOf(Objects(received, ca, test_support::kCotSpontaneous), kBreaker);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    master_.reset();
    std::vector<std::string> kept;
    for (int i = 0; i < 10; ++i) kept.push_back(trip());
    master_ = std::make_unique<Iec104Master>(upstream_port_);
    ASSERT_TRUE(master_->connected());
    ASSERT_TRUE(master_->StartDtWith(test_support::EncodeIec104Asdu(
        kResetProcess, test_support::kCotActivation, c.address, {{0, {1}}})))
        << server_.server.Output();
    ASSERT_TRUE(master_->WaitFor([](const auto& received) {
      return std::any_of(received.begin(), received.end(),
                         [](const Iec104Asdu& asdu) { return asdu.type == kResetProcess; });
    })) << server_.server.Output();
    const std::string last = trip();
    const auto has_last = [&](const std::vector<std::string>& lines) {
      return std::find(lines.begin(), lines.end(), last) != lines.end();
    };
    ASSERT_TRUE(master_->WaitFor([&](const auto& received) {
      return has_last(trips_of(received, 1)) && has_last(trips_of(received, 2));
    })) << server_.server.Output();
    const std::vector<Iec104Asdu> received = master_->Received();
    for (const Iec104Asdu& asdu : received) {
      if (asdu.type != kResetProcess) continue;
      EXPECT_EQ(asdu.cause, c.cause);
      EXPECT_EQ(asdu.ca, c.address);
    }
    std::vector<std::string> all = kept;
    all.push_back(last);
    EXPECT_EQ(trips_of(received, 1), c.first_keeps ? all : std::vector<std::string>{last});
    EXPECT_EQ(trips_of(received, 2), c.second_keeps ? all : std::vector<std::string>{last});
  }
}

// A reset process reaches the station while its interrogation runs (both
// in one segment, read in one pass): the interrogation of the station
// reset ends with its termination (cause 10, positive) right behind the
// reset's confirmation, the rest of its answer unsent; a reset of the other
// station leaves the answer whole. An interrogation in the same segment
// after the reset is a new one, confirmed and answered whole. Either way
// the next interrogation is answered whole.
TEST_F(IecStationE2eTest, AnInterrogationCutByAResetProcessEndsWithItsTermination) {
  const struct {
    const char* name;
    uint16_t reset;
    bool again;  // an interrogation follows the reset in the segment
    std::vector<std::string> answers;  // "type cause ca objects"
  } kCases[] = {
      {"its station", 1, false, {"100 7 1 1", "105 7 1 1", "100 10 1 1"}},
      {"the other station",
       2,
       false,
       {"100 7 1 1", "105 7 2 1", "30 20 1 2", "36 20 1 1", "100 10 1 1"}},
      {"its station, then an interrogation",
       1,
       true,
       {"100 7 1 1", "105 7 1 1", "100 10 1 1", "100 7 1 1", "30 20 1 2", "36 20 1 1",
        "100 10 1 1"}},
  };
  const auto terminations = [](const std::vector<Iec104Asdu>& received) {
    return std::count_if(received.begin(), received.end(), [](const Iec104Asdu& asdu) {
      return asdu.type == kInterrogation && asdu.ca == 1 &&
             asdu.cause == test_support::kCotTermination;
    });
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    master_->ClearReceived();
    const std::vector<uint8_t> interrogation = test_support::EncodeIec104Asdu(
        kInterrogation, test_support::kCotActivation, 1, {{0, {20}}});
    std::vector<std::vector<uint8_t>> segment = {
        interrogation, test_support::EncodeIec104Asdu(kResetProcess, test_support::kCotActivation,
                                                      c.reset, {{0, {1}}})};
    if (c.again) segment.push_back(interrogation);
    master_->SendTogether(segment);
    ASSERT_TRUE(master_->WaitFor([&](const auto& received) {
      return terminations(received) == (c.again ? 2 : 1);
    })) << server_.server.Output();
    std::vector<std::string> answers;
    for (const Iec104Asdu& asdu : master_->Received()) {
      if (asdu.cause == test_support::kCotSpontaneous) continue;
      answers.push_back(base::StringPrintf("%u %u %u %zu", asdu.type, asdu.cause, asdu.ca,
                                           asdu.objects.size()));
    }
    EXPECT_EQ(answers, c.answers);
    ASSERT_TRUE(InterrogateUntil([](const std::vector<std::string>& lines) {
      return lines.size() == 3;
    })) << server_.server.Output();
  }
}

// STOPDT act while I-frames are unacknowledged: no new I-frame goes, and
// the confirmation comes only once the master has acknowledged every one
// (a TESTFR answered meanwhile shows the STOPDT was read). What waited goes
// after the next STARTDT.
TEST_F(IecStationE2eTest, StopIsConfirmedOnlyOnceEveryIFrameIsAcknowledged) {
  TestClient::Endpoint level = server_.root->Connect("TimedData", "TIT." + std::to_string(level_));
  ASSERT_TRUE(level.ok());
  master_->HoldAcknowledgements(true);
  master_->ClearReceived();
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) expected.push_back(ChangeLevel(level, 60.5f + i));
  ASSERT_TRUE(master_->WaitFor([&](const auto&) { return LevelChanges().size() >= 4; }))
      << server_.server.Output();
  master_->SendStopDt();
  ASSERT_TRUE(master_->TestFr()) << server_.server.Output();
  EXPECT_FALSE(master_->stop_confirmed());
  const std::string held = ChangeLevel(level, 70.5f);
  EXPECT_TRUE(master_->connected());

  master_->AcknowledgeAll();
  ASSERT_TRUE(master_->WaitFor([&](const auto&) { return master_->stop_confirmed(); }))
      << server_.server.Output();
  EXPECT_EQ(LevelChanges(), expected);
  master_->HoldAcknowledgements(false);
  ASSERT_TRUE(master_->StartDt()) << server_.server.Output();
  expected.push_back(held);
  ASSERT_TRUE(master_->WaitFor([&](const auto&) { return LevelChanges().size() >= 5; }))
      << server_.server.Output();
  EXPECT_EQ(LevelChanges(), expected);
}

// An acknowledgement of I-frames never sent ends the connection with a log
// line, whichever half of the sequence space its N(R) falls in.
TEST_F(IecStationE2eTest, AnAcknowledgementOfFramesNeverSentEndsTheConnection) {
  for (const uint16_t receive_number : {100, 16384, 20000, 32767}) {
    SCOPED_TRACE(receive_number);
    ASSERT_NO_FATAL_FAILURE(Reconnect());
    master_->HoldAcknowledgements(true);
    master_->ClearReceived();
    master_->Send(kInterrogation, test_support::kCotActivation, 1, {{0, {20}}});
    ASSERT_TRUE(master_->WaitFor([](const auto& received) {
      return Terminated(received, kInterrogation, 1);
    })) << server_.server.Output();
    ASSERT_LT(master_->Received().size(), 100u);
    // The bad N(R), then a good one: only the bad one can end the
    // connection before t1 would.
    master_->SendSFrame(receive_number);
    master_->HoldAcknowledgements(false);
    master_->AcknowledgeAll();
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
      server_.server.Output();
      return !master_->connected();
    }, 60000)) << server_.server.Output();
  }
  EXPECT_TRUE(IecLogHas(loop_, server_, "bad seq_recv: seq_recv=32767,")) << server_.server.Output();
}


// The changes of an FT1.2 response (spontaneous, of the FT1.2 station), as
// ObjectLine lines.
std::vector<std::string> Ft12Changes(const std::optional<test_support::Ft12Frame>& frame) {
  if (!frame) return {};
  std::optional<Iec104Asdu> asdu = frame->Asdu();
  if (!asdu) return {};
  return Objects({*asdu}, kFt12Station, test_support::kCotSpontaneous);
}

// An FT1.2 controlled station on a serial line (a pseudo-terminal): the
// master takes a response carrying changes as lost and resets the link.
// The changes of that response come again, before a change made after the
// reset, and every change arrives.
TEST_F(IecStationE2eTest, Ft12ChangesOfALostResponseComeAgainAfterAResetOfTheLink) {
  TestClient::Endpoint breaker = server_.root->Connect("TimedData", "TS." + std::to_string(breaker_));
  ASSERT_TRUE(breaker.ok());
  ASSERT_NO_FATAL_FAILURE(OpenFt12Station());
  test_support::Ft12Master& master = *ft12_;

  bool on = true;
  int offset_ms = 0;
  const auto trip = [&] {
    on = !on;
    return TripBreaker(breaker, on, ++offset_ms);
  };
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) expected.push_back(trip());
  // The first response with changes: lost.
  std::vector<std::string> lost;
  for (int i = 0; i < 100 && lost.empty(); ++i)
    lost = Ft12Changes(master.Counted(test_support::kFt12Class2));
  ASSERT_FALSE(lost.empty()) << server_.server.Output();
  ASSERT_TRUE(master.ResetLink()) << server_.server.Output();
  expected.push_back(trip());

  // Polled until the station has nothing more.
  std::vector<std::string> arrived;
  for (int i = 0; i < 100; ++i) {
    const std::optional<test_support::Ft12Frame> frame = master.Counted(test_support::kFt12Class2);
    ASSERT_TRUE(frame) << server_.server.Output();
    if (!frame->variable()) break;
    const std::vector<std::string> changes = Ft12Changes(frame);
    arrived.insert(arrived.end(), changes.begin(), changes.end());
  }
  ASSERT_GE(arrived.size(), lost.size());
  EXPECT_EQ(std::vector<std::string>(arrived.begin(), arrived.begin() + lost.size()), lost);
  std::vector<std::string> all = lost;
  all.insert(all.end(), arrived.begin() + static_cast<ptrdiff_t>(lost.size()), arrived.end());
  EXPECT_EQ(all, expected);
}

// The FT1.2 station's answers as its master sees them. A counted request
// repeated with the same FCB gets the answer it had the first time,
// whatever came between: a status request, a reset of user process, a
// change. A reset of user process is acknowledged and drops nothing kept;
// the test function for link is answered "link service not implemented"
// and, counted, confirms the response before it. Every change arrives, once
// and in order.
TEST_F(IecStationE2eTest, Ft12ARepeatedRequestGetsItsFirstAnswerWhateverCameBetween) {
  using test_support::kFt12Ack;
  using test_support::kFt12StatusOfLink;
  TestClient::Endpoint breaker = server_.root->Connect("TimedData", "TS." + std::to_string(breaker_));
  ASSERT_TRUE(breaker.ok());
  ASSERT_NO_FATAL_FAILURE(OpenFt12Station());
  test_support::Ft12Master& master = *ft12_;

  constexpr int kChange = -1;  // a change instead of a request between
  struct Between {
    int function;  // of a request that is not counted, or kChange
    uint8_t answer;
  };
  const struct {
    const char* name;
    bool data;  // a change waits for the request
    uint8_t request;
    uint8_t answer;
    std::vector<Between> between;
  } kCases[] = {
      {"no data, a status request between", false, test_support::kFt12Class2,
       test_support::kFt12NoData, {{test_support::kFt12StatusRequest, kFt12StatusOfLink}}},
      {"user data, a status request and a change between", true, test_support::kFt12Class2,
       test_support::kFt12UserData,
       {{test_support::kFt12StatusRequest, kFt12StatusOfLink}, {kChange, 0}}},
      {"user data, a reset of user process between", true, test_support::kFt12Class1,
       test_support::kFt12UserData, {{test_support::kFt12ResetUserProcess, kFt12Ack}}},
      {"no data, a change and a reset of user process between", false, test_support::kFt12Class2,
       test_support::kFt12NoData, {{kChange, 0}, {test_support::kFt12ResetUserProcess, kFt12Ack}}},
      {"the test function for link, a status request between", true, test_support::kFt12TestLink,
       test_support::kFt12NotImplemented,
       {{test_support::kFt12StatusRequest, kFt12StatusOfLink}}},
  };
  bool on = true;
  int offset_ms = 0;
  std::vector<std::string> made, arrived;
  const auto trip = [&] {
    on = !on;
    made.push_back(TripBreaker(breaker, on, ++offset_ms));
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.data) trip();
    const std::optional<test_support::Ft12Frame> first = master.Counted(c.request);
    ASSERT_TRUE(first) << server_.server.Output();
    EXPECT_EQ(first->function(), c.answer);
    const std::vector<std::string> changes = Ft12Changes(first);
    arrived.insert(arrived.end(), changes.begin(), changes.end());
    for (const Between& between : c.between) {
      if (between.function == kChange) {
        trip();
        continue;
      }
      const std::optional<test_support::Ft12Frame> answer =
          master.Uncounted(static_cast<uint8_t>(between.function));
      ASSERT_TRUE(answer) << server_.server.Output();
      EXPECT_EQ(answer->function(), between.answer);
    }
    EXPECT_EQ(master.Repeat(c.request), first);
    EXPECT_EQ(master.Repeat(c.request), first);
    // What waits is polled before the next case.
    for (int i = 0; i < 20; ++i) {
      const std::optional<test_support::Ft12Frame> frame =
          master.Counted(test_support::kFt12Class2);
      ASSERT_TRUE(frame) << server_.server.Output();
      if (!frame->variable()) break;
      const std::vector<std::string> more = Ft12Changes(frame);
      arrived.insert(arrived.end(), more.begin(), more.end());
    }
  }
  EXPECT_EQ(arrived, made);
}

// The ASDUs of an FT1.2 response other than changes, as "type cause"
// (P/N in the cause), and the IOAs of an interrogation's answer as
// "type 20 ioa".
std::vector<std::string> Ft12Answers(const std::optional<test_support::Ft12Frame>& frame) {
  if (!frame) return {};
  std::optional<Iec104Asdu> asdu = frame->Asdu();
  if (!asdu || asdu->cause == test_support::kCotSpontaneous) return {};
  if (asdu->cause != test_support::kCotInterrogated)
    return {base::StringPrintf("%u %u", asdu->type, asdu->cause)};
  std::vector<std::string> lines;
  for (const Iec104Object& object : asdu->objects)
    lines.push_back(base::StringPrintf("%u 20 %u", asdu->type, object.ioa));
  return lines;
}

// FT1.2 ASDUs of the master (a cause and a common address of one octet, an
// IOA of two) to the FT1.2 station.
std::vector<uint8_t> Ft12Asdu(uint8_t type, uint32_t ioa, uint8_t element) {
  return {type, 0x01, test_support::kCotActivation, static_cast<uint8_t>(kFt12Station),
          static_cast<uint8_t>(ioa & 0xFF), static_cast<uint8_t>(ioa >> 8), element};
}
const std::vector<uint8_t> kFt12Interrogation = Ft12Asdu(kInterrogation, 0, 20);
const std::vector<uint8_t> kFt12ResetProcess = Ft12Asdu(kResetProcess, 0, 1);
// A single command to the level, which has no control item: refused.
const std::vector<uint8_t> kFt12RefusedCommand = Ft12Asdu(45, kLevel, 1);

// Every ASDU an FT1.2 master sends before a reset process is answered
// (confirmed, positively or negatively) ahead of the reset's confirmation,
// in the order sent, and an interrogation the reset cuts ends with its
// termination right behind it, never without its confirmation. An
// interrogation sent after the reset, before its confirmation is polled,
// is a new one: confirmed and answered whole.
TEST_F(IecStationE2eTest, Ft12EveryAsduBeforeAResetIsAnsweredAndAnInterrogationAfterItIsNew) {
  ASSERT_NO_FATAL_FAILURE(OpenFt12Station());
  test_support::Ft12Master& master = *ft12_;
  const std::vector<uint8_t> kPoll;  // a class 2 request in place of an ASDU
  const std::vector<std::string> kWhole = {"100 7", "30 20 1001", "36 20 2001", "100 10"};
  const auto then_whole = [&](std::vector<std::string> answers) {
    answers.insert(answers.end(), kWhole.begin(), kWhole.end());
    return answers;
  };
  const struct {
    const char* name;
    std::vector<std::vector<uint8_t>> sent;  // ASDUs and polls, in order
    std::vector<std::string> answers;
  } kCases[] = {
      {"an interrogation, then a reset", {kFt12Interrogation, kFt12ResetProcess},
       {"100 7", "105 7", "100 10"}},
      {"a refused command, then a reset", {kFt12RefusedCommand, kFt12ResetProcess},
       {"45 71", "105 7"}},
      {"a reset, then an interrogation", {kFt12ResetProcess, kFt12Interrogation},
       then_whole({"105 7"})},
      {"a reset and an interrogation while one runs",
       {kFt12Interrogation, kPoll, kPoll, kFt12ResetProcess, kFt12Interrogation},
       then_whole({"100 7", "30 20 1001", "105 7", "100 10"})},
      {"a command, an interrogation and a reset, then both again",
       {kFt12RefusedCommand, kFt12Interrogation, kFt12ResetProcess, kFt12RefusedCommand,
        kFt12Interrogation},
       then_whole({"45 71", "100 7", "105 7", "100 10", "45 71"})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> answers;
    const auto poll = [&] {
      const std::optional<test_support::Ft12Frame> frame =
          master.Counted(test_support::kFt12Class2);
      EXPECT_TRUE(frame) << server_.server.Output();
      const std::vector<std::string> lines = Ft12Answers(frame);
      answers.insert(answers.end(), lines.begin(), lines.end());
      return frame && frame->variable();
    };
    for (const std::vector<uint8_t>& asdu : c.sent) {
      if (asdu.empty()) {
        poll();
        continue;
      }
      const std::optional<test_support::Ft12Frame> ack = master.UserData(asdu);
      ASSERT_TRUE(ack) << server_.server.Output();
      EXPECT_EQ(ack->function(), test_support::kFt12Ack);
    }
    for (int i = 0; i < 50 && poll(); ++i) {
    }
    EXPECT_EQ(answers, c.answers);
  }
}

// Octets a noisy line carries between two polls: frames too short for
// their start, failing their checksum, starts with no frame behind them,
// random octets holding a start, and a stray start octet just before the
// poll. Each is dropped and the line kept: the next poll, in the same write
// or a few ms behind the noise, is answered at the first try (a false start
// costs its first octet, not the poll behind it; a start that holds the
// poll is ended by the line's silence after it), and the change made
// before the noise reaches the master, once.
TEST_F(IecStationE2eTest, Ft12NoiseOnTheLineIsDroppedAndTheNextPollAnsweredAtOnce) {
  TestClient::Endpoint breaker = server_.root->Connect("TimedData", "TS." + std::to_string(breaker_));
  ASSERT_TRUE(breaker.ok());
  ASSERT_NO_FATAL_FAILURE(OpenFt12Station());
  test_support::Ft12Master& master = *ft12_;
  const struct {
    const char* name;
    std::vector<uint8_t> noise;
    int before_ms;  // the noise's lead on the poll; 0: in the same write
  } kCases[] = {
      {"C and A only", {0x68, 0x02, 0x02, 0x68, 0x53, 0x01, 0x54, 0x16}, 0},
      {"the same, a bad checksum", {0x68, 0x02, 0x02, 0x68, 0x53, 0x01, 0x57, 0x16}, 0},
      {"no length", {0x68, 0x00, 0x00, 0x68, 0x16}, 0},
      {"random octets holding a start",
       {0x3C, 0x91, 0x68, 0x01, 0x01, 0x68, 0xA7, 0x16, 0x02, 0xFE}, 0},
      {"a poll with a bad checksum", {0x10, 0x7B, 0x01, 0x7D, 0x16}, 0},
      {"a start and a length", {0x68, 0x10}, 0},
      {"a frame cut short", {0x68, 0x09, 0x09, 0x68, 0x73, 0x01, 0x64, 0x01}, 0},
      {"a stray fixed start", {0x10}, 0},
      {"a stray fixed start 20 ms before", {0x10}, 20},
      {"a stray fixed start 60 ms before", {0x10}, 60},
      {"a stray variable header 20 ms before", {0x68, 0x09, 0x09, 0x68}, 20},
  };
  bool on = true;
  int offset_ms = 0;
  std::vector<std::string> made, arrived;
  const auto poll = [&](const std::optional<test_support::Ft12Frame>& frame) {
    EXPECT_TRUE(frame) << "no answer at the first try\n" << server_.server.Output();
    const std::vector<std::string> changes = Ft12Changes(frame);
    arrived.insert(arrived.end(), changes.begin(), changes.end());
    return frame && frame->variable();
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    on = !on;
    made.push_back(TripBreaker(breaker, on, ++offset_ms));
    if (c.before_ms == 0) {
      poll(master.CountedAfter(c.noise, test_support::kFt12Class2));
    } else {
      // The noise's lead is the line's, not a wait for the server.
      ASSERT_TRUE(master.WriteNoise(c.noise));
      std::this_thread::sleep_for(std::chrono::milliseconds(c.before_ms));
      poll(master.Counted(test_support::kFt12Class2));
    }
    for (int i = 0; i < 20 && poll(master.Counted(test_support::kFt12Class2)); ++i) {
    }
  }
  EXPECT_EQ(arrived, made);
  EXPECT_EQ(IecLogCount(server_, "error on message processing"), 0);
}

// Slow lines: the master's octets reach the station at the pace of a line
// of 50 and 110 baud (220 and 100 ms an octet). The gap that ends a frame
// begun is the line's own, so every request is answered, an interrogation
// whole, and no frame is dropped as "the line was silent".
TEST_F(IecStationE2eTest, Ft12StationOnASlowLineAnswersEveryRequest) {
  const std::vector<std::string> kWhole = {"100 7", "30 20 1001", "36 20 2001", "100 10"};
  for (const int baud : {50, 110}) {
    SCOPED_TRACE(baud);
    ASSERT_NO_FATAL_FAILURE(OpenFt12Station(baud, baud));
    test_support::Ft12Master& master = *ft12_;
    const std::optional<test_support::Ft12Frame> ack = master.UserData(kFt12Interrogation);
    ASSERT_TRUE(ack) << server_.server.Output();
    EXPECT_EQ(ack->function(), test_support::kFt12Ack);
    std::vector<std::string> answers;
    for (int i = 0; i < 20; ++i) {
      const std::optional<test_support::Ft12Frame> frame =
          master.Counted(test_support::kFt12Class2);
      ASSERT_TRUE(frame) << server_.server.Output();
      const std::vector<std::string> lines = Ft12Answers(frame);
      answers.insert(answers.end(), lines.begin(), lines.end());
      if (!frame->variable()) break;
    }
    EXPECT_EQ(answers, kWhole);
    EXPECT_EQ(IecLogCount(server_, "the line was silent"), 0);
    ASSERT_TRUE(server_.Update(model::TABLE_IEC_LINK, ft12_link_, [&](model::FieldValueList& v) {
      v.SetValue(model::FIELD_DISABLED, uint8_t{1});
    }));
  }
}

// The server as master on slow lines: a station answering at the pace of
// 75 and 50 baud has its link reset, its status asked and its class polls
// answered, none taken as lost (repeated) and no frame dropped.
TEST_F(IecStationE2eTest, Ft12MasterOnASlowLineSetsUpItsLinkAndPolls) {
  for (const int baud : {75, 50}) {
    SCOPED_TRACE(baud);
    test_support::Ft12Slave station(1);
    ASSERT_FALSE(station.line_name().empty());
    station.set_baud(baud);
    const int32_t link = AddFt12Link(
        base::StringPrintf("SERIAL;Name=%s;BaudRate=%d", station.line_name().c_str(), baud), 1);
    const int32_t device = server_.Insert(model::TABLE_IEC_DEV, [&](model::FieldValueList& v) {
      v.SetValue(model::FIELD_PARENT, link);
      v.SetText(model::FIELD_NAME, "Пункт на медленной линии");
      v.SetValue(model::FIELD_ADDR, uint16_t{kFt12Station});
      v.SetValue(kFieldLinkAddr, int16_t{1});
      v.SetValue(model::FIELD_DISABLED, uint8_t{0});
    });
    ASSERT_NE(device, 0);
    EXPECT_TRUE(station.Serve(4)) << server_.server.Output();
    EXPECT_EQ(station.repetitions(), 0);
    EXPECT_EQ(IecLogCount(server_, "the line was silent"), 0);
    ASSERT_TRUE(server_.Update(model::TABLE_IEC_LINK, link, [&](model::FieldValueList& v) {
      v.SetValue(model::FIELD_DISABLED, uint8_t{1});
    }));
  }
}

// FT1.2 over TCP: the stream loses nothing, so a request that arrives in
// two segments far apart is whole and answered; no frame gap drops it.
TEST_F(IecStationE2eTest, Ft12OverTcpAnswersARequestSplitAcrossSegments) {
  const uint16_t port = PickFreePort();
  ASSERT_NE(port, 0);
  const int32_t link =
      AddFt12Link(base::StringPrintf("TCP;Passive;Host=127.0.0.1;Port=%u", port), 0);
  ASSERT_NO_FATAL_FAILURE(AddFt12StationDevice(link));
  std::unique_ptr<test_support::Ft12Master> master;
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
    master = std::make_unique<test_support::Ft12Master>(1, port);
    return master->ready();
  }, 60000)) << server_.server.Output();
  const struct {
    std::vector<uint8_t> request;
    int answer;
  } kRequests[] = {
      {master->Fixed(0x40 | test_support::kFt12ResetLink), test_support::kFt12Ack},
      {master->Fixed(0x40 | test_support::kFt12StatusRequest), test_support::kFt12StatusOfLink},
      {master->Fixed(0x70 | test_support::kFt12Class2), test_support::kFt12NoData},
  };
  for (const auto& r : kRequests) {
    SCOPED_TRACE(r.answer);
    ASSERT_TRUE(master->WriteNoise({r.request.begin(), r.request.begin() + 2}));
    // The network holds the rest back, as a segment lost and sent again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(master->WriteNoise({r.request.begin() + 2, r.request.end()}));
    const std::optional<test_support::Ft12Frame> answer = master->Answer();
    ASSERT_TRUE(answer) << server_.server.Output();
    EXPECT_EQ(answer->function(), r.answer);
  }
  EXPECT_EQ(IecLogCount(server_, "the line was silent"), 0);
}

// Seconds of noise on the station's line, a thousand octets a second: the
// polls between are answered, and the protocol log keeps a line a minute
// for it, with a count; once the connection ends, the lines and counts
// make up every octet of the noise.
TEST_F(IecStationE2eTest, Ft12NoiseIsLoggedAtMostOnceAMinuteAndCounted) {
  const std::string kFirst = "Bad first byte";
  const std::string kCount = "Bytes skipped before a frame start since the last line: ";
  ASSERT_NO_FATAL_FAILURE(OpenFt12Station());
  test_support::Ft12Master& master = *ft12_;
  const auto [total_before, lines_before] = IecLogTally(server_, kFirst, kCount);
  const auto start = ProcessClock::now();
  int noise = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(master.WriteNoise(std::vector<uint8_t>(10, 0xFF)));
    noise += 10;
    // A line's pace: the fixture imitates it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (i % 50 == 49) {
      const std::optional<test_support::Ft12Frame> answer =
          master.Counted(test_support::kFt12Class2);
      ASSERT_TRUE(answer) << server_.server.Output();
    }
  }
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(ProcessClock::now() - start).count();
  // The connection ends (the link is disabled): the rest is counted.
  ASSERT_TRUE(server_.Update(model::TABLE_IEC_LINK, ft12_link_, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_DISABLED, uint8_t{1});
  }));
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
    return IecLogTally(server_, kFirst, kCount).first - total_before == noise;
  }, 60000)) << IecLogTally(server_, kFirst, kCount).first - total_before << " of " << noise
             << " logged\n" << server_.server.Output();
  // A line and a count a minute, and the count at the end.
  EXPECT_LE(IecLogTally(server_, kFirst, kCount).second - lines_before, 2 * (minutes + 1) + 1);
}

// "Bad FCB" is logged at most once a minute per link whatever the pattern
// of repetitions, a master that sends each poll twice or toggles its FCB at
// random: the first repetition has its line, the rest are counted, and
// when the connection ends the count of what was not written goes out, so
// that the lines and the counts make up every repetition.
TEST_F(IecStationE2eTest, Ft12BadFcbIsLoggedAtMostOnceAMinuteWhateverThePattern) {
  const std::string kFirst = "Bad FCB. Last message was not received by remote devices";
  const std::string kCount = "Bad FCB. Repetitions since the last line: ";
  // The repetitions the log accounts for: a line each, and the counts.
  const auto logged = [&] { return IecLogTally(server_, kFirst, kCount); };
  for (const test_support::Ft12RepetitionPattern& c : test_support::kFt12RepetitionPatterns) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(OpenFt12Station());
    test_support::Ft12Master& master = *ft12_;
    const auto [total_before, lines_before] = logged();
    std::mt19937 random(5);
    int repetitions = 0;
    const auto start = ProcessClock::now();
    for (int i = 0; i < 400; ++i) {
      std::optional<test_support::Ft12Frame> answer;
      if (c.repeat(i, random)) {
        answer = master.Repeat(test_support::kFt12Class2);
        ++repetitions;
      } else {
        answer = master.Counted(test_support::kFt12Class2);
      }
      ASSERT_TRUE(answer) << server_.server.Output();
    }
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(ProcessClock::now() -
                                                                          start).count();
    // The connection ends (the link is disabled): the rest is counted.
    ASSERT_TRUE(server_.Update(model::TABLE_IEC_LINK, ft12_link_, [&](model::FieldValueList& v) {
      v.SetValue(model::FIELD_DISABLED, uint8_t{1});
    }));
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
      return logged().first - total_before == repetitions;
    }, 60000)) << logged().first - total_before << " of " << repetitions << " logged\n"
               << server_.server.Output();
    // A line and a count a minute, and the count at the end.
    EXPECT_LE(logged().second - lines_before, 2 * (minutes + 1) + 1);
  }
}

// The seed and the size of a randomized run: IEC_RANDOM_SEED (1 by
// default) and IEC_RANDOM_STEPS (`steps` by default); the seed is recorded.
struct RandomRun {
  explicit RandomRun(int steps) : steps(steps) {
    if (const char* text = std::getenv("IEC_RANDOM_SEED"))
      seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    if (const char* text = std::getenv("IEC_RANDOM_STEPS")) this->steps = std::atoi(text);
    ::testing::Test::RecordProperty("seed", static_cast<int>(seed));
    random.seed(seed);
  }
  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; }
  // 0 .. count - 1.
  int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }

  uint32_t seed = 1;
  int steps;
  std::mt19937 random;
};

// The promises of the changes a controlled station keeps, against a seeded
// random master: connections come and go (FIN, RST, half-open), start and
// stop the data transfer (also with I-frames unacknowledged), hold and give
// their acknowledgements, send an N(R) outside the frames unacknowledged,
// reset the process of a random address and interrogate, sometimes two at
// once (in every run, a reset of the broadcast address and one of station
// 1 cut an interrogation: rare at random), while the breaker changes on both stations (common addresses 1 and
// 2) and the level on station 1. Each connection is judged when it goes:
//   - it gets the changes of an address once each, in the order they were
//     made, and none made before the connection whose change a master had
//     certainly acknowledged (its N(R) followed by a request answered);
//   - STOPDT is confirmed only once every I-frame is acknowledged, and an
//     N(R) outside the frames unacknowledged ends the connection;
//   - a reset process is confirmed (7) for a station of the link or the
//     broadcast address and refused (P/N, 46) for another, with the common
//     address as sent.
// The run ends with changes due: a master that holds its acknowledgements
// receives changes and closes, another resets station 1 with its STARTDT
// and closes unacknowledged too, and changes are made while no connection
// exists. A master that then starts gets every change that no N(R) a
// master sent acknowledged (so also those received and left
// unacknowledged), unless a reset of its station came after it.
// RandomRun: 150 steps by default.
TEST_F(IecStationE2eTest, RandomMastersKeepThePromisesOfTheChangesKept) {
  RandomRun run(150);
  SCOPED_TRACE(testing::Message() << "IEC_RANDOM_SEED=" << run.seed);

  TestClient::Endpoint breaker = server_.root->Connect("TimedData", "TS." + std::to_string(breaker_));
  TestClient::Endpoint level = server_.root->Connect("TimedData", "TIT." + std::to_string(level_));
  ASSERT_TRUE(breaker.ok() && level.ok());

  // A station's lane of changes: (common address, IOA).
  using Point = std::pair<uint16_t, uint32_t>;
  const Point kPoints[] = {{1, kBreaker}, {2, kBreaker}, {1, kLevel}};
  // Every change by its line: its number (from 1, in the order made).
  std::map<std::string, int> change_number;
  // Per point, every change made, in order.
  std::map<Point, std::vector<std::string>> made;
  // Per point, the newest change an N(R) sent by a master acknowledged,
  // and the newest one certainly acknowledged (a request answered after
  // the N(R) went).
  std::map<Point, int> delivered, certain;
  std::map<uint16_t, int> last_reset;  // per station: the changes made before it
  std::set<std::pair<Point, std::string>> ever_received;
  int changes = 0;
  bool on = true;
  float value = 0.5f;
  std::map<std::string, int> counts;  // of what was done, for the record

  struct Connection {
    std::unique_ptr<Iec104Master> master;
    std::map<Point, int> floor;  // `certain` when it was made
    bool started = false;
    bool holding = false;
    bool stopping = false;  // STOPDT sent, not yet confirmed
    int held_steps = 0;
    int resets = 0;                // reset replies received
    uint64_t certain_frames = 0;   // I-frames whose acknowledgement was certainly read
  };
  std::vector<Connection> masters;
  std::unique_ptr<Connection> silent;
  master_.reset();

  int violations = 0;
  std::string history;  // what was done, for the failure messages
  const auto note = [&](const std::string& text) { history += text + "\n"; };
  const auto violation = [&](const std::string& text) {
    ADD_FAILURE() << text;
    note("VIOLATION: " + text);
    ++violations;
  };
  // The spontaneous changes of the point among the ASDUs whose I-frames
  // came before `below`, as (number, line); 0 for a change never made.
  const auto changes_of = [&](const std::vector<Iec104Asdu>& received, const Point& point,
                              uint64_t below) {
    std::vector<std::pair<int, std::string>> found;
    for (const Iec104Asdu& asdu : received) {
      if (asdu.index >= below || asdu.ca != point.first ||
          asdu.cause != test_support::kCotSpontaneous)
        continue;
      for (const Iec104Object& object : asdu.objects) {
        if (object.ioa != point.second) continue;
        const std::string line = ObjectLine(asdu.type, object);
        const auto number = change_number.find(line);
        found.emplace_back(number != change_number.end() ? number->second : 0, line);
      }
    }
    return found;
  };
  // The changes of the connection's first `frames` I-frames are
  // acknowledged, into `into`.
  const auto acknowledged = [&](Connection& connection, uint64_t frames,
                                std::map<Point, int>* into) {
    const std::vector<Iec104Asdu> received = connection.master->Received();
    for (const Point& point : kPoints)
      for (const auto& [number, line] : changes_of(received, point, frames))
        (*into)[point] = std::max((*into)[point], number);
  };
  // A request of the connection was answered: the acknowledgements sent
  // before it (`frames` I-frames) have been read.
  const auto answered = [&](Connection& connection, uint64_t frames) {
    acknowledged(connection, frames, &certain);
    connection.certain_frames = std::max(connection.certain_frames, frames);
  };
  const auto retire = [&](Connection& connection) {
    Iec104Master& master = *connection.master;
    // Closed first: nothing is read (and acknowledged) after the look.
    master.Close(/*reset=*/false);
    const std::vector<Iec104Asdu> received = master.Received();
    note(base::StringPrintf("master %p retired: %zu ASDUs, %llu of %llu I-frames acknowledged",
                            static_cast<void*>(&master), received.size(),
                            static_cast<unsigned long long>(master.acknowledged_frames()),
                            static_cast<unsigned long long>(master.received_frames())));
    EXPECT_EQ(master.sequence_errors(), 0);
    for (const Point& point : kPoints) {
      int newest = 0;
      for (const auto& [number, line] : changes_of(received, point, UINT64_MAX)) {
        ever_received.insert({point, line});
        if (number == 0) {
          violation("a change never made: " + line);
          continue;
        }
        const auto floor = connection.floor.find(point);
        if (floor != connection.floor.end() && number <= floor->second)
          violation(base::StringPrintf("ca %u: %s (change %d) on a connection made after change "
                                       "%d was acknowledged",
                                       point.first, line.c_str(), number, floor->second));
        if (number <= newest)
          violation(base::StringPrintf("ca %u: %s (change %d) after change %d on one connection",
                                       point.first, line.c_str(), number, newest));
        newest = std::max(newest, number);
      }
    }
    acknowledged(connection, master.acknowledged_frames(), &delivered);
    connection.master.reset();
  };
  const auto connect = [&] {
    Connection connection;
    connection.master = std::make_unique<Iec104Master>(upstream_port_);
    EXPECT_TRUE(connection.master->connected());
    note(base::StringPrintf("master %p connected", static_cast<void*>(connection.master.get())));
    connection.floor = certain;
    return connection;
  };
  const auto stop_confirmed = [&](Connection& connection) {
    Iec104Master& master = *connection.master;
    if (master.unacknowledged_at_stop() != 0)
      violation(base::StringPrintf("STOPDT confirmed with %llu I-frames unacknowledged",
                                   static_cast<unsigned long long>(master.unacknowledged_at_stop())));
    connection.started = false;
    connection.stopping = false;
  };
  // Acknowledges all; a STOPDT that waited for it is then confirmed.
  const auto release = [&](Connection& connection) {
    Iec104Master& master = *connection.master;
    master.HoldAcknowledgements(false);
    master.AcknowledgeAll();
    connection.holding = false;
    if (!connection.stopping) return;
    ASSERT_TRUE(master.WaitFor([&](const auto&) {
      return master.stop_confirmed() || !master.connected();
    })) << server_.server.Output();
    if (master.stop_confirmed()) stop_confirmed(connection);
  };
  const auto change_breaker = [&] {
    ++changes;
    on = !on;
    const std::vector<uint8_t> time = Cp56FromNow(changes);
    field_.Change(kSinglePoint, kFieldBreaker, SinglePointElement(on, 0, time));
    const std::string line = base::StringPrintf("%u=%d q=00 @%s", kBreaker, on ? 1 : 0,
                                                Cp56Text(time.data()).c_str());
    change_number[line] = changes;
    note("change " + std::to_string(changes) + ": " + line);
    made[{1, kBreaker}].push_back(line);
    made[{2, kBreaker}].push_back(line);
    ASSERT_TRUE(server_.WaitValue(breaker, on ? 1.0 : 0.0)) << server_.server.Output();
  };
  const auto change_level = [&] {
    ++changes;
    value += 1;
    const std::string line = ChangeLevel(level, value);
    change_number[line] = changes;
    note("change " + std::to_string(changes) + ": " + line);
    made[{1, kLevel}].push_back(line);
  };
  const auto change = [&] {
    if (run.Chance(50)) {
      change_breaker();
    } else {
      change_level();
    }
  };
  // A reset process to `address`, with a STARTDT when not started; its
  // reply is checked. Started, it may come between two interrogations of
  // station 1 and before a command refused (the signal has no control
  // item), all in one segment: the interrogation after a reset of station
  // 1 is a new one, confirmed and answered whole, and the command is
  // answered.
  const auto reset_process = [&](Connection& connection, uint16_t address, bool interrogations,
                                 bool command) {
    Iec104Master& master = *connection.master;
    const uint64_t frames = master.acknowledged_frames();
    const std::vector<uint8_t> reset = test_support::EncodeIec104Asdu(
        kResetProcess, test_support::kCotActivation, address, {{0, {1}}});
    const auto of_station_1 = [](const std::vector<Iec104Asdu>& received, uint8_t type,
                                 size_t from) {
      std::vector<const Iec104Asdu*> found;
      for (size_t i = from; i < received.size(); ++i)
        if (received[i].type == type && received[i].ca == 1) found.push_back(&received[i]);
      return found;
    };
    const size_t from = master.Received().size();
    if (connection.started && (interrogations || command)) {
      const std::vector<uint8_t> interrogation = test_support::EncodeIec104Asdu(
          kInterrogation, test_support::kCotActivation, 1, {{0, {20}}});
      std::vector<std::vector<uint8_t>> segment;
      if (interrogations) segment.push_back(interrogation);
      segment.push_back(reset);
      if (interrogations) segment.push_back(interrogation);
      if (command) {
        segment.push_back(test_support::EncodeIec104Asdu(
            45, test_support::kCotActivation, 1, {{kSignal, {1}}}));
      }
      master.SendTogether(segment);
      note(base::StringPrintf("master %p: reset of %u between interrogations %d, command %d",
                              static_cast<void*>(&master), address, interrogations, command));
      // Both confirmed, and the positive ones terminated; the command
      // refused.
      ASSERT_TRUE(master.WaitFor([&](const std::vector<Iec104Asdu>& received) {
        int confirmed = 0, positive = 0, terminated = 0;
        for (const Iec104Asdu* asdu : of_station_1(received, kInterrogation, from)) {
          confirmed += asdu->cot() == test_support::kCotActivationCon;
          positive += asdu->cause == test_support::kCotActivationCon;
          terminated += asdu->cause == test_support::kCotTermination;
        }
        return (!interrogations || (confirmed == 2 && terminated == positive)) &&
               (!command || !of_station_1(received, 45, from).empty());
      })) << server_.server.Output();
      const std::vector<Iec104Asdu> received = master.Received();
      if (command && of_station_1(received, 45, from).front()->cause !=
                         (test_support::kCotNegative | test_support::kCotActivationCon))
        violation("the command after a reset answered otherwise");
      if (interrogations && (address == 1 || address == kBroadcast)) {
        // The second confirmation, positive, and a whole answer up to its
        // termination.
        const std::vector<const Iec104Asdu*> replies =
            of_station_1(received, kInterrogation, from);
        const auto second = std::find_if(replies.begin(), replies.end(), [&](const Iec104Asdu* a) {
          return a != replies.front() && a->cot() == test_support::kCotActivationCon;
        });
        if (second == replies.end() || (*second)->cause != test_support::kCotActivationCon) {
          violation(base::StringPrintf("an interrogation right after a reset of %u refused",
                                       address));
        } else {
          std::set<uint32_t> rows;
          for (size_t i = static_cast<size_t>(*second - received.data()); i < received.size(); ++i)
            if (received[i].ca == 1 && received[i].cause == test_support::kCotInterrogated)
              for (const Iec104Object& object : received[i].objects) rows.insert(object.ioa);
          if (rows != std::set<uint32_t>{kBreaker, kSignal, kLevel})
            violation(base::StringPrintf("the interrogation after a reset answered %zu rows",
                                         rows.size()));
        }
      }
      ++counts[interrogations ? "resets_between_interrogations" : "resets_before_a_command"];
    } else if (connection.started) {
      master.Send(reset);
    } else {
      ASSERT_TRUE(master.StartDtWith(reset)) << server_.server.Output();
      connection.started = true;
    }
    note(base::StringPrintf("master %p: reset of %u", static_cast<void*>(&master), address));
    const int expected = ++connection.resets;
    std::vector<Iec104Asdu> replies;
    ASSERT_TRUE(master.WaitFor([&](const std::vector<Iec104Asdu>& received) {
      replies.clear();
      for (const Iec104Asdu& asdu : received)
        if (asdu.type == kResetProcess) replies.push_back(asdu);
      return static_cast<int>(replies.size()) >= expected;
    })) << server_.server.Output();
    const bool known = address == 1 || address == 2 || address == kBroadcast;
    const uint8_t cause = known ? test_support::kCotActivationCon
                                : test_support::kCotNegative | test_support::kCotUnknownCa;
    const Iec104Asdu& reply = replies[static_cast<size_t>(expected - 1)];
    if (reply.cause != cause || reply.ca != address)
      violation(base::StringPrintf("reset of %u answered with cause %02X and ca %u", address,
                                   reply.cause, reply.ca));
    answered(connection, frames);
    if (address == 1 || address == kBroadcast) last_reset[1] = changes;
    if (address == 2 || address == kBroadcast) last_reset[2] = changes;
    ++counts[known ? "resets" : "resets_refused"];
  };

  // The addresses whose reset is yet to cut an interrogation in this run.
  std::deque<uint16_t> cuts_unmet = {kBroadcast, 1};
  for (int step = 0; step < run.steps; ++step) {
    SCOPED_TRACE(step);
    // A connection the station closed (t1 of a silent one) leaves.
    for (auto it = masters.begin(); it != masters.end();) {
      if (it->master->connected()) {
        ++it;
        continue;
      }
      retire(*it);
      it = masters.erase(it);
    }
    if (silent && !silent->master->connected()) {
      retire(*silent);
      silent.reset();
    }
    for (Connection& connection : masters) {
      // Not so long that t1 ends the connection.
      if (connection.holding && ++connection.held_steps > 8) {
        ASSERT_NO_FATAL_FAILURE(release(connection));
      }
    }
    if (run.Chance(40)) {
      ASSERT_NO_FATAL_FAILURE(change());
      continue;
    }
    if (masters.size() < 2 && (masters.empty() || run.Chance(20))) {
      masters.push_back(connect());
      continue;
    }
    Connection& connection = masters[static_cast<size_t>(run.Pick(static_cast<int>(masters.size())))];
    Iec104Master& master = *connection.master;
    const int action = run.Pick(10);
    note(base::StringPrintf("master %p: action %d%s%s%s", static_cast<void*>(&master), action,
                            connection.started ? " started" : "",
                            connection.holding ? " holding" : "",
                            connection.stopping ? " stopping" : ""));
    // While a STOPDT waits for the acknowledgements, the connection only
    // gives them, closes or goes silent.
    if (connection.stopping && action != 2 && action != 3 && action != 4) continue;
    switch (action) {
      case 0:  // STARTDT
        if (!connection.started) {
          const uint64_t frames = master.acknowledged_frames();
          ASSERT_TRUE(master.StartDt()) << server_.server.Output();
          connection.started = true;
          answered(connection, frames);
        }
        break;
      case 1:  // STOPDT, every I-frame acknowledged
        if (connection.started) {
          ASSERT_NO_FATAL_FAILURE(release(connection));
          const uint64_t frames = master.acknowledged_frames();
          ASSERT_TRUE(master.StopDt()) << server_.server.Output();
          stop_confirmed(connection);
          answered(connection, frames);
        }
        break;
      case 2:  // hold the acknowledgements, or give those so far
        if (!connection.holding) {
          master.HoldAcknowledgements(true);
          connection.holding = true;
          connection.held_steps = 0;
        } else {
          ASSERT_NO_FATAL_FAILURE(release(connection));
        }
        break;
      case 3:  // FIN or RST
        if (run.Chance(50)) master.Close(/*reset=*/true);
        retire(connection);
        std::erase_if(masters, [](const Connection& c) { return c.master == nullptr; });
        break;
      case 4:  // half-open: silent from now on
        if (connection.started) {
          master.HoldAcknowledgements(true);
          if (silent) retire(*silent);
          silent = std::make_unique<Connection>(std::move(connection));
          std::erase_if(masters, [](const Connection& c) { return c.master == nullptr; });
        }
        break;
      case 5: {  // a reset process to a random address (with a STARTDT)
        const uint16_t addresses[] = {1, 2, 99, kBroadcast};
        ASSERT_NO_FATAL_FAILURE(release(connection));
        uint16_t address = addresses[run.Pick(4)];
        bool interrogations = run.Chance(60);
        const bool command = run.Chance(30);
        // A reset that cuts an interrogation of its station is rare at
        // random: the first resets of a started connection cut one, to the
        // broadcast address and to station 1, in every run.
        if (connection.started && !cuts_unmet.empty()) {
          address = cuts_unmet.front();
          cuts_unmet.pop_front();
          interrogations = true;
        }
        if (interrogations && connection.started && address == kBroadcast)
          ++counts["broadcast_resets_between_interrogations"];
        ASSERT_NO_FATAL_FAILURE(reset_process(connection, address, interrogations, command));
        break;
      }
      case 6: {  // an interrogation
        if (!connection.started) break;
        ASSERT_NO_FATAL_FAILURE(release(connection));
        const uint64_t frames = master.acknowledged_frames();
        const auto terminations = [](const std::vector<Iec104Asdu>& received) {
          return std::count_if(received.begin(), received.end(), [](const Iec104Asdu& asdu) {
            return asdu.type == kInterrogation && asdu.cot() == test_support::kCotTermination;
          });
        };
        const auto before = terminations(master.Received());
        master.Send(kInterrogation, test_support::kCotActivation, 1, {{0, {20}}});
        ASSERT_TRUE(master.WaitFor([&](const auto& received) {
          return terminations(received) > before;
        })) << server_.server.Output();
        answered(connection, frames);
        break;
      }
      case 7:  // STOPDT with I-frames unacknowledged
        if (connection.started) {
          master.HoldAcknowledgements(true);
          connection.holding = true;
          connection.held_steps = 0;
          ASSERT_NO_FATAL_FAILURE(change());
          ASSERT_TRUE(master.WaitFor([&](const auto&) {
            return master.received_frames() > master.acknowledged_frames();
          })) << server_.server.Output();
          master.SendStopDt();
          connection.stopping = true;
          ++counts["stops_with_frames_unacknowledged"];
        }
        break;
      case 8:  // an N(R) outside the frames unacknowledged
        if (connection.started) {
          // The station's N(R) lies between what it certainly read and,
          // at most k (12) further, what the master received.
          master.HoldAcknowledgements(true);
          const uint64_t low = connection.certain_frames;
          const uint64_t high = master.received_frames() + 64;
          const uint64_t outside = high + 1 +
              static_cast<uint64_t>(run.Pick(static_cast<int>(32768 - (high - low) - 1)));
          const uint16_t receive_number = static_cast<uint16_t>(outside % 32768);
          note(base::StringPrintf("master %p: N(R) %u", static_cast<void*>(&master),
                                  receive_number));
          master.SendSFrame(receive_number);
          ASSERT_TRUE(master.WaitFor([&](const auto&) { return !master.connected(); }))
              << "N(R) " << receive_number << " kept the connection\n" << server_.server.Output();
          retire(connection);
          std::erase_if(masters, [](const Connection& c) { return c.master == nullptr; });
          ++counts["acknowledgements_out_of_range"];
        }
        break;
      default:
        ASSERT_NO_FATAL_FAILURE(change());
        break;
    }
  }

  // The end: every connection goes (the silent one too). A master holds
  // its acknowledgements and receives changes; another resets station 1
  // with its STARTDT (its N(R) acknowledging nothing) and holds its own;
  // both close. Then changes are made while no connection exists.
  for (Connection& connection : masters) retire(connection);
  masters.clear();
  if (silent) retire(*silent);
  {
    Connection holding = connect();
    holding.master->HoldAcknowledgements(true);
    ASSERT_TRUE(holding.master->StartDt()) << server_.server.Output();
    ASSERT_NO_FATAL_FAILURE(change_breaker());
    ASSERT_NO_FATAL_FAILURE(change_level());
    const std::string breaker_line = made[{1, kBreaker}].back();
    const std::string level_line = made[{1, kLevel}].back();
    ASSERT_TRUE(holding.master->WaitFor([&](const auto& received) {
      const std::vector<std::string> lines = Objects(received, 1, test_support::kCotSpontaneous);
      return std::find(lines.begin(), lines.end(), breaker_line) != lines.end() &&
             std::find(lines.begin(), lines.end(), level_line) != lines.end();
    })) << server_.server.Output();
    Connection resetting = connect();
    resetting.master->HoldAcknowledgements(true);
    ASSERT_NO_FATAL_FAILURE(reset_process(resetting, 1, false, false));
    retire(holding);
    retire(resetting);
  }
  ASSERT_NO_FATAL_FAILURE(change_breaker());
  ASSERT_NO_FATAL_FAILURE(change_level());

  // A master starts: every change due reaches it.
  Connection last = connect();
  ASSERT_TRUE(last.master->StartDt()) << server_.server.Output();
  std::map<Point, std::vector<std::string>> due;
  size_t due_count = 0, left_unacknowledged = 0;
  for (const Point& point : kPoints) {
    const int after = std::max(delivered[point], last_reset[point.first]);
    for (const std::string& line : made[point]) {
      if (change_number[line] <= after) continue;
      due[point].push_back(line);
      ++due_count;
      left_unacknowledged += ever_received.contains({point, line});
    }
    EXPECT_FALSE(due[point].empty()) << "ca " << point.first << " ioa " << point.second;
  }
  // The changes due that have not arrived.
  const auto missing = [&](const std::vector<Iec104Asdu>& received) {
    std::vector<std::string> lines;
    for (const auto& [point, due_lines] : due) {
      const std::vector<std::string> got = LinesOf(Objects(received, point.first,
                                                           test_support::kCotSpontaneous),
                                                   point.second);
      for (const std::string& line : due_lines)
        if (std::find(got.begin(), got.end(), line) == got.end())
          lines.push_back(base::StringPrintf("ca %u: %s", point.first, line.c_str()));
    }
    return lines;
  };
  last.master->WaitFor([&](const auto& received) { return missing(received).empty(); });
  EXPECT_EQ(missing(last.master->Received()), std::vector<std::string>{})
      << due_count << " changes due\n" << history;
  retire(last);
  EXPECT_EQ(violations, 0) << history;
  // A run of the default size meets every reset that cuts an interrogation.
  EXPECT_TRUE(cuts_unmet.empty() || run.steps < 150) << cuts_unmet.size() << " not met";
  RecordProperty("changes", changes);
  RecordProperty("due_at_the_end", static_cast<int>(due_count));
  RecordProperty("due_left_unacknowledged", static_cast<int>(left_unacknowledged));
  for (const auto& [name, count] : counts) RecordProperty(name, count);
}

// The promises of an FT1.2 controlled station's changes, against a seeded
// random master on a serial line (a pseudo-terminal). Between its polls
// (class 1 and 2, and the test function for link, all counted) it takes
// answers as lost and repeats the request or resets the link, asks for the
// status of link, resets the user process and asks for data without FCV
// (no data: it is kept for a counted request), puts noise on the line
// before a poll, sends interrogations, refused commands and resets of the
// process (followed at once by an interrogation or a command), and repeats
// user data as a master that lost its ACK, while the breaker and the level
// change. Checked:
//   - a repeated request gets the answer it had the first time;
//   - every other request gets its own answer: user data or no data to a
//     poll (at once, whatever noise came before it), "link service not
//     implemented" to the test function, status of link, ACK to the resets
//     and to user data;
//   - every ASDU sent is confirmed once, in the order sent: a reset process
//     and a refused command as such, an interrogation positively unless
//     one may still run (never right after a reset); a termination follows
//     a positive confirmation, and ends an answer that is whole unless a
//     reset cut it, in which case it comes right behind the reset's
//     confirmation;
//   - the master gets the changes of an address in the order made, each
//     once, but for those of a response it had and had not yet confirmed
//     when it reset the link, which may come once more;
//   - the run ends with changes made, and the master, polling until there
//     is no data, has had every change made after the last reset process,
//     and every answer.
// RandomRun: 300 steps by default.
TEST_F(IecStationE2eTest, RandomFt12MasterKeepsThePromisesOfTheChangesKept) {
  using test_support::Ft12Frame;
  RandomRun run(300);
  SCOPED_TRACE(testing::Message() << "IEC_RANDOM_SEED=" << run.seed);
  TestClient::Endpoint breaker = server_.root->Connect("TimedData", "TS." + std::to_string(breaker_));
  TestClient::Endpoint level = server_.root->Connect("TimedData", "TIT." + std::to_string(level_));
  ASSERT_TRUE(breaker.ok() && level.ok());
  ASSERT_NO_FATAL_FAILURE(OpenFt12Station());
  test_support::Ft12Master& master = *ft12_;

  std::map<std::string, int> change_number;  // by line, from 1
  std::map<uint32_t, std::vector<std::string>> made;  // per IOA, in order
  std::map<uint32_t, int> newest;  // per IOA, the newest change the master had
  std::set<std::string> had;
  // The changes of the last response the master had and has not confirmed
  // yet, and those it may have again (its response when the link was reset).
  std::vector<std::string> unconfirmed;
  std::set<std::string> may_repeat;
  std::optional<Ft12Frame> lost;  // the answer taken as lost
  uint8_t lost_request = 0;
  // The response at the head of the station's queue, whether the master
  // has had it, and whether the next counted frame confirms it (not after a
  // reset of the link: it comes again first).
  std::optional<Ft12Frame> head;
  bool head_had = false, head_sent = false;
  int changes = 0;
  int reset_floor = 0;  // the changes made before the last reset process
  // The answers awaited, in the order the ASDUs went: the type, and for an
  // interrogation whether one may still run at the station (a refusal is
  // then right too).
  struct Awaited {
    uint8_t type;
    bool may_be_refused;
  };
  std::deque<Awaited> awaited;
  bool may_run = false;          // an interrogation may run at the station
  bool open = false;             // confirmed, not yet terminated
  bool cut = false;              // by a reset whose confirmation came
  bool termination_due = false;  // next, right behind a reset's confirmation
  std::set<uint32_t> rows;       // of the open answer
  bool on = true;
  float value = 0.5f;
  std::map<std::string, int> counts;
  int violations = 0;
  std::string history;
  const auto note = [&](const std::string& text) { history += text + "\n"; };
  const auto violation = [&](const std::string& text) {
    ADD_FAILURE() << text;
    note("VIOLATION: " + text);
    ++violations;
  };
  const auto text_of = [](const std::optional<Ft12Frame>& frame) {
    return frame ? base::HexDump(frame->octets.data(), frame->octets.size()) : std::string("none");
  };
  const auto change = [&] {
    ++changes;
    std::string line;
    uint32_t ioa;
    if (run.Chance(50)) {
      on = !on;
      line = TripBreaker(breaker, on, changes);
      ioa = kBreaker;
    } else {
      value += 1;
      line = ChangeLevel(level, value);
      ioa = kLevel;
    }
    change_number[line] = changes;
    made[ioa].push_back(line);
    note("change " + std::to_string(changes) + ": " + line);
  };
  // An answer to an ASDU the master sent (see above).
  const auto answer = [&](const Iec104Asdu& asdu) {
    const uint8_t cause = asdu.cause & 0x3F;
    const std::string text = base::StringPrintf("%u %u", asdu.type, asdu.cause);
    if (asdu.cause == test_support::kCotInterrogated) {
      if (!open) violation("interrogation data outside an answer: " + text);
      for (const Iec104Object& object : asdu.objects) rows.insert(object.ioa);
      return;
    }
    if (asdu.type == kInterrogation && cause == test_support::kCotTermination) {
      if (!open) violation("a termination without its confirmation");
      if (!cut && rows != std::set<uint32_t>{kBreaker, kLevel})
        violation(base::StringPrintf("an answer of %zu rows terminated", rows.size()));
      open = cut = termination_due = false;
      if (std::none_of(awaited.begin(), awaited.end(),
                       [](const Awaited& a) { return a.type == kInterrogation; }))
        may_run = false;
      return;
    }
    if (termination_due) violation(text + " before the termination of the answer a reset cut");
    if (awaited.empty()) {
      violation("an answer to nothing sent: " + text);
      return;
    }
    const Awaited expected = awaited.front();
    awaited.pop_front();
    const bool fits =
        asdu.type == expected.type &&
        (asdu.type == kResetProcess ? asdu.cause == test_support::kCotActivationCon
         : asdu.type == 45          ? asdu.cause == (test_support::kCotNegative | 7)
                                    : asdu.cause == test_support::kCotActivationCon ||
                                         (expected.may_be_refused &&
                                          asdu.cause == (test_support::kCotNegative | 7)));
    if (!fits) violation(base::StringPrintf("%s answered for %u", text.c_str(), expected.type));
    if (asdu.type == kInterrogation && asdu.cause == test_support::kCotActivationCon) {
      if (open) violation("a second interrogation confirmed while one runs");
      open = true;
      cut = false;
      rows.clear();
    }
    if (asdu.type == kResetProcess && open) cut = termination_due = true;
  };
  // A response to a counted request came (had or lost).
  const auto received = [&](const std::optional<Ft12Frame>& frame) {
    if (!frame || !frame->variable()) return;
    if (frame != head) {
      head = frame;
      head_had = false;
    }
    head_sent = true;
  };
  // The master has the answer to a counted request: its changes and its
  // answers.
  const auto have = [&](const Ft12Frame& frame) {
    received(frame);
    // The response the master had, again after a reset of the link: no new
    // answer.
    bool again = false;
    if (frame.variable()) {
      again = head_had;
      head_had = true;
    }
    if (const std::optional<Iec104Asdu> asdu = frame.Asdu();
        !again && asdu && asdu->cause != test_support::kCotSpontaneous)
      answer(*asdu);
    const std::vector<std::string> lines = Ft12Changes(frame);
    for (const std::string& line : lines) {
      const auto number = change_number.find(line);
      if (number == change_number.end()) {
        violation("a change never made: " + line);
        continue;
      }
      const uint32_t ioa = static_cast<uint32_t>(std::stoul(line));
      if (number->second <= newest[ioa] && !may_repeat.contains(line))
        violation(base::StringPrintf("%s (change %d) after change %d", line.c_str(),
                                     number->second, newest[ioa]));
      newest[ioa] = std::max(newest[ioa], number->second);
      had.insert(line);
    }
    if (!lines.empty()) unconfirmed = lines;
  };
  // A counted request's answer, checked against the request.
  const auto expect_answer = [&](uint8_t request, const std::optional<Ft12Frame>& frame) {
    const int function = frame ? frame->function() : -1;
    const bool fits = request == test_support::kFt12TestLink
                          ? function == test_support::kFt12NotImplemented
                          : function == test_support::kFt12UserData ||
                                function == test_support::kFt12NoData;
    if (!fits) violation(base::StringPrintf("request %d answered %s", request, text_of(frame).c_str()));
  };
  // A new counted frame confirms the answer the master had.
  const auto confirm = [&] {
    if (!unconfirmed.empty()) may_repeat.clear();
    unconfirmed.clear();
    if (head_sent) {
      head.reset();
      head_had = head_sent = false;
    }
  };
  // A new counted request, after noise when some is given.
  const auto counted = [&](uint8_t request, const std::vector<uint8_t>* noise = nullptr) {
    confirm();
    const std::optional<Ft12Frame> frame =
        noise != nullptr ? master.CountedAfter(*noise, request) : master.Counted(request);
    note(base::StringPrintf("request %d: %s", request, text_of(frame).c_str()));
    expect_answer(request, frame);
    return frame;
  };
  // User data carrying `asdu`, repeated as when its ACK is lost.
  const auto send = [&](const std::vector<uint8_t>& asdu, bool repeated) {
    confirm();
    std::optional<Ft12Frame> ack = master.UserData(asdu);
    if (repeated) ack = master.RepeatUserData(asdu);
    note(base::StringPrintf("user data %u%s: %s", asdu[0], repeated ? " twice" : "",
                            text_of(ack).c_str()));
    if (!ack || ack->function() != test_support::kFt12Ack)
      violation("user data answered " + text_of(ack));
    if (asdu[0] == kResetProcess) {
      may_run = false;  // ended at once
      reset_floor = changes;
      awaited.push_back({kResetProcess, false});
    } else if (asdu[0] == kInterrogation) {
      awaited.push_back({kInterrogation, may_run});
      may_run = true;
    } else {
      awaited.push_back({asdu[0], false});
    }
    ++counts[repeated ? "user_data_repeated" : "user_data"];
  };
  // Noise a line may carry; *begun when it ends with a frame begun.
  const auto noise = [&](bool* begun) {
    std::vector<uint8_t> octets;
    for (int part = run.Pick(3); part >= 0; --part) {
      switch (run.Pick(4)) {
        case 0:  // octets that begin no frame
          for (int i = run.Pick(6); i >= 0; --i) {
            const uint8_t octet = static_cast<uint8_t>(run.Pick(256));
            octets.push_back(octet == 0x10 || octet == 0x68 || octet == 0xE5 ? 0 : octet);
          }
          break;
        case 1: {  // a variable frame too short for C and A and data
          const uint8_t length = static_cast<uint8_t>(run.Pick(3));
          octets.insert(octets.end(), {0x68, length, length, 0x68, 0x16, 0x33});
          break;
        }
        case 2:  // a poll failing its checksum
          octets.insert(octets.end(), {0x10, 0x7B, 0x01, 0x7D, 0x16});
          break;
        default: {  // an interrogation failing its checksum
          std::vector<uint8_t> frame = master.Variable(0x73, kFt12Interrogation);
          frame[frame.size() - 2] ^= 0xFF;
          octets.insert(octets.end(), frame.begin(), frame.end());
          break;
        }
      }
    }
    *begun = run.Chance(30);
    if (*begun) {
      const std::vector<uint8_t> starts[] = {
          {0x68, 0x10}, {0x10, 0x7B}, {0x68, 0x09, 0x09, 0x68, 0x73, 0x01, 0x64}};
      const std::vector<uint8_t>& start = starts[run.Pick(3)];
      octets.insert(octets.end(), start.begin(), start.end());
    }
    return octets;
  };
  // Lost or had, at random.
  const auto take = [&](uint8_t request, const std::optional<Ft12Frame>& frame) {
    if (!frame) return;
    received(frame);
    if (run.Chance(30)) {
      lost = frame;
      lost_request = request;
      note("lost");
      ++counts["answers_lost"];
    } else {
      have(*frame);
    }
  };
  const uint8_t kCountedRequests[] = {test_support::kFt12Class2, test_support::kFt12Class2,
                                      test_support::kFt12Class2, test_support::kFt12Class1,
                                      test_support::kFt12TestLink};

  for (int step = 0; step < run.steps; ++step) {
    SCOPED_TRACE(step);
    if (run.Chance(35)) {
      ASSERT_NO_FATAL_FAILURE(change());
      continue;
    }
    const int action = run.Pick(14);
    if (action < 2) {  // a request that is not counted, between the polls
      // A class request without FCV (a master breaking the rule) gets no
      // data: its answer could be neither repeated nor confirmed.
      const struct {
        uint8_t request;
        int answer;
        const char* name;
      } kUncounted[] = {
          {test_support::kFt12StatusRequest, test_support::kFt12StatusOfLink, "status_requests"},
          {test_support::kFt12ResetUserProcess, test_support::kFt12Ack, "user_process_resets"},
          {test_support::kFt12Class2, test_support::kFt12NoData, "class_requests_without_fcv"},
      };
      const auto& uncounted = kUncounted[run.Pick(3)];
      const std::optional<Ft12Frame> frame = master.Uncounted(uncounted.request);
      note(base::StringPrintf("request %d: %s", uncounted.request, text_of(frame).c_str()));
      if (!frame || frame->function() != uncounted.answer || frame->variable())
        violation(base::StringPrintf("request %d answered %s", uncounted.request,
                                     text_of(frame).c_str()));
      ++counts[uncounted.name];
    } else if (action < 3) {  // a reset of the link: nothing is confirmed
      note("reset of the link");
      may_repeat.insert(unconfirmed.begin(), unconfirmed.end());
      unconfirmed.clear();
      head_sent = false;
      lost.reset();
      ASSERT_TRUE(master.ResetLink()) << server_.server.Output();
      ++counts["link_resets"];
    } else if (lost) {  // the lost answer is asked for again
      const std::optional<Ft12Frame> frame = master.Repeat(lost_request);
      note(base::StringPrintf("repeated %d: %s", lost_request, text_of(frame).c_str()));
      if (frame != lost)
        violation(base::StringPrintf("request %d repeated answered %s, first %s", lost_request,
                                     text_of(frame).c_str(), text_of(lost).c_str()));
      lost.reset();
      take(lost_request, frame);
      ++counts["repetitions"];
    } else if (action == 10) {  // noise, then a poll
      bool begun = false;
      const std::vector<uint8_t> octets = noise(&begun);
      note("noise " + base::HexDump(octets.data(), octets.size()));
      // A start that holds the poll behind it is ended by the line's
      // silence after the poll.
      take(test_support::kFt12Class2, counted(test_support::kFt12Class2, &octets));
      ++counts[begun ? "noise_with_a_frame_begun" : "noise"];
    } else if (action == 11) {  // a reset process, an interrogation or a command at once
      send(kFt12ResetProcess, false);
      if (run.Chance(70)) send(kFt12Interrogation, false);
      if (run.Chance(50)) send(kFt12RefusedCommand, false);
    } else if (action == 12) {  // user data whose ACK was lost
      send(run.Chance(50) ? kFt12Interrogation : kFt12RefusedCommand, true);
    } else if (action == 13) {
      send(kFt12Interrogation, false);
    } else {
      const uint8_t request =
          kCountedRequests[run.Pick(static_cast<int>(std::size(kCountedRequests)))];
      take(request, counted(request));
    }
  }

  // The end: changes are made, the master has what it lost and polls until
  // there is no data.
  ASSERT_NO_FATAL_FAILURE(change());
  ASSERT_NO_FATAL_FAILURE(change());
  if (lost) {
    const std::optional<Ft12Frame> frame = master.Repeat(lost_request);
    if (frame != lost) violation("the last answer lost came otherwise: " + text_of(frame));
    if (frame) have(*frame);
  }
  for (int i = 0; i < 1000; ++i) {
    const std::optional<Ft12Frame> frame = counted(test_support::kFt12Class2);
    ASSERT_TRUE(frame) << server_.server.Output();
    if (!frame->variable()) break;
    have(*frame);
  }
  int missing = 0;
  for (const auto& [ioa, lines] : made)
    for (const std::string& line : lines)
      missing += change_number[line] > reset_floor && !had.contains(line);
  EXPECT_EQ(missing, 0) << history;
  EXPECT_TRUE(awaited.empty()) << awaited.size() << " ASDUs unanswered\n" << history;
  EXPECT_FALSE(open) << "an interrogation not terminated\n" << history;
  EXPECT_EQ(violations, 0) << history;
  RecordProperty("changes", changes);
  for (const auto& [name, count] : counts) RecordProperty(name, count);
}

}  // namespace
}  // namespace server::test
