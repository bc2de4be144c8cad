#include "server/devices/iec/device_state.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/string_util.h"
#include "server/devices/iec/iec104.h"
#include "server/devices/iec/iec_station_test_support.h"
#include "server/devices/iec/iec_test_support.h"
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

  static TimeTag Tagged(uint16_t ms) {
    TimeTag tag = Cp56Sample();
    tag.milliseconds = ms;
    return tag;
  }
  // The spontaneous changes sent since the last call, as
  // "<ioa>=<value>@<milliseconds>".
  std::vector<std::string> SentChanges() { return ChangesIn(Sent()); }
  static std::vector<std::string> ChangesIn(const std::vector<Asdu>& asdus) {
    std::vector<std::string> sent;
    for (const Asdu& asdu : asdus) {
      EXPECT_EQ(asdu.header.cause, kCauseSporadic);
      for (const InfoObject& object : asdu.objects)
        sent.push_back(base::StringPrintf("%u=%s@%u", object.ioa, ValueText(object).c_str(),
                                          object.time.milliseconds));
    }
    return sent;
  }
  // A change of the device's transmission map, as the device keeps it.
  void Change(const InfoObject& object) {
    device_->changes()->Append(object, &log_);
    if (session_ != nullptr) state()->Wake();
  }
  void Change(uint16_t ms, bool on) { Change(Object(M_SP_TB_1, 100, on ? 1 : 0, 0, Tagged(ms))); }
  void Change(uint16_t ms, float value) {
    Change(Object(M_ME_TF_1, 200, 0, std::bit_cast<uint32_t>(value), Tagged(ms)));
  }

  // A further connection of the link, over a stream of its own; the peer's
  // frames go through the session, as they come from a socket.
  struct Connection {
    explicit Connection(IecLink* link) {
      auto owned = std::make_unique<base::test::ScriptedStream>(true);
      stream = owned.get();
      session = std::make_unique<IecSession>(link, std::move(owned));
    }
    DeviceState* state() const { return dynamic_cast<DeviceState*>(session->FindState(1)); }
    Iec104* layer() const { return dynamic_cast<Iec104*>(session->link_layer()); }
    void Start() { stream->Feed(UFrame(0x07)); }
    void Stop() { stream->Feed(UFrame(0x13)); }
    void AcknowledgeAll() { stream->Feed(SFrame(layer()->send_sequence())); }
    // A pass of the state, and the changes sent since the last call.
    std::vector<std::string> Changes() {
      state()->OnTimerPass();
      return ChangesIn(SentOn(*stream, &read));
    }
    // Out of service, as the link takes a closed connection, then gone.
    void End() {
      session->Shut();
      session.reset();
    }

    std::unique_ptr<IecSession> session;
    base::test::ScriptedStream* stream = nullptr;
    size_t read = 0;
  };
  using Texts = std::vector<std::string>;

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

  const RequestResult execute = Request(kRequestTsCommand, 0.5, "100");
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
  const RequestResult select = Request(kRequestTsSelect, 0.0, "101");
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
  const RequestResult command = Request(kRequestTitCommand, 2.5, "200");
  const RequestResult interrogation = Request(kRequestInterrogation);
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
    Request(kRequestInterrogation);
    ADD_FAILURE() << "accepted";
  } catch (base::StatusCode status) {
    EXPECT_EQ(status, base::STATUS_COMMAND_BUSY);
  }
  Request(kRequestClockSync);
  try {
    Request(kRequestClockSync);
    ADD_FAILURE() << "accepted";
  } catch (base::StatusCode status) {
    EXPECT_EQ(status, base::STATUS_COMMAND_BUSY);
  }
  Request(kRequestTsCommand, 1, "300");
  // A second command for the same object fails; a bad path or code is an
  // invalid argument.
  const struct {
    uint32_t code;
    const char* path;
    base::StatusCode status;
  } kRefusals[] = {{kRequestTsCommand, "300", base::kResultFail},
                   {kRequestTsCommand, "30x", base::kResultInvalidArg},
                   {kRequestTitCommand, "", base::kResultInvalidArg},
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
  const RequestResult clock = Request(kRequestClockSync);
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
    device_->IoCtrl(&requester, "", kRequestInterrogation, nullptr, 0);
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

// A controlled station's changes while the master's window is full: every
// one of them reaches the master, in order, with its own time.
TEST_F(DeviceStateTest, EveryChangeReachesTheMasterInOrderWhileTheWindowIsFull) {
  max_send_ = 2;
  Start(false);
  Change(1000, true);
  Change(1001, 0.5f);
  Pass();
  std::vector<Asdu> sent = Sent();
  EXPECT_EQ(sent.size(), 2u);
  ASSERT_FALSE(layer()->CanSend());  // k = 2: the window is full
  const bool trip[] = {false, true, false};
  for (int i = 0; i < 4; ++i) {
    if (i < 3) Change(static_cast<uint16_t>(2000 + i), trip[i]);
    Change(static_cast<uint16_t>(3000 + i), 1.5f + i);
  }
  Pass();
  EXPECT_TRUE(Sent().empty());
  auto* iec104 = dynamic_cast<Iec104*>(layer());
  ASSERT_NE(iec104, nullptr);
  for (int rounds = 0; device_->changes()->unacknowledged() != 0 && rounds < 20; ++rounds) {
    Receive(SFrame(iec104->send_sequence()));  // the master acknowledges all
    Pass();
    for (Asdu& asdu : Sent()) sent.push_back(asdu);
  }
  std::vector<std::pair<int, uint16_t>> singles;
  std::vector<std::pair<float, uint16_t>> floats;
  for (const Asdu& asdu : sent) {
    EXPECT_EQ(asdu.header.cause, kCauseSporadic);
    for (const InfoObject& object : asdu.objects) {
      if (asdu.header.type == M_SP_TB_1) {
        singles.emplace_back(object.quality & 1, object.time.milliseconds);
      } else {
        floats.emplace_back(std::bit_cast<float>(object.value), object.time.milliseconds);
      }
    }
  }
  EXPECT_EQ(singles, (std::vector<std::pair<int, uint16_t>>{
                         {1, 1000}, {0, 2000}, {1, 2001}, {0, 2002}}));
  EXPECT_EQ(floats, (std::vector<std::pair<float, uint16_t>>{
                        {0.5f, 1001}, {1.5f, 3000}, {2.5f, 3001}, {3.5f, 3002}, {4.5f, 3003}}));
  EXPECT_FALSE(log_.Has("change queue full"));
  EXPECT_EQ(device_->changes()->size(), 0u);  // all acknowledged
}

// Past the bound the device keeps the latest value per address: measured
// values are merged first, single points last; the overflow is logged once
// when it begins and with its count when all is acknowledged. A stopped
// link has the same bound.
TEST_F(DeviceStateTest, AFullChangeQueueKeepsTheLatestValuePerAddress) {
  max_send_ = 1;
  Start(false);
  // Seven held, the one sent and not acknowledged among them.
  device_->changes()->set_limit(7);
  auto single = [](uint32_t ioa, bool on) {
    return Object(M_SP_TB_1, ioa, on ? 1 : 0, 0, Cp56Sample());
  };
  auto measured = [](uint32_t ioa, uint32_t value) {
    return Object(M_ME_TF_1, ioa, 0, value, Cp56Sample());
  };
  Change(single(1, true));
  Pass();  // goes out; the window (k = 1) is full from here
  Sent();
  for (uint32_t value = 1; value <= 20; ++value) Change(measured(10, value));
  for (bool on : {false, true, false}) Change(single(1, on));
  for (bool on : {true, false}) Change(single(2, on));
  EXPECT_LE(device_->changes()->size(), 7u);
  EXPECT_EQ(log_.Count("change queue full"), 1);

  auto* iec104 = dynamic_cast<Iec104*>(layer());
  std::vector<std::string> sent;
  for (int rounds = 0; device_->changes()->unacknowledged() != 0 && rounds < 20; ++rounds) {
    Receive(SFrame(iec104->send_sequence()));
    Pass();
    for (const Asdu& asdu : Sent())
      for (const InfoObject& object : asdu.objects)
        sent.push_back(base::StringPrintf("%u=%u", object.ioa,
                                          asdu.header.type == M_SP_TB_1 ? object.quality & 1
                                                                        : object.value));
  }
  // Every change of the single points, and the latest measured value.
  EXPECT_EQ(sent, (Texts{"1=0", "1=1", "1=0", "2=1", "2=0", "10=20"}));
  EXPECT_EQ(log_.Count("change queue drained: 19 changes were merged"), 1);
  EXPECT_EQ(log_.Count("change queue full"), 1);

  // Stopped, the bound is the same: below it nothing is merged.
  Receive(UFrame(0x13));  // STOPDT act
  Sent();
  for (uint32_t value = 1; value <= 3; ++value) {
    Change(measured(11, value));
    Change(measured(12, value));
  }
  Change(measured(13, 1));
  EXPECT_EQ(device_->changes()->size(), 7u);
  // Past it the measured values are merged to the latest per address.
  Change(measured(11, 4));
  EXPECT_EQ(device_->changes()->size(), 4u);
  EXPECT_EQ(log_.Count("change queue full"), 2);
}

// A master that stopped the data transfer (to go over to a standby
// connection, say) gets every change made meanwhile once it starts it
// again: in order, each with its own time tag.
TEST_F(DeviceStateTest, ChangesWhileStoppedGoOutInOrderAfterStart) {
  Start(false);
  Receive(UFrame(0x13));  // STOPDT act
  Sent();
  Change(1000, true);
  Change(1001, false);
  for (uint16_t i = 0; i < 3; ++i) Change(static_cast<uint16_t>(2000 + i), 31.5f + i);
  Pass();
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(device_->changes()->size(), 5u);

  Receive(UFrame(0x07));  // STARTDT act
  Pass();
  EXPECT_EQ(SentChanges(), (Texts{"100=1@1000", "100=0@1001", "200=31.5@2000", "200=32.5@2001",
                                  "200=33.5@2002"}));
}

// A connection that ends leaves what its master has not acknowledged (the
// changes sent in I-frames it did not acknowledge, then those not sent) to
// the next connection that starts, in order with their time tags, even
// when that one came before the first was seen to end; a state of a
// connection that is gone reads nothing more.
TEST_F(DeviceStateTest, UnacknowledgedChangesGoToTheNextConnection) {
  max_send_ = 2;
  Start(false);
  for (uint16_t i = 0; i < 3; ++i) {
    Change(static_cast<uint16_t>(1000 + i), i % 2 == 0);
    Pass();
  }
  Change(2000, 31.5f);
  Pass();
  EXPECT_EQ(Sent().size(), 2u);  // not acknowledged; the window is full
  Receive(UFrame(0x13));         // STOPDT act
  Change(2001, 32.5f);

  // The next connection is there before the first one ends.
  Connection next(&link_);
  session_->Shut();
  DeviceState* first_state = state();
  EXPECT_FALSE(first_state->reading_changes());
  session_.reset();

  next.Start();
  EXPECT_EQ(next.Changes(), (Texts{"100=1@1000", "100=0@1001", "100=1@1002", "200=31.5@2000",
                                   "200=32.5@2001"}));
}

// The device keeps its changes for all its connections: while none exists,
// and while one never starts the data transfer (a port check, a standby);
// a connection that starts gets them, and two started connections (two
// masters) each get every change; a connection that starts after one
// acknowledged them gets none of them again, and the one that never
// started ending gives nothing back.
TEST_F(DeviceStateTest, ChangesAreKeptForEveryConnectionThatStarts) {
  Start(false);
  session_.reset();  // no connection
  Change(1000, true);
  Change(1001, 41.5f);
  Connection idle(&link_);  // never starts
  Change(1002, false);
  EXPECT_TRUE(idle.Changes().empty());

  Connection first(&link_);
  first.Start();
  EXPECT_EQ(first.Changes(), (Texts{"100=1@1000", "100=0@1002", "200=41.5@1001"}));
  Connection second(&link_);
  second.Start();
  // Nobody has acknowledged them: the second gets them too, and each gets
  // what comes.
  Change(1003, 42.5f);
  EXPECT_EQ(second.Changes(), (Texts{"100=1@1000", "100=0@1002", "200=41.5@1001",
                                     "200=42.5@1003"}));
  EXPECT_EQ(first.Changes(), Texts{"200=42.5@1003"});
  first.AcknowledgeAll();
  EXPECT_EQ(device_->changes()->unacknowledged(), 0u);

  EXPECT_TRUE(idle.stream->written.empty());
  idle.End();
  Connection third(&link_);
  third.Start();
  Change(1004, true);
  EXPECT_EQ(third.Changes(), Texts{"100=1@1004"});
  EXPECT_EQ(first.Changes(), Texts{"100=1@1004"});
}

// A master's connection goes silent (no acknowledgement, no close) and the
// master starts a new one, which gets what the silent one had not had
// acknowledged and what comes; when the silent one times out, it gives
// back nothing the new one acknowledged: the master's next connection gets
// no older value.
TEST_F(DeviceStateTest, AHalfOpenConnectionGivesBackNothingAcknowledgedElsewhere) {
  max_send_ = 2;
  Start(false);
  Change(1000, 1.5f);
  Pass();
  Receive(SFrame(1));  // acknowledged
  for (uint16_t i = 1; i <= 4; ++i) {
    Change(static_cast<uint16_t>(1000 + i), 1.5f + i);
    Pass();
  }
  EXPECT_EQ(SentChanges(), (Texts{"200=1.5@1000", "200=2.5@1001", "200=3.5@1002"}));

  Connection renewed(&link_);
  renewed.Start();
  EXPECT_EQ(renewed.Changes(), (Texts{"200=2.5@1001", "200=3.5@1002", "200=4.5@1003",
                                      "200=5.5@1004"}));
  renewed.AcknowledgeAll();
  Change(1005, 6.5f);
  EXPECT_EQ(renewed.Changes(), Texts{"200=6.5@1005"});
  renewed.AcknowledgeAll();

  session_->Shut();  // t1 ran out on the silent one
  session_.reset();
  renewed.End();
  Connection next(&link_);
  next.Start();
  EXPECT_TRUE(next.Changes().empty());
  EXPECT_EQ(device_->changes()->size(), 0u);
}

// A redundancy pair: the started connection gets each change once, the
// stopped one nothing; after the switch the newly started one gets only
// what the other did not have acknowledged.
TEST_F(DeviceStateTest, ARedundancyPairSendsEachChangeOnce) {
  max_send_ = 1;
  Start(false);
  Connection standby(&link_);
  Change(1000, true);
  Pass();
  Receive(SFrame(1));
  Change(1001, false);
  Pass();  // sent, not acknowledged
  Change(1002, 7.5f);  // waits for the window
  Pass();
  EXPECT_EQ(SentChanges(), (Texts{"100=1@1000", "100=0@1001"}));
  EXPECT_TRUE(standby.Changes().empty());

  Receive(UFrame(0x13));  // the switch
  standby.Start();
  EXPECT_EQ(standby.Changes(), Texts{"100=0@1001"});
  standby.AcknowledgeAll();
  EXPECT_EQ(standby.Changes(), Texts{"200=7.5@1002"});
  Pass();
  EXPECT_TRUE(SentChanges().empty());
}

// The state's timer runs only for a due event: an idle controlled station's
// not at all, a controlling station's for its next time-out or period; a
// change while the window is full waits for the acknowledgement, which the
// session turns into a pass.
TEST_F(DeviceStateTest, TheTimerIsArmedForTheNextDueEventOnly) {
  model::IecDevRecord dev = DefaultDevice();
  dev.interrogation_period = 60;
  Start(true, dev);
  Pass();
  EXPECT_EQ(Interrogations(), std::vector<int>{0});
  EXPECT_EQ(state()->NextDueMs(base::Ticks::Now()), std::optional<int64_t>(20'000));
  FinishGeneral();
  ticks_.Advance(1'000);
  Pass();
  EXPECT_EQ(state()->timer_period(), 59'000u);
  EXPECT_EQ(state()->NextDueMs(base::Ticks::Now()), std::optional<int64_t>(59'000));

  max_send_ = 1;
  Start(false);
  Pass();
  EXPECT_FALSE(state()->timer_running());  // idle: nothing due
  Change(Object(M_SP_TB_1, 1, 1, 0, Cp56Sample()));
  EXPECT_EQ(state()->timer_period(), 0u);  // woken
  Pass();
  EXPECT_EQ(Sent().size(), 1u);
  Change(Object(M_SP_TB_1, 1, 0, 0, Cp56Sample()));
  Pass();
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(state()->timer_running());  // waits for the window
  stream_->Feed(SFrame(1));  // through the session: the window opens
  EXPECT_TRUE(state()->timer_running());
  EXPECT_EQ(state()->timer_period(), 0u);
  Pass();
  EXPECT_EQ(Sent().size(), 1u);
}

// Changes beyond a full window go out in the pass whose acknowledgement
// opens it, in that pass's one write, not on a pass after it.
TEST_F(DeviceStateTest, AnAcknowledgementIsAnsweredInThePassThatReadIt) {
  max_send_ = 2;
  Start(false);
  // Four ASDUs' worth, the last with one object.
  const uint32_t per_asdu = static_cast<uint32_t>(layer()->MaxObjects(M_ME_TF_1));
  for (uint32_t ioa = 1; ioa <= 3 * per_asdu + 1; ++ioa)
    Change(Object(M_ME_TF_1, ioa, 0, 0, Cp56Sample()));
  loop_.DoWork();
  EXPECT_EQ(Sent().size(), 2u);  // the window is full
  loop_.DoWork();
  EXPECT_TRUE(Sent().empty());

  loop_.PostTask([this] { stream_->Feed(SFrame(2)); });
  loop_.DoWork();
  const std::vector<Asdu> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].objects.front().ioa, 2 * per_asdu + 1);
  EXPECT_EQ(sent[1].objects.size(), 1u);
  EXPECT_EQ(sent[1].objects.front().ioa, 3 * per_asdu + 1);
}

}  // namespace
}  // namespace devices::iec::test
