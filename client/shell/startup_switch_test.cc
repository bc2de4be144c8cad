/*
 * Runs a table of command lines through ScanStartupSwitch and compares each result with the row's
 * expected switch.
 */
#include "client/shell/startup_switch.h"

#include <vector>

#include "gtest/gtest.h"

namespace shell {
namespace {

struct Case {
  std::vector<const char*> args;
  StartupSwitch expected;
};

// Each row begins with the program's name, because the scan skips argument 0. The rest must match
// to its last character: "/RegServer " fails by its trailing blank, and "/Reg", "Server" becomes
// "Reg Server", which is no name.
const Case kCases[] = {
    {{"client"}, StartupSwitch::kNone},
    {{"client", "/RegServer"}, StartupSwitch::kRegServer},
    {{"client", "-regserver"}, StartupSwitch::kRegServer},
    {{"client", "--test-offscreen", "/UnregServer"}, StartupSwitch::kUnregServer},
    {{"client", "-UNREGSERVER"}, StartupSwitch::kUnregServer},
    // Only as the last thing given.
    {{"client", "/RegServer", "-x"}, StartupSwitch::kNone},
    {{"client", "/RegServer "}, StartupSwitch::kNone},
    {{"client", "RegServer"}, StartupSwitch::kNone},
    // The arguments are joined by blanks, so a switch may follow any '-'.
    {{"client", "a-RegServer"}, StartupSwitch::kRegServer},
    {{"client", "/Embedding"}, StartupSwitch::kNone},
    {{"client", "-Automation", "/RegServer"}, StartupSwitch::kRegServer},
    {{"client", "/Reg", "Server"}, StartupSwitch::kNone},
    {{"client", "-"}, StartupSwitch::kNone},
    {{"client", "/"}, StartupSwitch::kNone},
};

TEST(StartupSwitchTest, ASwitchCountsOnlyAsTheLastThingGiven) {
  for (const Case& c : kCases) {
    std::string line;
    for (const char* arg : c.args) line.append(arg).append(" ");
    // The joined text only names the row in a failure message; the scan gets the separate
    // arguments.
    SCOPED_TRACE(line);
    EXPECT_EQ(ScanStartupSwitch(static_cast<int>(c.args.size()), c.args.data()), c.expected);
  }
}

}  // namespace
}  // namespace shell
