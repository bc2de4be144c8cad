#include "common/base/file_log_sink.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_path.h"
#include "common/base/file_remover.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "platform/crash_report.h"
#include "testing/callback_timer.h"
#include "testing/fake_ticks.h"
#include "testing/file_size_limit.h"
#include "testing/log_recorder.h"
#include "testing/loop_guard.h"
#include "testing/test_support.h"

namespace base {
namespace {

using test_support::CallbackTimer;
using test_support::LoopGuard;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::ScopedTimeZone;

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void MakeFile(const std::string& path) {
  std::ofstream(path) << "old\r\n";
}

// A fresh folder, local time pinned to UTC and a clock the test moves.
class FileLogSinkTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  FileLogSink::Clock Clock() {
    return [this] { return now_; };
  }
  void AdvanceSeconds(int seconds) { now_ += seconds * kFileTimePerSecond; }

  std::unique_ptr<FileLogSink> MakeSink(unsigned kept_files, uint64_t size_limit) {
    return std::make_unique<FileLogSink>(dir_, "history", kept_files, size_limit,
                                         Clock());
  }

  ScopedTimeZone zone_{"UTC0"};
  ScopedTempDir temp_dir_{"file_log_sink_test"};
  const std::string dir_ = temp_dir_.path();
  // 2024-01-02 03:04:05 UTC.
  FileTime now_ = TimeFieldsToFileTime({2024, 1, 2, 0, 3, 4, 5, 0});
};

TEST_F(FileLogSinkTest, RotatesAtSizeLimitWithoutHeader) {
  auto sink = MakeSink(10, 100);
  EXPECT_FALSE(sink->is_open());
  sink->Write("not open yet");
  sink->OpenNewFile();
  ASSERT_TRUE(sink->is_open());
  EXPECT_EQ(sink->file_path(), dir_ + "/history_20240102_030405.log");

  // Each line is 15 + 40 + 2 bytes: the second one crosses the limit.
  sink->Write("user a%sb%d 100% .........................");
  AdvanceSeconds(1);
  sink->Printf("%s %d %s", "formatted", 42, "..........................");
  EXPECT_EQ(sink->file_path(), dir_ + "/history_20240102_030406.log");
  sink->Write("in the new file");
  sink.reset();

  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"history_20240102_030405.log",
                                                     "history_20240102_030406.log"}));
  EXPECT_EQ(ReadFile(dir_ + "/history_20240102_030405.log"),
            "03:04:05.000 | user a%sb%d 100% .........................\r\n"
            "03:04:06.000 | formatted 42 ..........................\r\n");
  EXPECT_EQ(ReadFile(dir_ + "/history_20240102_030406.log"),
            "03:04:06.000 | in the new file\r\n");
}

TEST_F(FileLogSinkTest, FullFileWithinOneSecondKeepsAppending) {
  // Ten older files: a real rotation would delete the oldest of them.
  for (int day = 1; day <= 10; ++day)
    MakeFile(JoinPath(dir_, StringPrintf("history_202301%02d_120000.log", day)));
  auto sink = MakeSink(10, 50);
  sink->OpenNewFile();
  const std::string first = sink->file_path();
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    sink->Printf("line %02d, far longer than the size limit of the file", i);
    expected += StringPrintf(
        "03:04:05.000 | line %02d, far longer than the size limit of the file\r\n", i);
  }
  // No rotation happened: same file, and no cleanup.
  EXPECT_EQ(sink->file_path(), first);
  EXPECT_EQ(ListDir(dir_).size(), 11u);

  // Once the second changes, the next line still lands in the full file and
  // then the sink moves on.
  AdvanceSeconds(1);
  sink->Write("last of the first file");
  expected += "03:04:06.000 | last of the first file\r\n";
  sink->Write("first of the second file");
  EXPECT_EQ(sink->file_path(), dir_ + "/history_20240102_030406.log");
  sink.reset();

  const std::vector<std::string> files = ListDir(dir_);
  EXPECT_EQ(files.size(), 11u);
  EXPECT_EQ(files.front(), "history_20230102_120000.log");
  EXPECT_EQ(ReadFile(first), expected);
  EXPECT_EQ(ReadFile(dir_ + "/history_20240102_030406.log"),
            "03:04:06.000 | first of the second file\r\n");
}

// Lines written during a pass of the loop go out together when it ends;
// lines written outside a pass, at once.
TEST_F(FileLogSinkTest, LinesOfAPassGoOutWhenThePassEnds) {
  IoMessageLoop loop;
  auto sink = MakeSink(10, 204800);
  sink->OpenNewFile();
  const std::string path = sink->file_path();
  sink->Write("outside");
  EXPECT_EQ(ReadFile(path), "03:04:05.000 | outside\r\n");

  std::string seen_in_pass;
  loop.PostTask([&] {
    sink->Write("first");
    sink->Printf("second %d%%", 2);
    seen_in_pass = ReadFile(path);
  });
  loop.DoWork();
  EXPECT_EQ(seen_in_pass, "03:04:05.000 | outside\r\n");
  EXPECT_EQ(ReadFile(path),
            "03:04:05.000 | outside\r\n03:04:05.000 | first\r\n03:04:05.000 | second 2%\r\n");

  // More than the sink holds goes out as it fills; a line longer than that
  // by itself, whole.
  const std::string long_text(FileLogSink::kHeldCapacity + 10, 'x');
  loop.PostTask([&] {
    for (int i = 0; i < 2000; ++i) sink->Printf("line %04d of a busy pass", i);
    sink->Write(long_text.c_str());
  });
  loop.DoWork();
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("03:04:05.000 | line 0000 of a busy pass\r\n"), std::string::npos);
  EXPECT_NE(text.find("line 1999 of a busy pass\r\n03:04:05.000 | " + long_text + "\r\n"),
            std::string::npos);
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(lines, 1u + 2u + 2000u + 1u);
}

// A line handed over in two parts reads as the two joined, held or not,
// and also when together they are longer than what the sink holds; lines
// handed over together read as the same lines one at a time.
TEST_F(FileLogSinkTest, ALineOfTwoPartsReadsAsTheTwoJoined) {
  IoMessageLoop loop;
  auto sink = MakeSink(10, uint64_t{1} << 30);
  sink->OpenNewFile();
  const std::string path = sink->file_path();
  const std::string long_text(FileLogSink::kHeldCapacity, 'y');
  const struct {
    std::string_view lead, text;
  } kCases[] = {
      {"[D : L] ", "text"},
      {"", "no lead"},
      {"[D] ", ""},
      {"[D] ", long_text},
  };
  std::string expected;
  std::vector<std::string> joined;
  for (const auto& c : kCases) {
    joined.push_back(std::string(c.lead) + std::string(c.text));
    joined.push_back("plain");
    expected += "03:04:05.000 | " + joined[joined.size() - 2] + "\r\n";
    expected += "03:04:05.000 | plain\r\n";
  }
  const std::vector<std::string_view> views(joined.begin(), joined.end());
  enum class Way { kOneAtATimeOutsideAPass, kOneAtATime, kUnderOneLock, kTogether };
  for (const Way way : {Way::kOneAtATimeOutsideAPass, Way::kOneAtATime, Way::kUnderOneLock,
                        Way::kTogether}) {
    SCOPED_TRACE(static_cast<int>(way));
    const size_t before = ReadFile(path).size();
    auto write = [&] {
      if (way == Way::kTogether) {
        sink->WriteLines(views);
      } else if (way == Way::kUnderOneLock) {
        FileLogSink::Lines out(sink.get());
        for (const auto& c : kCases) {
          out.Add(c.lead, c.text);
          out.Add({}, "plain");
        }
      } else {
        for (const auto& c : kCases) {
          sink->WriteLine(c.lead, c.text);
          sink->Write("plain");
        }
      }
    };
    if (way == Way::kOneAtATimeOutsideAPass) {
      write();
    } else {
      loop.PostTask(write);
      loop.DoWork();
    }
    EXPECT_TRUE(ReadFile(path).substr(before) == expected);
  }
}

// Composed lines read as the texts they compose after the stamp and the
// lead, each stamped by its own reading of a test's clock, in a pass or out
// of one: in a run that crosses the end of what the sink holds, around a
// line longer than all it holds, and of lines that take less room than
// they claim.
TEST_F(FileLogSinkTest, ComposedLinesReadAsTheirTextsEachStampedOnItsOwn) {
  std::vector<FileTime> reads;
  FileTime moment = now_;
  FileLogSink sink(dir_, "history", 10, uint64_t{1} << 30, [&] {
    moment += kFileTimePerMillisecond;
    reads.push_back(moment);
    return moment;
  });
  sink.OpenNewFile();
  const std::string path = sink.file_path();
  IoMessageLoop loop;
  std::vector<std::string> crossing;
  for (int i = 0; i < 100; ++i) crossing.push_back(std::string(1000, static_cast<char>('a' + i % 26)));
  const std::vector<std::string> around_long = {
      "before", std::string(FileLogSink::kHeldCapacity + 10, 'z'), "after"};
  const std::vector<std::string> short_ones = {"one", "", "three"};
  const struct {
    std::string_view lead;
    const std::vector<std::string>& texts;
    size_t slack;
    bool in_pass;
  } kCases[] = {
      {"[D : L] ", crossing, 0, true},
      {"[D : L] ", crossing, 0, false},
      {"", around_long, 0, true},
      {"[D] ", around_long, 5, false},
      {"[D] ", short_ones, FileLogSink::kHeldCapacity, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.lead << c.texts.size() << " " << c.slack << c.in_pass);
    const size_t before = ReadFile(path).size();
    reads.clear();
    const auto write = [&] {
      sink.WriteComposed(c.lead, c.texts.size(), test_support::ComposedTexts(c.texts, c.slack));
    };
    if (c.in_pass) {
      loop.PostTask(write);
      loop.DoWork();
    } else {
      write();
    }
    ASSERT_EQ(reads.size(), c.texts.size());
    std::string expected;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      const TimeFields t = FileTimeToLocalTimeFields(reads[i]);
      expected += StringPrintf("%02d:%02d:%02d.%03d | ", t.hour, t.minute, t.second, t.millisecond) +
                  std::string(c.lead) + c.texts[i] + "\r\n";
    }
    EXPECT_TRUE(ReadFile(path).substr(before) == expected);
  }
}

// Lines handed down together are one moment: on the wall clock, every line
// of a run bears the stamp of the first, also across what the sink holds.
TEST_F(FileLogSinkTest, ARunOfLinesOnTheWallClockIsStampedOnce) {
  FileLogSink sink(dir_, "history", 10, uint64_t{1} << 30);
  sink.OpenNewFile();
  const std::vector<std::string> texts(200, std::string(1000, 'r'));
  IoMessageLoop loop;
  loop.PostTask([&] { sink.WriteComposed("[D] ", texts.size(), test_support::ComposedTexts(texts)); });
  loop.DoWork();
  const std::string text = ReadFile(sink.file_path());
  ASSERT_EQ(text.size(), texts.size() * (15 + 4 + 1000 + 2));
  for (size_t at = 0; at < text.size(); at += 15 + 4 + 1000 + 2)
    EXPECT_EQ(text.substr(at, 15), text.substr(0, 15)) << at;
}

// A pass holds its thread's lines until it ends, also after another thread
// (its own pass ending) has written out what the sinks held.
TEST_F(FileLogSinkTest, APassWritesOutItsLinesAfterAnotherThreadsFlush) {
  IoMessageLoop loop;
  auto sink = MakeSink(10, 204800);
  sink->OpenNewFile();
  const std::string path = sink->file_path();
  loop.PostTask([&] {
    sink->Write("first");
    std::thread([] { FlushLogFiles(); }).join();
    sink->Write("second");
  });
  loop.DoWork();
  EXPECT_EQ(ReadFile(path), "03:04:05.000 | first\r\n03:04:05.000 | second\r\n");
}

// A run that goes from pass to pass without sleeping keeps the lines of its
// passes together: they go out before it sleeps, or once they were held for
// a while (20 ms) if it never does.
TEST_F(FileLogSinkTest, ABusyRunWritesItsLinesBeforeItSleepsOrAfterAWhile) {
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 10000);
  auto sink = MakeSink(10, 204800);
  sink->OpenNewFile();
  const std::string path = sink->file_path();

  std::string seen_next_pass;
  std::string seen_after_sleep;
  CallbackTimer after_sleep([&] {
    seen_after_sleep = ReadFile(path);
    after_sleep.Stop();
    loop.Quit();
  });
  loop.PostTask([&] {
    sink->Write("first");
    loop.PostTask([&] {
      seen_next_pass = ReadFile(path);
      sink->Write("second");
      after_sleep.Start(1);
    });
  });
  loop.Run();
  EXPECT_EQ(seen_next_pass, "");
  EXPECT_EQ(seen_after_sleep, "03:04:05.000 | first\r\n03:04:05.000 | second\r\n");

  // A timer of period 0 keeps the run from ever sleeping.
  int passes = 0;
  bool busy_seen = false;
  CallbackTimer busy([&] {
    if (++passes == 1) {
      sink->Write("busy");
    } else if (ReadFile(path).find("| busy\r\n") != std::string::npos) {
      busy_seen = true;
      loop.Quit();
    }
  });
  busy.Start(0);
  loop.Run();
  EXPECT_TRUE(busy_seen);
  EXPECT_GT(passes, 1);
  EXPECT_EQ(ReadFile(path),
            "03:04:05.000 | first\r\n03:04:05.000 | second\r\n03:04:05.000 | busy\r\n");
}

// A busy run holds its lines over its passes for 20 ms on the loop's clock,
// counted from the first of them: a pass that ends later writes them out,
// also when the line was written long before the pass ended.
TEST_F(FileLogSinkTest, ABusyRunHoldsItsLinesFor20MsOfTheLoopsClock) {
  const struct {
    int before_pass_end_ms;  // from the line to its pass's end
    int next_pass_ms;        // from there to the next pass
    bool written;            // seen in the file by the next pass
  } kCases[] = {
      {0, 0, false}, {0, 19, false}, {0, 20, true}, {19, 0, false},
      {20, 0, true}, {10, 9, false}, {10, 10, true}, {30, 0, true},
  };
  test_support::FakeTicks ticks;
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 10000);
  auto sink = MakeSink(10, 204800);
  sink->OpenNewFile();
  const std::string path = sink->file_path();
  std::string expected;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.before_pass_end_ms << " + " << c.next_pass_ms);
    const std::string line =
        StringPrintf("held %d + %d ms", c.before_pass_end_ms, c.next_pass_ms);
    std::string seen;
    loop.PostTask([&] {
      sink->Write(line.c_str());
      test_support::FakeTicks::Advance(c.before_pass_end_ms);
      // A task posted keeps the run from sleeping before the next pass.
      loop.PostTask([&] {
        test_support::FakeTicks::Advance(c.next_pass_ms);
        // A pass that ends after this one's task decides at its own end.
        loop.PostTask([&] {
          seen = ReadFile(path);
          loop.Quit();
        });
      });
    });
    loop.Run();
    const std::string with_line = expected + "03:04:05.000 | " + line + "\r\n";
    EXPECT_EQ(seen, c.written ? with_line : expected);
    // The run's end writes out what it held.
    EXPECT_EQ(ReadFile(path), with_line);
    expected = with_line;
  }
}

// A run that waits only for the answers to what it sends (a line polled as
// fast as it answers) keeps its lines held through those short waits, as a
// busy run does; once it waits with nothing coming they go out.
TEST_F(FileLogSinkTest, ARunWaitingOnlyForAnswersHoldsItsLinesUntilItWaitsInVain) {
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 10000);
  auto sink = MakeSink(10, 204800);
  sink->OpenNewFile();
  const std::string path = sink->file_path();
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
  // The peer answers every byte at once, until its end is shut.
  std::thread peer([fd = line[1]] {
    char byte;
    while (read(fd, &byte, 1) == 1)
      if (write(fd, &byte, 1) != 1) break;
  });

  constexpr int kExchanges = 20;
  std::string expected = "03:04:05.000 | asked\r\n";
  for (int i = 0; i < kExchanges; ++i) expected += "03:04:05.000 | answer\r\n";
  int answers = 0;
  std::chrono::steady_clock::time_point first_line;
  const IoMessageLoop::WatchId watch =
      loop.WatchDescriptor(line[0], platform::Poller::kReadable, [&](uint32_t) {
        char byte;
        if (read(line[0], &byte, 1) != 1) return;
        // Held no longer than 20 ms: looked at while that is far off.
        if (std::chrono::steady_clock::now() - first_line < std::chrono::milliseconds(10)) {
          EXPECT_EQ(ReadFile(path), "") << answers;
        }
        sink->Write("answer");
        if (++answers < kExchanges) {
          EXPECT_EQ(write(line[0], "x", 1), 1);
        }
      });
  loop.PostTask([&] {
    first_line = std::chrono::steady_clock::now();
    sink->Write("asked");
    EXPECT_EQ(write(line[0], "x", 1), 1);
  });

  // Nothing comes after the last answer: the run's wait writes the lines.
  std::thread reader([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(9);
    while (std::chrono::steady_clock::now() < limit) {
      if (ReadFile(path) == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop.Quit();
  });
  loop.Run();
  reader.join();
  loop.Unwatch(watch);
  shutdown(line[0], SHUT_RDWR);
  peer.join();
  close(line[0]);
  close(line[1]);
  EXPECT_EQ(answers, kExchanges);
  EXPECT_EQ(ReadFile(path), expected);
}

// Within a pass the wall clock's reading is shared by lines of one coarse
// tick only: a pass that runs long stamps its later lines anew. A clock given
// by a test is read for every line.
TEST_F(FileLogSinkTest, LinesOfALongPassCarryTheirOwnTimes) {
  IoMessageLoop loop;
  auto sink = MakeSink(10, 204800);
  sink->OpenNewFile();
  loop.PostTask([&] {
    sink->Write("first");
    now_ += 7 * kFileTimePerMillisecond;
    sink->Write("second");
  });
  loop.DoWork();
  EXPECT_EQ(ReadFile(sink->file_path()),
            "03:04:05.000 | first\r\n03:04:05.007 | second\r\n");

  FileLogSink wall(dir_, "wall", 10, 204800);
  wall.OpenNewFile();
  loop.PostTask([&] {
    wall.Write("early");
    wall.Write("early too");
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    wall.Write("late");
  });
  loop.DoWork();
  const std::string text = ReadFile(wall.file_path());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex("(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{3}) \\| early\r\n"
                 "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\| early too\r\n"
                 "(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{3}) \\| late\r\n")))
      << text;
  const auto ms = [&m](int first) {
    return ((std::stoi(m[first]) * 60 + std::stoi(m[first + 1])) * 60 + std::stoi(m[first + 2])) *
               1000 + std::stoi(m[first + 3]);
  };
  constexpr int kDay = 24 * 3600 * 1000;
  EXPECT_GE((ms(5) - ms(1) + kDay) % kDay, 39) << text;
}

// A crash in the middle of a pass still leaves the lines of that pass in
// the file.
TEST_F(FileLogSinkTest, ACrashWritesOutTheLinesHeld) {
  const std::string path = dir_ + "/history_20240102_030405.log";
  pid_t child = fork();
  if (child == 0) {
    platform::InstallCrashReporter(dir_ + "/crash", "server");
    IoMessageLoop loop;
    auto sink = MakeSink(10, 204800);
    sink->OpenNewFile();
    loop.PostTask([&] {
      sink->Write("the last words");
      raise(SIGSEGV);
    });
    loop.DoWork();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(path), "03:04:05.000 | the last words\r\n");
}

// A busy run holds its lines over many passes, in blocks larger than any
// one pass writes; a sink closed or a process crashing in the middle of
// such a run still leaves every line in the file, whole and in order.
TEST_F(FileLogSinkTest, LinesHeldOverABusyRunSurviveAStopAndACrash) {
  constexpr int kPasses = 40;
  constexpr int kLinesPerPass = 200;
  const auto line = [](int pass, int i) {
    return StringPrintf("pass %02d line %03d of a busy run", pass, i);
  };
  std::string expected;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int i = 0; i < kLinesPerPass; ++i) expected += "03:04:05.000 | " + line(pass, i) + "\r\n";
  }
  // More than one block, and the last block partly filled at the end.
  ASSERT_GT(expected.size(), FileLogSink::kHeldCapacity + FileLogSink::kHeldCapacity / 4);
  ASSERT_NE(expected.size() % FileLogSink::kHeldCapacity, 0u);

  enum class End { kStop, kCrash };
  for (const End end : {End::kStop, End::kCrash}) {
    SCOPED_TRACE(end == End::kStop ? "stop" : "crash");
    const std::string prefix = end == End::kStop ? "stopped" : "crashed";
    const std::string path = dir_ + "/" + prefix + "_20240102_030405.log";
    const pid_t child = fork();
    if (child == 0) {
      if (end == End::kCrash) platform::InstallCrashReporter(dir_ + "/crash", "server");
      MessagePumpLoop loop;
      auto sink = std::make_unique<FileLogSink>(dir_, prefix, 10, uint64_t{1} << 30, Clock());
      sink->OpenNewFile();
      int pass = 0;
      // A timer of period 0 keeps the run from sleeping between passes.
      CallbackTimer busy([&] {
        for (int i = 0; i < kLinesPerPass; ++i) sink->Write(line(pass, i).c_str());
        if (++pass < kPasses) return;
        if (end == End::kCrash) raise(SIGSEGV);
        sink.reset();
        _exit(0);
      });
      busy.Start(0);
      loop.Run();
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (end == End::kCrash) {
      EXPECT_TRUE(WIFSIGNALED(status));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << "the file differs from the lines written";
  }
}

// Only the sink's own files count and go: regular files of its name.
TEST_F(FileLogSinkTest, RotationDeletesOnlyTheOldestOwnFiles) {
  std::vector<std::string> own;
  for (int day = 1; day <= 15; ++day)
    own.push_back(StringPrintf("history_202301%02d_120000.log", day));
  const std::vector<std::string> foreign = {
      "history_x.log",
      "historyA_20240101_000000.log",
      "history2_20230101_000000.log",
      "other_20230101_120000.log",
      "history_20230101_120000.log.bak",
      "history_20230101_120000.txt",
      "history_20230101_12000.log",
      "history_20230101_1200000.log",
      "history_2023a101_120000.log",
      "history__20230101_120000.log",
  };
  for (const std::string& name : own)
    MakeFile(JoinPath(dir_, name));
  for (const std::string& name : foreign)
    MakeFile(JoinPath(dir_, name));
  // Named as the oldest of the sink's files, but none of them.
  const std::vector<std::string> not_files = {"history_20221230_120000.log",
                                              "history_20221231_120000.log"};
  ASSERT_EQ(mkfifo(JoinPath(dir_, not_files[0]).c_str(), 0600), 0);
  ASSERT_EQ(symlink(JoinPath(dir_, own[0]).c_str(), JoinPath(dir_, not_files[1]).c_str()), 0);

  auto sink = MakeSink(10, 204800);
  sink->OpenNewFile();
  sink->Write("new");
  sink.reset();

  // The five oldest go; ten old files and the new one remain.
  std::vector<std::string> expected(own.begin() + 5, own.end());
  expected.push_back("history_20240102_030405.log");
  expected.insert(expected.end(), foreign.begin(), foreign.end());
  expected.insert(expected.end(), not_files.begin(), not_files.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListDir(dir_), expected);
}

// The folder replaced by a link while the sink writes: the link is not
// followed, neither to make the next file nor to delete old ones (a
// deletion that was waiting finds the link too). The sink is in trouble and
// says why, and writes again once the folder is back.
TEST_F(FileLogSinkTest, AFolderReplacedByALinkIsNotFollowed) {
  test_support::FakeTicks ticks;
  const int64_t period = LogFileRetryPeriod();
  SetLogFileRetryPeriod(1000);
  const std::string logs = dir_ + "/logs";
  const std::string target = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  for (int day = 1; day <= 12; ++day)
    MakeFile(JoinPath(target, StringPrintf("history_202301%02d_120000.log", day)));
  const std::vector<std::string> untouched = ListDir(target);
  auto sink = std::make_unique<FileLogSink>(logs, "history", 10, 204800, Clock());
  sink->OpenNewFile();
  sink->Write("before");

  HoldLogFileRemoverForTesting(true);
  AdvanceSeconds(1);
  sink->OpenNewFile();  // its deletion waits
  ASSERT_EQ(rename(logs.c_str(), (logs + ".real").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), logs.c_str()), 0);
  HoldLogFileRemoverForTesting(false);
  WaitForOldLogFilesDeleted(logs, "history");
  AdvanceSeconds(1);
  sink->OpenNewFile();
  EXPECT_FALSE(sink->is_open());
  EXPECT_EQ(sink->error(), "it is a symbolic link, not a folder");
  sink->Write("dropped");
  WaitForOldLogFilesDeleted(logs, "history");
  EXPECT_EQ(ListDir(target), untouched);

  ASSERT_EQ(unlink(logs.c_str()), 0);
  ASSERT_EQ(rename((logs + ".real").c_str(), logs.c_str()), 0);
  test_support::FakeTicks::Advance(1000);
  sink->Write("after");
  EXPECT_TRUE(sink->is_open());
  sink.reset();
  SetLogFileRetryPeriod(period);
  EXPECT_EQ(ListDir(target), untouched);
  EXPECT_EQ(ReadFile(logs + "/history_20240102_030407.log"),
            "03:04:07.000 | Lines lost because the file could not be written (it is a symbolic "
            "link, not a folder): 1\r\n"
            "03:04:07.000 | after\r\n");
}

// The remover thread's hold and failure, as a test set them, end with the
// test.
class ScopedRemoverState {
 public:
  ScopedRemoverState(bool held, bool thread_fails) {
    HoldLogFileRemoverForTesting(held);
    FailLogFileRemoverThreadForTesting(thread_fails);
  }
  ~ScopedRemoverState() {
    FailLogFileRemoverThreadForTesting(false);
    HoldLogFileRemoverForTesting(false);
  }
};

// The old files go on the remover thread, never on the writing one: after
// one rotation or several in a row kept_files old ones remain besides the
// new one and other files stay; a sink destroyed while its deletions wait
// carries them out. A remover thread that cannot start leaves the deletion
// to the rotation itself.
TEST_F(FileLogSinkTest, OldFilesGoOffTheWritingThread) {
  enum class Remover { kWaitedFor, kHeldUntilDestroyed, kCannotStart };
  const struct {
    unsigned kept;
    int old_files;
    int rotations;  // new files after the first
    Remover remover;
  } kCases[] = {
      {3, 5, 0, Remover::kWaitedFor},
      {3, 5, 4, Remover::kWaitedFor},
      {3, 0, 6, Remover::kWaitedFor},
      {10, 2, 3, Remover::kWaitedFor},
      {3, 5, 0, Remover::kHeldUntilDestroyed},
      {3, 5, 4, Remover::kHeldUntilDestroyed},
      {1, 0, 6, Remover::kHeldUntilDestroyed},
      {3, 5, 4, Remover::kCannotStart},
  };
  const std::vector<std::string> foreign = {"history_x.log", "historyA_20240101_000000.log",
                                            "other_20230101_120000.log"};
  for (size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    SCOPED_TRACE(testing::Message() << "row " << row);
    const std::string dir = JoinPath(dir_, StringPrintf("row%zu", row));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::vector<std::string> own;
    for (int day = 1; day <= c.old_files; ++day)
      own.push_back(StringPrintf("history_202301%02d_120000.log", day));
    for (const std::string& name : own) MakeFile(JoinPath(dir, name));
    for (const std::string& name : foreign) MakeFile(JoinPath(dir, name));

    std::string last_line;
    std::vector<std::string> expected;
    {
      ScopedRemoverState state(c.remover != Remover::kWaitedFor,
                               c.remover == Remover::kCannotStart);
      auto sink = std::make_unique<FileLogSink>(dir, "history", c.kept, 204800, Clock());
      for (int i = 0; i <= c.rotations; ++i) {
        if (i > 0) AdvanceSeconds(1);
        sink->OpenNewFile();
        own.push_back(sink->file_path().substr(dir.size() + 1));
        last_line = StringPrintf("file %d", i);
        sink->Write(last_line.c_str());
      }
      std::vector<std::string> all = own;
      all.insert(all.end(), foreign.begin(), foreign.end());
      std::sort(all.begin(), all.end());
      expected.assign(own.end() - std::min<size_t>(own.size(), c.kept + 1), own.end());
      expected.insert(expected.end(), foreign.begin(), foreign.end());
      std::sort(expected.begin(), expected.end());
      switch (c.remover) {
        case Remover::kWaitedFor:
          WaitForOldLogFilesDeleted(dir, "history");
          break;
        case Remover::kHeldUntilDestroyed: {
          // The rotations did not wait for the deletions.
          EXPECT_EQ(ListDir(dir), all);
          std::thread destroy([&sink] { sink.reset(); });
          HoldLogFileRemoverForTesting(false);
          destroy.join();
          break;
        }
        case Remover::kCannotStart:
          // Deleted before the rotation returned, though the thread is held.
          EXPECT_EQ(ListDir(dir), expected);
          break;
      }
      sink.reset();
    }

    EXPECT_EQ(ListDir(dir), expected);
    const TimeFields t = FileTimeToLocalTimeFields(now_);
    EXPECT_EQ(ReadFile(JoinPath(dir, own.back())),
              StringPrintf("%02d:%02d:%02d.000 | %s\r\n", t.hour, t.minute, t.second,
                           last_line.c_str()));
  }
}

// A deletion carried out after the sink has gone on to newer files (the
// remover thread came late to it) deletes only what is old for the newest
// file as well, and never the file it was asked for.
TEST_F(FileLogSinkTest, ALateDeletionSparesTheFilesNewerThanItsOwn) {
  const struct {
    const char* current;
    std::vector<std::string> left;
  } kCases[] = {
      // The newest file's own request: two old ones besides it.
      {"history_20240106_000000.log",
       {"history_20240104_000000.log", "history_20240105_000000.log",
        "history_20240106_000000.log"}},
      // A late request of the second file: the newer ones count as kept.
      {"history_20240102_000000.log",
       {"history_20240102_000000.log", "history_20240104_000000.log",
        "history_20240105_000000.log", "history_20240106_000000.log"}},
      // No file open: two stay.
      {"", {"history_20240105_000000.log", "history_20240106_000000.log"}},
  };
  for (size_t row = 0; row < std::size(kCases); ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row);
    const std::string dir = JoinPath(dir_, StringPrintf("late%zu", row));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (int day = 1; day <= 6; ++day)
      MakeFile(JoinPath(dir, StringPrintf("history_202401%02d_000000.log", day)));
    DeleteOldLogFiles({dir, "history", 2, kCases[row].current});
    EXPECT_EQ(ListDir(dir), kCases[row].left);
  }
}

// A child of fork has none of its parent's threads: its sinks' deletions go
// to a remover thread of its own, also while the parent's one is held with
// a deletion waiting.
TEST_F(FileLogSinkTest, AChildOfForkDeletesItsOwnOldFilesAtOnce) {
  const std::string parent_dir = JoinPath(dir_, "parent");
  const std::string child_dir = JoinPath(dir_, "child");
  for (const std::string& dir : {parent_dir, child_dir}) {
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (int day = 1; day <= 3; ++day)
      MakeFile(JoinPath(dir, StringPrintf("history_202301%02d_120000.log", day)));
  }
  ScopedRemoverState held(true, false);
  auto parent = std::make_unique<FileLogSink>(parent_dir, "history", 1, 204800, Clock());
  parent->OpenNewFile();

  const pid_t child = fork();
  if (child == 0) {
    auto sink = std::make_unique<FileLogSink>(child_dir, "history", 1, 204800, Clock());
    sink->OpenNewFile();
    sink.reset();
    _exit(ListDir(child_dir).size() == 2 ? 0 : 1);
  }
  // A child stuck on its parent's remover fails here instead of hanging;
  // the bound is only that, and a machine loaded to the full (the child of
  // a sanitized process starts slowly) stays well inside it.
  int status = 0;
  pid_t done = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child did not end";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  EXPECT_EQ(ListDir(parent_dir).size(), 4u);
  HoldLogFileRemoverForTesting(false);
  parent.reset();
  EXPECT_EQ(ListDir(parent_dir).size(), 2u);
}

// A folder that cannot be written (here "logs" is a plain file) drops the
// lines and says why; once the retry period has passed the next line tries
// again, and the first file opened begins with the header.
TEST_F(FileLogSinkTest, AnUnwritableFolderIsTriedAgainAfterTheRetryPeriod) {
  test_support::FakeTicks ticks;
  const int64_t period = LogFileRetryPeriod();
  SetLogFileRetryPeriod(1000);
  ScopedEnv data_dir("SCADA_DATA_DIR", dir_.c_str());
  const std::string logs = dir_ + "/logs";
  MakeFile(logs);
  auto sink = CreateFileLogSink("history", Clock());
  EXPECT_FALSE(sink->is_open());
  EXPECT_EQ(sink->error(), "Not a directory");
  sink->Write("dropped");

  ASSERT_EQ(unlink(logs.c_str()), 0);
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  test_support::FakeTicks::Advance(999);
  sink->Printf("dropped %d", 2);  // too soon to try again
  EXPECT_FALSE(sink->is_open());
  test_support::FakeTicks::Advance(1);
  sink->Write("kept");
  ASSERT_TRUE(sink->is_open());
  EXPECT_EQ(sink->error(), "");
  const std::string text = ReadFile(sink->file_path());
  sink.reset();
  SetLogFileRetryPeriod(period);
  const std::string rule(54, '=');
  EXPECT_EQ(text.substr(0, 15 + rule.size()), "03:04:05.000 | " + rule);
  EXPECT_NE(text.find("03:04:05.000 | Version: 1.8.1505\r\n"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  const std::string end =
      "03:04:05.000 | Lines lost because the file could not be written (Not a directory): 2\r\n"
      "03:04:05.000 | kept\r\n";
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

// Whatever is at the name of the next file but a regular file — a FIFO
// with or without a reader, a link, a folder — is neither waited for nor
// written: the sink is in trouble, says what is there, drops its lines and
// takes the next name once the retry period has passed.
TEST_F(FileLogSinkTest, OnlyARegularFileIsOpenedAndAnythingElseIsTrouble) {
  test_support::FakeTicks ticks;
  const int64_t period = LogFileRetryPeriod();
  SetLogFileRetryPeriod(1000);
  int told = 0;
  SetLogFileTroubleHandler([&told] { ++told; });
  const std::string name = "history_20240102_030405.log";
  const std::string path = dir_ + "/" + name;
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  int reader = -1;
  const Case kCases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a FIFO with a reader",
       [&] {
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       }},
      {"a link to a file", [&] { ASSERT_EQ(symlink("/etc/hostname", path.c_str()), 0); }},
      {"a link to /dev/null", [&] { ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); }},
      {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    told = 0;
    TakeLostLogLines();
    ASSERT_NO_FATAL_FAILURE(c.make());
    auto sink = MakeSink(10, 204800);
    sink->OpenNewFile();
    EXPECT_FALSE(sink->is_open());
    EXPECT_TRUE(sink->in_trouble());
    EXPECT_EQ(sink->error(), name + " is not a regular file");
    EXPECT_EQ(told, 1);
    sink->Write("dropped");
    test_support::FakeTicks::Advance(1000);
    sink->Write("dropped too");  // tries the same name again
    EXPECT_TRUE(sink->in_trouble());
    EXPECT_EQ(told, 1);
    if (reader >= 0) {
      char byte;
      EXPECT_EQ(read(reader, &byte, 1), 0);  // nothing was written into it
      close(reader);
      reader = -1;
    }

    AdvanceSeconds(1);
    test_support::FakeTicks::Advance(1000);
    sink->Write("kept");
    ASSERT_FALSE(sink->in_trouble());
    EXPECT_EQ(sink->error(), "");
    const std::string text = ReadFile(sink->file_path());
    sink.reset();
    EXPECT_EQ(text,
              "03:04:06.000 | Lines lost because the file could not be written (" + name +
                  " is not a regular file): 2\r\n"
                  "03:04:06.000 | kept\r\n");
    EXPECT_EQ(TakeLostLogLines(), 2u);
    std::filesystem::remove(path);
    std::filesystem::remove(dir_ + "/history_20240102_030406.log");
    now_ -= kFileTimePerSecond;
  }
  SetLogFileTroubleHandler(nullptr);
  SetLogFileRetryPeriod(period);
}

// A write that fails (the disk is full; here the file may grow no more)
// loses the lines not written whole, a part of one too, and every line
// after it until the retry period has passed; the trouble is told once. The
// first write that goes out again is the line that tells how many were
// lost, after a line end that closes the part.
TEST_F(FileLogSinkTest, AFailedWriteLosesLinesUntilALaterTryTellsHowMany) {
  test_support::FakeTicks ticks;
  const int64_t period = LogFileRetryPeriod();
  SetLogFileRetryPeriod(1000);
  int told = 0;
  SetLogFileTroubleHandler([&told] { ++told; });
  TakeLostLogLines();
  auto sink = MakeSink(10, 204800);
  sink->OpenNewFile();
  sink->Write("first");  // 22 bytes
  {
    test_support::ScopedFileSizeLimit full(30);
    ASSERT_TRUE(full.ok());
    sink->Write("second");  // 8 of its 23 bytes fit
    EXPECT_TRUE(sink->in_trouble());
    EXPECT_EQ(sink->error(), "File too large");
    EXPECT_EQ(told, 1);
    const std::string_view lines[] = {"third", "fourth"};
    sink->WriteLines(lines);
    test_support::FakeTicks::Advance(1000);
    sink->Write("fifth");  // the try fails: lost too
    EXPECT_TRUE(sink->in_trouble());
    EXPECT_EQ(told, 1);
  }
  sink->Write("sixth");  // too soon to try again
  test_support::FakeTicks::Advance(1000);
  sink->Write("seventh");
  EXPECT_FALSE(sink->in_trouble());
  EXPECT_EQ(TakeLostLogLines(), 5u);
  const std::string text = ReadFile(sink->file_path());
  sink.reset();
  SetLogFileTroubleHandler(nullptr);
  SetLogFileRetryPeriod(period);
  EXPECT_EQ(text,
            "03:04:05.000 | first\r\n"
            "03:04:05\r\n"
            "03:04:05.000 | Lines lost because the file could not be written (File too large): 5\r\n"
            "03:04:05.000 | seventh\r\n");
}

// A write cut short that is the last one of a file, before the sink goes
// on to the next, leaves no part of a line at the file's end: the part is
// cut off.
TEST_F(FileLogSinkTest, ARotationOnAFullDiskLeavesNoPartOfALine) {
  test_support::FakeTicks ticks;
  const int64_t period = LogFileRetryPeriod();
  SetLogFileRetryPeriod(1000);
  TakeLostLogLines();
  auto sink = MakeSink(10, 64);
  sink->OpenNewFile();
  const std::string first = sink->file_path();
  sink->Write("first");   // 22 bytes
  sink->Write("second");  // 23 bytes
  AdvanceSeconds(1);
  {
    test_support::ScopedFileSizeLimit full(50);
    ASSERT_TRUE(full.ok());
    sink->Write("third");  // past the size limit: the file is full after 5 of its bytes
    EXPECT_TRUE(sink->in_trouble());
  }
  const std::string second = sink->file_path();
  EXPECT_NE(second, first);
  test_support::FakeTicks::Advance(1000);
  sink->Write("fourth");
  EXPECT_FALSE(sink->in_trouble());
  sink.reset();
  SetLogFileRetryPeriod(period);
  EXPECT_EQ(ReadFile(first), "03:04:05.000 | first\r\n03:04:05.000 | second\r\n");
  EXPECT_EQ(ReadFile(second),
            "03:04:06.000 | Lines lost because the file could not be written (File too large): 1\r\n"
            "03:04:06.000 | fourth\r\n");
  EXPECT_EQ(TakeLostLogLines(), 1u);
}

TEST_F(FileLogSinkTest, HeaderOnlyInFirstFile) {
  ScopedEnv data_dir("SCADA_DATA_DIR", dir_.c_str());
  auto sink = CreateFileLogSink("history", Clock());
  ASSERT_TRUE(sink->is_open());
  const std::string first = dir_ + "/logs/history_20240102_030405.log";
  EXPECT_EQ(sink->file_path(), first);
  sink->Write("ready");

  AdvanceSeconds(1);
  const std::string filler(1000, '.');
  for (int i = 0; i < 1000 && sink->file_path() == first; ++i)
    sink->Write(filler.c_str());
  ASSERT_NE(sink->file_path(), first);
  const std::string second = sink->file_path();
  sink->Write("after rotation");
  sink.reset();

  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  const std::string rule(54, '=');
  const std::string header = "03:04:05.000 | " + rule + "\r\n" +
                             "03:04:05.000 | Version: 1.8.1505\r\n"
                             "03:04:05.000 | Local time: 02.01.2024 03:04:05\r\n"
                             "03:04:05.000 | Computer name: " + host + "\r\n" +
                             "03:04:05.000 | Path: " + GetModuleFilePath() + "\r\n" +
                             "03:04:05.000 | " + rule + "\r\n" +
                             "03:04:05.000 | ready\r\n";
  const std::string first_text = ReadFile(first);
  EXPECT_EQ(first_text.substr(0, header.size()), header);
  EXPECT_GE(first_text.size(), 204800u);
  EXPECT_EQ(ReadFile(second), "03:04:06.000 | after rotation\r\n");
}

TEST_F(FileLogSinkTest, ComponentChainWritesFileAndConsole) {
  // A component's fan-out: its own file, and the main logger behind its
  // short name.
  FILE* console = tmpfile();
  ASSERT_NE(console, nullptr);
  std::string file;
  {
    // Gone, and with it every line written to the console, before the
    // console is read.
    LockedLogger main(std::make_unique<ConsoleLogSink>(console));
    LogFanout fanout;
    auto sink = MakeSink(10, 204800);
    sink->OpenNewFile();
    file = sink->file_path();
    fanout.AddTarget(std::move(sink));
    auto prefixed = std::make_unique<PrefixedLogger>(&main);
    prefixed->SetPrefix("history");
    fanout.AddTarget(std::move(prefixed));
    fanout.Printf("user %s logged in, %d%%", "op%s", 5);
    fanout.Write("disk 95% full");
  }
  EXPECT_EQ(ReadFile(file),
            "03:04:05.000 | user op%s logged in, 5%\r\n"
            "03:04:05.000 | disk 95% full\r\n");

  const std::string text = ReadFile(console);
  fclose(console);
  // The console shows the real clock, not the sink's.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: \\[history\\] user op%s logged in, 5%\n"
                       "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: \\[history\\] disk 95% full\n")))
      << text;
}

}  // namespace
}  // namespace base
