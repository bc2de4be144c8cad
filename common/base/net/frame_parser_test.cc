#include "common/base/net/frame_parser.h"

#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"

namespace base {
namespace {


TEST(PacketFramerTest, FrameSizeFromTheLengthInFront) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool accepted;
    uint32_t needed;
  };
  const Case kCases[] = {
      {{}, true, 2},
      {{0x05}, true, 2},
      {{0x05, 0x00}, true, 7},
      {{0x00, 0x00}, true, 2},
      {{0xFE, 0x0F}, true, 4096},
      {{0xFF, 0x0F}, false, 0},
      {{0xFF, 0xFF, 1, 2}, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(HexDump(c.bytes.data(), c.bytes.size()));
    PacketFramer framer;
    test_support::LogRecorder log;
    framer.set_logger(&log);
    uint32_t needed = 0;
    EXPECT_EQ(framer.FrameSize(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &needed),
              c.accepted);
    if (c.accepted) {
      EXPECT_EQ(needed, c.needed);
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_EQ(log.lines(), std::vector<std::string>{"Size is too long"});
    }
  }
}

TEST(PacketFramerTest, BufferKeepsTheFrameAndClonesStartEmpty) {
  PacketFramer framer;
  EXPECT_EQ(framer.capacity(), 4096u);
  EXPECT_FALSE(framer.resync());
  framer.write_pointer()[0] = 0xAA;
  framer.write_pointer()[1] = 0xBB;
  framer.Advance(2);
  framer.write_pointer()[0] = 0xCC;
  framer.Advance(1);
  EXPECT_EQ(framer.size(), 3u);
  framer.DropFirstByte();
  EXPECT_EQ(framer.size(), 2u);
  EXPECT_EQ(framer.position(), 2u);
  EXPECT_EQ(framer.buffer()[0], 0xBB);
  EXPECT_EQ(framer.buffer()[1], 0xCC);

  framer.set_resync(true);
  std::unique_ptr<FrameParser> clone = framer.Clone();
  EXPECT_EQ(clone->size(), 0u);
  EXPECT_EQ(clone->capacity(), 4096u);
  framer.Reset();
  EXPECT_EQ(framer.size(), 0u);
  EXPECT_EQ(framer.position(), 0u);
}

}  // namespace
}  // namespace base
