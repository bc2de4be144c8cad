#include "server/devices/iec/ft12_frame_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/devices/iec/link_test_fixtures.h"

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
  };
  test::ExpectFrameSizes<Ft12FrameParser>(kCases);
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
