/*
 * Checks LogLine's number formatting against snprintf and std::to_string, and its cut-off at
 * capacity by overfilling one line.
 */
#include "server/devices/log_line.h"

#include <cstdio>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace devices {
namespace {

// The line gives what printf gives for the same pieces.
TEST(LogLineTest, NumbersComeOutAsTheirPrintfFormats) {
  constexpr uint32_t kMaxU = std::numeric_limits<uint32_t>::max();
  constexpr int kMinI = std::numeric_limits<int>::min();
  for (uint32_t u : {0u, 7u, 10u, 65535u, 65536u, kMaxU}) {
    SCOPED_TRACE(u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%u|%04Xh|%X|%08X", u, u, u, u);
    LogLine line;
    // Width 0 still prints a digit for zero, as "%X" does, because Hex emits its first digit
    // before it tests the value.
    line.Decimal(u).Add("|").Hex(u, 4).Add("h|").Hex(u, 0).Add("|").Hex(u, 8);
    EXPECT_STREQ(line.c_str(), expected);
  }
  for (int d : {0, 1, -1, 255, kMinI}) {
    SCOPED_TRACE(d);
    LogLine line;
    EXPECT_EQ(line.Add("device=").Decimal(d).view(), "device=" + std::to_string(d));
  }
}

// A line longer than its room is cut, never overrun.
TEST(LogLineTest, ALongLineIsCutToItsRoom) {
  const std::string long_text(LogLine::kCapacity * 2, 'x');
  LogLine line;
  // "Coil " takes 5 of the 159 characters and the x's fill the other 154, so both numbers find no
  // room and add nothing.
  line.Add("Coil ").Add(long_text).Decimal(123456789u).Hex(0xABCDu, 4);
  EXPECT_EQ(line.view(), ("Coil " + long_text).substr(0, LogLine::kCapacity - 1));
  EXPECT_EQ(std::string(line.c_str()).size(), LogLine::kCapacity - 1);
}

}  // namespace
}  // namespace devices
