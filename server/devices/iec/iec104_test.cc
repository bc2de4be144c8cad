#include "server/devices/iec/iec104.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "common/base/ticks.h"
#include "server/devices/iec/iec104_test_support.h"
#include "server/devices/iec/link_test_fixtures.h"
#include "testing/fake_ticks.h"

namespace devices::iec {
namespace {

using test::IFrame;
using test::Octets;
using test::SFrame;
using test::UFrame;

// A single point, IOA 100, spontaneous, common address 1; the value in its
// last octet tells frames apart.
Octets Iec104SinglePoint(uint8_t value) {
  return {0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, value};
}

// What SendMonitorObjects makes of a single point at IOA 100 (cause 5).
const Octets kIec104SentAsdu = {0x01, 0x01, 0x05, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01};

const Octets kStartAct = UFrame(0x07);
const Octets kStartCon = UFrame(0x0B);
const Octets kStopAct = UFrame(0x13);
const Octets kStopCon = UFrame(0x23);
const Octets kTestAct = UFrame(0x43);
const Octets kTestCon = UFrame(0x83);

class Iec104Test : public test::LinkLayerTest<Iec104, test::FrameUser> {
 protected:
  void ExpectTimerFails(const char* text) {
    try {
      layer->OnTimer();
      ADD_FAILURE() << "no failure, expected " << text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), text);
    }
  }
  void Elapse(int64_t ms) { test_support::FakeTicks::Advance(ms); }
  // A master sends STARTDT act on its first pass; the peer confirms.
  void Start() {
    layer->OnTimer();
    ASSERT_EQ(user.Take(), std::vector<Octets>{kStartAct});
    Receive(kStartCon);
    ASSERT_TRUE(layer->started());
  }
};

TEST_F(Iec104Test, GoldenFramesOfAMaster) {
  QueueOne();  // waits for the start
  EXPECT_TRUE(user.frames.empty());
  layer->OnTimer();
  EXPECT_EQ(user.Take(), std::vector<Octets>{kStartAct});
  layer->OnTimer();  // one STARTDT act only
  EXPECT_TRUE(user.frames.empty());
  Receive(kStartCon);
  EXPECT_EQ(user.opened, 1);
  layer->OnTimer();
  Octets first = {0x68, 0x0E, 0x00, 0x00, 0x00, 0x00};
  first.insert(first.end(), kIec104SentAsdu.begin(), kIec104SentAsdu.end());
  EXPECT_EQ(user.Take(), std::vector<Octets>{first});

  // One I-frame in: the next I-frame carries N(R) 1; N(S) 1 as 02 00.
  Receive(IFrame(0, 1, Iec104SinglePoint(1)));
  QueueOne();
  Octets second = {0x68, 0x0E, 0x02, 0x00, 0x02, 0x00};
  second.insert(second.end(), kIec104SentAsdu.begin(), kIec104SentAsdu.end());
  EXPECT_EQ(user.Take(), std::vector<Octets>{second});

  Receive(IFrame(1, 2, Iec104SinglePoint(1)));
  Elapse(10'000);
  layer->OnTimer();
  EXPECT_EQ(user.Take(), std::vector<Octets>{(Octets{0x68, 0x04, 0x01, 0x00, 0x04, 0x00})});

  Receive(kTestAct);
  EXPECT_EQ(user.Take(), std::vector<Octets>{kTestCon});
  Receive(kStopAct);
  EXPECT_EQ(user.Take(), std::vector<Octets>{kStopCon});
  EXPECT_FALSE(layer->started());
  EXPECT_FALSE(layer->CanSend());
}

TEST_F(Iec104Test, MasterStartsAndTimesOutWithoutConfirmation) {
  layer->OnTimer();
  EXPECT_TRUE(layer->start_pending());
  Elapse(4'999);
  layer->OnTimer();
  Elapse(1);
  ExpectTimerFails("timeout on start");
  EXPECT_EQ(user.opened, 0);
}

TEST_F(Iec104Test, SlaveWaitsForTheStartAndOpensTheChannelOnce) {
  layer->set_master(false);
  layer->OnTimer();
  Elapse(60'000);
  layer->OnTimer();
  EXPECT_TRUE(user.Take().empty());  // never a STARTDT act, nothing to test yet
  QueueOne();
  EXPECT_TRUE(user.frames.empty());

  Receive(kStartAct);
  const std::vector<Octets> frames = user.Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], kStartCon);
  layer->OnTimer();  // what waited goes now
  ASSERT_EQ(user.Take().size(), 1u);
  Receive(SFrame(1));
  Receive(kStopAct);
  Receive(kStartAct);
  EXPECT_EQ(user.opened, 1);
  EXPECT_EQ(user.Take(), (std::vector<Octets>{kStopCon, kStartCon}));
}

TEST_F(Iec104Test, SequenceNumbersWrapAt32767) {
  Start();
  layer->SetSequencesForTesting(32766, 32766);
  for (int i = 0; i < 3; ++i) QueueOne();
  const std::vector<Octets> frames = user.Take();
  ASSERT_EQ(frames.size(), 3u);
  // N(S) 32766, 32767, 0 travel as FC FF, FE FF, 00 00; N(R) 32766 as FC FF.
  const uint8_t expected[3][4] = {
      {0xFC, 0xFF, 0xFC, 0xFF}, {0xFE, 0xFF, 0xFC, 0xFF}, {0x00, 0x00, 0xFC, 0xFF}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Octets(frames[i].begin() + 2, frames[i].begin() + 6),
              Octets(expected[i], expected[i] + 4));
  }
  EXPECT_EQ(layer->send_sequence(), 1);

  // Received across the wrap: every one taken in, in order.
  for (uint16_t n : {32766, 32767, 0}) Receive(IFrame(n, 32766, Iec104SinglePoint(n & 1)));
  EXPECT_EQ(user.values.size(), 3u);
  EXPECT_EQ(layer->receive_sequence(), 1);
}

TEST_F(Iec104Test, AcknowledgementsAcrossTheWrapReleaseTheRightCount) {
  Start();
  layer->SetSequencesForTesting(32766, 0);
  for (int i = 0; i < 3; ++i) QueueOne();
  EXPECT_EQ(user.live, 3);
  Receive(SFrame(0));  // acknowledges 32766 and 32767
  EXPECT_EQ(layer->sent_count(), 1);
  EXPECT_EQ(user.live, 1);
  Receive(SFrame(0));  // the same again: nothing changes
  EXPECT_EQ(layer->sent_count(), 1);
  Receive(IFrame(0, 1, Iec104SinglePoint(1)));  // an I-frame's N(R) acknowledges too
  EXPECT_EQ(layer->sent_count(), 0);
  EXPECT_EQ(user.live, 0);
  EXPECT_EQ(layer->acknowledged_sequence(), 1);
}

// An N(R) outside the frames sent and not yet acknowledged ends the
// connection with a log line, in either half of the sequence space, and
// releases nothing.
TEST_F(Iec104Test, AnAcknowledgementOutsideTheFramesSentEndsTheConnection) {
  const struct {
    const char* name;
    uint16_t start;
    int sent;
    Octets frame;
  } cases[] = {
      {"nothing sent", 0, 0, SFrame(1)},
      {"one more than sent", 0, 2, SFrame(3)},
      {"by an I-frame", 0, 2, IFrame(0, 3, Iec104SinglePoint(1))},
      {"across the wrap", 32767, 1, SFrame(1)},
      {"far ahead", 0, 1, SFrame(16383)},
      {"half the range ahead", 0, 5, SFrame(16384)},
      {"in the upper half", 0, 5, SFrame(20000)},
      {"just behind the last acknowledgement", 0, 5, SFrame(32767)},
      {"behind, across the wrap", 3, 2, SFrame(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    layer = std::make_unique<Iec104>(&user);
    Start();
    layer->SetSequencesForTesting(c.start, 0);
    for (int i = 0; i < c.sent; ++i) QueueOne();
    user.log.clear();
    ExpectRefused(c.frame, "bad sequence");
    EXPECT_EQ(layer->sent_count(), c.sent);
    EXPECT_EQ(user.live, c.sent);
    EXPECT_TRUE(user.values.empty());
    EXPECT_TRUE(std::any_of(user.log.begin(), user.log.end(),
                            [](const std::string& line) { return line.starts_with("bad seq_recv"); }));
    user.Take();
  }
}

TEST_F(Iec104Test, DuplicatesAreIgnoredWithoutAcknowledgement) {
  Start();
  Receive(IFrame(0, 0, Iec104SinglePoint(1)));
  Receive(IFrame(1, 0, Iec104SinglePoint(0)));
  Receive(IFrame(0, 0, Iec104SinglePoint(1)));  // again
  Receive(IFrame(1, 0, Iec104SinglePoint(0)));
  EXPECT_EQ(user.values.size(), 2u);
  EXPECT_EQ(layer->receive_sequence(), 2);
  EXPECT_EQ(layer->receive_count(), 2);
  EXPECT_TRUE(user.frames.empty());
}

TEST_F(Iec104Test, SFrameAfterWIFrames) {
  Start();
  for (uint16_t n = 0; n < 7; ++n) Receive(IFrame(n, 0, Iec104SinglePoint(1)));
  EXPECT_TRUE(user.frames.empty());
  Receive(IFrame(7, 0, Iec104SinglePoint(1)));
  EXPECT_EQ(user.Take(), std::vector<Octets>{SFrame(8)});
  EXPECT_EQ(layer->receive_count(), 0);
  layer->OnTimer();
  EXPECT_TRUE(user.frames.empty());

  layer->set_w(3);
  for (uint16_t n = 8; n < 11; ++n) Receive(IFrame(n, 0, Iec104SinglePoint(1)));
  EXPECT_EQ(user.Take(), std::vector<Octets>{SFrame(11)});
}

TEST_F(Iec104Test, T2AcknowledgesWhenIdle) {
  Start();
  Receive(IFrame(0, 0, Iec104SinglePoint(1)));
  Elapse(9'999);
  layer->OnTimer();
  EXPECT_TRUE(user.frames.empty());
  Elapse(1);
  layer->OnTimer();
  EXPECT_EQ(user.Take(), std::vector<Octets>{SFrame(1)});
  Elapse(20'000);
  layer->OnTimer();  // nothing more owed (t3 has not run since the S-frame)
  EXPECT_TRUE(user.frames.empty());

  // An I-frame of ours acknowledges in its stead.
  Receive(IFrame(1, 0, Iec104SinglePoint(1)));
  QueueOne();
  ASSERT_EQ(user.Take().size(), 1u);
  Elapse(10'000);
  layer->OnTimer();
  EXPECT_TRUE(user.frames.empty());
  Receive(SFrame(1));
}

TEST_F(Iec104Test, T1EndsTheConnectionWhenUnacknowledged) {
  Start();
  QueueOne();
  Elapse(14'999);
  layer->OnTimer();
  Receive(SFrame(1));  // acknowledged in time
  Elapse(30'000);
  Receive(kTestCon);  // unasked: ignored
  QueueOne();
  Elapse(14'999);
  layer->OnTimer();
  Elapse(1);
  ExpectTimerFails("send timeout");
}

TEST_F(Iec104Test, TestFrameAtT3FromTheLastFrameEitherWay) {
  Start();
  user.Take();
  Elapse(20'000);
  Receive(IFrame(0, 0, Iec104SinglePoint(1)));  // restarts t3 (and t2 acknowledges)
  Elapse(10'000);
  layer->OnTimer();
  EXPECT_EQ(user.Take(), std::vector<Octets>{SFrame(1)});  // sent: t3 runs from here
  Elapse(29'999);
  layer->OnTimer();
  EXPECT_TRUE(user.frames.empty());
  Elapse(1);
  layer->OnTimer();
  EXPECT_EQ(user.Take(), std::vector<Octets>{kTestAct});
  EXPECT_TRUE(layer->test_pending());
  Receive(kTestCon);
  EXPECT_FALSE(layer->test_pending());

  Elapse(30'000);
  layer->OnTimer();
  EXPECT_EQ(user.Take(), std::vector<Octets>{kTestAct});
  Elapse(5'000);
  ExpectTimerFails("timeout on test");
}

TEST_F(Iec104Test, FramesAheadWaitForTheGapBoundedByTheWindow) {
  Start();
  Receive(IFrame(2, 0, Iec104SinglePoint(0)));
  Receive(IFrame(1, 0, Iec104SinglePoint(1)));
  Receive(IFrame(2, 0, Iec104SinglePoint(1)));  // already waiting: dropped
  EXPECT_TRUE(user.values.empty());
  EXPECT_EQ(layer->early_count(), 2u);
  EXPECT_EQ(user.live, 2);
  Receive(IFrame(0, 0, Iec104SinglePoint(0)));
  ASSERT_EQ(user.values.size(), 3u);
  EXPECT_EQ(user.values[1].quality & 1, 1);  // N(S) 1
  EXPECT_EQ(user.values[2].quality & 1, 0);  // N(S) 2, the first copy
  EXPECT_EQ(layer->receive_sequence(), 3);
  EXPECT_EQ(user.live, 0);

  // The window's far edge waits; one beyond ends the connection.
  Receive(IFrame(3 + Iec104::kEarlyWindow, 0, Iec104SinglePoint(1)));
  EXPECT_EQ(layer->early_count(), 1u);
  ExpectRefused(IFrame(4 + Iec104::kEarlyWindow, 0, Iec104SinglePoint(1)), "sequence gap");
  // Reset gives the waiting buffer back.
  layer->Reset();
  EXPECT_EQ(layer->early_count(), 0u);
  EXPECT_EQ(user.live, 0);
  EXPECT_EQ(layer->receive_sequence(), 0);
}

TEST_F(Iec104Test, EarlyQueueHoldsAtMostTheWindow) {
  Start();
  for (int n = Iec104::kEarlyWindow; n >= 1; --n) Receive(IFrame(n, 0, Iec104SinglePoint(1)));
  EXPECT_EQ(layer->early_count(), static_cast<size_t>(Iec104::kEarlyWindow));
  Receive(IFrame(0, 0, Iec104SinglePoint(1)));
  EXPECT_EQ(user.values.size(), Iec104::kEarlyWindow + 1u);
  EXPECT_EQ(layer->early_count(), 0u);
  EXPECT_EQ(layer->receive_sequence(), Iec104::kEarlyWindow + 1);
  EXPECT_EQ(user.Take().size(), static_cast<size_t>((Iec104::kEarlyWindow + 1) / 8));
  // Destroyed with frames waiting: the fixture checks they go back.
  Receive(IFrame(Iec104::kEarlyWindow + 3, 0, Iec104SinglePoint(1)));
}

TEST_F(Iec104Test, KWindowHoldsBackUntilAcknowledged) {
  layer->set_k(2);
  Start();
  for (int i = 0; i < 3; ++i) QueueOne();
  EXPECT_EQ(user.Take().size(), 2u);
  EXPECT_FALSE(layer->CanSend());
  Receive(SFrame(1));  // the window opens: the third goes at once
  const std::vector<Octets> frames = user.Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][2], 0x04);  // N(S) 2
  EXPECT_EQ(layer->sent_count(), 2);
}

TEST_F(Iec104Test, MalformedApdusAreRefused) {
  const struct {
    Octets frame;
    const char* text;
  } cases[] = {
      {{}, "read error"},
      {{0x67, 0x04, 0x07, 0x00, 0x00, 0x00}, "bad start byte"},
      {{0x68}, "read error"},
      {{0x68, 0x05, 0x07, 0x00, 0x00, 0x00}, "bad message size"},
      {{0x68, 0x04, 0x07, 0x00, 0x00, 0x00, 0x00}, "bad message size"},
      {{0x68, 0x03, 0x07, 0x00, 0x00}, "read error"},
      {{0x68, 0x00}, "read error"},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectRefused(c.frame, c.text);
  }
  Octets too_long(256, 0x00);
  too_long[0] = 0x68;
  too_long[1] = 0xFE;
  ExpectRefused(too_long, "bad message size");

  // Every cut-short I-frame is refused, nothing of it handed on.
  const Octets whole = IFrame(0, 0, Iec104SinglePoint(1));
  for (size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    const Octets cut(whole.begin(), whole.begin() + size);
    EXPECT_THROW(layer->OnReceive(cut.data(), size), std::runtime_error);
  }
  EXPECT_TRUE(user.values.empty());
  EXPECT_TRUE(user.Take().empty());
}

TEST_F(Iec104Test, ResetGivesEveryBufferBackAndStartsOver) {
  Start();
  layer->set_k(1);
  QueueOne();
  QueueOne();
  Receive(IFrame(5, 0, Iec104SinglePoint(1)));
  EXPECT_EQ(user.live, 3);
  layer->Reset();
  EXPECT_EQ(user.live, 0);
  EXPECT_FALSE(layer->started());
  EXPECT_FALSE(layer->channel_open());
  EXPECT_EQ(layer->send_sequence(), 0);
  EXPECT_EQ(layer->sent_count(), 0);
  EXPECT_EQ(layer->k(), 1);  // settings stay
  user.Take();
  Start();
  EXPECT_EQ(user.opened, 2);
}

TEST(Iec104SettingsTest, WindowsStayInRange) {
  test::FrameUser user;
  Iec104 layer(&user);
  EXPECT_EQ(layer.k(), 12);
  EXPECT_EQ(layer.w(), 8);
  EXPECT_EQ(layer.t1(), 15);
  EXPECT_EQ(layer.t2(), 10);
  EXPECT_EQ(layer.t3(), 30);
  layer.set_k(0);
  layer.set_w(0);
  EXPECT_EQ(layer.k(), 1);
  EXPECT_EQ(layer.w(), 1);
  layer.set_k(65535);
  EXPECT_EQ(layer.k(), Iec104::kMaxWindow);
}

// A reset process drops the data that waits to go out, but the I-frames
// already sent stay for their acknowledgement and the sequence numbers run
// on.
TEST_F(Iec104Test, ResetProcessKeepsTheSequenceState) {
  layer->set_master(false);
  layer->set_k(1);
  Receive(kStartAct);
  ASSERT_EQ(user.Take(), std::vector<Octets>{kStartCon});
  const InfoObject change = test::Object(M_SP_NA_1, 100, 1);
  for (int i = 0; i < 2; ++i) {
    // The first is sent as N(S) 0, the second waits: k is 1.
    layer->SendMonitorObjects(M_SP_NA_1, 1, &change, 1, kCauseSporadic, 1);
  }
  ASSERT_EQ(user.Take().size(), 1u);
  Receive(IFrame(0, 0, {0x69, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_TRUE(user.Take().empty());  // the window is still full
  EXPECT_EQ(layer->send_queue().size(), 2u);  // the sent frame and the confirmation
  Receive(SFrame(1));
  EXPECT_EQ(user.Take(), std::vector<Octets>{IFrame(
                             1, 1, {0x69, 0x01, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01})});
}

// Data flows only while started: an I-frame before STARTDT or after STOPDT
// is dropped with a log line, neither taken in nor acknowledging ours.
TEST_F(Iec104Test, IFramesWhileStoppedAreDroppedWithALogLine) {
  enum Stage { kFresh, kStartSent, kStopped };
  const struct {
    const char* name;
    bool master;
    Stage stage;
  } cases[] = {
      {"controlled station before STARTDT", false, kFresh},
      {"master waiting for STARTDT con", true, kStartSent},
      {"after STOPDT", false, kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    layer = std::make_unique<Iec104>(&user);
    layer->set_master(c.master);
    if (c.stage == kStartSent) layer->OnTimer();
    if (c.stage == kStopped) {
      Receive(kStartAct);
      Receive(IFrame(0, 0, Iec104SinglePoint(1)));
      Receive(kStopAct);
    }
    const uint16_t expected = layer->receive_sequence();
    const int unacknowledged = layer->receive_count();
    user.values.clear();
    user.log.clear();
    Receive(IFrame(expected, 0, Iec104SinglePoint(1)));
    EXPECT_TRUE(user.values.empty());
    EXPECT_EQ(layer->receive_sequence(), expected);
    EXPECT_EQ(layer->receive_count(), unacknowledged);
    EXPECT_EQ(user.log, std::vector<std::string>{base::StringPrintf(
                            "I-frame id=%d while data transfer is stopped: dropped", expected)});
    user.Take();
  }
}

// U-frames that change nothing are answered once per t2; a flood past the
// limit within one window ends the connection, a peer testing at its own
// pace never does.
TEST_F(Iec104Test, RepeatedUFramesAreAnsweredOncePerT2AndAFloodEndsTheConnection) {
  layer->set_master(false);
  Receive(kStartAct);
  EXPECT_EQ(user.Take(), std::vector<Octets>{kStartCon});
  Receive(kStartAct);  // already started: within t2, no answer
  Receive(kTestAct);
  Receive(kTestAct);
  EXPECT_EQ(user.Take(), std::vector<Octets>{kTestCon});
  Elapse(10'000);
  Receive(kStartAct);
  Receive(kTestAct);
  EXPECT_EQ(user.Take(), (std::vector<Octets>{kStartCon, kTestCon}));
  Receive(kStopAct);
  Receive(kStopAct);  // already stopped
  EXPECT_EQ(user.Take(), std::vector<Octets>{kStopCon});
  EXPECT_EQ(std::count(user.log.begin(), user.log.end(), "repeated start ignored"), 1);
  EXPECT_EQ(std::count(user.log.begin(), user.log.end(), "repeated test request ignored"), 1);

  // A test every second for a minute: every answer within its window.
  Receive(kStartAct);
  for (int i = 0; i < 60; ++i) {
    Elapse(1'000);
    Receive(kTestAct);
  }
  EXPECT_EQ(user.Take().size(), 1u + 6u);  // STARTDT con, then one TESTFR con per 10 s

  Elapse(10'000);
  for (int i = 0; i < Iec104::kMaxUFramesPerWindow; ++i) Receive(kStartAct);
  ExpectRefused(kStartAct, "U-frame flood");
}

// A redundancy pair switching the data transfer every 50 ms changes
// something with every U-frame: never a flood.
TEST_F(Iec104Test, StartsAndStopsAtAMastersPaceAreNoFlood) {
  layer->set_master(false);
  for (int i = 0; i < 4 * Iec104::kMaxUFramesPerWindow; ++i) {
    Elapse(50);
    Receive(i % 2 == 0 ? kStartAct : kStopAct);
    EXPECT_EQ(user.Take(), std::vector<Octets>{i % 2 == 0 ? kStartCon : kStopCon});
  }
}

// STOPDT act while I-frames are unacknowledged: no new I-frame goes, the
// confirmation waits for the acknowledgement of the last one sent, and t1
// still runs meanwhile.
TEST_F(Iec104Test, StopIsConfirmedOnceEveryFrameSentIsAcknowledged) {
  layer->set_master(false);
  Receive(kStartAct);
  user.Take();
  for (int i = 0; i < 3; ++i) QueueOne();
  ASSERT_EQ(user.Take().size(), 3u);
  Receive(kStopAct);
  Receive(kStopAct);  // repeated: still waiting
  EXPECT_TRUE(user.Take().empty());
  EXPECT_TRUE(layer->stop_pending());
  EXPECT_TRUE(layer->data_transfer());
  EXPECT_FALSE(layer->CanSend());
  QueueOne();  // waits for the next start
  layer->OnTimer();
  Receive(SFrame(2));
  EXPECT_TRUE(user.Take().empty());
  Receive(SFrame(3));
  EXPECT_EQ(user.Take(), std::vector<Octets>{kStopCon});
  EXPECT_FALSE(layer->data_transfer());
  EXPECT_EQ(layer->send_queue().size(), 1u);

  Receive(kStartAct);
  layer->OnTimer();
  EXPECT_EQ(user.Take().size(), 2u);  // STARTDT con, then what waited
  Receive(kStopAct);
  EXPECT_TRUE(layer->stop_pending());
  Elapse(15'000);
  ExpectTimerFails("send timeout");
}

// The layer tells when its timer has work; an idle started link waits for t3
// alone.
TEST_F(Iec104Test, NextTimerFollowsTheDueEvent) {
  const int64_t now = base::Ticks::Now().nanoseconds / 1'000'000;
  EXPECT_EQ(layer->NextTimerMs(), std::optional<int64_t>(0));  // a master's STARTDT act
  layer->OnTimer();
  user.Take();
  EXPECT_EQ(layer->NextTimerMs(), now + 5'000);  // its confirmation
  Receive(kStartCon);
  EXPECT_EQ(layer->NextTimerMs(), now + 30'000);  // t3
  Elapse(1'000);
  Receive(IFrame(0, 0, Iec104SinglePoint(1)));
  EXPECT_EQ(layer->NextTimerMs(), now + 1'000 + 10'000);  // t2
  QueueOne();  // acknowledges in passing; t1 runs
  EXPECT_EQ(layer->NextTimerMs(), now + 1'000 + 15'000);
  Receive(SFrame(1));
  EXPECT_EQ(layer->NextTimerMs(), now + 1'000 + 30'000);

  Iec104 slave(&user);
  slave.set_master(false);
  EXPECT_EQ(slave.NextTimerMs(), std::nullopt);  // waits for the peer
}

}  // namespace
}  // namespace devices::iec
