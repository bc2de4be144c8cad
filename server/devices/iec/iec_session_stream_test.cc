// The IEC session over a scripted stream on the fake clock, with the loop
// turned: how its timer is armed, and how it stands a peer that sends
// garbage, frames cut short or more than one pass should read.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "server/devices/iec/ft12.h"
#include "server/devices/iec/iec104_test_support.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_session.h"
#include "server/devices/iec/iec_session_test_support.h"
#include "testing/comm_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/ft12_master.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"

namespace devices::iec {
namespace {

using test::Octets;
using test::UFrame;

const Octets kStreamStartAct = UFrame(0x07);
const Octets kStreamStartCon = UFrame(0x0B);

// FT1.2 frames of a master to link address 1, and a station's answers.
const Octets kFt12Reset = {0x10, 0x40, 0x01, 0x41, 0x16};
const Octets kFt12Ack = {0x10, 0x00, 0x01, 0x01, 0x16};
const Octets kFt12Status = {0x10, 0x49, 0x01, 0x4A, 0x16};
const Octets kFt12StatusOfLink = {0x10, 0x0B, 0x01, 0x0C, 0x16};
// A character at 9600 baud, 8E1.
constexpr uint32_t kFastCharacterUs = 1'146;

class IecSessionStreamTest : public ::testing::Test {
 protected:
  ~IecSessionStreamTest() override { session_.reset(); }

  // A session of a link with COLLECT_DATA as given (0: controlled station),
  // IEC 104 or FT1.2 (PROTOCOL 1), over a stream whose character takes
  // `character_us` (none: a stream that loses nothing).
  IecSession* Open(uint8_t collect_data, uint8_t protocol = 0,
                   std::optional<uint32_t> character_us = std::nullopt) {
    // Never connects by itself.
    auto record = test::LinkRecord("PIPE", collect_data, protocol);
    record.anonymous = 0;
    link_.set_logger(&log_);
    link_.Initialize({model::TABLE_IEC_LINK, 1}, &record);
    link_.AddStation(&station_);
    auto stream = std::make_unique<base::test::ScriptedStream>(true);
    stream_ = stream.get();
    stream_->character_us = character_us;
    read_ = 0;
    session_ = std::make_unique<IecSession>(&link_, std::move(stream));
    Turn();
    return session_.get();
  }
  // A controlled station on an FT1.2 line at 9600 baud, its link reset by
  // the master; nothing written or logged since.
  void OpenFt12Station() {
    Open(0, 1, kFastCharacterUs);
    stream_->Feed(kFt12Reset);
    Turn();
    ASSERT_EQ(stream_->written, kFt12Ack);
    stream_->written.clear();
    log_.Clear();
  }
  void Turn() { test_support::RunTurns(loop_, 2); }
  void Elapse(int64_t ms) {
    test_support::FakeTicks::Advance(ms);
    Turn();
  }
  // The frames written since the last call, cut by their length octets.
  std::vector<Octets> Written() {
    std::vector<Octets> frames;
    const Octets& bytes = stream_->written;
    while (read_ + 2 <= bytes.size()) {
      const size_t size = bytes[read_ + 1] + 2u;
      frames.emplace_back(bytes.begin() + read_, bytes.begin() + read_ + size);
      read_ += size;
    }
    return frames;
  }

  test_support::FakeTicks ticks_;
  base::IoMessageLoop loop_;
  test_support::LogRecorder log_;
  IecLink link_;
  test::TestStation station_{&link_, 1};
  base::test::ScriptedStream* stream_ = nullptr;
  std::unique_ptr<IecSession> session_;
  size_t read_ = 0;
};

// No timer fires on every pass: a master's runs at once for its STARTDT
// act, then for the confirmation's time-out; a started link waits for t3,
// and a controlled station before the start for nothing at all.
TEST_F(IecSessionStreamTest, TheTimerIsArmedForTheNextDueEventOnly) {
  IecSession* master = Open(1);
  EXPECT_EQ(Written(), std::vector<Octets>{kStreamStartAct});
  ASSERT_TRUE(master->timer_running());
  EXPECT_EQ(master->timer_period(), 5'000u);
  stream_->Feed(kStreamStartCon);
  Turn();
  EXPECT_EQ(master->timer_period(), 30'000u);
  Elapse(29'999);
  EXPECT_TRUE(Written().empty());
  Elapse(1);
  EXPECT_EQ(Written(), std::vector<Octets>{UFrame(0x43)});  // TESTFR act at t3

  IecSession* slave = Open(0);
  EXPECT_FALSE(slave->timer_running());
  stream_->Feed(kStreamStartAct);
  Turn();
  EXPECT_EQ(Written(), std::vector<Octets>{kStreamStartCon});
  EXPECT_EQ(slave->timer_period(), 30'000u);
}

// Octets that cannot begin an APCI close the connection at once; a frame
// begun and not completed within t1 closes it then. Each leaves a line.
TEST_F(IecSessionStreamTest, GarbageAndFramesCutShortCloseTheConnection) {
  const struct {
    const char* name;
    Octets octets;
    int64_t closes_after_ms;
    const char* logged;
  } cases[] = {
      {"garbage", {0x00, 0x01, 0x02, 0x03}, 0, "Bad first byte - 00h"},
      {"too short a length", {0x68, 0x01, 0x00}, 0, "Message too short - size is 1"},
      {"cut short", {0x68, 0x0E, 0x00, 0x00}, 15'000, "frame not completed within 15000 ms"},
      {"after a good frame", {0x68, 0x04, 0x07, 0x00, 0x00, 0x00, 0x68}, 15'000,
       "frame not completed within 15000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(0);
    log_.Clear();
    stream_->Feed(c.octets);
    Turn();
    if (c.closes_after_ms > 0) {
      Elapse(c.closes_after_ms - 1);
      EXPECT_TRUE(stream_->is_open());
      Elapse(1);
    }
    EXPECT_FALSE(stream_->is_open());
    EXPECT_TRUE(log_.Has(c.logged));
    EXPECT_TRUE(log_.Has("disconnected per error"));
  }

  // A frame that takes its time but completes within t1 is served.
  Open(0);
  stream_->Feed({0x68, 0x04, 0x07});
  Elapse(14'000);
  stream_->Feed({0x00, 0x00, 0x00});
  Turn();
  EXPECT_EQ(Written(), std::vector<Octets>{kStreamStartCon});
  Elapse(14'000);
  EXPECT_TRUE(stream_->is_open());
}

// A serial line carries noise: octets that begin no frame, frames of a size
// their start does not have or that fail their checksum, and a start that
// no frame follows (the line falls silent within it) are dropped, each
// with a line; the line stays, and the poll that follows is answered at
// once. A frame that comes in pieces without such a silence is served.

TEST_F(IecSessionStreamTest, NoiseOnAnFt12LineIsDroppedAndTheLineStays) {
  const Octets& kStatus = kFt12Status;
  const Octets& kStatusOfLink = kFt12StatusOfLink;
  const uint32_t kGap = Ft12Link::kFrameGapFloorMs;
  const struct {
    const char* name;
    Octets noise;
    bool silence;  // the line falls silent before the poll
    const char* logged;  // by the link, when not null
  } cases[] = {
      {"C and A only", {0x68, 0x02, 0x02, 0x68, 0x53, 0x01, 0x54, 0x16}, false, "Bad size 02h"},
      {"the same, a bad checksum", {0x68, 0x02, 0x02, 0x68, 0x53, 0x01, 0x55, 0x16}, false,
       "Bad size 02h"},
      {"no length", {0x68, 0x00, 0x00, 0x68, 0x16}, false, "Bad size 00h"},
      // The first octet skipped has its line; those after it in the same
      // minute are counted.
      {"random octets holding a start", {0x33, 0x68, 0x01, 0x01, 0x68, 0x7F, 0x16, 0x99}, false,
       "Bad first byte - 33h"},
      // The link layer's line goes to the station's log.
      {"a bad checksum", {0x10, 0x49, 0x01, 0x4B, 0x16}, false, nullptr},
      {"a start no frame follows", {0x68, 0x10}, true, "the line was silent for 100 ms"},
      {"a frame cut short", {0x68, 0x09, 0x09, 0x68, 0x73, 0x01, 0x64}, true,
       "(7 bytes dropped)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(OpenFt12Station());
    stream_->Feed(c.noise);
    Turn();
    if (c.silence) {
      Elapse(kGap - 1);
      EXPECT_FALSE(log_.Has(c.logged));
      Elapse(1);
    }
    if (c.logged != nullptr) {
      EXPECT_TRUE(log_.Has(c.logged)) << testing::PrintToString(log_.lines());
    }
    stream_->Feed(kStatus);
    Turn();
    EXPECT_EQ(stream_->written, kStatusOfLink);
    EXPECT_TRUE(stream_->is_open());
    EXPECT_FALSE(log_.Has("disconnected per error"));
  }

  // In pieces, each within the gap of the one before.
  Open(0, 1, kFastCharacterUs);
  for (size_t i = 0; i < kStatus.size(); ++i) {
    stream_->Feed({kStatus[i]});
    Elapse(kGap - 1);
  }
  EXPECT_EQ(stream_->written, kStatusOfLink);
}

// The parser's lines for an octet it refused on an FT1.2 line.
const std::initializer_list<std::string_view> kFt12Refusals = {
    "Bad first byte", "Not duplicate size", "Bad size", "Bad second start byte",
    "Bad checksum or end byte", "Bad CRC", "Bad frame size"};

// Random octets of a seed's.
Octets RandomOctets(std::mt19937& random, size_t count) {
  Octets octets(count);
  for (uint8_t& octet : octets) octet = static_cast<uint8_t>(random());
  return octets;
}

// The noise a line carries before and between good frames (here status
// requests, each answered): a false start is left behind by one octet and
// what follows it read again, so every good frame behind noise is answered,
// at once or, when the noise left a start that holds it, once the line
// falls silent for the gap. Only good frames reach the link, and the log
// tells every octet dropped, exactly, in one line and one count.
TEST_F(IecSessionStreamTest, AnFt12StationAnswersEveryGoodFrameBehindNoise) {
  const uint32_t kGap = Ft12Link::kFrameGapFloorMs;  // at 9600 baud
  const Octets& kRequest = kFt12Status;
  const Octets kHeader = {0x68, 0x09, 0x09, 0x68};
  const Octets kCut = {0x68, 0x09, 0x09, 0x68, 0x73, 0x01, 0x64};
  const Octets kFFs(50, 0xFF);
  std::mt19937 random(97);
  const Octets kRandom = RandomOctets(random, 200);
  const Octets kRandom2 = RandomOctets(random, 200);
  const Octets kHead(kRequest.begin(), kRequest.begin() + 2);
  const Octets kTail(kRequest.begin() + 2, kRequest.end());
  const auto join = base::test::Join;
  const struct {
    const char* name;
    std::vector<base::test::LineStep> steps;  // taken: requests answered
    uint64_t dropped;
  } cases[] = {
      {"a stray fixed start",
       {{{0x10}, 20, 0}, {kRequest, 0, 1}, {join({{0x10}, kRequest}), 0, 2}, {{0x10}, 60, 2},
        {kRequest, 0, 3}}, 3},
      {"a stray variable header",
       {{kHeader, 20, 0}, {kRequest, kGap, 1}, {join({kHeader, kRequest}), kGap, 2}}, 8},
      {"a frame cut short", {{kCut, kGap, 0}, {kRequest, 0, 1}, {join({kCut, kRequest}), kGap, 2}},
       14},
      {"runs of FFh", {{kFFs, 0, 0}, {kRequest, 0, 1}, {join({kFFs, kRequest}), 0, 2}}, 100},
      {"random octets",
       {{kRandom, 0, 0}, {kRequest, kGap, 1}, {join({kRandom2, kRequest}), kGap, 2}}, 400},
      {"a pause shorter than the gap within a frame", {{kHead, kGap - 1, 0}, {kTail, 0, 1}}, 0},
      {"a silence of the gap within a frame",
       {{kHead, kGap, 0}, {kTail, 0, 0}, {kRequest, 0, 1}}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(OpenFt12Station());
    const auto answers = [&] { return stream_->written.size() / kFt12StatusOfLink.size(); };
    for (const base::test::LineStep& step : c.steps) {
      stream_->Feed(step.bytes);
      Elapse(step.then_ms);
      EXPECT_EQ(answers(), static_cast<size_t>(step.taken));
    }
    Elapse(kGap);
    EXPECT_EQ(answers(), static_cast<size_t>(c.steps.back().taken));
    EXPECT_EQ(stream_->written.size() % kFt12StatusOfLink.size(), 0u);
    // Every frame handed on was a request answered.
    EXPECT_EQ(log_.Count("#RX"), static_cast<int>(answers()))
        << testing::PrintToString(log_.lines());
    session_.reset();  // the rest of the count goes out
    // The first drop has its line, the rest one count.
    EXPECT_EQ(base::test::DroppedBytesMismatch(log_.lines(), kFt12Refusals, c.dropped, 2), "");
  }
}

// Minutes of random noise, 10,000 octets a minute in bursts, and a request
// a second behind the noise: every request is answered within its second,
// only they reach the link, and the log keeps a line a minute for the
// noise and a count, which together tell every octet dropped.
TEST_F(IecSessionStreamTest, AnFt12StationTellsRandomNoiseInALineAMinute) {
  constexpr int kMinutes = 3;
  ASSERT_NO_FATAL_FAILURE(OpenFt12Station());
  std::mt19937 random(9701);
  uint64_t noise = 0;
  for (int second = 0; second < kMinutes * 60; ++second) {
    for (int burst = 0; burst < 10; ++burst) {
      const Octets octets = RandomOctets(random, 17);
      noise += octets.size();
      stream_->Feed(burst == 0 ? base::test::Join({octets, kFt12Status}) : octets);
      Elapse(100);
    }
    ASSERT_EQ(stream_->written.size(), (second + 1) * kFt12StatusOfLink.size()) << second;
  }
  EXPECT_EQ(log_.Count("#RX"), kMinutes * 60);
  session_.reset();
  // A line and a count a minute, and the count at the end.
  EXPECT_EQ(base::test::DroppedBytesMismatch(log_.lines(), kFt12Refusals, noise, 2 * kMinutes + 1),
            "");
}

// The silence that ends a frame begun is measured in the line's own
// character times, with a floor: a frame whose octets come at the pace of
// any line, each within its gap of the one before, is answered; one whose
// line falls silent for the gap is dropped, and the next is answered. Over
// a stream that loses nothing (TCP) a frame begun waits for the rest
// however long it takes.
TEST_F(IecSessionStreamTest, TheFrameGapIsMeasuredInTheLinesCharacterTimes) {
  const struct {
    const char* name;
    std::optional<uint32_t> character_us;
    uint32_t gap_ms;  // 0: none
  } cases[] = {
      {"TCP", std::nullopt, 0},
      {"a line of unknown speed", 0, 100},
      {"9600 baud", kFastCharacterUs, 100},
      {"134.5 baud", 82'090, 657},
      {"110 baud", 100'000, 800},
      {"50 baud", 220'000, 1'760},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ft12Link::FrameGapMs(c.character_us), c.gap_ms);
    Open(0, 1, c.character_us);
    log_.Clear();
    // Octets at the line's own pace, the last just inside the gap (an hour
    // apart where there is none).
    const int64_t pace_ms = c.gap_ms == 0 ? 3'600'000 : c.gap_ms - 1;
    for (size_t i = 0; i < kFt12Status.size(); ++i) {
      stream_->Feed({kFt12Status[i]});
      Elapse(i + 1 < kFt12Status.size() ? pace_ms : 0);
    }
    EXPECT_EQ(stream_->written, kFt12StatusOfLink);
    stream_->written.clear();
    EXPECT_FALSE(log_.Has("the line was silent"));
    if (c.gap_ms == 0) continue;
    stream_->Feed({0x68, 0x10});
    Elapse(c.gap_ms);
    EXPECT_TRUE(log_.Has(base::StringPrintf("the line was silent for %u ms", c.gap_ms)))
        << testing::PrintToString(log_.lines());
    stream_->Feed(kFt12Status);
    Turn();
    EXPECT_EQ(stream_->written, kFt12StatusOfLink);
  }
}

// Octets that arrived while the loop was busy (the gap's timer comes first
// in the pass that also finds them) are no silence: the gap reads what has
// arrived before it drops anything.
TEST_F(IecSessionStreamTest, TheFrameGapReadsWhatHasArrivedBeforeItDrops) {
  Open(0, 1, kFastCharacterUs);
  stream_->Feed({kFt12Status[0], kFt12Status[1]});
  stream_->Arrive({kFt12Status.begin() + 2, kFt12Status.end()});
  Elapse(Ft12Link::kFrameGapFloorMs);
  EXPECT_EQ(stream_->written, kFt12StatusOfLink);
  EXPECT_FALSE(log_.Has("the line was silent")) << testing::PrintToString(log_.lines());
}

// The FT1.2 frames of a response from link address 1: fixed, and variable
// around an ASDU.
Octets Ft12Fixed(uint8_t control) { return test_support::Ft12Fixed(control, 0x01); }
Octets Ft12Variable(uint8_t control, const Octets& asdu) {
  return test_support::Ft12Variable(control, 0x01, asdu);
}

// A master waits for a reply in the line's own time: on a line of any
// speed, a long response that begins just inside the retry time and comes
// at the line's pace (57 s at 50 baud) is taken whole, and the request is
// not repeated meanwhile. A reply begun whose line falls silent is dropped
// by the gap, and the retry goes then; noise that never falls silent holds
// it off, but no longer than the longest frame. Over TCP the retry keeps
// its time whatever has arrived.
TEST_F(IecSessionStreamTest, AMastersWaitForAReplyIsTheLinesOwn) {
  // 81 measured values in sequence: the longest ASDU (253 octets but one),
  // a frame of 260.
  Octets asdu = {0x0B, 0x80 | 81, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  for (int i = 0; i < 81; ++i) asdu.insert(asdu.end(), {static_cast<uint8_t>(i), 0x00, 0x00});
  const Octets kLongResponse = Ft12Variable(0x08, asdu);
  ASSERT_EQ(kLongResponse.size(), 260u);
  const int64_t kRetryMs = Ft12Link::kRetrySeconds * 1000LL;
  const struct {
    const char* name;
    std::optional<uint32_t> character_us;
    int64_t pace_ms;  // between octets of a reply
  } cases[] = {
      {"50 baud", 220'000, 220},
      {"110 baud", 100'000, 100},
      {"9600 baud", kFastCharacterUs, 1},
      {"TCP", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(1, 1, c.character_us);
    log_.Clear();
    // The frames written since the last call.
    size_t read = 0;
    const auto written = [&] {
      std::vector<Octets> frames;
      const Octets& bytes = stream_->written;
      while (read < bytes.size()) {
        const size_t size = bytes[read] == 0x10 ? 5 : bytes[read + 1] + 6u;
        frames.emplace_back(bytes.begin() + read, bytes.begin() + read + size);
        read += size;
      }
      return frames;
    };
    // The time a request of ours takes on the line.
    const auto request_ms = [&](size_t octets) -> int64_t {
      return c.character_us ? (octets * *c.character_us + 999) / 1000 : 0;
    };
    // Answers every request until a class request waits for its response,
    // then lets the time pass until just inside its retry after it left
    // the line.
    const auto poll = [&] {
      for (;;) {
        const std::vector<Octets> sent = written();
        ASSERT_EQ(sent.size(), 1u);
        const uint8_t function = sent[0][0] == 0x10 ? sent[0][1] & 0x0F : sent[0][4] & 0x0F;
        if (function == Ft12Link::kClass1Request || function == Ft12Link::kClass2Request) {
          Elapse(request_ms(sent[0].size()) + kRetryMs - 1);
          ASSERT_TRUE(written().empty());
          return;
        }
        stream_->Feed(function == Ft12Link::kStatusRequest ? Ft12Fixed(0x0B) : Octets{0xE5});
        Turn();
      }
    };
    poll();
    if (c.character_us) {
      const size_t before = stream_->written.size();
      for (uint8_t octet : kLongResponse) {
        stream_->Feed({octet});
        Elapse(c.pace_ms);
        if (stream_->written.size() != before) break;
      }
      // Taken whole, and answered by the next request (the frame count
      // bit toggled), not by the repetition.
      EXPECT_EQ(log_.Count("#RX: 68 FE FE 68"), 1);
      EXPECT_EQ(Octets(stream_->written.begin() + before, stream_->written.end()),
                Ft12Fixed(0x5B));
      poll();
    }

    // A reply whose line falls silent: the gap drops it, and the retry
    // goes within a gap after; over TCP it goes at its time.
    const Octets request(stream_->written.end() - 5, stream_->written.end());
    stream_->Feed({kLongResponse.begin(), kLongResponse.begin() + 10});
    const uint32_t gap_ms = Ft12Link::FrameGapMs(c.character_us);
    if (gap_ms != 0) {
      Elapse(gap_ms);
      EXPECT_TRUE(log_.Has("the line was silent"));
    }
    Elapse(gap_ms == 0 ? 1 : gap_ms);
    EXPECT_EQ(written(), std::vector<Octets>{request});
    if (gap_ms == 0) continue;

    // Noise that keeps a frame begun (a start, and its length of octets
    // again and again): the retry is held off no longer than the longest
    // frame and a gap after its time.
    const int64_t latest_ms = Ft12Link::ReplyWaitMs(c.character_us, 5).latest_ms;
    int64_t elapsed_ms = request_ms(5) + kRetryMs - 1;
    Elapse(elapsed_ms);
    std::vector<Octets> sent;
    while (sent.empty() && elapsed_ms <= latest_ms) {
      stream_->Feed({0x68});
      Elapse(c.pace_ms);
      elapsed_ms += c.pace_ms;
      sent = written();
    }
    EXPECT_EQ(sent, std::vector<Octets>{request});
    EXPECT_GT(elapsed_ms, request_ms(5) + kRetryMs + gap_ms);
  }
}

// One peer cannot hold the loop: a pass reads and decodes at most
// kReadLimit octets of a connection; the rest waits for the next.
TEST_F(IecSessionStreamTest, ReadingIsBoundedPerPass) {
  Open(0);
  stream_->Feed(kStreamStartAct);
  constexpr int kFrames = 3000;
  Octets flood;
  for (int i = 0; i < kFrames; ++i) {
    const Octets frame = test::SFrame(0);  // acknowledges nothing
    flood.insert(flood.end(), frame.begin(), frame.end());
  }
  log_.Clear();
  stream_->Feed(flood);  // one readable event
  const int first = log_.Count("#RX");
  EXPECT_GT(first, 0);
  EXPECT_LE(first, static_cast<int>(IecSession::kReadLimit / 6));
  for (uint32_t size : stream_->read_sizes) EXPECT_LE(size, IecSession::kReadLimit);
  for (int i = 0; i < 3; ++i) stream_->Feed({});  // later passes
  EXPECT_EQ(log_.Count("#RX"), kFrames);
  EXPECT_TRUE(stream_->is_open());
}

}  // namespace
}  // namespace devices::iec
