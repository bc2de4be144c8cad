#include "server/devices/iec/ft12_frame_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "server/devices/crc16.h"
#include "server/devices/iec/link_test_fixtures.h"
#include "testing/ft12_master.h"
#include "testing/log_recorder.h"

namespace devices::iec {
namespace {

TEST(Ft12FrameParserTest, FrameSizeFromTheStartAndLengthOctets) {
  const test::FrameSizeCase kCases[] = {
      {{}, false, true, 1, nullptr},
      {{0xE5}, false, true, 1, nullptr},
      {{0xE5}, true, true, 1, nullptr},  // a single character has no trailer
      {{0x10}, false, true, 5, nullptr},
      {{0x10, 0x49, 0x01}, true, true, 7, nullptr},
      {{0x10, 0x49, 0x01, 0x4A, 0x16}, false, true, 5, nullptr},
      {{0x68}, false, true, 4, nullptr},
      {{0x68, 0x0C, 0x0C}, false, true, 4, nullptr},
      {{0x68, 0x0C, 0x0C, 0x68}, false, true, 18, nullptr},
      {{0x68, 0x0C, 0x0C, 0x68}, true, true, 20, nullptr},
      {{0x68, 0xFF, 0xFF, 0x68}, true, true, 263, nullptr},
      {{0x68, 0x03, 0x03, 0x68}, false, true, 9, nullptr},
      // Too short for C, A and data: refused at once, so that resync skips
      // the start and the frames after it are cut as they come.
      {{0x68, 0x00, 0x00, 0x68}, false, false, 0, "Bad size 00h"},
      {{0x68, 0x02, 0x02, 0x68}, true, false, 0, "Bad size 02h"},
      {{0x68, 0x0C, 0x0D, 0x68}, false, false, 0, "Not duplicate size 0Ch and 0Dh"},
      {{0x16}, false, false, 0, "Bad first byte - 16h"},
      {{0xA2, 0x10}, false, false, 0, "Bad first byte - A2h"},
      // A whole frame is taken only sound: a false start that looked like
      // one is refused, so that resync leaves it behind by one octet.
      {{0x68, 0x0C, 0x0C, 0x10}, false, false, 0, "Bad second start byte - 10h"},
      {{0x10, 0x49, 0x01, 0x4B, 0x16}, false, false, 0, "Bad checksum or end byte"},
      {{0x10, 0x49, 0x01, 0x4A, 0x17}, false, false, 0, "Bad checksum or end byte"},
      {{0x10, 0x10, 0x49, 0x01, 0x4A}, false, false, 0, "Bad checksum or end byte"},
      {{0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x55, 0x5E, 0x16}, false, true, 9, nullptr},
      {{0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x55, 0x5F, 0x16}, false, false, 0,
       "Bad checksum or end byte"},
      {{0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x55, 0x5E, 0x68}, false, false, 0,
       "Bad checksum or end byte"},
      // The CRC trailer too, once the frame is whole with it.
      {{0x10, 0x49, 0x01, 0x4A, 0x16, 0x00, 0x00}, true, false, 0, "Bad CRC"},
  };
  test::ExpectFrameSizes<Ft12FrameParser>(kCases);
}

// What the parser takes whole is what the link takes: every frame the link
// builds, with and without its trailer, and a single character but on the
// line to a controlled station (only a station sends one).
TEST(Ft12FrameParserTest, TakesWholeTheFramesALinkSendsAndAStationNoSingleCharacter) {
  const std::vector<test::Octets> kFrames = {
      test_support::Ft12Fixed(0x49, 0x01),
      test_support::Ft12Fixed(0x0B, 0xFE),
      test_support::Ft12Variable(0x08, 0x01, {0x01, 0x01, 0x03, 0x01, 0x64, 0x00, 0x01}),
      test_support::Ft12Variable(0x73, 0x05, test::Octets(253, 0xA5)),
  };
  for (const bool crc : {false, true}) {
    for (test::Octets frame : kFrames) {
      SCOPED_TRACE(base::HexDump(frame.data(), frame.size()) + (crc ? " and its CRC" : ""));
      if (crc) {
        const uint16_t trailer = Crc16Modbus(frame.data(), frame.size());
        frame.push_back(static_cast<uint8_t>(trailer));
        frame.push_back(static_cast<uint8_t>(trailer >> 8));
      }
      Ft12FrameParser parser(CrcTrailerFor(crc));
      uint32_t needed = 0;
      ASSERT_TRUE(parser.FrameSize(frame.data(), static_cast<uint32_t>(frame.size()), &needed));
      EXPECT_EQ(needed, frame.size());
      EXPECT_EQ(Ft12FrameParser::Fault(frame.data(), needed - (crc ? 2 : 0)), nullptr);
    }
  }
  const uint8_t kSingle[] = {Ft12FrameParser::kSingleCharacter};
  for (const bool master : {true, false}) {
    SCOPED_TRACE(master ? "master" : "station");
    test_support::LogRecorder log;
    Ft12FrameParser parser({CrcTrailer::kNone, master});
    parser.set_logger(&log);
    uint32_t needed = 0;
    EXPECT_EQ(parser.FrameSize(kSingle, 1, &needed), master);
    EXPECT_EQ(log.Has("Bad first byte - E5h"), !master);
    EXPECT_EQ(parser.Clone()->FrameSize(kSingle, 1, &needed), master);
  }
}

TEST(Ft12FrameParserTest, TheLargestFrameFitsAndClonesKeepTheCrcSetting) {
  Ft12FrameParser parser(CrcTrailer::kPresent);
  EXPECT_GE(parser.capacity(), 255u + Ft12FrameParser::kVariableOverhead + 2u);
  parser.write_pointer()[0] = 0x10;
  parser.Advance(1);
  const auto clone = parser.Clone();
  EXPECT_EQ(clone->size(), 0u);
  uint32_t needed = 0;
  const uint8_t fixed[] = {0x10};
  ASSERT_TRUE(clone->FrameSize(fixed, 1, &needed));
  EXPECT_EQ(needed, 7u);
}

}  // namespace
}  // namespace devices::iec
