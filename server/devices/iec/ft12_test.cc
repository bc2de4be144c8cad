#include "server/devices/iec/ft12.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/net/stream_transport.h"
#include "common/base/net/transport_address.h"
#include "common/base/string_util.h"
#include "common/base/ticks.h"
#include "server/devices/iec/ft12_frame_parser.h"
#include "server/devices/iec/iec104_test_support.h"
#include "server/devices/iec/link_test_fixtures.h"
#include "testing/comm_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/ft12_master.h"
#include "testing/run_until.h"

namespace devices::iec {
namespace {

using test::Octets;

constexpr FieldSizes kFt12Sizes = {2, 1, 1};

Octets Fixed(uint8_t control, uint8_t address = 1) {
  return {0x10, control, address, static_cast<uint8_t>(control + address), 0x16};
}

Octets Variable(uint8_t control, const Octets& asdu, uint8_t address = 1) {
  const size_t size = asdu.size();
  Octets frame(size + 8);
  frame[0] = frame[3] = 0x68;
  frame[1] = frame[2] = static_cast<uint8_t>(size + 2);
  frame[4] = control;
  frame[5] = address;
  uint8_t sum = static_cast<uint8_t>(control + address);
  for (size_t i = 0; i < size; ++i) {
    frame[6 + i] = asdu[i];
    sum = static_cast<uint8_t>(sum + asdu[i]);
  }
  frame[6 + size] = sum;
  frame[7 + size] = 0x16;
  return frame;
}

const Octets kAck = {0xE5};

// A single point, IOA 100, spontaneous, common address 1, with FT1.2 sizes.
Octets SinglePoint(uint8_t value) { return {0x01, 0x01, 0x03, 0x01, 0x64, 0x00, value}; }
// What SendMonitorObjects makes of a single point at IOA 100 (cause 5).
const Octets kSentAsdu = {0x01, 0x01, 0x05, 0x01, 0x64, 0x00, 0x01};

class Ft12User : public test::FrameUser {
 public:
  uint8_t OnInterrogation(const AsduHeader&, uint8_t group) override {
    groups.push_back(group);
    return 7;
  }
  void OnLinkAddress(uint32_t address) override { addresses.push_back(address); }
  void OnDelivered(const AsduBuffer& buffer) override { delivered.push_back(buffer.change_mark); }

  std::vector<uint64_t> delivered;  // the marks
  std::vector<uint8_t> groups;
  std::vector<uint32_t> addresses;
};

class Ft12Test : public test::LinkLayerTest<Ft12Link, Ft12User> {
 protected:
  Ft12Test() { layer->set_sizes(kFt12Sizes); }

  // One timer pass of a master; the one frame it sends.
  Octets Poll() {
    layer->OnTimer();
    std::vector<Octets> sent = user.Take();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? Octets{} : sent[0];
  }
  // A master through reset and status of link, open.
  void Open() {
    ASSERT_EQ(Poll(), Fixed(0x40));
    Receive(Fixed(0x00));
    ASSERT_EQ(Poll(), Fixed(0x49));
    Receive(Fixed(0x0B));
    ASSERT_TRUE(layer->channel_open());
  }
};

TEST_F(Ft12Test, GoldenFramesOfAMaster) {
  EXPECT_FALSE(layer->CanSend());  // the remote link is not reset yet
  EXPECT_EQ(Poll(), (Octets{0x10, 0x40, 0x01, 0x41, 0x16}));  // reset, no FCV
  layer->OnTimer();  // waits for the answer
  EXPECT_TRUE(user.frames.empty());
  Receive(kAck);  // a single character acknowledges the reset
  EXPECT_TRUE(layer->CanSend());
  EXPECT_EQ(Poll(), (Octets{0x10, 0x49, 0x01, 0x4A, 0x16}));  // status of link, no FCV
  EXPECT_EQ(user.opened, 0);
  Receive(Fixed(0x0B));
  EXPECT_EQ(user.opened, 1);
  EXPECT_EQ(Poll(), (Octets{0x10, 0x7B, 0x01, 0x7C, 0x16}));  // class 2, FCV, FCB 1
  Receive(kAck);  // no data
  EXPECT_EQ(Poll(), Fixed(0x5B));                             // FCB 0
  Receive(Fixed(0x29));  // no data, ACD set
  EXPECT_EQ(Poll(), Fixed(0x7A));  // class 1, FCB 1
  Receive(Variable(0x08, SinglePoint(1)));
  ASSERT_EQ(user.values.size(), 1u);
  EXPECT_EQ(user.values[0].ioa, 100u);
  EXPECT_EQ(Poll(), Fixed(0x5B));  // no ACD: class 2 again

  Receive(Fixed(0x09));
  QueueOne();
  EXPECT_FALSE(layer->CanSend());
  const Octets user_data = {0x68, 0x09, 0x09, 0x68, 0x73, 0x01, 0x01, 0x01, 0x05,
                            0x01, 0x64, 0x00, 0x01, 0xE1, 0x16};
  EXPECT_EQ(Poll(), user_data);
  EXPECT_EQ(user.live, 0);  // the ASDU buffer went back when framed
  Receive(Fixed(0x00));
  EXPECT_FALSE(layer->request_outstanding());
  EXPECT_EQ(user.addresses, std::vector<uint32_t>(user.addresses.size(), 1u));

  const std::string first_log = user.log.front();
  EXPECT_EQ(first_log, "$TX: Reset of remote link [ADDR=1, FCV=0, FCB=0, PRM=1]");
  EXPECT_NE(std::find(user.log.begin(), user.log.end(),
                      "#RX: RESPOND: status of link [ADDR=1, DFC=0, ACD=0, PRM=0]"),
            user.log.end());
}

TEST_F(Ft12Test, MasterPollsTheLinkAddressAndDropsOtherStations) {
  layer->set_link_address(7);
  EXPECT_EQ(Poll(), Fixed(0x40, 7));
  Receive(Fixed(0x00, 8));  // another station: not an answer
  EXPECT_TRUE(layer->reset_needed());
  Receive(Fixed(0x00, 7));
  EXPECT_FALSE(layer->reset_needed());
  EXPECT_EQ(user.addresses, std::vector<uint32_t>{7});
}

// The stations became known after the connection began: the master drops
// the request to the old address and starts over at the new one at once;
// its timer is due now, not at the retry.
TEST_F(Ft12Test, ANewLinkAddressRestartsThePollingThere) {
  Open();
  EXPECT_EQ(Poll(), Fixed(0x7B));  // class 2 request to address 1
  const int64_t now = base::Ticks::Now().nanoseconds / 1'000'000;
  EXPECT_EQ(layer->NextTimerMs(), now + Ft12Link::kRetrySeconds * 1000);
  layer->SetLinkAddress(1);  // unchanged: the request stays
  EXPECT_TRUE(layer->request_outstanding());
  layer->SetLinkAddress(5);
  EXPECT_FALSE(layer->request_outstanding());
  EXPECT_FALSE(layer->channel_open());
  EXPECT_EQ(layer->NextTimerMs(), std::optional<int64_t>(0));
  EXPECT_EQ(Poll(), Fixed(0x40, 5));
  Receive(Fixed(0x00, 5));
  EXPECT_EQ(Poll(), Fixed(0x49, 5));
  Receive(Fixed(0x0B, 5));
  EXPECT_TRUE(layer->channel_open());
  EXPECT_EQ(user.opened, 2);
}

TEST_F(Ft12Test, CorruptFramesAreDroppedAndTheRequestStaysOutstanding) {
  const Octets good_ack = Fixed(0x00);
  Octets bad_sum = good_ack;
  bad_sum[3] ^= 0x01;
  Octets bad_end = good_ack;
  bad_end[4] = 0x17;
  Octets bad_second_start = Variable(0x08, SinglePoint(1));
  bad_second_start[3] = 0x69;
  Octets bad_variable_sum = Variable(0x08, SinglePoint(1));
  bad_variable_sum[bad_variable_sum.size() - 2] ^= 0x80;
  Octets bad_variable_end = Variable(0x08, SinglePoint(1));
  bad_variable_end.back() = 0x00;
  const Octets bad_first = {0x16};
  // Sizes the start does not have, as a message transport may bring them.
  const Octets only_c_and_a = Variable(0x08, {});
  const Octets short_variable = {0x68, 0x05, 0x05, 0x68};
  Octets lengths_differ = Variable(0x08, SinglePoint(1));
  lengths_differ[2] ^= 0x01;
  const Octets long_fixed = {0x10, 0x00, 0x01, 0x01, 0x16, 0x16};
  const Octets long_single = {0xE5, 0xE5};

  Open();
  EXPECT_EQ(Poll(), Fixed(0x7B));
  for (const Octets& frame :
       {bad_sum, bad_end, bad_second_start, bad_variable_sum, bad_variable_end, bad_first,
        only_c_and_a, short_variable, lengths_differ, long_fixed, long_single}) {
    SCOPED_TRACE(base::HexDump(frame.data(), frame.size()));
    Receive(frame);
    EXPECT_TRUE(layer->request_outstanding());
    EXPECT_TRUE(user.values.empty());
    EXPECT_TRUE(user.log.back().ends_with("frame dropped")) << user.log.back();
  }
  Receive(Variable(0x08, SinglePoint(1)));
  EXPECT_EQ(user.values.size(), 1u);
}

TEST_F(Ft12Test, ResponsesThatDoNotFitTheRequestEndTheConnection) {
  struct Case {
    int polls;  // answered requests before the one that gets `response`
    Octets response;
    const char* error;
  };
  const Case kCases[] = {
      {0, Fixed(0x0B), "bad response"},            // status to a reset
      {1, kAck, "bad response"},                   // 0xE5 to status of link
      {1, Fixed(0x00), "bad response"},            // ACK to status of link
      {2, Fixed(0x00), "bad response"},            // ACK to a class request
      {2, Fixed(0x08), "bad size"},                // user data without an ASDU
  };
  const Octets kAnswers[] = {Fixed(0x00), Fixed(0x0B)};
  for (const Case& c : kCases) {
    SCOPED_TRACE(base::HexDump(c.response.data(), c.response.size()));
    layer->Reset();
    for (int i = 0; i < c.polls; ++i) {
      Poll();
      Receive(kAnswers[i]);
    }
    Poll();
    ExpectRefused(c.response, c.error);
  }
}

TEST_F(Ft12Test, MasterRepeatsAnUnansweredRequestTwiceThenFails) {
  Open();
  const Octets request = Poll();
  test_support::FakeTicks::Advance(9'999);
  layer->OnTimer();
  EXPECT_TRUE(user.frames.empty());
  for (int repeat = 2; repeat <= 3; ++repeat) {
    test_support::FakeTicks::Advance(10'000);
    EXPECT_EQ(Poll(), request) << "the same frame, the same FCB";
  }
  test_support::FakeTicks::Advance(10'000);
  try {
    layer->OnTimer();
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No response");
  }
  EXPECT_EQ(user.log.back(), "No response during 10 sec (Retry 3/3)");
}

TEST(Ft12LinkAddressTest, OneStationPerLineAndTheRestLogged) {
  struct Case {
    std::vector<uint16_t> addresses;
    uint8_t chosen;
    const char* problem;
  };
  const Case kCases[] = {
      {{}, 1, ""},
      {{0xFFFF}, 1, ""},
      {{7, 7}, 7, ""},
      {{0xFFFF, 1}, 1, ""},
      {{7, 9, 11}, 7, "devices at link addresses 7 and 9: a multi-drop line, polling 7 only"},
      {{300, 4}, 4, "link address 300 does not fit an octet: not polled"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.problem);
    std::string problem = "stale";
    EXPECT_EQ(Ft12Link::ChooseLinkAddress(c.addresses, &problem), c.chosen);
    EXPECT_EQ(problem, c.problem);
  }
}

class Ft12SlaveTest : public Ft12Test {
 protected:
  Ft12SlaveTest() { layer->set_master(false); }

  // The one answer to a request.
  Octets Answer(const Octets& request) {
    Receive(request);
    std::vector<Octets> sent = user.Take();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? Octets{} : sent[0];
  }
};

TEST_F(Ft12SlaveTest, GoldenAnswersAndItsOwnDataGoesOut) {
  QueueOne();
  EXPECT_FALSE(layer->CanSend());  // one ASDU at a time
  layer->OnTimer();                // a slave never polls
  EXPECT_TRUE(user.frames.empty());
  EXPECT_EQ(Answer(Fixed(0x40)), (Octets{0x10, 0x00, 0x01, 0x01, 0x16}));  // ACK
  EXPECT_EQ(user.opened, 1);
  EXPECT_EQ(Answer(Fixed(0x49)), (Octets{0x10, 0x0B, 0x01, 0x0C, 0x16}));  // status
  const Octets user_data = {0x68, 0x09, 0x09, 0x68, 0x08, 0x01, 0x01, 0x01, 0x05,
                            0x01, 0x64, 0x00, 0x01, 0x76, 0x16};
  EXPECT_EQ(Answer(Fixed(0x7B)), user_data);
  EXPECT_TRUE(layer->CanSend());
  EXPECT_EQ(Answer(Fixed(0x5A)), (Octets{0x10, 0x09, 0x01, 0x0A, 0x16}));  // no data
  // An interrogation as user data: ACK, then the mirrored confirmation.
  const Octets interrogation = {0x64, 0x01, 0x06, 0x01, 0x00, 0x00, 0x14};
  EXPECT_EQ(Answer(Variable(0x73, interrogation)), Fixed(0x00));
  EXPECT_EQ(user.groups, std::vector<uint8_t>{0});
  const Octets confirmation = Answer(Fixed(0x5B));
  ASSERT_GE(confirmation.size(), 9u);
  EXPECT_EQ(confirmation[6], 0x64);  // C_IC_NA_1
  EXPECT_EQ(confirmation[8], 0x07);  // activation confirmation

  // Frames for another station, and frames of another slave, get nothing.
  Receive(Fixed(0x7B, 2));
  Receive(Fixed(0x08));
  Receive(kAck);
  EXPECT_TRUE(user.frames.empty());
}

TEST_F(Ft12SlaveTest, RepeatedRequestsGetTheHeldAnswerAndResetRestartsTheCount) {
  Answer(Fixed(0x40));
  Answer(Fixed(0x49));
  QueueOne();
  const Octets first = Answer(Fixed(0x7B));
  EXPECT_EQ(first[4], 0x08);
  EXPECT_EQ(Answer(Fixed(0x7B)), first);  // the answer was lost: the same again
  EXPECT_NE(std::find(user.log.begin(), user.log.end(),
                      "Bad FCB. Last message was not received by remote devices"),
            user.log.end());

  // User data repeated: acknowledged again, taken in once.
  const Octets data = Variable(0x53, SinglePoint(1));
  EXPECT_EQ(Answer(data), Fixed(0x00));
  EXPECT_EQ(Answer(data), Fixed(0x00));
  EXPECT_EQ(user.values.size(), 1u);

  // After a reset the first counted frame is new whatever its FCB.
  Answer(Fixed(0x40));
  EXPECT_EQ(Answer(Variable(0x53, SinglePoint(0))), Fixed(0x00));
  EXPECT_EQ(user.values.size(), 2u);
}

// A counted request repeated with the same FCB gets the answer it had the
// first time, whatever came between, and what came between gets its own
// answer; a master's ASDU is taken in once.
TEST_F(Ft12SlaveTest, ARepeatedRequestGetsTheAnswerItHadTheFirstTime) {
  const Octets kStatus = Fixed(0x49);
  const Octets kUserProcess = Fixed(0x41);  // reset of user process, FCV 0
  struct Between {
    Octets request;  // empty: an ASDU is queued instead
    Octets answer;
  };
  const struct {
    const char* name;
    bool data;  // an ASDU waits when the request comes
    Octets request;
    std::vector<Between> between;
  } kCases[] = {
      {"no data, a status request between", false, Fixed(0x7B), {{kStatus, Fixed(0x0B)}}},
      {"user data, a status request between", true, Fixed(0x7B), {{kStatus, Fixed(0x0B)}}},
      {"no data, a change queued between", false, Fixed(0x7B), {{{}, {}}}},
      {"no data, a reset of user process and status requests between", false, Fixed(0x7A),
       {{kStatus, Fixed(0x0B)}, {kUserProcess, Fixed(0x00)}, {kStatus, Fixed(0x0B)}}},
      {"the test function for link, a status request between", false, Fixed(0x72),
       {{kStatus, Fixed(0x0B)}}},
      {"user data of the master, a change and a status request between", false,
       Variable(0x73, SinglePoint(1)), {{{}, {}}, {kStatus, Fixed(0x0B)}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    layer->Reset();
    user.values.clear();
    Answer(Fixed(0x40));
    Answer(Fixed(0x49));
    if (c.data) QueueOne();
    const Octets first = Answer(c.request);
    for (const Between& between : c.between) {
      if (between.request.empty()) {
        QueueOne();
      } else {
        EXPECT_EQ(Answer(between.request), between.answer);
      }
    }
    EXPECT_EQ(Answer(c.request), first);
    EXPECT_EQ(Answer(c.request), first);
    EXPECT_EQ(user.values.size(), c.request[0] == 0x68 ? 1u : 0u);
  }
}

// A reset of user process is acknowledged and is no reset of the link: the
// FCB state, the response not yet confirmed and the queue stay. The test
// function for link gets "link service not implemented"; counted, it
// confirms the last response and moves the FCB, and its repetition gets
// the same answer.
TEST_F(Ft12SlaveTest, TheLinkServicesAreAnswered) {
  Answer(Fixed(0x40));
  Answer(Fixed(0x49));
  for (uint64_t mark : {1, 2}) {
    const InfoObject point = test::Object(M_SP_NA_1, static_cast<uint32_t>(99 + mark), 1);
    layer->SendMonitorObjects(M_SP_NA_1, 1, &point, 1, kCauseSporadic, mark);
  }
  const Octets first = Answer(Fixed(0x7B));
  ASSERT_EQ(first[4], 0x08);
  EXPECT_EQ(Answer(Fixed(0x41)), Fixed(0x00));
  EXPECT_EQ(layer->send_queue().size(), 2u);
  EXPECT_EQ(Answer(Fixed(0x7B)), first);  // still a repetition
  EXPECT_TRUE(user.delivered.empty());

  const Octets kNotImplemented = {0x10, 0x0F, 0x01, 0x10, 0x16};
  EXPECT_EQ(Answer(Fixed(0x52)), kNotImplemented);  // FCB 0: toggled
  EXPECT_EQ(user.delivered, std::vector<uint64_t>{1});
  EXPECT_EQ(Answer(Fixed(0x52)), kNotImplemented);
  EXPECT_EQ(Answer(Fixed(0x41)), Fixed(0x00));
  const Octets second = Answer(Fixed(0x7B));  // toggled again
  ASSERT_EQ(second[4], 0x08);
  EXPECT_NE(second, first);
  EXPECT_EQ(Answer(Fixed(0x5B))[1], 0x09);  // no data
  EXPECT_EQ(user.delivered, (std::vector<uint64_t>{1, 2}));
  EXPECT_NE(std::find(user.log.begin(), user.log.end(),
                      "$TX: Link service not implemented [ADDR=1, DFC=0, ACD=0, PRM=0]"),
            user.log.end());
}

// Noise on the line reaches a slave as frames of sizes their start does not
// have, frames that fail their checksum, and requests of a form their
// function does not have: each is dropped with a line, nothing is
// answered, taken in or confirmed, and the next request gets its answer.
TEST_F(Ft12SlaveTest, NoiseIsDroppedAndTheLineGoesOn) {
  Octets bad_sum = Variable(0x53, SinglePoint(1));
  bad_sum[bad_sum.size() - 2] ^= 0x01;
  const Octets kNoise[] = {
      {0x68, 0x02, 0x02, 0x68, 0x53, 0x01, 0x54, 0x16},  // C and A only
      {0x68, 0x02, 0x02, 0x68, 0x53, 0x01, 0x55, 0x16},  // the same, a bad checksum
      {0x68, 0x00, 0x00, 0x68, 0x16, 0x10},
      {0x68, 0x01, 0x01, 0x68, 0x53, 0x01, 0x16},
      {0x68, 0x05, 0x05, 0x68},
      bad_sum,
      Variable(0x49, SinglePoint(1)),  // a status request with data
      {0x10, 0x7B, 0x01, 0x7C},
      {0xE5, 0x10},
  };
  Answer(Fixed(0x40));
  Answer(Fixed(0x49));
  const InfoObject point = test::Object(M_SP_NA_1, 100, 1);
  layer->SendMonitorObjects(M_SP_NA_1, 1, &point, 1, kCauseSporadic, 1);
  const Octets first = Answer(Fixed(0x7B));
  ASSERT_EQ(first[4], 0x08);
  for (const Octets& noise : kNoise) {
    SCOPED_TRACE(base::HexDump(noise.data(), noise.size()));
    user.log.clear();
    Receive(noise);  // throws nothing
    EXPECT_TRUE(user.frames.empty());
    ASSERT_FALSE(user.log.empty());
    EXPECT_TRUE(user.log.back().ends_with("frame dropped")) << user.log.back();
    EXPECT_EQ(Answer(Fixed(0x7B)), first);  // the repetition gets the answer
  }
  EXPECT_TRUE(user.values.empty());
  EXPECT_TRUE(user.delivered.empty());
  EXPECT_EQ(Answer(Fixed(0x5B))[1], 0x09);
  EXPECT_EQ(user.delivered, std::vector<uint64_t>{1});
}

// A class request without FCV (a master breaking the rule) gets "no data":
// its answer could be neither repeated nor confirmed. The data waits for
// the next counted request, and is delivered once that one's answer is
// confirmed.
TEST_F(Ft12SlaveTest, AClassRequestWithoutFcvLeavesTheDataForACountedOne) {
  Answer(Fixed(0x40));
  Answer(Fixed(0x49));
  const InfoObject point = test::Object(M_SP_NA_1, 100, 1);
  layer->SendMonitorObjects(M_SP_NA_1, 1, &point, 1, kCauseSporadic, 1);
  EXPECT_EQ(Answer(Fixed(0x4B)), Fixed(0x09));  // class 2 without FCV
  EXPECT_EQ(Answer(Fixed(0x4A)), Fixed(0x09));  // class 1 without FCV
  const Octets data = Answer(Fixed(0x7B));
  ASSERT_EQ(data[4], 0x08);
  EXPECT_EQ(Answer(Fixed(0x4B)), Fixed(0x09));
  EXPECT_TRUE(user.delivered.empty());
  EXPECT_EQ(Answer(Fixed(0x7B)), data);  // lost: the same again
  EXPECT_EQ(Answer(Fixed(0x5B)), Fixed(0x09));
  EXPECT_EQ(user.delivered, std::vector<uint64_t>{1});
}

// Repeated requests are logged at most once a minute whatever their
// pattern: the first after a quiet minute has its line, the others are
// counted, and the count goes out a minute after the last line (with the
// next request) and when the connection ends. The lines written and the
// counts make up every repetition; every frame keeps its own lines.
TEST_F(Ft12SlaveTest, RepetitionsAreLoggedAtMostOnceAMinuteWhateverThePattern) {
  const std::string kFirst = "Bad FCB. Last message was not received by remote devices";
  const std::string kCount = "Bad FCB. Repetitions since the last line: ";
  for (const test_support::Ft12RepetitionPattern& c : test_support::kFt12RepetitionPatterns) {
    SCOPED_TRACE(c.name);
    layer->Reset();
    test_support::FakeTicks::Advance(Ft12Link::kRepetitionLogMs);  // a quiet minute
    Answer(Fixed(0x40));
    Answer(Fixed(0x49));
    user.log.clear();
    std::mt19937 random(7);
    bool fcb = false;
    int repetitions = 0;
    // Three minutes of polls 200 ms apart.
    std::vector<int64_t> line_times;  // the "Bad FCB" lines, in ms
    int64_t logged = 0;
    const int64_t start = base::Ticks::Now().nanoseconds / 1'000'000;
    for (int i = 0; i < 900; ++i) {
      if (!c.repeat(i, random)) {
        fcb = !fcb;
      } else {
        ++repetitions;
      }
      Answer(Fixed(static_cast<uint8_t>(0x5B | (fcb ? 0x20 : 0))));
      for (const std::string& line : user.log) {
        if (line == kFirst) {
          ++logged;
        } else if (line.starts_with(kCount)) {
          logged += std::stoll(line.substr(kCount.size()));
        } else {
          continue;
        }
        line_times.push_back(base::Ticks::Now().nanoseconds / 1'000'000 - start);
      }
      user.log.clear();
      test_support::FakeTicks::Advance(200);
    }
    ASSERT_GT(repetitions, 100);
    for (size_t i = 1; i < line_times.size(); ++i)
      EXPECT_GE(line_times[i] - line_times[i - 1], Ft12Link::kRepetitionLogMs) << i;
    EXPECT_GE(line_times.size(), 3u);
    EXPECT_LE(line_times.size(), 4u);
    layer->OnConnectionEnd();
    for (const std::string& line : user.log)
      if (line.starts_with(kCount)) logged += std::stoll(line.substr(kCount.size()));
    EXPECT_EQ(logged, repetitions);
  }
}

// A response counts as delivered once the master's next counted request,
// its FCB toggled, confirms it: a repeated request gets it again, and after
// a reset of the link it goes again, before anything newer.
TEST_F(Ft12SlaveTest, AResponseIsDeliveredOnceTheNextRequestConfirmsIt) {
  Answer(Fixed(0x40));
  Answer(Fixed(0x49));
  const InfoObject first_point = test::Object(M_SP_NA_1, 100, 1);
  layer->SendMonitorObjects(M_SP_NA_1, 1, &first_point, 1, kCauseSporadic, 1);
  const Octets first = Answer(Fixed(0x7B));
  ASSERT_EQ(first[4], 0x08);
  EXPECT_TRUE(layer->CanSend());  // the next may wait behind it
  const InfoObject second_point = test::Object(M_SP_NA_1, 101, 0);
  layer->SendMonitorObjects(M_SP_NA_1, 1, &second_point, 1, kCauseSporadic, 2);
  EXPECT_EQ(Answer(Fixed(0x49))[1], 0x0B);  // a status request confirms nothing
  EXPECT_EQ(Answer(Fixed(0x7B)), first);    // repeated: the same again
  // The master takes the response as lost and resets the link.
  Answer(Fixed(0x40));
  Answer(Fixed(0x49));
  EXPECT_TRUE(user.delivered.empty());
  EXPECT_EQ(Answer(Fixed(0x7B)), first);
  const Octets second = Answer(Fixed(0x5B));
  EXPECT_EQ(user.delivered, std::vector<uint64_t>{1});
  ASSERT_EQ(second[4], 0x08);
  EXPECT_NE(second, first);
  EXPECT_EQ(Answer(Fixed(0x7B))[1], 0x09);  // no data
  EXPECT_EQ(user.delivered, (std::vector<uint64_t>{1, 2}));
}

// A master and a slave with the FT1.2 field sizes.
void MakePair(Ft12Link* master, Ft12Link* slave) {
  master->set_sizes(kFt12Sizes);
  slave->set_sizes(kFt12Sizes);
  slave->set_master(false);
}

// Takes octets of a well-formed stream through the parser, octet by octet,
// and each frame as it completes to `to`.
void Deliver(Ft12FrameParser* parser, const uint8_t* octets, size_t size, Ft12Link* to) {
  for (size_t i = 0; i < size; ++i) {
    parser->write_pointer()[0] = octets[i];
    parser->Advance(1);
    uint32_t needed = 0;
    ASSERT_TRUE(parser->FrameSize(parser->buffer(), parser->size(), &needed));
    if (needed != parser->size()) continue;
    to->OnReceive(parser->buffer(), parser->size());
    parser->Reset();
  }
}

// Our master against our slave, frames cut by parsers as a stream would
// bring them.
TEST(Ft12ExchangeTest, MasterAndSlaveExchangeDataBothWays) {
  test_support::FakeTicks ticks;
  Ft12User master_user;
  Ft12User slave_user;
  {
    Ft12Link master(&master_user);
    Ft12Link slave(&slave_user);
    MakePair(&master, &slave);
    master.set_link_address(5);
    slave.set_link_address(5);
    Ft12FrameParser to_slave;
    Ft12FrameParser to_master;
    // Delivers the frames one side sent.
    auto deliver = [](Ft12User* from, Ft12FrameParser* parser, Ft12Link* to) {
      for (const Octets& frame : from->Take()) {
        Deliver(parser, frame.data(), frame.size(), to);
        EXPECT_EQ(parser->size(), 0u);
      }
    };
    const InfoObject point = test::Object(M_SP_NA_1, 100, 1);
    slave.SendMonitorObjects(M_SP_NA_1, 1, &point, 1);
    for (int pass = 0; pass < 8; ++pass) {
      if (pass == 4) master.SendInterrogation(1, 0, 6);
      master.OnTimer();
      deliver(&master_user, &to_slave, &slave);
      deliver(&slave_user, &to_master, &master);
      test_support::FakeTicks::Advance(100);
    }
    EXPECT_EQ(master_user.opened, 1);
    EXPECT_EQ(slave_user.opened, 1);
    ASSERT_EQ(master_user.values.size(), 1u);
    EXPECT_EQ(master_user.values[0].ioa, 100u);
    EXPECT_EQ(slave_user.groups, std::vector<uint8_t>{0});
    EXPECT_EQ(master_user.addresses.back(), 5u);
    EXPECT_FALSE(master.request_outstanding());
  }
  EXPECT_EQ(master_user.live, 0);
  EXPECT_EQ(slave_user.live, 0);
}

// The same over a serial line: our master on a pseudo-terminal opened as a
// serial port, framed by the stream adapter with the FT1.2 parser; our slave
// on the terminal's other end.
TEST(Ft12ExchangeTest, MasterPollsASlaveOverASerialLine) {
  base::MessagePumpLoop loop;
  test_support::FakeTicks ticks;
  int device = -1;
  int line = -1;
  char name[64];
  ASSERT_EQ(openpty(&device, &line, name, nullptr, nullptr), 0);
  ASSERT_EQ(fcntl(device, F_SETFL, fcntl(device, F_GETFL) | O_NONBLOCK), 0);

  struct SerialUser : Ft12User {
    void SendFrame(const uint8_t* data, uint32_t size) override {
      ASSERT_EQ(port->Write(data, size), static_cast<int>(size));
    }
    base::Transport* port = nullptr;
  };
  SerialUser master_user;
  Ft12User slave_user;
  {
    Ft12Link master(&master_user);
    Ft12Link slave(&slave_user);
    MakePair(&master, &slave);

    base::test::RecordingListener events;
    events.on_data = [&](const uint8_t* data, uint32_t size) { master.OnReceive(data, size); };
    base::StreamTransportAdapter port(
        base::TransportAddress::Parse(std::string("SERIAL;Name=") + name + ";BaudRate=9600")
            .CreateTransport(),
        std::make_unique<Ft12FrameParser>());
    port.set_listener(&events);
    ASSERT_EQ(port.Open(), base::net::OK);
    master_user.port = &port;

    const InfoObject point = test::Object(M_SP_NA_1, 100, 1);
    slave.SendMonitorObjects(M_SP_NA_1, 1, &point, 1);
    Ft12FrameParser from_master;
    // The slave answers whole frames as they come off the line.
    auto serve = [&] {
      uint8_t octets[64];
      const ssize_t n = read(device, octets, sizeof octets);
      if (n > 0) Deliver(&from_master, octets, static_cast<size_t>(n), &slave);
      for (const Octets& frame : slave_user.Take())
        ASSERT_EQ(write(device, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    };
    ASSERT_TRUE(test_support::RunUntil(loop, [&] {
      serve();
      master.OnTimer();
      return master_user.values.size() == 1;
    }));
    EXPECT_EQ(master_user.values[0].ioa, 100u);
    EXPECT_EQ(master_user.opened, 1);
    EXPECT_EQ(slave_user.opened, 1);
    port.Close();
  }
  close(device);
  close(line);
  EXPECT_EQ(master_user.live, 0);
  EXPECT_EQ(slave_user.live, 0);
}

}  // namespace
}  // namespace devices::iec
