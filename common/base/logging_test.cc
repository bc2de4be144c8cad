#include "common/base/logging.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace base {
namespace {

using test_support::LogRecorder;
using test_support::ReadFile;

// A recorder that says when it is destroyed.
class OwnedRecorder : public LogRecorder {
 public:
  explicit OwnedRecorder(bool* destroyed) : destroyed_(destroyed) {}
  ~OwnedRecorder() override { *destroyed_ = true; }

 private:
  bool* const destroyed_;
};

TEST(LoggingTest, FanoutGivesEveryTargetTheSameLine) {
  // Each target behind the fan-out reads the arguments from their start; a
  // va_list passed on twice would give the later targets garbage (the
  // recorders use up the list they are given).
  LogRecorder first;
  LogRecorder behind_prefix;
  LogRecorder last;
  bool owned_destroyed = false;
  {
    LogFanout fanout;
    fanout.AddTarget(&first);
    auto prefixed = std::make_unique<PrefixedLogger>(&behind_prefix);
    prefixed->SetPrefix("history");
    fanout.AddTarget(std::move(prefixed));
    auto owned = std::make_unique<OwnedRecorder>(&owned_destroyed);
    LogRecorder* behind_lock = owned.get();
    fanout.AddTarget(std::make_unique<LockedLogger>(std::move(owned)));
    fanout.AddTarget(&last);

    fanout.Printf("%s=%d (%.1f) %s %lld", "value", 42, 2.5, "end", 1234567890123LL);
    fanout.Write("100% sure %s %d");
    const std::vector<std::string> expected = {
        "value=42 (2.5) end 1234567890123", "100% sure %s %d"};
    EXPECT_EQ(first.lines(), expected);
    EXPECT_EQ(behind_lock->lines(), expected);
    EXPECT_EQ(last.lines(), expected);
    EXPECT_EQ(behind_prefix.lines(),
              (std::vector<std::string>{"[history] value=42 (2.5) end 1234567890123",
                                        "[history] 100% sure %s %d"}));
  }
  // Owned targets go with the fan-out; the others stay.
  EXPECT_TRUE(owned_destroyed);
  EXPECT_EQ(first.lines().size(), 2u);
}

TEST(LoggingTest, PrefixedLogger) {
  LogRecorder target;
  PrefixedLogger logger;
  logger.Printf("nobody hears %d", 1);  // No target yet.
  logger.SetTarget(&target);
  logger.Write("no prefix");
  logger.SetPrefix("SessionManager");
  logger.Write("user 50%");
  logger.Printf("%s logged in from %s", "operator", "10.0.0.1");
  const std::string long_text(3000, 'z');
  logger.Printf("%s", long_text.c_str());
  logger.SetPrefix("");
  logger.Printf("%d", 7);
  EXPECT_EQ(target.lines(),
            (std::vector<std::string>{"no prefix", "[SessionManager] user 50%",
                                      "[SessionManager] operator logged in from 10.0.0.1",
                                      "[SessionManager] " + long_text, "7"}));

  // Lines around the length that is built without an allocation, and far
  // beyond it, come through whole both ways.
  target.Clear();
  logger.SetPrefix("[7]");
  std::vector<std::string> expected;
  for (size_t size : {490u, 505u, 506u, 507u, 508u, 511u, 512u, 4000u}) {
    const std::string text(size, 'x');
    logger.Write(text.c_str());
    logger.Printf("%s", text.c_str());
    expected.insert(expected.end(), 2, "[[7]] " + text);
  }
  EXPECT_EQ(target.lines(), expected);

  NullLogger::Instance()->Printf("%s", "dropped");
  NullLogger::Instance()->Write("dropped");
  EXPECT_EQ(NullLogger::Instance(), NullLogger::Instance());
}

// A line handed on with its length ends there, also when the text goes on
// beyond it (no NUL at its end): through a prefix, a fan-out and a target
// that writes only NUL-ended text, on the stack and beyond it.
TEST(LoggingTest, LinesOfKnownLengthEndWhereTheirLengthSays) {
  LogRecorder target;
  LogFanout fanout;
  fanout.AddTarget(&target);
  PrefixedLogger logger(&fanout);
  logger.SetPrefix("iec");
  std::vector<std::string> expected;
  for (size_t size : {0u, 5u, 1017u, 1018u, 1019u, 1023u, 1024u, 3000u}) {
    const std::string text = std::string(size, 'x') + "beyond";
    logger.WriteLine(std::string_view(text.data(), size));
    expected.push_back("[iec] " + std::string(size, 'x'));
  }
  EXPECT_EQ(target.lines(), expected);
  NullLogger::Instance()->WriteLine("dropped");
}

// Lines handed on together come out as the same lines one at a time would:
// each prefixed, whole, in order and ending where their length says, in
// runs longer than a prefix puts together at once and of lines longer than
// it holds on the stack.
TEST(LoggingTest, LinesHandedOnTogetherReadAsOneAtATime) {
  std::vector<std::string> texts;
  for (int i = 0; i < 70; ++i) texts.push_back("line " + std::to_string(i));
  texts.push_back("");
  texts.push_back(std::string(5000, 'w'));
  for (int i = 0; i < 40; ++i) texts.push_back(std::string(300, static_cast<char>('a' + i % 26)));
  std::vector<std::string_view> views;
  for (const std::string& text : texts) views.push_back(text);
  // Each view ends before a character that is no part of it.
  const std::string beyond = "line 1beyond";
  views.push_back(std::string_view(beyond.data(), 6));

  LogRecorder one_at_a_time, together;
  LogFanout fanout;
  fanout.AddTarget(&together);
  PrefixedLogger by_line(&one_at_a_time), by_run(&fanout);
  for (PrefixedLogger* logger : {&by_line, &by_run}) logger->SetPrefix("iec");
  for (const std::string_view view : views) by_line.WriteLine(view);
  by_run.WriteLines(views);
  EXPECT_EQ(together.lines().size(), views.size());
  EXPECT_EQ(together.lines(), one_at_a_time.lines());
  EXPECT_EQ(together.lines().back(), "[iec] line 1");

  PrefixedLogger unheard;
  unheard.WriteLines(views);
  NullLogger::Instance()->WriteLines(views);
}

// Composed lines come out as the texts they compose, each after the prefix
// and the lead, whole and in order: in runs longer than a run laid out at
// once, with leads longer than a prefix joins on the stack, lines longer
// than a run's stack buffer, and lines that take less room than they claim.
TEST(LoggingTest, ComposedLinesReadAsTheirTexts) {
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back("value " + std::to_string(i));
  const std::vector<std::string> mixed = {"", "short", std::string(5000, 'w'), "after"};
  const std::string long_lead(300, 'l');
  const struct {
    std::string_view prefix, lead;
    const std::vector<std::string>& texts;
    size_t slack;
  } kCases[] = {
      {"iec", "", many, 0},
      {"iec", "transmit: ", many, 8},
      {"", "lead ", mixed, 0},
      {"", "", mixed, 3},
      {"iec", long_lead, mixed, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.prefix) + "|" + std::string(c.lead.substr(0, 12)));
    std::vector<std::string> expected;
    for (const std::string& text : c.texts) {
      expected.push_back((c.prefix.empty() ? "" : "[" + std::string(c.prefix) + "] ") +
                         std::string(c.lead) + text);
    }
    LogRecorder recorder;
    LogFanout fanout;
    fanout.AddTarget(&recorder);
    PrefixedLogger logger(&fanout);
    logger.SetPrefix(c.prefix);
    logger.WriteComposed(c.lead, c.texts.size(), test_support::ComposedTexts(c.texts, c.slack));
    EXPECT_EQ(recorder.lines(), expected);
  }

  const std::vector<std::string> dropped = {"dropped"};
  PrefixedLogger unheard;
  unheard.WriteComposed("lead", 1, test_support::ComposedTexts(dropped));
  NullLogger::Instance()->WriteComposed("lead", 1, test_support::ComposedTexts(dropped));
}

TEST(LoggingTest, ConsoleLines) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  {
    // The main logger's chain as a component sees it.
    LockedLogger main(std::make_unique<ConsoleLogSink>(file));
    PrefixedLogger component(&main);
    component.SetPrefix("history");
    main.Write("plain %s %d 100%");
    main.Printf("%s: %d", "count", 3);
    component.Printf("opened %s", "history.db");
    component.Write("user 50%d");
  }
  const std::string text = ReadFile(file);
  fclose(file);
  const std::regex expected(
      "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: plain %s %d 100%\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: count: 3\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: \\[history\\] opened history\\.db\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: \\[history\\] user 50%d\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// A console pipe that nobody reads yet, and a number of lines of `body`
// that is more than the pipe and the sink's buffer together hold.
struct UnreadPipe {
  UnreadPipe() {
    if (pipe(ends) != 0) return;
    out = fdopen(ends[1], "w");
    const int pipe_size = fcntl(ends[0], F_GETPIPE_SZ);
    if (pipe_size > 0)
      lines = 2 * (pipe_size + static_cast<int>(ConsoleLogSink::kMaxWaitingBytes)) /
              static_cast<int>(body.size());
  }
  bool valid() const { return out != nullptr && lines > 0; }

  int ends[2] = {-1, -1};
  FILE* out = nullptr;
  int lines = 0;
  std::string body = std::string(100, 'x');
};

// A console that takes nothing for a while (a pipe nobody reads): the
// writers never wait for it; what does not fit is dropped and counted, and
// the count follows the lines that went out once the console reads again.
TEST(LoggingTest, AConsoleThatTakesNothingHoldsUpNoWriter) {
  UnreadPipe console;
  ASSERT_TRUE(console.valid());
  auto& [ends, out, lines, body] = console;
  std::mutex lock;
  std::condition_variable grown;
  std::string text;
  std::thread reader;
  {
    ConsoleLogSink sink(out);
    // A write that waited for the console would not end while nothing
    // reads: the guard fails the test instead of hanging it.
    auto written = std::async(std::launch::async, [&] {
      for (int i = 0; i < lines; ++i) sink.Printf("%d %s", i, body.c_str());
    });
    const bool in_time =
        written.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Reading frees a write that waited, so that the test ends either way.
    reader = std::thread([&] {
      char buffer[4096];
      for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
        std::lock_guard<std::mutex> hold(lock);
        text.append(buffer, static_cast<size_t>(n));
        grown.notify_all();
      }
    });
    written.wait();
    EXPECT_TRUE(in_time) << "a write waited for the console";
    {
      // Lines are dropped until the console has taken what waited.
      std::unique_lock<std::mutex> hold(lock);
      EXPECT_TRUE(grown.wait_for(hold, std::chrono::seconds(60), [&] {
        return text.find(" lines were dropped") != std::string::npos;
      }));
    }
    sink.Write("after");
  }  // the sink writes what waits before it goes
  fclose(out);
  reader.join();
  close(ends[0]);

  std::vector<std::string> got;
  const std::regex stamp("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: (.*)");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, stamp)) << line;
    got.push_back(match[1].str());
  }
  EXPECT_EQ(start, text.size());
  // Lines 0 to k-1 whole and in order, the count of the rest, then the line
  // written once the console read again.
  ASSERT_GE(got.size(), 3u);
  const int kept = static_cast<int>(got.size()) - 2;
  ASSERT_LT(kept, lines);
  for (int i = 0; i < kept; ++i) ASSERT_EQ(got[i], std::to_string(i) + " " + body);
  EXPECT_EQ(got[kept],
            std::to_string(lines - kept) + " lines were dropped: the console did not take them");
  EXPECT_EQ(got[kept + 1], "after");
}

// A console that takes nothing at the end: Finish waits for it no longer
// than the stop's wait, and every line is either on the console or counted.
TEST(LoggingTest, FinishGivesUpOnAConsoleThatTakesNothingAndCountsWhatItDropped) {
  UnreadPipe console;
  ASSERT_TRUE(console.valid());
  auto& [ends, out, lines, body] = console;
  std::string text;
  std::thread reader;
  uint64_t lost = 0;
  {
    ConsoleLogSink sink(out);
    for (int i = 0; i < lines; ++i) sink.Printf("%d %s", i, body.c_str());
    auto finished = std::async(std::launch::async, [&] { return sink.Finish(); });
    const bool in_time =
        finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Reading frees a Finish that waits on, so that the test ends either way.
    reader = std::thread([&] {
      char buffer[4096];
      for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    });
    lost = finished.get();
    EXPECT_TRUE(in_time) << "Finish waited on for the console";
    EXPECT_EQ(sink.Finish(), lost);  // told again
  }
  fclose(out);
  reader.join();
  close(ends[0]);

  EXPECT_GT(lost, 0u);
  const std::regex kept("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: \\d+ x{100}");
  const std::regex note(
      "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: (\\d+) lines were dropped: the console did not take them");
  uint64_t accounted = lost;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(line, kept)) ++accounted;
    else if (std::regex_match(line, match, note)) accounted += std::stoull(match[1].str());
    else ADD_FAILURE() << line;
  }
  EXPECT_EQ(accounted, static_cast<uint64_t>(lines));
}

TEST(LoggingTest, ConsoleLinesFromThreadsNeverMix) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  {
    ConsoleLogSink sink(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&sink, t] {
        const std::string body(100, char('a' + t));
        for (int i = 0; i < kLines; ++i)
          sink.Printf("%d %s", t, body.c_str());
      });
    }
    for (std::thread& thread : threads)
      thread.join();
  }
  const std::string text = ReadFile(file);
  fclose(file);
  const std::regex line("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: ([0-3]) ([a-d]{100})");
  int count = 0;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string one = text.substr(start, end - start);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(one, match, line)) << one;
    EXPECT_EQ(match[2].str(), std::string(100, char('a' + std::stoi(match[1]))));
    ++count;
  }
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LoggingTest, LogMessageWritesToMainLogger) {
  LogRecorder main;
  {
    LogMessage(1).Append("before the main logger");
  }
  SetMainLogger(&main);
  LogMessage(4).Append("Check failed ok. ").Append("100% ").AppendInt(-17);
  LogMessage(0).Append("");
  LogMessage(2).AppendInt(0);
  { LogMessage empty(0); }
  SetMainLogger(nullptr);
  LogMessage(1).Append("after the main logger");
  EXPECT_EQ(main.lines(), (std::vector<std::string>{"Check failed ok. 100% -17", "0"}));
}

}  // namespace
}  // namespace base
