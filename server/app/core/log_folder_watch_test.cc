// The watch over the server's log files: a folder that cannot be written,
// or a write that fails, is told once on the console with the folder and
// the reason and raised as an event for the operators, and the files are
// tried again each retry period until they write, which is told once too,
// with the lines lost meanwhile.
#include "server/app/core/log_folder_watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "gtest/gtest.h"
#include "testing/fake_ticks.h"
#include "testing/file_size_limit.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace server {
namespace {

// Fake ticks and a loop pumped by hand let posted checks and retries run only where a test asks
// for them. period_ is read while the fixture is built, before SetUp changes the process-wide
// period, so TearDown can put it back.
class LogFolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    base::SetLogFileRetryPeriod(1000);
    // The count of lost lines is shared by the process; taking it here discards what earlier tests
    // left, which would otherwise be added to the numbers expected below.
    base::TakeLostLogLines();
  }
  void TearDown() override { base::SetLogFileRetryPeriod(period_); }
  // A retry period passes.
  void NextPeriod() {
    test_support::FakeTicks::Advance(1000);
    loop_.DoWork();
  }

  const int64_t period_ = base::LogFileRetryPeriod();
  test_support::FakeTicks ticks_;
  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir dir_{"log_watch"};
  const std::string logs_ = dir_.path() + "/logs";
  test_support::LogRecorder console_;
  std::vector<model::EventRecord> raised_;
};

TEST_F(LogFolderWatchTest, AFolderThatCannotBeWrittenIsToldRaisedAndTriedUntilItCanBe) {
  // A plain file at the folder's path makes the opening fail even for root, whom permission bits
  // would not stop.
  std::ofstream(logs_) << "in the way";
  base::FileLogSink first(logs_, "first", 10, 204800), second(logs_, "second", 10, 204800);
  first.OpenNewFile();
  second.OpenNewFile();
  first.Write("lost");
  // Both sinks failed before there was a watch to hear of it, so the report comes from the check
  // that Start makes itself.
  LogFolderWatch watch(&console_,
                       [this](const model::EventRecord& event) { raised_.push_back(event); });
  watch.Start();
  EXPECT_FALSE(watch.all_open());
  EXPECT_EQ(console_.Count("Log files cannot be written in " + logs_ +
                           " (Not a directory): the server runs without its log and audit files "
                           "and tries again every 1000 ms"),
            1);
  ASSERT_EQ(raised_.size(), 1u);
  EXPECT_FALSE(raised_[0].acked);
  EXPECT_EQ(raised_[0].severity, kLogFolderEventSeverity);
  EXPECT_NE(raised_[0].time, 0u);
  EXPECT_EQ(base::WideToNarrow(raised_[0].message),
            "Журналы сервера не записываются: папка " + logs_ + " недоступна (Not a directory)");

  // The failed retry leaves the episode open and raises nothing new.
  NextPeriod();  // still a file
  EXPECT_FALSE(watch.all_open());
  ASSERT_EQ(unlink(logs_.c_str()), 0);
  ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
  NextPeriod();
  EXPECT_TRUE(watch.all_open());
  EXPECT_TRUE(first.is_open() && second.is_open());
  // The timer has stopped by now, so a further period must not repeat the message of recovery. Its
  // count of 1 is the single write made while the first sink had no file.
  NextPeriod();
  EXPECT_EQ(console_.Count("Log files are written again in " + logs_ + "; lines lost meanwhile: 1"), 1);
  EXPECT_EQ(raised_.size(), 1u);
}

TEST_F(LogFolderWatchTest, AFailedWriteIsToldOnceAndItsEndWithTheLinesLost) {
  ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
  base::FileLogSink sink(logs_, "audit", 10, 204800);
  sink.OpenNewFile();
  sink.Write("before");
  LogFolderWatch watch(&console_,
                       [this](const model::EventRecord& event) { raised_.push_back(event); });
  watch.Start();
  EXPECT_TRUE(watch.all_open());
  {
    // With the limit at the file's present size, the next write cannot extend it and fails with
    // "File too large", much as on a full disk. The limit ends with this scope.
    test_support::ScopedFileSizeLimit full(std::filesystem::file_size(sink.file_path()));
    ASSERT_TRUE(full.ok());
    for (int i = 0; i < 3; ++i) sink.Write("lost");
    // The failed writes only post the check, so nothing is told until the loop runs.
    loop_.DoWork();  // the check the sink's trouble posted
    EXPECT_FALSE(watch.all_open());
    NextPeriod();  // the retry fails
    // The fourth lost line: three before the retry and this one after it. It falls into the open
    // episode, so the report's count stays at 1.
    sink.Write("lost");
    loop_.DoWork();
  }
  const std::string told = "Log files cannot be written in " + logs_ + " (File too large)";
  EXPECT_EQ(console_.Count(told), 1);
  ASSERT_EQ(raised_.size(), 1u);
  EXPECT_EQ(base::WideToNarrow(raised_[0].message),
            "Журналы сервера не записываются: папка " + logs_ + " недоступна (File too large)");
  EXPECT_FALSE(console_.Has("written again"));

  // The limit is gone, so this retry succeeds and ends the episode.
  NextPeriod();
  EXPECT_TRUE(watch.all_open());
  EXPECT_EQ(console_.Count("Log files are written again in " + logs_ + "; lines lost meanwhile: 4"), 1);
  sink.Write("after");
  // The file keeps its own record of the gap: it still names 4 lines after the watch has taken the
  // process-wide count for its message.
  EXPECT_NE(test_support::ReadFile(sink.file_path())
                .find("Lines lost because the file could not be written (File too large): 4"),
            std::string::npos);
  EXPECT_EQ(console_.Count(told), 1);
  EXPECT_EQ(raised_.size(), 1u);
}

TEST_F(LogFolderWatchTest, FilesThatOpenAreNotTold) {
  ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
  base::FileLogSink sink(logs_, "first", 10, 204800);
  sink.OpenNewFile();
  LogFolderWatch watch(&console_,
                       [this](const model::EventRecord& event) { raised_.push_back(event); });
  watch.Start();
  // No episode was opened, so no timer runs and the period passes without a retry.
  NextPeriod();
  EXPECT_TRUE(watch.all_open());
  // Both the report and the message of recovery begin with these words, so this rules out either.
  EXPECT_FALSE(console_.Has("Log files"));
  EXPECT_TRUE(raised_.empty());
}

}  // namespace
}  // namespace server
