/*
 * Checks MODBUS framing at three levels: WriteFrame and ReadFrame on literal octets, the parsers'
 * FrameSize called directly on growing input, and the parsers driven by the stream adapter over a
 * scripted stream. Frames and results are compared as hex text, and a failure as the text of its
 * exception. Several later tests build their input with WriteFrame, so they lean on the literal
 * frames of the first test: when that one fails, look at it before the others.
 */
#include "server/devices/modbus/modbus_framing.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/net/stream_transport.h"
#include "common/base/string_util.h"
#include "testing/comm_test_support.h"
#include "testing/frame_size_cases.h"
#include "testing/log_recorder.h"

namespace devices::modbus {
namespace {

using Bytes = std::vector<uint8_t>;
// Any mode other than 2 selects RTU; a case below uses 0 to show that 1 is nothing special.
constexpr int kRtu = 1;
constexpr int kTcp = kModeTcp;

// Gives upper-case octets parted by single spaces, the form in which the expected strings are
// written.
std::string Hex(std::span<const uint8_t> bytes) {
  return base::HexDump(bytes.data(), bytes.size());
}

// What ReadFrame made of a frame, or the text it threw.
std::string Read(int mode, const Bytes& frame) {
  // Fill values that would show in the result if ReadFrame returned without setting its outputs:
  // the id would print as 61166 and the unit as 238.
  uint16_t id = 0xEEEE;
  uint8_t unit = 0xEE;
  std::span<const uint8_t> pdu;
  try {
    ReadFrame(mode, frame, &id, &unit, &pdu);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // The longest head, "id 65535 unit 255 pdu ", takes 22 characters and the terminator.
  char head[32];
  snprintf(head, sizeof head, "id %u unit %u pdu ", id, unit);
  return head + Hex(pdu);
}

TEST(ModbusFramingTest, WritesFrames) {
  struct Case {
    const char* what;
    int mode;
    uint16_t id;
    uint8_t unit;
    Bytes pdu;
    const char* frame;
  };
  // The TCP length counts the unit and the PDU, so a PDU of 5 octets gives 00 06 and an empty one
  // 00 01. The RTU row with id 0x1234 shows that the id leaves no trace in an RTU frame.
  const Case kCases[] = {
      {"TCP read of 2 holding registers", kTcp, 0, 5, {0x03, 0x00, 0x00, 0x00, 0x02},
       "00 00 00 00 00 06 05 03 00 00 00 02"},
      {"TCP carries the transaction id", kTcp, 0xA1B2, 0xFF, {0x01, 0x00, 0x13, 0x00, 0x25},
       "A1 B2 00 00 00 06 FF 01 00 13 00 25"},
      {"RTU read: CRC low octet first", kRtu, 0x1234, 1, {0x03, 0x00, 0x00, 0x00, 0x0A},
       "01 03 00 00 00 0A C5 CD"},
      {"RTU force single coil", kRtu, 0, 5, {0x05, 0x00, 0x0A, 0xFF, 0x00},
       "05 05 00 0A FF 00 AD BC"},
      {"any mode but 2 is RTU", 0, 0, 1, {0x03}, "01 03 40 21"},
      {"empty PDU", kTcp, 7, 1, {}, "00 07 00 00 00 01 01"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes frame = {0xDE, 0xAD};  // replaced, not appended to
    WriteFrame(c.mode, c.id, c.unit, c.pdu, &frame);
    EXPECT_EQ(Hex(frame), c.frame);
  }
}

TEST(ModbusFramingTest, WriteRefusesAPduTooLongForTheLine) {
  for (int mode : {kRtu, kTcp}) {
    SCOPED_TRACE(mode);
    Bytes frame;
    // The longest PDU must just fill the parser of its framing: 253 + 3 = 256 octets for RTU and
    // 253 + 7 = 260 for TCP. A larger kMaxPduSize would let WriteFrame build frames that the
    // parser's buffer cannot hold.
    const Bytes longest(kMaxPduSize, 0x03);
    WriteFrame(mode, 1, 1, longest, &frame);
    EXPECT_EQ(frame.size(), mode == kTcp ? ModbusTcpFrameParser::kCapacity
                                         : ModbusFrameParser::kCapacity);
    const Bytes too_long(kMaxPduSize + 1, 0x03);
    // The inner handler checks the text and throws again, because EXPECT_THROW sees only what
    // leaves the block; without the second throw it would report that nothing was thrown.
    EXPECT_THROW(
        {
          try {
            WriteFrame(mode, 1, 1, too_long, &frame);
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Write error");
            throw;
          }
        },
        std::runtime_error);
  }
}

TEST(ModbusFramingTest, ReadsFrames) {
  struct Case {
    const char* what;
    int mode;
    Bytes frame;
    const char* result;
  };
  // Numbers in the results are decimal: id BE EF reads as 48879 and unit 11h as 17. The two short
  // RTU frames that are not empty carry a CRC that holds (7E 80 is the CRC of 01, and FF FF the
  // CRC of no octets at all), so they can only be refused for their size.
  const Case kCases[] = {
      {"TCP reply of 2 registers", kTcp,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x05, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02},
       "id 0 unit 5 pdu 03 04 00 01 00 02"},
      {"TCP returns the transaction id", kTcp,
       {0xBE, 0xEF, 0x00, 0x00, 0x00, 0x03, 0x11, 0x83, 0x02}, "id 48879 unit 17 pdu 83 02"},
      {"TCP length is not checked", kTcp,
       {0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x01, 0x06}, "id 1 unit 1 pdu 06"},
      {"TCP protocol id not 0", kTcp,
       {0x00, 0x01, 0x12, 0x34, 0x00, 0x03, 0x01, 0x06}, "Bad protocol id"},
      {"TCP protocol id 1", kTcp,
       {0x00, 0x00, 0x00, 0x01, 0x00, 0x07, 0x05, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02},
       "Bad protocol id"},
      {"TCP protocol id high octet only", kTcp,
       {0x00, 0x00, 0x80, 0x00, 0x00, 0x03, 0x11, 0x83, 0x02}, "Bad protocol id"},
      {"TCP header only", kTcp, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "Message too short"},
      {"TCP unit without function", kTcp, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01},
       "Message too short"},
      {"TCP short header", kTcp, {0x00, 0x00, 0x00}, "Message too short"},
      {"RTU reply of 2 registers", kRtu,
       {0x05, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x6F, 0xF2}, "id 0 unit 5 pdu 03 04 00 01 00 02"},
      {"RTU exception", kRtu, {0x05, 0x83, 0x02, 0x81, 0x30}, "id 0 unit 5 pdu 83 02"},
      {"RTU echo of function 6", kRtu, {0x05, 0x06, 0x00, 0x01, 0x00, 0x2A, 0x58, 0x51},
       "id 0 unit 5 pdu 06 00 01 00 2A"},
      {"RTU echo of function 16", kRtu, {0x05, 0x10, 0x00, 0x01, 0x00, 0x02, 0x11, 0x8C},
       "id 0 unit 5 pdu 10 00 01 00 02"},
      {"RTU CRC octets in the wrong order", kRtu,
       {0x05, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0xF2, 0x6F}, "Bad CRC"},
      {"RTU wrong CRC", kRtu, {0x05, 0x83, 0x02, 0x81, 0x31}, "Bad CRC"},
      {"RTU unit and CRC only", kRtu, {0x01, 0x7E, 0x80}, "Message too short"},
      {"RTU two octets", kRtu, {0xFF, 0xFF}, "Message too short"},
      {"RTU nothing", kRtu, {}, "Message too short"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.mode, c.frame), c.result);
  }
}

TEST(ModbusFramingTest, ReadRefusesAPduLongerThanTheSessionTakes) {
  Bytes frame;
  WriteFrame(kTcp, 1, 1, Bytes(kMaxPduSize, 0x03), &frame);
  // The first 17 characters end after the first digit of the PDU's dump, enough to show that 253
  // octets are still accepted.
  EXPECT_EQ(Read(kTcp, frame).substr(0, 17), "id 1 unit 1 pdu 0");
  // TCP lets the PDU grow to 254 octets without a new CRC, and the length field, still 254 for
  // unit and 253 octets, is not compared with the real size.
  frame.push_back(0x00);
  EXPECT_EQ(Read(kTcp, frame), "Write error");
}

// Goes through all 72 bits of a 9-octet frame, those of the CRC itself included. Bit 13, for
// instance, is bit 5 of octet 1.
TEST(ModbusFramingTest, EverySingleBitErrorFailsTheCrc) {
  Bytes frame;
  WriteFrame(kRtu, 0, 9, Bytes{0x03, 0x04, 0x12, 0x34, 0x56, 0x78}, &frame);
  ASSERT_EQ(Read(kRtu, frame), "id 0 unit 9 pdu 03 04 12 34 56 78");
  for (size_t bit = 0; bit < frame.size() * 8; ++bit) {
    SCOPED_TRACE(bit);
    Bytes damaged = frame;
    damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_EQ(Read(kRtu, damaged), "Bad CRC");
  }
}

// A round trip cannot show an octet order that is wrong in both directions; the literal frames
// above settle that. Here the PDU must come back unchanged up to the longest one.
TEST(ModbusFramingTest, WrittenFramesReadBack) {
  for (int mode : {kRtu, kTcp}) {
    for (const Bytes& pdu : {Bytes{0x03, 0x00, 0x00, 0x00, 0x02},
                             Bytes{0x05, 0x00, 0x01, 0xFF, 0x00}, Bytes(kMaxPduSize, 0x5A)}) {
      SCOPED_TRACE(Hex(pdu).substr(0, 20) + (mode == kTcp ? " TCP" : " RTU"));
      Bytes frame;
      WriteFrame(mode, 0x0102, 0x21, pdu, &frame);
      uint16_t id = 0;
      uint8_t unit = 0;
      std::span<const uint8_t> read;
      ReadFrame(mode, frame, &id, &unit, &read);
      EXPECT_EQ(id, mode == kTcp ? 0x0102 : 0);
      EXPECT_EQ(unit, 0x21);
      // The span only views `frame`, so its octets are copied for the comparison while the frame
      // is alive.
      EXPECT_EQ(Bytes(read.begin(), read.end()), pdu);
    }
  }
}

// The length each function byte gives an RTU reply, worked out from the
// protocol rather than from the parser's switch.
uint32_t ExpectedRtuLength(uint8_t function, uint8_t byte_count) {
  // Holds for every function with bit 7 set, even where the plain function is refused: 87h is 5
  // octets long, while 07h is no frame start.
  if (function >= 0x80) return 5;
  if (function >= 1 && function <= 4) return byte_count + 5u;
  if (function == 5 || function == 6 || function == 16) return 8;
  return 0;  // refused
}

TEST(ModbusFrameParserTest, EveryFunctionByte) {
  for (int f = 0; f <= 255; ++f) {
    const uint8_t function = static_cast<uint8_t>(f);
    SCOPED_TRACE(f);
    ModbusFrameParser parser;
    test_support::LogRecorder log;
    parser.set_logger(&log);
    // Four octets are fewer than the shortest whole frame, 5, so the CRC is not yet looked at and
    // the zeros behind the byte count do no harm. A read gets 4 + 5 = 9 octets from this byte
    // count.
    const uint8_t data[] = {0x05, function, 0x04, 0x00};
    const uint32_t expected = ExpectedRtuLength(function, data[2]);
    uint32_t needed = 0;
    // The unit alone tells nothing about the length, so the parser asks for the function code too.
    ASSERT_TRUE(parser.FrameSize(data, 1, &needed));
    EXPECT_EQ(needed, 2u);
    const bool accepted = parser.FrameSize(data, 2, &needed);
    EXPECT_EQ(accepted, expected != 0);
    if (!accepted) {
      char line[32];
      snprintf(line, sizeof line, "Bad function - %02Xh", function);
      EXPECT_EQ(log.lines(), std::vector<std::string>{line});
      continue;
    }
    // Reads need their byte count before they know their length.
    const bool is_read = function >= 1 && function <= 4;
    EXPECT_EQ(needed, is_read ? 3u : expected);
    // From the third octet on the length is settled, and a fourth octet must not change it.
    ASSERT_TRUE(parser.FrameSize(data, 3, &needed));
    EXPECT_EQ(needed, expected);
    ASSERT_TRUE(parser.FrameSize(data, 4, &needed));
    EXPECT_EQ(needed, expected);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(ModbusFrameParserTest, StartsEmptyAndReadLengthsFollowTheByteCount) {
  // Each row gives the octets, whether they are accepted, the size asked for and the log line, if
  // one is expected. A byte count of 0 still makes a frame of 5 octets, and FFh makes 255 + 5 =
  // 260, past the capacity of 256.
  const test_support::FrameSizeCase kCases[] = {
      {{}, true, 2, nullptr},
      {{0x01, 0x02, 0x00}, true, 5, nullptr},
      // The largest byte count makes a frame past the capacity, which the
      // stream adapter refuses.
      {{0x01, 0x03, 0xFF}, true, 260, nullptr},
      {{0x05, 0x07}, false, 0, "Bad function - 07h"},
  };
  test_support::ExpectFrameSizes<ModbusFrameParser>(kCases);
  ModbusFrameParser parser;
  EXPECT_EQ(parser.capacity(), 256u);
  // The clone must be of the parser's own type. It dies at the end of the statement, so the
  // pointer is only compared with null.
  EXPECT_NE(dynamic_cast<ModbusFrameParser*>(parser.Clone().get()), nullptr);
}

// A frame is taken whole only with its CRC; while a reply is awaited only
// its unit and the function asked (or that function's exception) start
// one, asked afresh at every start.
TEST(ModbusFrameParserTest, AnAwaitedReplyStartsWithItsUnitAndFunctionAndEndsWithItsCrc) {
  Bytes reply, exception, other;
  WriteFrame(kRtu, 0, 5, Bytes{0x03, 0x02, 0x00, 0x07}, &reply);
  WriteFrame(kRtu, 0, 5, Bytes{0x83, 0x02}, &exception);
  WriteFrame(kRtu, 0, 7, Bytes{0x03, 0x02, 0x00, 0x07}, &other);
  Bytes damaged = reply;
  // Damage in the last octet leaves the length at 7, so the frame counts as whole and only its CRC
  // can refuse it.
  damaged.back() ^= 0x40;
  std::optional<ModbusFrameParser::ReplyStart> awaited;
  const struct {
    const char* what;
    std::optional<ModbusFrameParser::ReplyStart> awaited;
    Bytes bytes;
    bool accepted;
    uint32_t needed;
    const char* log;
  } kCases[] = {
      {"the reply begun", {{5, 3}}, {0x05, 0x03}, true, 3, nullptr},
      {"the reply whole", {{5, 3}}, reply, true, 7, nullptr},
      {"its exception", {{5, 3}}, exception, true, 5, nullptr},
      {"a bad CRC", {{5, 3}}, damaged, false, 0, "Frame dropped - Bad CRC"},
      {"another unit", {{5, 3}}, {0x07, 0x03}, false, 0, "Bad device address - 07h"},
      {"another function", {{5, 3}}, {0x05, 0x04}, false, 0, "Bad function - 04h"},
      {"another function's exception", {{5, 3}}, {0x05, 0x84}, false, 0, "Bad function - 84h"},
      {"nothing awaited: another unit", std::nullopt, other, true, 7, nullptr},
      {"nothing awaited: a bad CRC", std::nullopt, damaged, false, 0, "Frame dropped - Bad CRC"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ModbusFrameParser parser;
    // The source reads the outer variable by reference, and that variable is set only afterwards.
    // A parser that asked once, when the source was installed, would see the value of the row
    // before.
    parser.set_reply_start([&] { return awaited; });
    awaited = c.awaited;
    test_support::ExpectFrameSize(parser, {c.bytes, c.accepted, c.needed, c.log});
  }
}

// Each size is 6 plus the length at offset 4: 00 07 gives 13 and 00 FE gives 260. The last row, 6
// + 65535 = 65541, would come out as 5 if the sum were kept in 16 bits.
TEST(ModbusTcpFrameParserTest, HeaderCases) {
  // Never refused here: a frame past the capacity is the stream adapter's
  // to refuse.
  const test_support::FrameSizeCase kCases[] = {
      {{}, true, 6, nullptr},
      {{0x00, 0x01, 0x00, 0x00, 0x00}, true, 6, nullptr},
      // a header alone: ReadFrame refuses it
      {{0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, true, 6, nullptr},
      {{0x00, 0x01, 0x00, 0x00, 0x00, 0x07}, true, 13, nullptr},
      {{0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x05, 0x03}, true, 13, nullptr},
      {{0xFF, 0xFF, 0xAB, 0xCD, 0x00, 0xFE}, true, 260, nullptr},  // the largest that fits
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, true, 261, nullptr},
      {{0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}, true, 65541, nullptr},
  };
  test_support::ExpectFrameSizes<ModbusTcpFrameParser>(kCases);
  ModbusTcpFrameParser parser;
  EXPECT_EQ(parser.capacity(), 260u);
  EXPECT_NE(dynamic_cast<ModbusTcpFrameParser*>(parser.Clone().get()), nullptr);
}

// The parsers driven by the stream adapter, as the session's transport uses
// them.
struct StreamFixture {
  explicit StreamFixture(std::unique_ptr<base::FrameParser> parser, bool resync) {
    // The parser is set up before it moves into the adapter, since the fixture keeps no pointer to
    // it.
    parser->set_logger(&log);
    parser->set_resync(resync);
    auto owned = std::make_unique<base::test::ScriptedStream>(true);
    // The adapter owns the stream; this pointer, taken before the move, is for feeding it and is
    // good only while the adapter lives.
    stream = owned.get();
    adapter = std::make_unique<base::StreamTransportAdapter>(std::move(owned), std::move(parser));
    adapter->set_listener(&listener);
  }
  // The log and the listener are declared before the adapter so that they are destroyed after it:
  // it holds pointers to both.
  test_support::LogRecorder log;
  base::test::ScriptedStream* stream;
  base::test::RecordingListener listener;
  std::unique_ptr<base::StreamTransportAdapter> adapter;
};

TEST(ModbusFrameParserTest, StreamResynchronisesAfterAnUnknownFunction) {
  // Unit 0x11 is no function code either, so the skipped octets cannot be
  // taken for a frame start.
  Bytes reply, exception;
  WriteFrame(kRtu, 0, 0x11, Bytes{0x03, 0x04, 0x00, 0x01, 0x00, 0x02}, &reply);
  WriteFrame(kRtu, 0, 0x11, Bytes{0x83, 0x02}, &exception);
  StreamFixture f(std::make_unique<ModbusFrameParser>(), true);
  f.stream->Feed({0x05, 0x07});  // 07 is no function we read
  // The octet 07 left from the feed before is tried as a unit with 11h as its function and
  // refused, then 11 03 starts the reply. The cut after 4 octets falls behind the byte count, so
  // the parser already knows that 5 more are to come.
  f.stream->Feed({reply.begin(), reply.begin() + 4});
  f.stream->Feed({reply.begin() + 4, reply.end()});
  f.stream->Feed(base::test::Join({exception, exception}));
  EXPECT_EQ(f.listener.AllData(), Hex(reply) + " " + Hex(exception) + " " + Hex(exception));
  EXPECT_TRUE(f.adapter->is_open());
  // The first refusal of a minute is told; the octets skipped after it are
  // counted, and the count told when the line closes.
  EXPECT_EQ(f.log.lines(), (std::vector<std::string>{"Bad function - 07h"}));
  f.adapter->Close();
  ASSERT_EQ(f.log.lines().size(), 2u);
  EXPECT_TRUE(f.log.lines()[1].starts_with("Bytes skipped before a frame start since the last line: "))
      << f.log.lines()[1];
}

TEST(ModbusTcpFrameParserTest, StreamCutsFramesAndRefusesOversizedOnes) {
  const Bytes reply = {0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x05,
                       0x03, 0x04, 0x00, 0x01, 0x00, 0x02};
  StreamFixture f(std::make_unique<ModbusTcpFrameParser>(), false);
  f.stream->Feed(base::test::Join({reply, reply}));
  // Five octets end in the middle of the length field, so no size can be worked out until the next
  // feed.
  f.stream->Feed({reply.begin(), reply.begin() + 5});
  f.stream->Feed({reply.begin() + 5, reply.end()});
  EXPECT_EQ(f.listener.AllData(), Hex(reply) + " " + Hex(reply) + " " + Hex(reply));
  EXPECT_TRUE(f.adapter->is_open());
  // A length of 0100h makes a frame of 6 + 256 = 262 octets, more than the 260 that fit. The
  // header is enough to refuse it, and without resync the refusal closes the line.
  f.stream->Feed({0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x05});
  EXPECT_TRUE(f.listener.Heard("closed FAILED"));
}

}  // namespace
}  // namespace devices::modbus
