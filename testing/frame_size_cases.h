// The table test of a frame parser: each row gives the bytes at hand and
// whether the parser takes them with the size it then needs, or refuses
// them with the one line it logs. Every parser of the system is checked
// with it.
//
// Thread contract: the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/base/net/frame_parser.h"
#include "common/base/string_util.h"
#include "testing/log_recorder.h"

namespace test_support {

struct FrameSizeCase {
  std::vector<uint8_t> bytes;
  bool accepted;
  uint32_t needed;
  const char* log;  // the refusal logged; null for a row accepted
};

// One row, on a parser that has seen nothing yet.
inline void ExpectFrameSize(base::FrameParser& parser, const FrameSizeCase& c) {
  LogRecorder log;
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
  parser.set_logger(nullptr);
}

// Every row, each on a new parser of the kind.
template <class Parser>
void ExpectFrameSizes(std::span<const FrameSizeCase> cases) {
  for (const FrameSizeCase& c : cases) {
    SCOPED_TRACE(base::HexDump(c.bytes.data(), c.bytes.size()));
    Parser parser;
    ExpectFrameSize(parser, c);
  }
}

}  // namespace test_support
