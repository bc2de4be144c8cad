#include "platform/terminal.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

constexpr int64_t kWait = KeyDecoder::kEscapeWaitMs;

// Feeds the chunks as reads 20 ms apart, with a read that finds nothing
// between every two of them (sooner than the wait), then waits the whole
// wait. True when the Esc key came out anywhere.
bool SeesEscape(const std::vector<std::string>& chunks) {
  KeyDecoder decoder;
  bool escape = false;
  int64_t now = 0;
  for (const std::string& chunk : chunks) {
    escape = decoder.Feed(chunk, now) == TerminalKey::kEscape || escape;
    now += 10;
    escape = decoder.Idle(now) == TerminalKey::kEscape || escape;
    now += 10;
  }
  for (int64_t end = now + kWait; now <= end; now += 10)
    escape = decoder.Idle(now) == TerminalKey::kEscape || escape;
  return escape;
}

TEST(KeyDecoderTest, EscIsALoneEscWhereverTheReadsSplitTheBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    bool escape;
  };
  const Case kCases[] = {
      {"up arrow", "\x1b[A", false},
      {"F1 as a single shift", "\x1bOP", false},
      {"ctrl and right arrow", "\x1b[1;5C", false},
      {"F5", "\x1b[15~", false},
      {"alt and x", "\x1bx", false},
      {"letters and an arrow", "x\x1b[Ay", false},
      {"arrows in a row", "\x1b[A\x1b[B\x1bOP\x1b[D", false},
      {"lone esc", "\x1b", true},
      {"esc after a letter", "a\x1b", true},
      {"esc after arrows", "\x1b[A\x1bOB\x1b", true},
      {"esc pressed twice", "\x1b\x1b", true},
      {"esc, then an arrow", "\x1b\x1b[A", true},
      {"a sequence broken off by esc", "\x1b[1\x1b", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SeesEscape({c.bytes}), c.escape);
    // Two reads, cut at every place.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(SeesEscape({c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.escape);
    }
    // One byte per read.
    std::vector<std::string> bytes;
    for (char b : c.bytes) bytes.emplace_back(1, b);
    EXPECT_EQ(SeesEscape(bytes), c.escape);
  }
}

TEST(KeyDecoderTest, ALoneEscCountsOnceItsWaitHasPassedInSilence) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.Feed("ab", 0), TerminalKey::kOther);
  EXPECT_EQ(decoder.Feed("\x1b", 1000), TerminalKey::kNone);
  EXPECT_EQ(decoder.Idle(1000 + kWait - 1), TerminalKey::kNone);
  EXPECT_EQ(decoder.Idle(1000 + kWait), TerminalKey::kEscape);
  EXPECT_EQ(decoder.Idle(1000 + 2 * kWait), TerminalKey::kNone);  // once

  // A read that brings more bytes continues the ESC, however late it is
  // read: the bytes may have come long before.
  EXPECT_EQ(decoder.Feed("\x1b", 2000), TerminalKey::kNone);
  EXPECT_EQ(decoder.Feed("[A", 5000), TerminalKey::kOther);
  EXPECT_EQ(decoder.Idle(9000), TerminalKey::kNone);

  // Esc, then an arrow after the wait: both keys.
  EXPECT_EQ(decoder.Feed("\x1b", 10000), TerminalKey::kNone);
  EXPECT_EQ(decoder.Idle(10000 + kWait), TerminalKey::kEscape);
  EXPECT_EQ(decoder.Feed("\x1b[", 10000 + kWait + 1), TerminalKey::kOther);
  EXPECT_EQ(decoder.Feed("B", 10000 + kWait + 2), TerminalKey::kNone);  // its end
  EXPECT_EQ(decoder.Idle(20000), TerminalKey::kNone);
}

}  // namespace
}  // namespace platform
