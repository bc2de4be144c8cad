// The IEC 104 master against an independent controlled station (scapy's
// IEC 104 layers, in another process; testing/iec104_peer.py): the link
// starts the data transfer, interrogates the station when the channel
// opens, and stores the values of types 1, 13, 30 and 36 with their quality
// (sporadic on cause 3, bad on IV) and time; an IEC device interrogates on
// its periods, groups due together lowest first, synchronises the clock per
// SYNC/SYNC_PER, refuses a second request while one runs, and its commands
// complete on confirmation and termination or time out. With the peer as
// master against our controlled station (COLLECT_DATA 0): the interrogation
// is answered from the transmission map with types 30/36 and cause 20, then
// terminated; a change goes with cause 3; a single command reaches the mapped
// item's control and is refused for an address outside the map.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/tvq.h"
#include "server/devices/iec/device_state.h"
#include "server/devices/iec/iec_device.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_session.h"
#include "server/devices/iec/iec_session_test_support.h"
#include "server/devices/iec/iec_station_test_support.h"
#include "server/devices/iec/iec_util.h"
#include "server/devices/iec/transmit_map.h"
#include "testing/fake_ticks.h"
#include "testing/iec104_peer.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"

namespace devices::iec {
namespace {

using test_support::Iec104Peer;
using test_support::RunUntil;
using test_support::RunUntilWithFakeClock;

constexpr int kWaitMs = 15000;

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The station's state does nothing of its own, so what goes to the peer is
// the session's and the link layer's.
using Station = test::TestStation;

TEST(IecPeerTest, InterrogatesOnConnectAndStoresValues) {
  if (!Iec104Peer::Available()) GTEST_SKIP() << "python3-scapy is not installed";
  Iec104Peer peer(1);
  ASSERT_TRUE(peer.ready()) << peer.Output();

  base::IoMessageLoop loop;
  test_support::LogRecorder log;
  IecLink link;
  link.set_logger(&log);
  Station station(&link, 1);
  link.AddStation(&station);
  auto record = model::MakeRecord<model::IecLinkRecord>(1);
  record.transport.Set(base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", peer.port()));
  record.protocol = 0;
  record.collect_data = 1;
  record.anonymous = 1;  // the session itself interrogates the broadcast address
  record.mode = 0;
  record.crc_protection = 0;
  record.len_dev = record.len_cot = record.len_addr = 0;
  link.Initialize({model::TABLE_IEC_LINK, 1}, &record);

  ASSERT_TRUE(RunUntil(loop, [&] { return station.FindPoint(300) != nullptr; }, kWaitMs))
      << peer.Output() << Join(log.lines());
  const std::string output = peer.Output();
  EXPECT_NE(output.find("STARTDT"), std::string::npos) << output;
  EXPECT_NE(output.find("INTERROGATION ca=65535 cot=6 qoi=20"), std::string::npos) << output;
  EXPECT_TRUE(station.online());

  const base::FileTime stamp = TimeTagToFileTime([] {
    TimeTag tag;
    tag.kind = kTimeTagCp56;
    tag.milliseconds = 34567;
    tag.minute = 12;
    tag.hour = 10;
    tag.day = 5;
    tag.month = 3;
    tag.year = 2024;
    return tag;
  }());
  const struct {
    uint32_t ioa;
    double value;
    uint32_t quality;
    bool timed;
  } cases[] = {
      {100, 1.0, 0, false},                                                // type 1, cause 20
      {200, 12.5, 0, false},                                               // type 13, cause 20
      {101, 1.0, model::QUALITY_SPORADIC, true},                           // type 30, cause 3
      {300, -2.25, model::QUALITY_SPORADIC | model::QUALITY_BAD, true},    // type 36, IV
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ioa);
    const DeviceValue* value = station.FindPoint(c.ioa);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->value, c.value);
    EXPECT_EQ(value->quality, c.quality);
    if (c.timed) {
      EXPECT_EQ(value->time, stamp);
    } else {
      EXPECT_NE(value->time, 0u);  // the reception time
    }
  }
  ASSERT_NE(station.last_state, nullptr);
  EXPECT_EQ(station.last_state->calls,
            (std::vector<std::string>{"interrogation answer cot=7 group=0",
                                      "interrogation answer cot=10 group=0"}));
  link.Disconnect();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(IecPeerTest, DevicePeriodsClockAndCommands) {
  if (!Iec104Peer::Available()) GTEST_SKIP() << "python3-scapy is not installed";
  constexpr int kSilentIoa = 999;
  Iec104Peer peer(1, kSilentIoa);
  ASSERT_TRUE(peer.ready()) << peer.Output();

  test_support::FakeTicks ticks;
  base::IoMessageLoop loop;
  test_support::LogRecorder log;
  IecLink link;
  link.set_logger(&log);
  auto record = model::MakeRecord<model::IecLinkRecord>(1);
  record.transport.Set(base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", peer.port()));
  record.protocol = 0;
  record.collect_data = 1;
  record.mode = 0;
  record.crc_protection = 0;
  record.len_dev = record.len_cot = record.len_addr = 0;
  record.con_timeo = 5;
  record.term_timeo = 20;
  link.Initialize({model::TABLE_IEC_LINK, 1}, &record);
  IecDevice device(&link);
  model::IecDevRecord dev = model::MakeRecord<model::IecDevRecord>(7);
  dev.addr = 1;
  for (uint16_t& poll : dev.poll) poll = 0xFFFF;
  dev.sync = 1;
  dev.sync_per = 3600;
  dev.interrogation_period = 120;
  dev.poll[2] = 60;  // POLL_3
  dev.poll[4] = 60;  // POLL_5, due with group 3
  device.Initialize({model::TABLE_IEC_DEV, 7}, &dev);

  auto state = [&]() -> DeviceState* {
    if (link.sessions().empty()) return nullptr;
    return dynamic_cast<DeviceState*>(link.sessions()[0]->FindState(1));
  };
  auto idle = [&] {
    DeviceState* s = state();
    return s && s->master_interrogation() < 0 && !s->clock_pending() &&
           s->master_request_count() == 0;
  };
  // The fake clock moves only while the loop waits for nothing but timers,
  // up to the next one within a second: the state's pacing passes come,
  // while no time limit runs out as the peer answers; the test moves the
  // clock past the periods and limits itself.
  auto until = [&](const std::function<bool()>& done) {
    return RunUntilWithFakeClock(loop, done, /*horizon_ms=*/1000, kWaitMs);
  };
  auto trace = [&] { return peer.Output() + Join(log.lines()); };

  // Clock synchronisation on start (SYNC 1), then the general interrogation.
  ASSERT_TRUE(until([&] {
    return idle() && Count(peer.Output(), "INTERROGATION ca=1 cot=6 qoi=20") == 1;
  })) << trace();
  EXPECT_EQ(Count(peer.Output(), "I type=103 cot=6 ca=1"), 1u) << trace();

  // Groups 3 and 5 fall due together: the lower one goes first.
  ticks.Advance(60'000);
  ASSERT_TRUE(until([&] {
    const std::string output = peer.Output();
    return idle() && output.find("qoi=25") != std::string::npos;
  })) << trace();
  std::string output = peer.Output();
  EXPECT_LT(output.find("INTERROGATION ca=1 cot=6 qoi=23"),
            output.find("INTERROGATION ca=1 cot=6 qoi=25")) << output;

  // INTERROGATION_PERIOD 120 s: the next general interrogation.
  ticks.Advance(60'000);
  ASSERT_TRUE(until([&] {
    return idle() && Count(peer.Output(), "INTERROGATION ca=1 cot=6 qoi=20") == 2;
  })) << trace();

  // SYNC_PER 3600 s: the next clock synchronisation.
  ticks.Advance(3'600'000);
  ASSERT_TRUE(until([&] {
    return idle() && Count(peer.Output(), "I type=103 cot=6 ca=1") == 2;
  })) << trace();

  test::Requester requester;
  auto request = [&](uint32_t code, double value, const char* path) {
    uint8_t data[sizeof value];
    std::memcpy(data, &value, sizeof data);
    return device.IoCtrl(&requester, path, code, data, sizeof data);
  };
  // A second interrogation while one runs is busy.
  const RequestResult interrogation = request(kRequestInterrogation, 0, "");
  try {
    request(kRequestInterrogation, 0, "");
    ADD_FAILURE() << "accepted";
  } catch (base::StatusCode status) {
    EXPECT_EQ(status, base::STATUS_COMMAND_BUSY);
  }
  ASSERT_TRUE(until([&] { return requester.completed.count(interrogation.id) != 0; }))
      << trace();
  EXPECT_EQ(requester.completed[interrogation.id], 0);

  // A command completes on the peer's confirmation and termination...
  const RequestResult command = request(kRequestTsCommand, 1, "100");
  ASSERT_TRUE(until([&] { return requester.completed.count(command.id) != 0; })) << trace();
  EXPECT_EQ(requester.completed[command.id], 0);
  EXPECT_EQ(requester.notified[command.id], 1);
  EXPECT_NE(peer.Output().find("I type=45 cot=6 ca=1 ioa=100"), std::string::npos);

  // ...and times out after CON_TIMEO when the peer stays silent.
  const RequestResult silent = request(kRequestTsCommand, 1, "999");
  ASSERT_TRUE(until([&] {
    return peer.Output().find("I type=45 cot=6 ca=1 ioa=999") != std::string::npos;
  })) << trace();
  EXPECT_EQ(requester.completed.count(silent.id), 0u);
  ticks.Advance(5'000);  // CON_TIMEO
  ASSERT_TRUE(until([&] { return requester.completed.count(silent.id) != 0; })) << trace();
  EXPECT_EQ(requester.completed[silent.id], base::STATUS_COMMAND_TIMEOUT);
  EXPECT_NE(peer.Output().find("I type=45 cot=6 ca=1 ioa=999"), std::string::npos);
  link.Disconnect();
}

TEST(IecPeerTest, ControlledStationServesThePeerMaster) {
  if (!Iec104Peer::Available()) GTEST_SKIP() << "python3-scapy is not installed";
  base::IoMessageLoop loop;
  // The transmission map of IEC_DEV 7: TS.1 as IOA 100, TIT.2 as IOA 200.
  test::MappedItems items;
  model::TestMetrixData& metrix = items.metrix;
  const base::FileTime stamp = 133'000'000'000'000'000;
  metrix.Get("TS.1")->Emit({1.0, 0, stamp, 0});
  metrix.Get("TIT.2")->Emit({12.5, 0, stamp, 0});

  test_support::LogRecorder log;
  IecLink link;
  link.set_logger(&log);
  const auto record = test::LinkRecord("TCP;Passive;Port=0", 0);
  link.Initialize({model::TABLE_IEC_LINK, 1}, &record);
  IecDevice device(&link);
  const model::IecDevRecord dev = test::DeviceRecord(7, 1);
  device.Initialize({model::TABLE_IEC_DEV, 7}, &dev);
  items.Install(&device);
  uint16_t port = 0;
  ASSERT_TRUE(RunUntil(loop, [&] {
    return (port = server::test::FindListeningPort(Join(log.lines()))) != 0;
  }, kWaitMs)) << Join(log.lines());

  Iec104Peer peer(Iec104Peer::MasterOf{port}, 1);
  auto trace = [&] { return peer.Output() + Join(log.lines()); };
  ASSERT_TRUE(RunUntil(loop, [&] { return peer.Output().find("REFUSED") != std::string::npos; },
                       kWaitMs))
      << trace();

  // What the peer received, in order, up to the refusal.
  std::vector<std::string> received;
  {
    const std::string output = peer.Output();
    for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = output.substr(at, end - at);
      if (line.rfind("RECV ", 0) == 0) received.push_back(line.substr(5));
    }
  }
  const std::vector<std::string> expected = {
      "type=100 cot=7 neg=0 ca=1 ioa=0",    // the interrogation's confirmation
      "type=30 cot=20 neg=0 ca=1 ioa=100",  // TS.1, single point with time
      "type=36 cot=20 neg=0 ca=1 ioa=200",  // TIT.2, float with time
      "type=100 cot=10 neg=0 ca=1 ioa=0",   // termination
      "type=45 cot=7 neg=0 ca=1 ioa=100",   // the command's confirmation
      "type=45 cot=10 neg=0 ca=1 ioa=100",  // and termination
      "type=45 cot=47 neg=1 ca=1 ioa=999",  // an address outside the map
  };
  EXPECT_EQ(received, expected) << trace();
  ASSERT_EQ(metrix.controls.size(), 1u);
  EXPECT_EQ(metrix.controls[0].kind, model::TABLE_TS);
  EXPECT_EQ(metrix.controls[0].id, 1);
  EXPECT_EQ(metrix.controls[0].value, 1.0);

  // A change of a mapped item goes spontaneously, cause 3.
  metrix.Get("TIT.2")->Emit({3.25, 0, stamp + 10'000, 0});
  ASSERT_TRUE(RunUntil(loop, [&] {
    return peer.Output().find("RECV type=36 cot=3 neg=0 ca=1 ioa=200") != std::string::npos;
  }, kWaitMs)) << trace();
  link.Disconnect();
}

}  // namespace
}  // namespace devices::iec
