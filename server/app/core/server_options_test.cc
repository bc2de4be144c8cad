/*
 * Runs a table of command lines through ParseOptions and compares the resulting mode, covering
 * letter case, both prefixes, ignored words and the ranking of several options.
 */
#include "server/app/core/server_options.h"

#include <vector>

#include "gtest/gtest.h"

namespace server {
namespace {

TEST(ServerOptionsTest, ParsesTheModeFromTheCommandLine) {
  struct Case { std::vector<const char*> args; RunMode mode; };
  const Case kCases[] = {
      {{}, RunMode::kConsole},
      {{"/I"}, RunMode::kInstall},
      {{"-INSTALL"}, RunMode::kInstall},
      {{"/Install"}, RunMode::kInstall},
      {{"-u"}, RunMode::kUninstall},
      {{"/UnInstall"}, RunMode::kUninstall},
      {{"-s"}, RunMode::kService},
      {{"-Service"}, RunMode::kService},
      {{"install"}, RunMode::kConsole},          // no '/' or '-': ignored
      {{"--install"}, RunMode::kConsole},        // "-install" is not the name
      {{"-x", "/ser"}, RunMode::kConsole},       // unknown options are ignored
      {{"-service", "-install"}, RunMode::kInstall},   // install wins
      {{"-s", "-u"}, RunMode::kUninstall},             // uninstall beats service
      {{"-u", "-i", "-s"}, RunMode::kInstall},
      {{""}, RunMode::kConsole},
  };
  for (const Case& c : kCases) {
    // ParseOptions starts at index 1, so a program name must fill slot 0; without it the first
    // option of a row would be skipped.
    std::vector<const char*> argv = {"server"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Names a failing row by its first argument only, so rows starting alike share a trace.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data()), c.mode);
  }
}

}  // namespace
}  // namespace server
