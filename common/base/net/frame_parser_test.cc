/*
 * Checks the session packet length rule at its limits, then the buffer bookkeeping of a single
 * framer through filling, dropping a byte, cloning and resetting.
 */
#include "common/base/net/frame_parser.h"

#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "gtest/gtest.h"
#include "testing/frame_size_cases.h"
#include "testing/log_recorder.h"

namespace base {
namespace {


TEST(PacketFramerTest, FrameSizeFromTheLengthInFront) {
  // The bytes FE 0F give 4094, and 4094 + 2 just fits 4096; FF 0F gives 4095, whose total of 4097
  // is refused.
  const test_support::FrameSizeCase kCases[] = {
      {{}, true, 2, nullptr},
      {{0x05}, true, 2, nullptr},
      {{0x05, 0x00}, true, 7, nullptr},
      {{0x00, 0x00}, true, 2, nullptr},
      {{0xFE, 0x0F}, true, 4096, nullptr},
      {{0xFF, 0x0F}, false, 0, "Size is too long"},
      {{0xFF, 0xFF, 1, 2}, false, 0, "Size is too long"},
  };
  test_support::ExpectFrameSizes<PacketFramer>(kCases);
}

TEST(PacketFramerTest, BufferKeepsTheFrameAndClonesStartEmpty) {
  PacketFramer framer;
  EXPECT_EQ(framer.capacity(), 4096u);
  EXPECT_FALSE(framer.resync());
  framer.write_pointer()[0] = 0xAA;
  framer.write_pointer()[1] = 0xBB;
  framer.Advance(2);
  // The pointer has moved on by 2, so index 0 here is the third byte of the buffer.
  framer.write_pointer()[0] = 0xCC;
  framer.Advance(1);
  EXPECT_EQ(framer.size(), 3u);
  framer.DropFirstByte();
  EXPECT_EQ(framer.size(), 2u);
  EXPECT_EQ(framer.position(), 2u);
  EXPECT_EQ(framer.buffer()[0], 0xBB);
  EXPECT_EQ(framer.buffer()[1], 0xCC);

  framer.set_resync(true);
  // The framer still holds two bytes here, so a clone of size 0 shows that the contents are not
  // copied.
  std::unique_ptr<FrameParser> clone = framer.Clone();
  EXPECT_EQ(clone->size(), 0u);
  EXPECT_EQ(clone->capacity(), 4096u);
  framer.Reset();
  EXPECT_EQ(framer.size(), 0u);
  EXPECT_EQ(framer.position(), 0u);
}

}  // namespace
}  // namespace base
