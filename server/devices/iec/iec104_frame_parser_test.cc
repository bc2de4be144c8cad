#include "server/devices/iec/iec104_frame_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "testing/log_recorder.h"

namespace devices::iec {
namespace {

TEST(Iec104FrameParserTest, FrameSizeFromTheLengthOctet) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool crc;
    bool accepted;
    uint32_t needed;
    const char* log;  // the refusal logged
  };
  const Case kCases[] = {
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
  for (const Case& c : kCases) {
    SCOPED_TRACE(base::HexDump(c.bytes.data(), c.bytes.size()) + (c.crc ? " crc" : ""));
    Iec104FrameParser parser(c.crc);
    test_support::LogRecorder log;
    parser.set_logger(&log);
    uint32_t needed = 0;
    EXPECT_EQ(parser.FrameSize(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &needed),
              c.accepted);
    if (c.accepted) {
      EXPECT_EQ(needed, c.needed);
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.log});
    }
  }
}

TEST(Iec104FrameParserTest, TheLargestFrameFitsAndClonesKeepTheCrcSetting) {
  Iec104FrameParser parser(true);
  EXPECT_EQ(parser.capacity(), 300u);
  EXPECT_GE(parser.capacity(), Iec104FrameParser::kMaxLength + 2u + 2u);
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
