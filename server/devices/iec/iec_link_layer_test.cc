/*
 * Feeds received ASDUs to the link layer as plain octets and checks both ways out of it: the
 * callbacks that reach the user and the frames collected in the layer's sent list. Most tests set
 * the code the user returns, pass in a request and compare the answer, which is the request with
 * its cause octet (index 2) replaced. With can_send false the frames wait in the layer until
 * SendPending, which lets a test arrange the queue first. The user lends the buffers, so its live
 * count has to fall back to zero once frames are sent, dropped or refused.
 */
#include "server/devices/iec/iec_link_layer.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/devices/iec/iec_test_support.h"

namespace devices::iec {
namespace {

using Octets = std::vector<uint8_t>;

// Records what the layer hands up and lends the buffers it asks for.
class RecordingUser : public test::LendingUser {
 public:
  // Monitor values and writes put their headers into one list in order of arrival, so an index
  // into headers matches an index into values or writes only while one kind has arrived.
  void OnMonitorValue(const AsduHeader& header, const InfoObject& object) override {
    headers.push_back(header);
    values.push_back(object);
  }
  // Where an answer is due, the returned code becomes its cause octet, and 0 means that none is
  // sent. The select flag is recorded separately because the object does not carry it: a command
  // octet of 0x81 arrives as quality 1 with select true.
  uint8_t OnWrite(const AsduHeader& header, const InfoObject& object, bool select) override {
    headers.push_back(header);
    writes.push_back(object);
    selects.push_back(select);
    return reply;
  }
  uint8_t OnInterrogation(const AsduHeader&, uint8_t group) override {
    groups.push_back(group);
    return reply;
  }
  // Shares the groups list with OnInterrogation, so a test that sends both kinds has to expect
  // their numbers interleaved in order of arrival.
  uint8_t OnCounterInterrogation(const AsduHeader&, uint8_t qualifier) override {
    groups.push_back(qualifier);
    return reply;
  }
  uint8_t OnClockSync(const AsduHeader&, const TimeTag& time) override {
    times.push_back(time);
    return reply;
  }
  uint8_t OnRead(const AsduHeader&, uint32_t ioa) override {
    reads.push_back(ioa);
    return reply;
  }

  // Answers from its own field, so a test can refuse a reset without changing the reply to the
  // other requests.
  uint8_t OnResetProcess(const AsduHeader&) override {
    ++resets;
    return reset_reply;
  }

  // 7 is the cause "activation confirmation" with the P/N bit clear. A refusal adds 0x40 to a
  // cause, so 0x6E is P/N with cause 46, "unknown common address".
  uint8_t reply = 7;
  uint8_t reset_reply = 7;
  int resets = 0;
  std::vector<AsduHeader> headers;
  std::vector<InfoObject> values;
  std::vector<InfoObject> writes;
  std::vector<bool> selects;
  std::vector<uint8_t> groups;
  std::vector<TimeTag> times;
  std::vector<uint32_t> reads;
};

using TestLayer = test::ImmediateLayer;

// The order of the members matters: the user is declared before the layer and so destroyed after
// it, because a layer that goes away still hands its queued buffers back to the user.
class IecLinkLayerTest : public ::testing::Test {
 protected:
  void Receive(const Octets& octets) { layer->OnReceive(octets.data(), octets.size()); }

  RecordingUser user;
  // Held by pointer so that a test can destroy the layer early and look at the user afterwards.
  std::unique_ptr<TestLayer> layer = std::make_unique<TestLayer>(&user);
};

TEST_F(IecLinkLayerTest, MonitorValuesReachTheUserInOrder) {
  // A sequence of three single points from IOA 100, then a scaled -1.
  Receive({0x01, 0x83, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01, 0x00, 0x01});
  // Multi-octet fields are little endian: C8 00 00 is IOA 200, FF FF is -1 as a signed 16-bit
  // value, and the last octet is the quality.
  Receive({0x0B, 0x01, 0x03, 0x00, 0x01, 0x00, 0xC8, 0x00, 0x00, 0xFF, 0xFF, 0x00});
  // One ASDU in sequence form carries a single IOA, and the layer counts up from it: 0x83 is the
  // sequence bit 0x80 with a count of 3, giving 100, 101 and 102. The scaled value makes the
  // fourth.
  ASSERT_EQ(user.values.size(), 4u);
  EXPECT_EQ(user.values[0].ioa, 100u);
  EXPECT_EQ(user.values[1].ioa, 101u);
  EXPECT_EQ(user.values[2].ioa, 102u);
  EXPECT_EQ(ValueAsNumber(user.values[3]), -1.0);
  EXPECT_TRUE(layer->sent.empty());
}

// What breaks an ASDU's content reaches nobody and never ends the
// connection: the ASDU comes back as it came, with P/N and the cause of
// what was wrong, when its sender waits for an answer (an activation or
// deactivation; anything of the control direction to a controlled
// station), and is only logged otherwise.
TEST_F(IecLinkLayerTest, ContentNotTakenIsMirroredWithPnAndTheCause) {
  // The answer octet is the cause in the low six bits, plus 0x40 for P/N and 0x80 for the test
  // bit. 0x6C is P/N with 44 (unknown type), 0x6D with 45 (unknown cause) and 0x6F with 47
  // (unknown IOA); 0xED is 0x6D with the test bit kept. An ASDU whose header is cut short gets no
  // answer, since it has no complete header to mirror.
  const struct {
    const char* name;
    bool master;  // the layer's role
    Octets octets;
    uint8_t answer;  // the cause octet of the mirror; 0: none
  } cases[] = {
      // Three objects promised, two carried: none of them is handed on.
      {"count beyond data", true,
       {0x01, 0x03, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x01}, 0},
      {"header cut", false, {0x64, 0x01, 0x06, 0x00, 0x01}, 0},
      {"interrogation cut", false, {0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x6C},
      {"two interrogations", true,
       {0x64, 0x02, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x14}, 0x6C},
      {"no command", false, {0x2D, 0x00, 0x06, 0x00, 0x01, 0x00}, 0x6C},
      {"interrogation as a sequence", true,
       {0x64, 0x81, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14}, 0x6C},
      {"interrogation of IOA 1", false,
       {0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x14}, 0x6F},
      {"interrogation of group 17", false,
       {0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x25}, 0x6F},
      {"confirmed interrogation of QOI 19", true,
       {0x64, 0x01, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x13}, 0},
      {"command to IOA 0", true, {0x2D, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x81},
       0x6F},
      {"set point to IOA 0", false,
       {0x70, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0, 0, 0x80, 0x3F, 1}, 0x6F},
      {"clock of IOA 5", false,
       {0x67, 0x01, 0x06, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0, 0, 0, 0, 1, 1, 12}, 0x6F},
      {"reset process of QRP 2", false,
       {0x69, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02}, 0x6F},
      {"spontaneous reset process", false,
       {0x69, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, 0x6D},
      {"spontaneous reset process to a master", true,
       {0x69, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, 0},
      {"spontaneous command", false,
       {0x2D, 0x01, 0x03, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x01}, 0x6D},
      {"confirmed interrogation", false,
       {0x64, 0x01, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14}, 0x6D},
      {"activated single point", false, {0x01, 0x01, 0x06, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01},
       0x6D},
      {"activated single point to a master", true,
       {0x01, 0x01, 0x06, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01}, 0x6D},
      {"activated read", false, {0x66, 0x01, 0x06, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00}, 0x6D},
      // The test bit stays in the mirror.
      {"test command", false,
       {0x2D, 0x01, 0x86, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x01}, 0xED},
      {"test command of two objects", false,
       {0x2D, 0x02, 0x86, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x01, 0x11, 0x27, 0x00, 0x01}, 0xEC},
      {"deactivated clock", false,
       {0x67, 0x01, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 1, 1, 12}, 0x6D},
      {"deactivated clock to a master", true,
       {0x67, 0x01, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 1, 1, 12}, 0x6D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One layer serves all the cases, so the frames of the case before have to go and the role has
    // to be set anew each time.
    layer->sent.clear();
    layer->set_master(c.master);
    EXPECT_NO_THROW(Receive(c.octets));
    if (c.answer == 0) {
      EXPECT_TRUE(layer->sent.empty());
      continue;
    }
    Octets mirrored = c.octets;
    // Everything but the cause octet must come back unchanged, even a wrong object count or a
    // truncated object.
    mirrored[2] = c.answer;
    EXPECT_EQ(layer->sent, std::vector<Octets>{mirrored});
  }
  // The recorder is not cleared between cases, so these checks cover the whole table: no case may
  // have handed up even a part of its content. The zero live count shows that the buffers used for
  // the mirrors were returned too.
  EXPECT_TRUE(user.values.empty());
  EXPECT_TRUE(user.writes.empty());
  EXPECT_TRUE(user.groups.empty());
  EXPECT_TRUE(user.times.empty());
  EXPECT_EQ(user.resets, 0);
  EXPECT_EQ(user.live, 0);
  // An end of initialisation from another IOA than 0 still ends it.
  EXPECT_THROW(Receive({0x46, 0x01, 0x04, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}),
               std::runtime_error);
}

TEST_F(IecLinkLayerTest, ActivationsGetTheUsersCauseMirrored) {
  // The role stays at the layer's default here. In that role the spontaneous command reaches the
  // user and gets no answer, whereas the test above sets the role to a controlled station and has
  // the same octets mirrored with 0x6D.
  const struct {
    const char* name;
    Octets received;
    uint8_t reply;
    Octets sent;  // empty: no answer
  } cases[] = {
      {"interrogation", {0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14}, 7,
       {0x64, 0x01, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14}},
      {"refused interrogation", {0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x15},
       0x6E, {0x64, 0x01, 0x6E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x15}},
      {"no answer wanted", {0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14}, 0, {}},
      {"counter interrogation", {0x65, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x45},
       7, {0x65, 0x01, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x45}},
      {"select", {0x2D, 0x01, 0x06, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x81}, 7,
       {0x2D, 0x01, 0x07, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x81}},
      {"deactivate", {0x2D, 0x01, 0x08, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x00}, 9,
       {0x2D, 0x01, 0x09, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x00}},
      {"spontaneous command", {0x2D, 0x01, 0x03, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x01}, 7,
       {}},
      {"set point", {0x70, 0x01, 0x06, 0x00, 0x01, 0x00, 0xE8, 0x03, 0x00, 0, 0, 0x40, 0x40, 1},
       7, {0x70, 0x01, 0x07, 0x00, 0x01, 0x00, 0xE8, 0x03, 0x00, 0, 0, 0x40, 0x40, 1}},
      {"clock", {0x67, 0x01, 0x06, 0x00, 0x01, 0x00, 0, 0, 0, 0x5F, 0xEA, 0x3B, 0x17, 0x3F, 12, 12},
       7, {0x67, 0x01, 0x07, 0x00, 0x01, 0x00, 0, 0, 0, 0x5F, 0xEA, 0x3B, 0x17, 0x3F, 12, 12}},
      // Commands of types that are not ours come back as they came, with
      // P/N and "unknown type identification"; not when nothing is asked.
      {"type 46", {0x2E, 0x01, 0x06, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x01}, 7,
       {0x2E, 0x01, 0x6C, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x01}},
      {"type 50", {0x32, 0x01, 0x06, 0x05, 0x01, 0x00, 0x10, 0x27, 0x00, 0, 0, 0x20, 0x41, 0x00},
       7, {0x32, 0x01, 0x6C, 0x05, 0x01, 0x00, 0x10, 0x27, 0x00, 0, 0, 0x20, 0x41, 0x00}},
      {"type 46 deactivated", {0x2E, 0x01, 0x08, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x01}, 7,
       {0x2E, 0x01, 0x6C, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x01}},
      {"type 46 spontaneous", {0x2E, 0x01, 0x03, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x01}, 7,
       {}},
      {"type 127", {0x7F, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, 7,
       {0x7F, 0x01, 0x6C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"type 127 as a test", {0x7F, 0x01, 0x86, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, 7,
       {0x7F, 0x01, 0xEC, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}},
      // A read is answered by the user with the object; only a refusal is
      // mirrored, the originator address kept.
      {"read", {0x66, 0x01, 0x05, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00}, 0, {}},
      {"refused read", {0x66, 0x01, 0x05, 0x03, 0x01, 0x00, 0x65, 0x00, 0x00}, 0x6F,
       {0x66, 0x01, 0x6F, 0x03, 0x01, 0x00, 0x65, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    layer->sent.clear();
    user.reply = c.reply;
    Receive(c.received);
    // An empty sent field demands silence even where reply is 7, as for the spontaneous command:
    // the user's code alone does not cause an answer.
    if (c.sent.empty()) {
      EXPECT_TRUE(layer->sent.empty()) << c.name;
    } else {
      ASSERT_EQ(layer->sent.size(), 1u) << c.name;
      EXPECT_EQ(layer->sent[0], c.sent) << c.name;
    }
  }
  // An interrogation arrives as its qualifier less 20, so 0x14, 0x15 and 0x14 give 0, 1 and 0. The
  // counter interrogation's 0x45 arrives without its upper two bits, as 5.
  EXPECT_EQ(user.groups, (std::vector<uint8_t>{0, 1, 0, 0x05}));
  // Select, deactivation, spontaneous command and set point, in that order. The commands of
  // unknown types are answered by the layer without asking the user.
  ASSERT_EQ(user.writes.size(), 4u);
  EXPECT_EQ(user.writes[0].quality, 1);  // the command state, SCO bit 0
  EXPECT_EQ(user.selects[0], true);
  EXPECT_EQ(user.selects[1], false);
  // The set point's octets 00 00 40 40 are the little-endian float 0x40400000, which is 3.0.
  EXPECT_EQ(ValueAsNumber(user.writes[3]), 3.0);
  ASSERT_EQ(user.times.size(), 1u);
  EXPECT_EQ(user.times[0], test::Cp56Sample());
  EXPECT_EQ(user.reads, (std::vector<uint32_t>{100, 101}));
  EXPECT_EQ(user.live, 0);
}

// A user that takes none of the requests refuses each with P/N and
// "unknown type identification", the counter interrogation among them.
TEST(IecLinkUserTest, RequestsNotTakenAreRefusedWithPn) {
  // The base user is used as it is, so the answers come from its own handlers and not from the
  // recorder's reply. It is declared first so that it outlives the layer.
  test::LendingUser user;
  TestLayer layer(&user);
  const Octets requests[] = {
      {0x65, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05},
      {0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14},
      {0x2D, 0x01, 0x06, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x01},
      {0x67, 0x01, 0x06, 0x00, 0x01, 0x00, 0, 0, 0, 0x5F, 0xEA, 0x3B, 0x17, 0x3F, 12, 12},
  };
  for (const Octets& request : requests) {
    SCOPED_TRACE(int{request[0]});
    layer.sent.clear();
    layer.OnReceive(request.data(), request.size());
    Octets expected = request;
    // P/N (0x40) with cause 44. The rest of the request, its qualifier or time included, must come
    // back unchanged.
    expected[2] = 0x6C;
    ASSERT_EQ(layer.sent.size(), 1u);
    EXPECT_EQ(layer.sent[0], expected);
  }
  EXPECT_EQ(user.live, 0);
}

TEST_F(IecLinkLayerTest, ResetProcessOnlyForAControlledStation) {
  const Octets reset = {0x69, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
  // A controlling station takes no orders: P/N with "unknown cause".
  layer->set_master(true);
  Receive(reset);
  ASSERT_EQ(layer->sent.size(), 1u);
  EXPECT_EQ(layer->sent[0], (Octets{0x69, 0x01, 0x6D, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(user.resets, 0);

  layer->sent.clear();
  layer->set_master(false);
  layer->set_channel_open(true);
  // Holds the change back in the queue, so that the reset finds something to drop.
  layer->can_send = false;
  const InfoObject change = test::Object(M_SP_NA_1, 100, 1);
  layer->SendMonitorObjects(M_SP_NA_1, 1, &change, 1, kCauseSporadic, 1);  // waits
  ASSERT_EQ(user.live, 1);
  Receive(reset);
  EXPECT_EQ(user.resets, 1);
  // The channel stays open; the waiting ASDU was given back and only the
  // confirmation waits now.
  EXPECT_TRUE(layer->channel_open());
  // The count is 1 before and after the reset, but for different buffers: the change's was
  // returned and the confirmation now holds one. SendPending below proves which of them is left.
  EXPECT_EQ(user.live, 1);
  layer->can_send = true;
  layer->SendPending();
  ASSERT_EQ(layer->sent.size(), 1u);
  EXPECT_EQ(layer->sent[0], (Octets{0x69, 0x01, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

// A reset process drops the data that waits to go out (changes and
// interrogation answers) for the stations it resets only: its own
// address's, every one for the broadcast address, nothing when the user
// refuses it (no station has the address). Answers to what the master sent
// (confirmations, positive or negative, terminations, a read's object) stay
// in their order, ahead of the reset's confirmation.
TEST_F(IecLinkLayerTest, ResetProcessDropsTheDataOfTheStationsItResets) {
  // Each queued: (common address, type, cause).
  struct Queued {
    uint16_t address;
    uint8_t type;
    uint8_t cause;
  };
  // Each entry tests one side of the rule. Entries 1, 2, 4 and 7 are data that a reset may drop;
  // 0, 3, 5 and 6 are answers that have to survive. An interrogation answer's cause has the same
  // number as its qualifier, hence kQoiGeneral + 3 for group 3.
  const std::vector<Queued> kQueued = {
      {7, C_IC_NA_1, kCauseActivationConfirm},
      {7, M_SP_NA_1, kCauseSporadic},
      {8, M_SP_NA_1, kQoiGeneral},
      {7, C_SC_NA_1, kCauseNegative | kCauseActivationConfirm},
      {8, M_SP_NA_1, kQoiGeneral + 3},
      {7, M_SP_NA_1, kCauseRequested},
      {8, C_IC_NA_1, kCauseActivationTermination},
      {8, M_SP_NA_1, kCauseSporadic},
  };
  // Station 7 loses just entry 1, as its other monitor value (5) was requested by a read. Station
  // 8 loses 2, 4 and 7. The broadcast loses all four data entries, and the refused reset none.
  const struct {
    const char* name;
    uint16_t address;
    uint8_t reply;
    std::vector<int> left;  // the indexes into kQueued still queued
  } cases[] = {
      {"station 7", 7, 7, {0, 2, 3, 4, 5, 6, 7}},
      {"station 8", 8, 7, {0, 1, 3, 5, 6}},
      {"broadcast", 0xFFFF, 7, {0, 3, 5, 6}},
      {"no such station", 99, 0x6E, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  // A reset reaches the user only when the layer is a controlled station; as a master it would be
  // mirrored with P/N and nothing would be dropped.
  layer->set_master(false);
  layer->set_channel_open(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the queue is filled, as the round before left sending enabled. That round
    // also drained the queue, so each case starts from an empty one.
    layer->can_send = false;
    for (const Queued& queued : kQueued) {
      if (queued.type == C_IC_NA_1) {
        layer->SendInterrogation(queued.address, 0, queued.cause);
      } else if (queued.type == C_SC_NA_1) {
        layer->SendCommand(C_SC_NA_1, queued.address, test::Object(C_SC_NA_1, 5, 1),
                           queued.cause, false);
      } else {
        const InfoObject object = test::Object(M_SP_NA_1, 100, 1);
        layer->SendMonitorObjects(M_SP_NA_1, queued.address, &object, 1, queued.cause);
      }
    }
    user.reset_reply = c.reply;
    // The common address goes low octet first, so 0xFFFF becomes FF FF and 99 becomes 63 00.
    const Octets reset = {0x69, 0x01, 0x06, 0x00, static_cast<uint8_t>(c.address & 0xFF),
                          static_cast<uint8_t>(c.address >> 8), 0x00, 0x00, 0x00, 0x01};
    Receive(reset);
    Octets answer = reset;
    answer[2] = c.reply;
    layer->sent.clear();
    layer->can_send = true;
    layer->SendPending();
    ASSERT_FALSE(layer->sent.empty());
    EXPECT_EQ(layer->sent.back(), answer);  // the answer goes last
    std::vector<Octets> expected;
    for (int index : c.left) {
      const Queued& queued = kQueued[static_cast<size_t>(index)];
      // Compares just the six header octets: type, a count of one, cause, originator 0 and the
      // common address. The high address octet can be a fixed 0 because the queued addresses are 7
      // and 8.
      expected.push_back({queued.type, 0x01, queued.cause, 0x00,
                          static_cast<uint8_t>(queued.address), 0x00});
    }
    std::vector<Octets> left;
    // Leaves out the last frame, the reset's answer checked above. Writing i + 1 < size avoids
    // subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < layer->sent.size(); ++i)
      left.push_back(Octets(layer->sent[i].begin(), layer->sent[i].begin() + 6));
    EXPECT_EQ(left, expected);
  }
  EXPECT_EQ(user.live, 0);
}

TEST_F(IecLinkLayerTest, InterrogationQualifierOutsideTheGroups) {
  // Valid qualifiers run from 20 (general) to 36 (group 16), and both ends are tried along with
  // their neighbours 19 and 37. Causes 7, 10 and 0x47 (a negative confirmation) are themselves
  // answers, so a bad qualifier in them is dropped without a mirror.
  const struct {
    uint8_t cause;
    uint8_t qoi;
    bool reaches_user;
    uint8_t reply_cause;  // 0: no answer
  } cases[] = {
      {6, 20, true, 7},       {6, 36, true, 7},       {6, 19, false, 0x6F},
      {6, 37, false, 0x6F},   {6, 0, false, 0x6F},    {6, 255, false, 0x6F},
      {7, 37, false, 0},      {10, 255, false, 0},    {0x47, 0, false, 0},
      {10, 36, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cause " << int{c.cause} << " qoi " << int{c.qoi});
    layer->sent.clear();
    user.groups.clear();
    // The user asks for an answer only to an activation. For the termination it returns 0, so that
    // nothing is sent back.
    user.reply = c.cause == 6 ? 7 : 0;
    Receive({0x64, 0x01, c.cause, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, c.qoi});
    EXPECT_EQ(user.groups.size(), c.reaches_user ? 1u : 0u);
    if (c.reaches_user) {
      // The user gets the group number, not the qualifier: 20 becomes 0 and 36 becomes 16.
      EXPECT_EQ(user.groups[0], c.qoi - 20);
    }
    if (c.reply_cause == 0) {
      EXPECT_TRUE(layer->sent.empty());
    } else {
      ASSERT_EQ(layer->sent.size(), 1u);
      EXPECT_EQ(layer->sent[0],
                (Octets{0x64, 0x01, c.reply_cause, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, c.qoi}));
    }
  }
}

TEST_F(IecLinkLayerTest, BuildsWhatTheSystemSends) {
  // With these sizes the IOA takes two octets and the cause and common address one each, so the
  // header is four octets long and has no originator address.
  layer->set_sizes({2, 1, 1});
  layer->SendInterrogation(5, 0, kCauseActivation);
  layer->SendInterrogation(5, 0, kCauseActivationTermination);
  InfoObject on = test::Object(M_SP_NA_1, 300, 0x01);
  layer->SendCommand(C_SC_NA_1, 5, on, kCauseActivation, true);
  // The object holds a scaled value but is sent as a type with a float, so the layer has to
  // convert it: 0xFFFFFFFE is -2, and -2.0f is 0xC0000000, sent as 00 00 00 C0.
  InfoObject level = test::Object(M_ME_NB_1, 301, 0x00, 0xFFFFFFFEu);
  layer->SendCommand(P_ME_NC_1, 5, level, kCauseActivation, false);
  layer->SendClockSync(5, test::Cp56Sample(), kCauseActivation);
  // IOAs 10 and 12 are not consecutive, so each object carries its own address and the count octet
  // is 0x02 without the sequence bit. 2.5f is 0x40200000, sent as 00 00 20 40.
  const InfoObject values[] = {test::Object(M_ME_NC_1, 10, 0x00, std::bit_cast<uint32_t>(2.5f)),
                               test::Object(M_ME_NC_1, 12, 0x80)};
  // No cause is passed, so the expected 0x05 (requested) is the default of this call.
  layer->SendMonitorObjects(M_ME_NC_1, 5, values, 2);

  const std::vector<Octets> expected = {
      {0x64, 0x01, 0x06, 0x05, 0x00, 0x00, 0x14},
      {0x64, 0x01, 0x0A, 0x05, 0x00, 0x00, 0x14},
      {0x2D, 0x01, 0x06, 0x05, 0x2C, 0x01, 0x81},
      {0x70, 0x01, 0x06, 0x05, 0x2D, 0x01, 0x00, 0x00, 0x00, 0xC0, 0x01},
      {0x67, 0x01, 0x06, 0x05, 0x00, 0x00, 0x5F, 0xEA, 0x3B, 0x17, 0x3F, 0x0C, 0x0C},
      {0x0D, 0x02, 0x05, 0x05, 0x0A, 0x00, 0x00, 0x00, 0x20, 0x40, 0x00, 0x0C, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x80},
  };
  EXPECT_EQ(layer->sent, expected);

  // This type has no select form, so asking for one is an error and not a flag to ignore.
  EXPECT_THROW(layer->SendCommand(P_ME_NC_1, 5, level, kCauseActivation, true),
               std::runtime_error);
  // One object more than fits, worked out from the same sizes as the layer has. The layer refuses
  // the call and does not split the objects over two ASDUs.
  std::vector<InfoObject> many(MaxObjects(M_ME_NC_1, {2, 1, 1}) + 1,
                               test::Object(M_ME_NC_1, 1, 0));
  EXPECT_THROW(layer->SendMonitorObjects(M_ME_NC_1, 5, many.data(), many.size()),
               std::invalid_argument);
  // A CA too wide for its field: refused, and the buffer goes back.
  EXPECT_THROW(layer->SendInterrogation(0x100, 0, kCauseActivation), std::invalid_argument);
  EXPECT_EQ(user.live, 0);
  // A type 30 object takes 2 octets of IOA, 1 of value and 7 of time. With the 4 octets of header,
  // 24 objects make 244 octets and a 25th would make 254.
  EXPECT_EQ(layer->MaxObjects(M_SP_TB_1), 24);
}

TEST_F(IecLinkLayerTest, QueuedBuffersGoBackWithTheLayer) {
  layer->can_send = false;
  layer->SendInterrogation(1, 0, kCauseActivation);
  layer->SendInterrogation(1, 1, kCauseActivation);
  EXPECT_EQ(user.live, 2);
  // Destroys the layer while both frames still wait. Its destructor has to return their buffers,
  // or the user would count two as lent for good.
  layer.reset();
  EXPECT_EQ(user.live, 0);
}

}  // namespace
}  // namespace devices::iec
