// Logging. Everything logs through LogTarget, which takes one line at a time
// (without its line end: each target adds what it needs) either as plain text
// or as a printf format with arguments, or a run of plain lines at once.
// Text given to Write is never read as a format: a '%' in it is written as it
// stands. A writer of many lines of one shape may instead hand down a
// LineComposer, which puts each line together where it ends up.
//
// Targets are chained: the process's main logger is a LockedLogger over a
// ConsoleLogSink; a component has a LogFanout that writes to its own
// FileLogSink and, through a PrefixedLogger, to the main logger; long-lived
// objects carry a PrefixedLogger that puts their name before each line.
// LogMessage writes one statement to the main logger from anywhere.
//
// Thread contract: ConsoleLogSink and LockedLogger may be used from any
// thread (each holds a lock of its own while it takes a line; neither
// waits for the console), ConsoleLogSink::Finish by its owner once no
// other thread writes to it; PrefixedLogger and
// LogFanout have no lock and belong to the thread that owns their chain.
// SetMainLogger and MainLogger may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {
class Terminal;
}

namespace base {

// Puts together, in place, the lines of a run handed down by
// LogTarget::WriteComposed. Put may be called more than once for a line
// (once per target that lays the lines out) and must write the same text
// each time.
class LineComposer {
 public:
  // The most bytes line `index` takes.
  virtual size_t MaxSize(size_t index) const = 0;
  // Writes line `index` at `out`, which has room for MaxSize(index) bytes,
  // and returns its size. The text holds no line end.
  virtual size_t Put(size_t index, char* out) const = 0;
  // Whether a line may hold a NUL. Lines of digits and fixed words hold
  // none, which spares a reader that ends lines at a NUL the search.
  virtual bool MayHoldNul() const { return true; }

 protected:
  ~LineComposer() = default;
};

// Lines given as texts, each put down as it stands.
class TextLines final : public LineComposer {
 public:
  explicit TextLines(std::span<const std::string_view> lines) : lines_(lines) {}
  size_t MaxSize(size_t index) const override { return lines_[index].size(); }
  size_t Put(size_t index, char* out) const override;

 private:
  const std::span<const std::string_view> lines_;
};

class LogTarget {
 public:
  virtual ~LogTarget();

  // One line of text, written as it stands.
  virtual void Write(const char* text) = 0;
  // One line formatted from a printf format. Targets that format throw what
  // StringPrintfV throws.
  virtual void WriteV(const char* format, va_list args)
      __attribute__((format(printf, 2, 0))) = 0;
  // Varargs front end of WriteV.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Write for a text whose length the caller knows (it holds no NUL).
  // Targets that pass lines on take it as it is, so that no one measures
  // the text again; by default it is copied to end in a NUL for Write.
  virtual void WriteLine(std::string_view text);
  // Lines of known length, in their order, as WriteLine of each. Targets
  // that pass lines on hand them over together, so that a writer of many
  // lines at once pays what a line costs on its way once for them all.
  virtual void WriteLines(std::span<const std::string_view> lines);
  // `count` lines, each `lead` followed by what `compose` puts for it, as
  // WriteLines of them. A target that keeps lines lays each one straight
  // where it ends up, and one that passes lines on passes the composer, so
  // that a line is put together once; by default they are laid out as
  // texts (WriteComposedAsTexts).
  virtual void WriteComposed(std::string_view lead, size_t count, const LineComposer& compose);
  // Lays the composed lines out in memory, a run at a time, and hands them
  // to WriteLines.
  void WriteComposedAsTexts(std::string_view lead, size_t count, const LineComposer& compose);
};

// Writes nothing. The shared instance is the default logger of objects that
// have not been given one; it is built on first use and never destroyed.
class NullLogger : public LogTarget {
 public:
  static LogTarget* Instance();

  void Write(const char* text) override;
  void WriteV(const char* format, va_list args) override
      __attribute__((format(printf, 2, 0)));
  void WriteLine(std::string_view text) override;
  void WriteComposed(std::string_view lead, size_t count, const LineComposer& compose) override;
};

// Writes "hh:mm:ss.mmm: " (local time), the text and "\n" to standard output
// (or the stream given, which must outlive the sink), whole lines in the
// order they came. No caller ever waits for the console: a line goes out at
// once when the console takes it without waiting (a pipe or terminal gets a
// non-blocking description of the sink's own, a socket non-blocking sends,
// a file plain writes); what it does not take waits for a thread of the
// sink's own ("Console"), so that a paused terminal, or a pipe that nobody
// reads, holds up that thread alone. Where no description of its own can be
// had (the terminal or pipe belongs to another user, who started the
// process as this one), the thread alone writes, through the description
// the process was given, whose flags stay as they are: only once poll finds
// room, each write bounded (platform::WriteWithin). Lines wait for the
// thread in a buffer of at most kMaxWaitingBytes; a line that does not fit
// is dropped, and so is every later one until the thread has taken what
// waits, after which one line says how many were dropped.
//
// The sink is the one owner of the terminal: its thread also reads the Esc
// key there (WatchKeys), through a terminal description that never waits,
// takes the terminal again whenever another program has changed its
// settings (platform::Terminal), and puts them back when it ends.
//
// Finish, or else the destructor, lets the thread write what waits and ends
// it: it waits for the console as a program that ends waits for its output
// to go, but for kStopWaitMs at most; the lines the console has not taken by
// then are dropped, and Finish counts them.
class ConsoleLogSink : public LogTarget {
 public:
  static constexpr size_t kMaxWaitingBytes = 64 * 1024;
  static constexpr int64_t kStopWaitMs = 3000;
  // How often the thread looks at the terminal's keys while it watches them.
  static constexpr int kKeyPeriodMs = 50;

  explicit ConsoleLogSink(FILE* out = stdout);
  ~ConsoleLogSink() override;
  ConsoleLogSink(const ConsoleLogSink&) = delete;
  ConsoleLogSink& operator=(const ConsoleLogSink&) = delete;

  void Write(const char* text) override;
  void WriteV(const char* format, va_list args) override
      __attribute__((format(printf, 2, 0)));

  // Reads the keys of the terminal on standard input (when it is one) on the
  // sink's thread; `on_escape` runs there on each Esc press. Key mode is set
  // by the thread, in the foreground only (platform::Terminal).
  void WatchKeys(std::function<void()> on_escape);
  // After it returns, `on_escape` runs no more.
  void StopWatchingKeys();

  // Ends the thread as described above and returns the lines dropped at the
  // end; a later call returns the same count. No line may be written after.
  uint64_t Finish();

 private:
  // How the console is written to without waiting.
  enum class Kind {
    kFile,         // a regular file: writes do not wait for a reader
    kNonBlocking,  // a pipe or terminal, through fd_ of the sink's own
    kSocket,       // sends that do not wait
    kShared,       // a pipe or terminal given: the thread alone writes, bounded
    kStream,       // no descriptor (a stream in memory): the thread alone writes
  };
  // What of `text` the console takes at once; never waits (but kFile).
  // Nothing for the kinds only the thread writes to.
  size_t WriteNow(std::string_view text);
  // On the thread: what of `text` the console takes within a bounded wait.
  size_t WriteFromThread(std::string_view text);
  // Writes all of `text`, waiting for the console as long as it takes, but
  // never past the stop's wait; returns the lines it gave up.
  uint64_t WriteAll(std::string_view text);
  // The stop's wait is over.
  bool PastStopWait();
  // On the thread: reads the keys, when they are watched.
  void ReadKeys();
  void Run();

  FILE* const out_;
  Kind kind_ = Kind::kStream;
  int fd_ = -1;        // what is written to; closed only when it is our own
  bool own_fd_ = false;
  std::mutex lock_;
  std::condition_variable wake_;
  std::string waiting_;   // for the thread to take
  bool writing_ = false;  // the thread holds lines it has taken
  uint64_t dropped_ = 0;  // lines dropped since the thread last took
  bool stopping_ = false;
  std::chrono::steady_clock::time_point stop_deadline_;
  std::atomic<bool> watching_keys_{false};
  std::mutex keys_lock_;                   // guards on_escape_
  std::function<void()> on_escape_;
  std::unique_ptr<platform::Terminal> terminal_;  // the thread's
  uint64_t lost_at_stop_ = 0;  // the thread's, then Finish's
  bool finished_ = false;
  std::thread writer_;
};

// Forwards every write to the target it owns while holding a lock, making a
// target that has none safe to use from several threads.
class LockedLogger : public LogTarget {
 public:
  explicit LockedLogger(std::unique_ptr<LogTarget> target);

  void Write(const char* text) override;
  void WriteV(const char* format, va_list args) override
      __attribute__((format(printf, 2, 0)));

 private:
  const std::unique_ptr<LogTarget> target_;
  std::mutex lock_;
};

// Puts "[name] " before each line and passes it, always as plain text, to its
// target. The target is not owned and must outlive this logger; while it is
// null nothing is written.
class PrefixedLogger : public LogTarget {
 public:
  explicit PrefixedLogger(LogTarget* target = nullptr);

  LogTarget* target() const { return target_; }
  void SetTarget(LogTarget* target) { target_ = target; }

  const std::string& prefix() const { return prefix_; }
  // The prefix becomes "[" + name + "] ", or nothing for an empty name.
  void SetPrefix(std::string_view name);

  void Write(const char* text) override;
  void WriteV(const char* format, va_list args) override
      __attribute__((format(printf, 2, 0)));
  void WriteLine(std::string_view text) override;
  void WriteLines(std::span<const std::string_view> lines) override;
  // Passes the composer on, the prefix put before the lead.
  void WriteComposed(std::string_view lead, size_t count, const LineComposer& compose) override;

 private:
  LogTarget* target_;
  std::string prefix_;
};

// Passes every write, unchanged, to each of its targets in the order they
// were added; the targets added as owned are destroyed with the fan-out.
class LogFanout : public LogTarget {
 public:
  LogFanout();
  ~LogFanout() override;

  void AddTarget(std::unique_ptr<LogTarget> target);
  // Not owned: the target must outlive the fan-out.
  void AddTarget(LogTarget* target);

  void Write(const char* text) override;
  void WriteV(const char* format, va_list args) override
      __attribute__((format(printf, 2, 0)));
  void WriteLine(std::string_view text) override;

 private:
  std::vector<LogTarget*> targets_;
  std::vector<std::unique_ptr<LogTarget>> owned_;
};

// The process-wide logger that LogMessage writes to; null when there is none.
// The caller keeps ownership and clears it before destroying the logger.
void SetMainLogger(LogTarget* logger);
LogTarget* MainLogger();

// One log statement built piece by piece and written to the main logger when
// it goes out of scope. Nothing is written when the text is empty or there is
// no main logger. The severity (0-2 ordinary, 4 a failed check or a
// malformed message) does not appear in the output.
class LogMessage {
 public:
  explicit LogMessage(int severity);
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  int severity() const { return severity_; }
  const std::string& text() const { return text_; }

  LogMessage& Append(std::string_view text);
  LogMessage& AppendInt(int value);

 private:
  const int severity_;
  std::string text_;
};

}  // namespace base
