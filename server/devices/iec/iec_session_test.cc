#include "server/devices/iec/iec_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/tvq.h"
#include "server/devices/iec/asdu.h"
#include "server/devices/iec/iec104_test_support.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_session_test_support.h"
#include "server/devices/iec/iec_test_support.h"
#include "server/devices/iec/iec_util.h"
#include "testing/comm_test_support.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"

namespace devices::iec {
namespace {

using Octets = std::vector<uint8_t>;

using FakeStation = test::TestStation;
using FakeState = test::RecordingState;

model::IecLinkRecord LinkRecord() {
  auto record = model::MakeRecord<model::IecLinkRecord>(1);
  // A transport that cannot be made: the link never connects by itself.
  record.transport.Set("PIPE");
  record.protocol = 0;
  record.mode = 0;
  record.collect_data = 1;
  record.anonymous = 0;
  record.crc_protection = 0;
  record.len_dev = record.len_cot = record.len_addr = 0;
  return record;
}

class IecSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRecord(LinkRecord()); }
  void SetRecord(const model::IecLinkRecord& record) {
    session_.reset();
    link_.Initialize({model::TABLE_IEC_LINK, 1}, &record);
  }
  // The link as a controlled station (COLLECT_DATA 0), logging to log_.
  void MakeControlledStation() {
    model::IecLinkRecord record = LinkRecord();
    record.collect_data = 0;
    SetRecord(record);
    link_.set_logger(&log_);
  }
  // A session over a scripted stream; the stations present get states.
  IecSession* Open() {
    auto stream = std::make_unique<base::test::ScriptedStream>(true);
    stream_ = stream.get();
    session_ = std::make_unique<IecSession>(&link_, std::move(stream));
    return session_.get();
  }
  static AsduHeader Header(uint8_t type, uint8_t cause, uint32_t ca) {
    return AsduHeader{type, 1, cause, ca};
  }

  base::IoMessageLoop loop_;
  test_support::LogRecorder log_;
  IecLink link_;
  FakeStation station1_{&link_, 1};
  FakeStation station2_{&link_, 2};
  base::test::ScriptedStream* stream_ = nullptr;
  std::unique_ptr<IecSession> session_;
};

TEST_F(IecSessionTest, UpstreamRequestsOnlyOnAControlledStation) {
  link_.AddStation(&station1_);
  const InfoObject command = test::Object(C_SC_NA_1, 5, 1);
  struct Case {
    bool master;
    std::vector<uint8_t> replies;
    std::vector<std::string> calls;
  };
  // A time that does not exist: month 15, second 65.
  TimeTag impossible = test::Cp56Sample();
  impossible.month = 15;
  impossible.milliseconds = 65535;
  const Case cases[] = {
      {true, {109, 109, 109, 109, 0, 108, 109, 109, 109}, {"master answer cot=7"}},
      {false,
       {7, 9, 7, 7, 0, 108, 0, 0x47, 9},
       {"slave write ca=1", "slave cancel", "slave interrogation 3", "master answer cot=7",
        "slave read 100", "slave interrogation stop 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master ? "controlling station" : "controlled station");
    model::IecLinkRecord record = LinkRecord();
    record.collect_data = c.master ? 1 : 0;
    SetRecord(record);
    IecSession* session = Open();
    ASSERT_NE(station1_.last_state, nullptr);
    std::vector<uint8_t> replies = {
        session->OnWrite(Header(C_SC_NA_1, 6, 1), command, false),
        session->OnWrite(Header(C_SC_NA_1, 8, 1), command, false),
        session->OnInterrogation(Header(C_IC_NA_1, 6, 1), 3),
        session->OnClockSync(Header(C_CS_NA_1, 6, 1), test::Cp56Sample()),
        session->OnWrite(Header(C_SC_NA_1, 7, 1), command, false),
        // Counters are not kept: refused with P/N.
        session->OnCounterInterrogation(Header(C_CI_NA_1, 6, 1), 5),
        session->OnRead(Header(C_RD_NA_1, 5, 1), 100),
        // Refused with a negative confirmation; the clock is not the
        // station's to set anyway.
        session->OnClockSync(Header(C_CS_NA_1, 6, 1), impossible),
        session->OnInterrogation(Header(C_IC_NA_1, 8, 1), 3),
    };
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(station1_.last_state->calls, c.calls);
  }
}

TEST_F(IecSessionTest, AnswersOfStationsReachTheirState) {
  link_.AddStation(&station1_);
  IecSession* session = Open();
  FakeState* state = station1_.last_state;
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(session->OnInterrogation(Header(C_IC_NA_1, 7, 1), 0), 0);
  EXPECT_EQ(session->OnInterrogation(Header(C_IC_NA_1, 0x4A, 1), 2), 0);  // P/N termination
  EXPECT_EQ(session->OnInterrogation(Header(C_IC_NA_1, 3, 1), 0), 0);     // ignored
  EXPECT_EQ(session->OnClockSync(Header(C_CS_NA_1, 0x47, 1), {}), 0);
  EXPECT_EQ(session->OnClockSync(Header(C_CS_NA_1, 3, 1), {}), 0);  // ignored
  EXPECT_EQ(state->calls, (std::vector<std::string>{"interrogation answer cot=7 group=0",
                                                    "interrogation answer cot=74 group=2",
                                                    "clock answer cot=71"}));
}

TEST_F(IecSessionTest, CommonAddressSelectsTheState) {
  link_.AddStation(&station1_);
  IecSession* session = Open();
  ASSERT_NE(station1_.last_state, nullptr);
  // One state: address 0 reaches it; an address without a station does not.
  EXPECT_EQ(session->FindState(0), station1_.last_state);
  EXPECT_EQ(session->OnInterrogation(Header(C_IC_NA_1, 6, 9), 0), 110);
  EXPECT_EQ(session->OnWrite(Header(C_SC_NA_1, 6, 9), {}, false), 110);
  EXPECT_EQ(session->OnClockSync(Header(C_CS_NA_1, 6, 9), {}), 110);
  // Requests of an upstream master name their station: address 0 names
  // none, not even the lone one, whose answers and values it still
  // reaches.
  const InfoObject command = test::Object(C_SC_NA_1, 5, 1);
  EXPECT_EQ(session->OnWrite(Header(C_SC_NA_1, 6, 0), command, false), 110);
  EXPECT_EQ(session->OnWrite(Header(C_SC_NA_1, 8, 0), command, false), 110);
  EXPECT_EQ(session->OnInterrogation(Header(C_IC_NA_1, 6, 0), 0), 110);
  EXPECT_EQ(session->OnClockSync(Header(C_CS_NA_1, 6, 0), test::Cp56Sample()), 110);
  EXPECT_EQ(session->OnRead(Header(C_RD_NA_1, 5, 0), 5), 110);
  EXPECT_EQ(session->OnWrite(Header(C_SC_NA_1, 7, 0), command, false), 0);
  EXPECT_EQ(station1_.last_state->calls, (std::vector<std::string>{"master answer cot=7"}));
  // A station that joins later gets its state when first addressed; with
  // two, address 0 reaches none.
  link_.AddStation(&station2_);
  EXPECT_EQ(session->GetState(2), station2_.last_state);
  EXPECT_EQ(session->FindState(0), nullptr);
  EXPECT_EQ(session->states().size(), 2u);
}

// An interrogation or clock synchronisation to the broadcast address (all
// ones in the link's common address size) reaches every station of the
// link, and each answers with its own common address.
TEST_F(IecSessionTest, BroadcastRequestsAreAnsweredByEveryStation) {
  link_.AddStation(&station1_);
  link_.AddStation(&station2_);
  const struct {
    const char* name;
    uint8_t protocol;
    uint8_t collect_data;
    uint8_t len_dev;
    uint32_t broadcast;
    uint8_t reply;
  } kCases[] = {
      {"IEC 104", 0, 0, 0, 0xFFFF, 7},
      {"FT1.2", 1, 0, 0, 0xFF, 7},
      {"FT1.2 with two-octet addresses", 1, 0, 2, 0xFFFF, 7},
      {"IEC 104 controlling station", 0, 1, 0, 0xFFFF, 109},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    model::IecLinkRecord record = LinkRecord();
    record.protocol = c.protocol;
    record.collect_data = c.collect_data;
    record.len_dev = c.len_dev;
    SetRecord(record);
    IecSession* session = Open();
    EXPECT_EQ(session->OnInterrogation(Header(C_IC_NA_1, 6, c.broadcast), 0), 0);
    EXPECT_EQ(session->OnClockSync(Header(C_CS_NA_1, 6, c.broadcast), test::Cp56Sample()), 0);
    std::vector<std::string> queued;
    for (const AsduBuffer* buffer : session->link_layer()->send_queue()) {
      Asdu asdu;
      ASSERT_EQ(DecodeAsdu(buffer->data, buffer->length, session->link_layer()->sizes(), &asdu),
                AsduError::kOk);
      queued.push_back(base::StringPrintf("type %u cot %u ca %u", asdu.header.type,
                                          asdu.header.cause, asdu.header.common_address));
    }
    const auto line = [&](int type, int ca) {
      return base::StringPrintf("type %d cot %u ca %d", type, c.reply, ca);
    };
    EXPECT_EQ(queued, (std::vector<std::string>{line(100, 1), line(100, 2), line(103, 1),
                                                line(103, 2)}));
    if (c.reply == 7) {
      EXPECT_EQ(station1_.last_state->calls, std::vector<std::string>{"slave interrogation 0"});
      EXPECT_EQ(station2_.last_state->calls, std::vector<std::string>{"slave interrogation 0"});
    }
  }
  // A link without stations: refused as an unknown address.
  link_.RemoveStation(&station1_);
  link_.RemoveStation(&station2_);
  SetRecord(LinkRecord());
  EXPECT_EQ(Open()->OnInterrogation(Header(C_IC_NA_1, 6, 0xFFFF), 0), 110);
}

TEST_F(IecSessionTest, MonitorValuesCarryQualityAndTime) {
  link_.AddStation(&station1_);
  IecSession* session = Open();
  const TimeTag tag = test::Cp56Sample();
  const struct {
    uint8_t type;
    uint8_t cause;
    uint8_t quality;
    uint32_t expected;
  } cases[] = {
      {M_SP_NA_1, 3, 0x00, model::QUALITY_SPORADIC},
      {M_ME_TF_1, 3, 0x80, model::QUALITY_SPORADIC | model::QUALITY_BAD},
      {M_ME_NC_1, 20, 0x00, 0},
      {M_ME_NC_1, 0x43, 0x00, 0},  // not exactly 3: no sporadic flag
      {M_SP_TB_1, 20, 0x11, model::QUALITY_BAD},  // BL
  };
  uint32_t ioa = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " cause " << int{c.cause});
    const uint32_t value = c.type == M_SP_NA_1 || c.type == M_SP_TB_1 ? 0 : 0x40200000;  // 2.5
    const bool timed = c.type == M_ME_TF_1 || c.type == M_SP_TB_1;
    session->OnMonitorValue(Header(c.type, c.cause, 1),
                            test::Object(c.type, ioa, c.quality, value, timed ? tag : TimeTag{}));
    const DeviceValue* stored = station1_.FindPoint(ioa);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->quality, c.expected);
    if (timed) {
      EXPECT_EQ(stored->time, TimeTagToFileTime(tag));
    }
    ++ioa;
  }
  EXPECT_EQ(station1_.FindPoint(10)->value, 0.0);
  EXPECT_EQ(station1_.FindPoint(12)->value, 2.5);
  EXPECT_EQ(station1_.data_timer_restarts, 0);  // MODE 0
}

TEST_F(IecSessionTest, ResetProcessClearsTheStatesQueues) {
  model::IecLinkRecord record = LinkRecord();
  record.collect_data = 0;
  SetRecord(record);
  link_.AddStation(&station1_);
  IecSession* session = Open();
  // C_RP_NA_1, cause 6, QRP 1 as an I-frame (N(S) 0, N(R) 0).
  stream_->Feed({0x68, 0x04, 0x07, 0x00, 0x00, 0x00});  // STARTDT act
  stream_->Feed({0x68, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x69, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00,
                 0x00, 0x00, 0x01});
  ASSERT_NE(station1_.last_state, nullptr);
  EXPECT_EQ(station1_.last_state->calls, std::vector<std::string>{"clear"});
  // The confirmation follows the STARTDT con in sequence: N(S) 0, N(R) 1.
  const Octets& written = stream_->written;
  ASSERT_GE(written.size(), 6u + 16u);
  EXPECT_EQ(Octets(written.end() - 16, written.end()),
            (Octets{0x68, 0x0E, 0x00, 0x00, 0x02, 0x00, 0x69, 0x01, 0x07, 0x00, 0x01, 0x00, 0x00,
                    0x00, 0x00, 0x01}));
  EXPECT_EQ(session->link_layer()->user(), session);
}

// An FT1.2 controlled station: a reset of user process is acknowledged and
// reaches no station (nothing kept for the master is cleared); a run of
// repeated requests still going when the connection leaves service is
// counted in the log then.
TEST_F(IecSessionTest, Ft12UserProcessResetClearsNothingAndARunOfRepetitionsEndsWithTheConnection) {
  model::IecLinkRecord record = LinkRecord();
  record.collect_data = 0;
  record.protocol = 1;
  SetRecord(record);
  link_.set_logger(&log_);
  station1_.set_logger(&log_);
  link_.AddStation(&station1_);
  IecSession* session = Open();
  const auto fixed = [](uint8_t control) {
    return Octets{0x10, control, 0x01, static_cast<uint8_t>(control + 1), 0x16};
  };
  // Reset of the link, status, a class 2 request and three repetitions,
  // then a reset of user process.
  for (uint8_t control : {0x40, 0x49, 0x7B, 0x7B, 0x7B, 0x7B, 0x41}) stream_->Feed(fixed(control));
  ASSERT_NE(station1_.last_state, nullptr);
  EXPECT_EQ(station1_.last_state->calls, std::vector<std::string>{});
  ASSERT_GE(stream_->written.size(), 5u);
  EXPECT_EQ(Octets(stream_->written.end() - 5, stream_->written.end()), fixed(0x00));
  EXPECT_FALSE(log_.Has("Bad FCB. Repetitions since the last line"));
  session->Shut();
  EXPECT_TRUE(log_.Has("Bad FCB. Repetitions since the last line: 2"));
}

// A peer that keeps asking and never acknowledges the answers: the answers
// wait up to the bound, and one more ends the connection.
TEST_F(IecSessionTest, AnswersLeftUnacknowledgedAreBounded) {
  MakeControlledStation();
  IecSession* session = Open();
  stream_->Feed(test::UFrame(0x07));  // STARTDT act
  // An activation of a type we do not take: each is mirrored with P/N.
  const Octets unknown = {0xC8, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  uint16_t sent = 0;
  for (; sent < IecSession::kMaxQueuedAsdus; ++sent) stream_->Feed(test::IFrame(sent, 0, unknown));
  EXPECT_EQ(session->link_layer()->send_queue().size(), IecSession::kMaxQueuedAsdus);
  EXPECT_FALSE(log_.Has("answers are not acknowledged"));
  stream_->Feed(test::IFrame(sent, 0, unknown));
  EXPECT_TRUE(log_.Has("error on message processing - answers are not acknowledged"));
}

// A connection is idle (a full listener may close it for a new one) until
// the data transfer starts, and not again after that, even when stopped.
TEST_F(IecSessionTest, AConnectionIsIdleUntilItStartsTheDataTransfer) {
  MakeControlledStation();
  IecSession* session = Open();
  EXPECT_TRUE(session->IsIdle());
  stream_->Feed(test::UFrame(0x43));  // TESTFR act
  EXPECT_TRUE(session->IsIdle());
  stream_->Feed(test::UFrame(0x07));  // STARTDT act
  EXPECT_FALSE(session->IsIdle());
  stream_->Feed(test::UFrame(0x13));  // STOPDT act
  EXPECT_FALSE(session->IsIdle());
}

TEST_F(IecSessionTest, FrameWithABadCrcIsDroppedAndTheSessionStays) {
  model::IecLinkRecord record = LinkRecord();
  record.crc_protection = 1;
  record.collect_data = 0;
  SetRecord(record);
  IecSession* session = Open();
  // The frame with a trailer of two octets (made at its full size: g++ 12
  // at -O2 misreads a push_back onto a copied vector as out of bounds).
  auto with_trailer = [](const Octets& body, uint8_t low, uint8_t high) {
    Octets frame(body.size() + 2);
    std::copy(body.begin(), body.end(), frame.begin());
    frame[body.size()] = low;
    frame[body.size() + 1] = high;
    return frame;
  };
  const Octets start = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
  const uint16_t crc = Crc16Modbus(start.data(), start.size());
  stream_->Feed(with_trailer(start, static_cast<uint8_t>(crc & 0xFF),
                             static_cast<uint8_t>((crc >> 8) ^ 0x01)));
  EXPECT_TRUE(stream_->written.empty());
  stream_->Feed(with_trailer(start, static_cast<uint8_t>(crc & 0xFF),
                             static_cast<uint8_t>(crc >> 8)));
  // STARTDT con, with its own trailer.
  const Octets confirm_body = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
  const uint16_t confirm_crc = Crc16Modbus(confirm_body.data(), confirm_body.size());
  const Octets confirm = with_trailer(confirm_body, static_cast<uint8_t>(confirm_crc & 0xFF),
                                      static_cast<uint8_t>(confirm_crc >> 8));
  EXPECT_EQ(stream_->written, confirm);
  EXPECT_NE(session->link_layer(), nullptr);
}

TEST_F(IecSessionTest, FramesOfOnePassLeaveInOneWriteInTheirOrder) {
  MakeControlledStation();
  std::vector<Octets> writes;
  auto stream = std::make_unique<base::test::ScriptedStream>(true, &writes);
  stream_ = stream.get();
  session_ = std::make_unique<IecSession>(&link_, std::move(stream));
  IecLinkLayer* layer = session_->link_layer();

  // Outside a pass a frame goes at once: the STARTDT con.
  stream_->Feed({0x68, 0x04, 0x07, 0x00, 0x00, 0x00});
  ASSERT_EQ(writes, (std::vector<Octets>{{0x68, 0x04, 0x0B, 0x00, 0x00, 0x00}}));

  // Three ASDUs made within one pass leave together at its end, in order,
  // each logged as it was made.
  log_.Clear();
  loop_.PostTask([layer] {
    for (uint32_t ioa : {7u, 8u, 9u}) {
      const InfoObject object = test::Object(M_ME_NC_1, ioa, 0, 0);
      layer->SendMonitorObjects(M_ME_NC_1, 1, &object, 1, kCauseSporadic);
    }
  });
  loop_.DoWork();
  ASSERT_EQ(writes.size(), 2u);
  std::vector<std::string> frames;
  for (const std::string& line : log_.lines())
    if (line.find("$TX: ") != std::string::npos) frames.push_back(line);
  ASSERT_EQ(frames.size(), 3u);
  std::string joined;
  for (size_t i = 0; i < frames.size(); ++i) {
    const size_t from = frames[i].find("$TX: ") + 5;
    joined += (i ? " " : "") + frames[i].substr(from, frames[i].find(" (") - from);
    // N(S) 0, 1, 2 (N(R) 0: only a U-frame came) and the IOA of each.
    EXPECT_NE(frames[i].find(base::StringPrintf("68 12 %02X 00 00 00 0D 01 03 00 01 00 %02X",
                                                static_cast<unsigned>(i * 2),
                                                static_cast<unsigned>(7 + i))),
              std::string::npos)
        << frames[i];
    EXPECT_NE(frames[i].find("(20 bytes)"), std::string::npos) << frames[i];
  }
  EXPECT_EQ(base::HexDump(writes[1].data(), writes[1].size()), joined);
  ASSERT_NE(link_.FindProperty(kPropertyMsgOut), nullptr);
  EXPECT_EQ(link_.FindProperty(kPropertyMsgOut)->value, 4.0);

  // A frame made in a pass that then ends the connection (an S-frame
  // acknowledging more than was sent) still goes out, before the close.
  base::test::ScriptedStream* peer = stream_;
  loop_.PostTask([layer, peer] {
    const InfoObject object = test::Object(M_ME_NC_1, 10, 0, 0);
    layer->SendMonitorObjects(M_ME_NC_1, 1, &object, 1, kCauseSporadic);
    peer->Feed({0x68, 0x04, 0x01, 0x00, 0x40, 0x00});
  });
  loop_.DoWork();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(base::HexDump(writes[2].data(), writes[2].size()),
            "68 12 06 00 00 00 0D 01 03 00 01 00 0A 00 00 00 00 00 00 00");
  EXPECT_TRUE(log_.Has("bad sequence"));
}

TEST(IecLinkSettingsTest, FieldsSelectTheLinkLayer) {
  struct Case {
    const char* name;
    uint8_t protocol, collect_data, len_addr, len_cot, len_dev;
    uint16_t con_timeo, t0;
    bool ft12, master;
    FieldSizes sizes;
    uint32_t confirmation_ms, connect_ms;
  };
  const Case cases[] = {
      {"104 by 0", 0, 1, 0, 0, 0, 0xFFFF, 0xFFFF, false, true, {3, 2, 2}, 5000, 30000},
      {"104 by 255", 255, 255, 255, 255, 255, 7, 0, false, true, {3, 2, 2}, 7000, 0},
      {"FT1.2 slave", 1, 0, 0, 0, 0, 0, 10, true, false, {2, 1, 1}, 0, 10000},
      {"one-octet IOAs 104", 0, 1, 1, 0, 0, 0xFFFF, 0xFFFF, false, true, {1, 2, 2}, 5000, 30000},
      {"one-octet IOAs FT1.2", 1, 1, 1, 2, 2, 0xFFFF, 0xFFFF, true, true, {1, 2, 2}, 5000,
       30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::IecLinkRecord record = LinkRecord();
    record.protocol = c.protocol;
    record.collect_data = c.collect_data;
    record.len_addr = c.len_addr;
    record.len_cot = c.len_cot;
    record.len_dev = c.len_dev;
    record.con_timeo = c.con_timeo;
    record.t0 = c.t0;
    const IecLinkSettings settings = IecLinkSettings::FromRecord(record);
    EXPECT_EQ(settings.ft12, c.ft12);
    EXPECT_EQ(settings.master, c.master);
    EXPECT_EQ(settings.sizes, c.sizes);
    EXPECT_EQ(settings.confirmation_timeout_ms, c.confirmation_ms);
    EXPECT_EQ(settings.connect_timeout_ms, c.connect_ms);
  }
  model::IecLinkRecord record = LinkRecord();
  record.len_addr = 4;
  EXPECT_THROW(IecLinkSettings::FromRecord(record), std::invalid_argument);
}

TEST_F(IecSessionTest, StationMapAndAddressSizes) {
  link_.AddStation(&station1_);
  FakeStation twin(&link_, 1);
  link_.AddStation(&twin);  // the later one takes the address
  EXPECT_EQ(link_.FindStation(1), &twin);
  link_.RemoveStation(&station1_);  // not its entry any more: nothing goes
  EXPECT_EQ(link_.FindStation(1), &twin);
  link_.RemoveStation(&twin);
  EXPECT_EQ(link_.FindStation(1), nullptr);

  EXPECT_FALSE(link_.CommonAddressFits(0));
  EXPECT_TRUE(link_.CommonAddressFits(0xFFFF));
  model::IecLinkRecord record = LinkRecord();
  record.len_dev = 1;
  SetRecord(record);
  EXPECT_TRUE(link_.CommonAddressFits(255));
  EXPECT_FALSE(link_.CommonAddressFits(256));
}

}  // namespace
}  // namespace devices::iec
