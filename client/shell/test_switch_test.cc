/*
 * Feeds a table of command lines to ParseTestSwitch and checks each outcome against its row. A row
 * that must parse gives the expected value of every TestSwitch field, unset ones included, so an
 * argument that disturbs another field fails too. A refused row needs only its arguments, because
 * then just the error message is checked.
 */
#include "client/shell/test_switch.h"

#include <vector>

#include "gtest/gtest.h"

namespace shell {
namespace {

struct SwitchCase {
  std::vector<const char*> args;
  bool ok;
  bool offscreen;
  const char* demo;
  const char* screenshot;
  int32_t quit_after_ms;
  int32_t close_after_ms = -1;
  uint16_t server_port = 0;
  const char* dump = "";
};

// The rows sit on the edges: 0 is a valid quit time but no valid port, 65536 is one more than
// uint16_t holds, and 99999999999 does not fit int32_t. Embedding lacks the --test- prefix and
// must be passed over.
const SwitchCase kSwitchCases[] = {
    {{"client"}, true, false, "", "", -1},
    {{"client", "--test-offscreen", "--test-demo=elements", "--test-screenshot=/tmp/a.png",
      "--test-quit-after=500", "Embedding"},
     true,
     true,
     "elements",
     "/tmp/a.png",
     500},
    {{"client", "--test-quit-after=0"}, true, false, "", "", 0},
    {{"client", "--test-close-after=300"}, true, false, "", "", -1, 300},
    {{"client", "--test-server-port=40123"}, true, false, "", "", -1, -1, 40123},
    {{"client", "--test-dump=/tmp/f.json"}, true, false, "", "", -1, -1, 0, "/tmp/f.json"},
    {{"client", "--test-dump="}, false},
    {{"client", "--test-server-port=0"}, false},
    {{"client", "--test-server-port=65536"}, false},
    {{"client", "--test-server-port=12ab"}, false},
    {{"client", "--test-close-after=x"}, false},
    {{"client", "--test-quit-after=-1"}, false},
    {{"client", "--test-quit-after=12x"}, false},
    {{"client", "--test-quit-after=99999999999"}, false},
    {{"client", "--test-quit-after="}, false},
    {{"client", "--test-demo="}, false},
    {{"client", "--test-unknown"}, false},
};

TEST(TestSwitchTest, ParsesValuesAndRefusesBadOnes) {
  for (const SwitchCase& c : kSwitchCases) {
    SCOPED_TRACE(c.args.back());
    TestSwitch parsed;
    std::string error;
    const bool ok =
        ParseTestSwitch(static_cast<int>(c.args.size()), c.args.data(), &parsed, &error);
    ASSERT_EQ(ok, c.ok) << error;
    // A refused row leaves demo and screenshot null, and comparing a std::string with a null
    // pointer is undefined, so such a row must skip the comparisons.
    if (!ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(parsed.offscreen, c.offscreen);
    EXPECT_EQ(parsed.demo, c.demo);
    EXPECT_EQ(parsed.screenshot, c.screenshot);
    EXPECT_EQ(parsed.quit_after_ms, c.quit_after_ms);
    EXPECT_EQ(parsed.close_after_ms, c.close_after_ms);
    EXPECT_EQ(parsed.server_port, c.server_port);
    EXPECT_EQ(parsed.dump, c.dump);
  }
}

}  // namespace
}  // namespace shell
