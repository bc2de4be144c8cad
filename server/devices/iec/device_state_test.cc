#include "server/devices/iec/device_state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "server/devices/iec/iec_station_test_support.h"
#include "server/devices/iec/iec_util.h"

namespace devices::iec::test {
namespace {

class DeviceStateTest : public StationFixture {
 protected:
  // IoCtrl with a double as data.
  RequestResult Request(uint32_t code, double value = 0, const char* path = "") {
    uint8_t data[sizeof value];
    std::memcpy(data, &value, sizeof data);
    return device_->IoCtrl(&requester_, path, code, data, sizeof data);
  }
  // Answers the general interrogation sent on connection.
  void FinishGeneral() {
    ReceiveAsdu(C_IC_NA_1, kCauseActivationConfirm, Qoi(0));
    ReceiveAsdu(C_IC_NA_1, kCauseActivationTermination, Qoi(0));
  }
  static InfoObject Qoi(uint8_t group) {
    InfoObject object;
    object.kind = kNoValue;
    object.type = C_IC_NA_1;
    object.quality = static_cast<uint8_t>(kQoiGeneral + group);
    return object;
  }
  // The groups interrogated by the ASDUs sent since the last call.
  std::vector<int> Interrogations() {
    std::vector<int> groups;
    for (const Asdu& asdu : Sent())
      if (asdu.header.type == C_IC_NA_1 && asdu.header.cause == kCauseActivation)
        groups.push_back(asdu.objects[0].quality - kQoiGeneral);
    return groups;
  }

  Requester requester_;
};

TEST_F(DeviceStateTest, OneGeneralInterrogationWithoutPeriods) {
  Start(true);
  Pass();
  EXPECT_EQ(Interrogations(), std::vector<int>{0});
  FinishGeneral();
  for (int i = 0; i < 5; ++i) {
    ticks_.Advance(3'600'000);
    Pass();
  }
  EXPECT_TRUE(Interrogations().empty());
  EXPECT_EQ(state()->master_interrogation(), -1);
}

TEST_F(DeviceStateTest, GroupsDueTogetherGoLowestFirst) {
  model::IecDevRecord dev = DefaultDevice();
  dev.poll[2] = 60;  // POLL_3
  dev.poll[4] = 60;  // POLL_5
  Start(true, dev);
  Pass();
  EXPECT_EQ(Interrogations(), std::vector<int>{0});
  FinishGeneral();
  ticks_.Advance(59'999);
  Pass();
  EXPECT_TRUE(Interrogations().empty());
  ticks_.Advance(1);
  Pass();
  EXPECT_EQ(Interrogations(), std::vector<int>{3});
  ReceiveAsdu(C_IC_NA_1, kCauseActivationTermination, Qoi(3));
  Pass();
  EXPECT_EQ(Interrogations(), std::vector<int>{5});
}

TEST_F(DeviceStateTest, ClockSynchronisationFollowsSyncAndPeriod) {
  struct Case {
    uint8_t sync;
    uint16_t period;
    int expected;  // clock synchronisations over two hours
  };
  const Case kCases[] = {{1, 0xFFFF, 1}, {0, 3600, 0}, {1, 3600, 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "sync " << int{c.sync} << " period " << c.period);
    model::IecDevRecord dev = DefaultDevice();
    dev.sync = c.sync;
    dev.sync_per = c.period;
    session_.reset();
    device_.reset();
    read_ = 0;
    peer_sent_ = 0;
    Start(true, dev);
    int syncs = 0;
    for (int minute = 0; minute <= 120; ++minute) {
      Pass();
      for (const Asdu& asdu : Sent()) {
        if (asdu.header.type == C_IC_NA_1) {
          ReceiveAsdu(C_IC_NA_1, kCauseActivationTermination, asdu.objects[0]);
          continue;
        }
        if (asdu.header.type != C_CS_NA_1) continue;
        ++syncs;
        InfoObject object;
        object.kind = kNoValue;
        object.type = C_CS_NA_1;
        object.time = asdu.objects[0].time;
        ReceiveAsdu(C_CS_NA_1, kCauseActivationConfirm, object);
      }
      ticks_.Advance(60'000);
    }
    EXPECT_EQ(syncs, c.expected);
  }
}

TEST_F(DeviceStateTest, CommandCompletesOnConfirmationAndTermination) {
  Start(true);
  Pass();
  FinishGeneral();
  Sent();

  const RequestResult execute = Request(kIecRequestCommand, 0.5, "100");
  std::vector<Asdu> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.type, C_SC_NA_1);
  EXPECT_EQ(sent[0].header.cause, kCauseActivation);
  EXPECT_EQ(sent[0].objects[0].ioa, 100u);
  EXPECT_EQ(sent[0].objects[0].quality, 0x01);  // state on, execute

  ReceiveAsdu(C_SC_NA_1, kCauseActivationConfirm, Command(100, true));
  EXPECT_EQ(requester_.notified[execute.id], 1);
  EXPECT_EQ(requester_.completed.count(execute.id), 0u);
  ReceiveAsdu(C_SC_NA_1, kCauseActivationTermination, Command(100, true));
  ASSERT_EQ(requester_.completed.count(execute.id), 1u);
  EXPECT_EQ(requester_.completed[execute.id], 0);

  // A select completes on its confirmation; a negative one carries its status.
  const RequestResult select = Request(kIecRequestSelect, 0.0, "101");
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].objects[0].quality, 0x80);  // S/E select, state off
  InfoObject selected = Command(101, false);
  selected.quality = 0x80;
  ReceiveAsdu(C_SC_NA_1, kCauseNegative | kCauseActivationConfirm, selected);
  EXPECT_EQ(requester_.completed[select.id], base::STATUS_IEC_ERROR);
  EXPECT_EQ(state()->master_request_count(), 0u);
}

TEST_F(DeviceStateTest, UnansweredRequestsTimeOut) {
  Start(true);
  Pass();
  FinishGeneral();
  const RequestResult command = Request(kIecRequestSetPoint, 2.5, "200");
  const RequestResult interrogation = Request(kIecRequestInterrogation);
  ticks_.Advance(5'000);  // CON_TIMEO
  Pass();
  EXPECT_EQ(requester_.completed[command.id], base::STATUS_COMMAND_TIMEOUT);
  // An interrogation has until TERM_TIMEO for its termination.
  EXPECT_EQ(requester_.completed.count(interrogation.id), 0u);
  ReceiveAsdu(C_IC_NA_1, kCauseActivationTermination, Qoi(0));
  EXPECT_EQ(requester_.completed[interrogation.id], 0);
}

TEST_F(DeviceStateTest, BusyRequestsAndRefusals) {
  Start(true);
  Pass();  // the periodic general interrogation runs
  EXPECT_EQ(state()->master_interrogation(), 0);
  try {
    Request(kIecRequestInterrogation);
    ADD_FAILURE() << "accepted";
  } catch (base::StatusCode status) {
    EXPECT_EQ(status, base::STATUS_COMMAND_BUSY);
  }
  Request(kIecRequestClock);
  try {
    Request(kIecRequestClock);
    ADD_FAILURE() << "accepted";
  } catch (base::StatusCode status) {
    EXPECT_EQ(status, base::STATUS_COMMAND_BUSY);
  }
  Request(kIecRequestCommand, 1, "300");
  // A second command for the same object fails; a bad path or code is an
  // invalid argument.
  const struct {
    uint32_t code;
    const char* path;
    base::StatusCode status;
  } kRefusals[] = {{kIecRequestCommand, "300", base::kResultFail},
                   {kIecRequestCommand, "30x", base::kResultInvalidArg},
                   {kIecRequestSetPoint, "", base::kResultInvalidArg},
                   {999, "1", base::kResultInvalidArg}};
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.code);
    try {
      Request(refusal.code, 1, refusal.path);
      ADD_FAILURE() << "accepted";
    } catch (base::StatusCode status) {
      EXPECT_EQ(status, refusal.status);
    }
  }
}

TEST_F(DeviceStateTest, NegativeClockAndInterrogationAnswersKeepTheLink) {
  Start(true);
  Pass();
  const RequestResult clock = Request(kIecRequestClock);
  InfoObject time;
  time.kind = kNoValue;
  time.type = C_CS_NA_1;
  time.time = FileTimeToTimeTag(base::FileTimeNow());
  ReceiveAsdu(C_CS_NA_1, kCauseNegative | kCauseActivationConfirm, time);
  EXPECT_EQ(requester_.completed[clock.id], base::STATUS_IEC_ERROR);
  EXPECT_FALSE(state()->clock_pending());

  ReceiveAsdu(C_IC_NA_1, kCauseNegative | kCauseActivationConfirm, Qoi(0));
  EXPECT_EQ(state()->master_interrogation(), -1);
  ticks_.Advance(30'000);
  Pass();
  ASSERT_NE(state(), nullptr);
  EXPECT_FALSE(state()->failed());
}

TEST_F(DeviceStateTest, SilentInterrogationEndsTheConnection) {
  Start(true);
  Pass();
  ticks_.Advance(19'999);
  Pass();
  EXPECT_FALSE(state()->failed());
  ticks_.Advance(1);
  Pass();
  // The state stops; the link takes the session out of service.
  EXPECT_TRUE(state()->failed());
}

TEST_F(DeviceStateTest, NoConnectionAndDataTimeout) {
  model::IecLinkRecord link = model::MakeRecord<model::IecLinkRecord>(1);
  link.mode = 2;
  link_.Initialize({model::TABLE_IEC_LINK, 1}, &link);
  device_ = std::make_unique<IecDevice>(&link_);
  const model::IecDevRecord dev = DefaultDevice();
  device_->Initialize({model::TABLE_IEC_DEV, 7}, &dev);
  Requester requester;
  try {
    device_->IoCtrl(&requester, "", kIecRequestInterrogation, nullptr, 0);
    ADD_FAILURE() << "accepted";
  } catch (base::StatusCode status) {
    EXPECT_EQ(status, base::STATUS_NO_CONNECTION);
  }
  session_ = std::make_unique<IecSession>(&link_, std::make_unique<base::test::ScriptedStream>(true));
  EXPECT_TRUE(device_->online());
  device_->OnDataTimeout();
  EXPECT_FALSE(device_->online());
  // A station that reports only on change comes back with its next value.
  device_->RestartDataTimer();
  EXPECT_TRUE(device_->online());
}

TEST_F(DeviceStateTest, AddressesThatDoNotFitAreRefused) {
  model::IecLinkRecord link = model::MakeRecord<model::IecLinkRecord>(1);
  link.len_dev = 1;
  link_.Initialize({model::TABLE_IEC_LINK, 1}, &link);
  for (uint16_t addr : {uint16_t{0}, uint16_t{256}}) {
    SCOPED_TRACE(addr);
    IecDevice device(&link_);
    model::IecDevRecord dev = DefaultDevice();
    dev.addr = addr;
    EXPECT_THROW(device.Initialize({model::TABLE_IEC_DEV, 7}, &dev), std::runtime_error);
    EXPECT_EQ(link_.FindStation(addr), nullptr);
  }
}

TEST_F(DeviceStateTest, TheLaterDeviceOfAnAddressKeepsItsEntry) {
  model::IecLinkRecord link = model::MakeRecord<model::IecLinkRecord>(1);
  link_.Initialize({model::TABLE_IEC_LINK, 1}, &link);
  const model::IecDevRecord dev = DefaultDevice();
  auto first = std::make_unique<IecDevice>(&link_);
  first->Initialize({model::TABLE_IEC_DEV, 7}, &dev);
  IecDevice second(&link_);
  second.Initialize({model::TABLE_IEC_DEV, 8}, &dev);
  EXPECT_EQ(link_.FindStation(1), &second);
  first.reset();
  EXPECT_EQ(link_.FindStation(1), &second);
}

}  // namespace
}  // namespace devices::iec::test
