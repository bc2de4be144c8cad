/*
 * Checks how the parser sizes frames: a table feeds it short, valid and refused beginnings with
 * and without the CRC trailer, and a second test covers the buffer's capacity and cloning.
 */
#include "server/devices/iec/iec104_frame_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/devices/iec/link_test_fixtures.h"

namespace devices::iec {
namespace {

TEST(Iec104FrameParserTest, FrameSizeFromTheLengthOctet) {
  // Each row gives the octets, whether a CRC trailer is on, the result, the size needed and the
  // log line. Length 0xFD is the largest accepted: 253 + 2 = 255, or 257 with the trailer.
  const test::FrameSizeCase kCases[] = {
      {{}, false, true, 2, nullptr},
      {{0x68}, false, true, 2, nullptr},
      {{0x10}, false, true, 2, nullptr},  // one octet tells nothing yet
      {{0x68, 0x04}, false, true, 6, nullptr},
      {{0x68, 0x04}, true, true, 8, nullptr},
      {{0x68, 0x04, 0x07, 0x00, 0x00, 0x00}, false, true, 6, nullptr},
      {{0x68, 0x03}, false, true, 5, nullptr},
      {{0x68, 0xFD}, false, true, 255, nullptr},
      {{0x68, 0xFD}, true, true, 257, nullptr},
      {{0x68, 0x02}, false, false, 0, "Message too short - size is 2"},
      {{0x68, 0x00}, true, false, 0, "Message too short - size is 0"},
      {{0x68, 0xFE}, false, false, 0, "Message too long - size is 254"},
      {{0x68, 0xFF, 0x00}, true, false, 0, "Message too long - size is 255"},
      {{0xE5, 0x04}, false, false, 0, "Bad first byte - E5h"},
      {{0x10, 0x68, 0x04}, false, false, 0, "Bad first byte - 10h"},
  };
  test::ExpectFrameSizes<Iec104FrameParser>(kCases);
}

TEST(Iec104FrameParserTest, TheLargestFrameFitsAndClonesKeepTheCrcSetting) {
  Iec104FrameParser parser(CrcTrailer::kPresent);
  EXPECT_EQ(parser.capacity(), 300u);
  EXPECT_GE(parser.capacity(), Iec104FrameParser::kMaxLength + 2u + 2u);
  // One octet in the original shows that a clone starts empty; the 8 below (4 + 2 + 2) shows that
  // it still counts the trailer.
  parser.write_pointer()[0] = 0x68;
  parser.Advance(1);
  const auto clone = parser.Clone();
  EXPECT_EQ(clone->size(), 0u);
  uint32_t needed = 0;
  const uint8_t s_frame[] = {0x68, 0x04};
  ASSERT_TRUE(clone->FrameSize(s_frame, 2, &needed));
  EXPECT_EQ(needed, 8u);
}

}  // namespace
}  // namespace devices::iec
