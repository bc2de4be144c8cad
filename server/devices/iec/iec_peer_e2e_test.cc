// The IEC 104 master against an independent controlled station (scapy's
// IEC 104 layers, in another process; testing/iec104_peer.py): the link
// starts the data transfer, interrogates the station when the channel
// opens, and stores the values of types 1, 13, 30 and 36 with their quality
// (sporadic on cause 3, bad on IV) and time.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/item_test_support.h"
#include "common/model/tvq.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_session.h"
#include "server/devices/iec/iec_session_test_support.h"
#include "server/devices/iec/iec_util.h"
#include "testing/iec104_peer.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"

namespace devices::iec {
namespace {

using test_support::Iec104Peer;
using test_support::RunUntil;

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

}  // namespace
}  // namespace devices::iec
