/*
 * Checks the report's name on its own and then the whole path in a forked child. Each crash needs
 * a child because it ends the process; the parent reads the cause of death from the wait status
 * and the report from a temporary folder. The texts sought come from WriteReport and OnTerminate
 * and must change with them.
 */
#include "platform/crash_report.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace platform {
namespace {

using test_support::ReadFile;
using test_support::ScopedTempDir;

TEST(CrashReportTest, NameCarriesTheLocalDateAndTime) {
  struct Case { long long unix_seconds; long offset; const char* name; };
  // The second case adds 10800 seconds to 07:08:09 and gives 10:08:09; the last falls before 1970
  // and needs the rounding down in BuildName.
  const Case kCases[] = {
      {0, 0, "server_19700101_000000.dmp"},
      {1330931289, 3 * 3600, "server_20120305_100809.dmp"},   // 07:08:09 UTC
      {951782400 - 1, 0, "server_20000228_235959.dmp"},
      {951782400, 0, "server_20000229_000000.dmp"},           // a leap day
      {-1, 0, "server_19691231_235959.dmp"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CrashReportName("server", c.unix_seconds, c.offset), c.name);
  }
}

// Runs `crash` in a child that installed the reporter into `folder`; returns
// the child's wait status.
int CrashChild(const std::string& folder, void (*crash)()) {
  pid_t child = fork();
  if (child == 0) {
    InstallCrashReporter(folder, "server");
    crash();
    // Reached only if the crash returns; the status then shows an exit instead of a signal, and
    // WIFSIGNALED fails the test.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

std::vector<std::string> Reports(const std::string& folder) {
  std::vector<std::string> found;
  // A folder that was never made counts as no reports, where directory_iterator would throw.
  if (!std::filesystem::exists(folder)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    found.push_back(entry.path().string());
  return found;
}

TEST(CrashReportTest, AFaultSignalOrTerminateWritesOneReportAndEndsTheProcess) {
  struct Case {
    const char* what;
    void (*crash)();
    int signal;
    const char* report_text;
  };
  const Case kCases[] = {
      {"segv", [] { raise(SIGSEGV); }, SIGSEGV, "signal 11 (SEGV)"},
      {"terminate",
       [] {
         try {
           throw std::runtime_error("nobody caught me");
         } catch (...) {
           std::terminate();  // as for an exception that leaves a thread
         }
       },
       SIGABRT,
       "reason std::terminate: nobody caught me"},
      {"abort", [] { abort(); }, SIGABRT, "signal 6 (ABRT)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ScopedTempDir folder("crash_test");
    ASSERT_FALSE(folder.path().empty());
    std::string logs = folder.path() + "/logs";  // made by the handler
    int status = CrashChild(logs, c.crash);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);
    std::vector<std::string> reports = Reports(logs);
    // The terminate case passes through both OnTerminate and OnFault, so a count of one also shows
    // that g_crashed holds the second back.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(std::filesystem::path(reports[0]).filename().string().rfind("server_", 0), 0u);
    std::string text = ReadFile(reports[0]);
    EXPECT_NE(text.find(c.report_text), std::string::npos) << text;
    EXPECT_NE(text.find("backtrace:"), std::string::npos);
    EXPECT_NE(text.find("memory map:"), std::string::npos);
  }
}

}  // namespace
}  // namespace platform
