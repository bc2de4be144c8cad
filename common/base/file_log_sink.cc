#include "common/base/file_log_sink.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "common/base/file_path.h"
#include "common/base/file_remover.h"
#include "common/base/message_loop.h"
#include "common/base/pass_end_hook.h"
#include "common/base/string_util.h"
#include "common/base/ticks.h"
#include "common/base/version.h"
#include "platform/clock.h"
#include "platform/crash_report.h"

namespace base {

void WriteHeldLogLinesOnCrash();

namespace {

constexpr unsigned kDefaultKeptFiles = 10;
constexpr uint64_t kDefaultSizeLimit = 204800;
constexpr char kHeaderRule[] = "======================================================";
// "hh:mm:ss.mmm | "
constexpr size_t kStampSize = 15;

void PutTwoDigits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return;  // The lines are lost.
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

std::atomic<int64_t> g_retry_period_ms{10000};

// The sinks that may hold lines. A fixed table, so that the crash handler can
// walk it without a lock; a sink that finds no place writes at once.
constexpr int kMaxHoldingSinks = 64;
std::atomic<FileLogSink*> g_holding_sinks[kMaxHoldingSinks];
std::mutex g_holding_lock;  // taken to fill or empty a place, and to flush
// Lines were held during the passes this thread runs since its last flush,
// the first of them at t_held_since.
thread_local bool t_lines_held = false;
thread_local Ticks t_held_since;

// The pass-end hook: what is held goes out at the end of a pass, unless the
// loop's run waits next and the lines are younger than
// kLongestPassEndHoldNs; they then wait for the wait, which goes by the
// same moment (pass_end_hook.h).
std::optional<Ticks> FlushLogFilesAtPassEnd(bool wait_follows) {
  if (!t_lines_held)
    return std::nullopt;
  if (wait_follows &&
      Ticks::Now().nanoseconds - t_held_since.nanoseconds < kLongestPassEndHoldNs) {
    return t_held_since;
  }
  FlushLogFiles();
  return std::nullopt;
}

int TakeHoldingPlace(FileLogSink* sink) {
  std::lock_guard<std::mutex> hold(g_holding_lock);
  for (int i = 0; i < kMaxHoldingSinks; ++i) {
    if (g_holding_sinks[i].load() == nullptr) {
      g_holding_sinks[i].store(sink);
      return i;
    }
  }
  return -1;
}

// What is held goes out when a pass of the writing thread's loop ends, and
// before a crash report.
void InstallFlushHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetPassEndHook(FlushLogFilesAtPassEnd);
    platform::SetCrashFlushHook(WriteHeldLogLinesOnCrash);
  });
}

}  // namespace

void WriteHeldLogLinesOnCrash() {
  for (auto& place : g_holding_sinks) {
    if (FileLogSink* sink = place.load())
      sink->WriteHeldOnCrash();
  }
}

void SetLogFileRetryPeriod(int64_t milliseconds) {
  g_retry_period_ms.store(std::max<int64_t>(0, milliseconds));
}

int64_t LogFileRetryPeriod() {
  return g_retry_period_ms.load();
}

void FlushLogFiles() {
  t_lines_held = false;
  std::lock_guard<std::mutex> hold(g_holding_lock);
  for (auto& place : g_holding_sinks) {
    if (FileLogSink* sink = place.load())
      sink->Flush();
  }
}

FileLogSink::FileLogSink(std::string directory, std::string prefix,
                         unsigned kept_files, uint64_t size_limit, Clock clock)
    : directory_(std::move(directory)),
      prefix_(std::move(prefix)),
      kept_files_(kept_files),
      size_limit_(size_limit),
      clock_(std::move(clock)),
      wall_clock_(clock_.target<FileTime (*)()>() != nullptr &&
                  *clock_.target<FileTime (*)()>() == &FileTimeNow),
      held_(new char[kHeldCapacity]) {
  InstallFlushHooks();
  slot_ = TakeHoldingPlace(this);
}

FileLogSink::~FileLogSink() {
  if (slot_ >= 0) {
    std::lock_guard<std::mutex> hold(g_holding_lock);
    g_holding_sinks[slot_].store(nullptr);
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    Close();
  }
  // A stop leaves no more old files than kept_files.
  WaitForOldLogFilesDeleted(directory_, prefix_);
}

void FileLogSink::Close() {
  FlushLocked();
  const int fd = fd_.exchange(-1);
  if (fd >= 0)
    close(fd);
  file_path_.clear();
  opened_second_ = -1;
}

void FileLogSink::Write(const char* text) {
  WriteLine(text);
}

void FileLogSink::WriteLine(std::string_view text) {
  WriteLine({}, text);
}

void FileLogSink::WriteLine(std::string_view lead, std::string_view text) {
  if (!is_open() && !RetryOpen())
    return;
  std::lock_guard<std::mutex> hold(lock_);
  AppendLine(lead, text);
}

void FileLogSink::WriteLines(std::span<const std::string_view> lines) {
  if (!is_open() && !RetryOpen())
    return;
  Lines out(this);
  for (const std::string_view line : lines) out.Add({}, line);
}

void FileLogSink::WriteComposed(std::string_view lead, size_t count,
                                const LineComposer& compose) {
  if (!is_open() && !RetryOpen())
    return;
  Lines out(this);
  out.Compose(lead, count, compose);
}

void FileLogSink::WriteV(const char* format, va_list args) {
  if (!is_open() && !RetryOpen())
    return;
  // Most lines fit here, which spares an allocation per line.
  char line[512];
  va_list copy;
  va_copy(copy, args);
  const int size = vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  if (size >= 0 && static_cast<size_t>(size) < sizeof line) {
    std::lock_guard<std::mutex> hold(lock_);
    AppendLine({}, std::string_view(line, static_cast<size_t>(size)));
    return;
  }
  // Long, or a format that fails (StringPrintfV throws then).
  const std::string long_line = StringPrintfV(format, args);
  std::lock_guard<std::mutex> hold(lock_);
  AppendLine({}, long_line);
}

FileTime FileLogSink::LineTime(const IoMessageLoop* loop) {
  if (!wall_clock_ || loop == nullptr || !loop->in_pass() ||
      file_time_source_for_testing.load(std::memory_order_relaxed) != nullptr) {
    return clock_();
  }
  const FileTime tick = platform::CoarseRealtimeFileTime();
  if (loop != reading_loop_ || loop->pass_number() != reading_pass_ || tick != reading_tick_) {
    reading_ = clock_();
    reading_loop_ = loop;
    reading_pass_ = loop->pass_number();
    reading_tick_ = tick;
  }
  return reading_;
}

FileLogSink::Run FileLogSink::StartRun() {
  Run run;
  const IoMessageLoop* loop = IoMessageLoop::Current();
  run.held = slot_ >= 0 && loop != nullptr && loop->in_pass();
  run.each_line =
      !wall_clock_ || file_time_source_for_testing.load(std::memory_order_relaxed) != nullptr;
  if (!run.each_line) {
    run.now = LineTime(loop);
    StampRun(&run);
  }
  return run;
}

void FileLogSink::StampRun(Run* run) {
  const FileTime now = run->now;
  const int64_t second = static_cast<int64_t>(now / kFileTimePerSecond);
  if (second != stamp_second_) {
    const TimeFields t = FileTimeToLocalTimeFields(now);
    PutTwoDigits(stamp_, t.hour);
    stamp_[2] = ':';
    PutTwoDigits(stamp_ + 3, t.minute);
    stamp_[5] = ':';
    PutTwoDigits(stamp_ + 6, t.second);
    stamp_[8] = '.';
    stamp_second_ = second;
  }
  const unsigned ms = static_cast<unsigned>(now % kFileTimePerSecond / kFileTimePerMillisecond);
  char* const out = run->stamp;
  std::memcpy(out, stamp_, sizeof stamp_);
  out[9] = static_cast<char>('0' + ms / 100 % 10);
  PutTwoDigits(out + 10, ms % 100);
  std::memcpy(out + 12, " | ", 3);
}

void FileLogSink::AppendLine(std::string_view lead, std::string_view text) {
  Run run = StartRun();
  AppendLine(&run, lead, text);
  EndRun(run);
}

void FileLogSink::AppendLine(Run* run, std::string_view lead, std::string_view text) {
  PutLine(run, lead, TextLines(std::span<const std::string_view>(&text, 1)), 0);
}

void FileLogSink::PutLine(Run* run, std::string_view lead, const LineComposer& compose,
                          size_t index) {
  const int fd = fd_.load(std::memory_order_relaxed);
  if (fd < 0)
    return;
  if (run->each_line) {
    run->now = clock_();
    StampRun(run);
  }
  // The room the line may take decides whether it is held; what it takes
  // is counted.
  const size_t max_size = compose.MaxSize(index);
  const size_t room = kStampSize + lead.size() + max_size + 2;
  size_t held = held_size_.load(std::memory_order_relaxed);
  if (held + room > kHeldCapacity) {
    FlushLocked();
    held = 0;
  }
  size_t line_size;
  if (room > kHeldCapacity) {
    std::string text(max_size, '\0');
    text.resize(compose.Put(index, text.data()));
    WriteAll(fd, run->stamp, kStampSize);
    WriteAll(fd, lead.data(), lead.size());
    WriteAll(fd, text.data(), text.size());
    WriteAll(fd, "\r\n", 2);
    line_size = kStampSize + lead.size() + text.size() + 2;
  } else {
    char* const begin = held_.get() + held;
    char* out = begin;
    std::memcpy(out, run->stamp, kStampSize);
    out += kStampSize;
    if (!lead.empty()) std::memcpy(out, lead.data(), lead.size());
    out += lead.size();
    out += compose.Put(index, out);
    std::memcpy(out, "\r\n", 2);
    out += 2;
    line_size = static_cast<size_t>(out - begin);
    // Published after the bytes, for the crash handler.
    held_size_.store(held + line_size, std::memory_order_release);
  }
  file_size_ += line_size;

  if (file_size_ >= size_limit_ &&
      static_cast<int64_t>(run->now / kFileTimePerSecond) != opened_second_) {
    FlushLocked();
    OpenNewFileLocked();
  }
}

void FileLogSink::EndRun(const Run& run) {
  // Held only while a pass runs, whose end (or its loop's wait) writes them
  // out.
  if (!run.held) {
    FlushLocked();
  } else if (!t_lines_held && held_size_.load(std::memory_order_relaxed) != 0) {
    t_held_since = Ticks::Now();
    t_lines_held = true;
  }
}

void FileLogSink::Flush() {
  if (held_size_.load(std::memory_order_relaxed) == 0)
    return;
  std::lock_guard<std::mutex> hold(lock_);
  FlushLocked();
}

void FileLogSink::FlushLocked() {
  const size_t held = held_size_.load(std::memory_order_relaxed);
  if (held == 0)
    return;
  const int fd = fd_.load(std::memory_order_relaxed);
  if (fd >= 0)
    WriteAll(fd, held_.get(), held);
  held_size_.store(0, std::memory_order_release);
}

void FileLogSink::WriteHeldOnCrash() {
  const size_t held = held_size_.load(std::memory_order_acquire);
  const int fd = fd_.load(std::memory_order_relaxed);
  if (held != 0 && fd >= 0)
    WriteAll(fd, held_.get(), held);
}

bool FileLogSink::RetryOpen() {
  const int64_t now = Ticks::Now().nanoseconds;
  int64_t due = next_retry_.load(std::memory_order_relaxed);
  // One thread tries; the others drop their lines meanwhile.
  if (now < due ||
      !next_retry_.compare_exchange_strong(due, now + LogFileRetryPeriod() * 1'000'000))
    return false;
  return Reopen();
}

bool FileLogSink::Reopen() {
  bool header = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!is_open()) {
      OpenNewFileLocked();
      if (!is_open())
        return false;
    }
    header = std::exchange(header_due_, false);
  }
  if (header)
    WriteHeader();
  return true;
}

void FileLogSink::OpenFirstFile() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    header_due_ = true;
  }
  Reopen();
}

std::string FileLogSink::open_error() {
  std::lock_guard<std::mutex> hold(lock_);
  return open_error_;
}

void FileLogSink::WriteHeader() {
  char host[HOST_NAME_MAX + 1] = {};
  const bool have_host = gethostname(host, sizeof(host) - 1) == 0;
  const TimeFields t = FileTimeToLocalTimeFields(clock_());
  Write(kHeaderRule);
  Printf("Version: %u.%u.%u", kVersionMajor, kVersionMinor, kVersionBuild);
  Printf("Local time: %02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour,
         t.minute, t.second);
  Printf("Computer name: %s", have_host ? host : "(Error)");
  Printf("Path: %s", GetModuleFilePath().c_str());
  Write(kHeaderRule);
}

void FileLogSink::OpenNewFile() {
  std::lock_guard<std::mutex> hold(lock_);
  OpenNewFileLocked();
}

void FileLogSink::OpenNewFileLocked() {
  const FileTime now = clock_();
  const std::string name = MakeFileName(FileTimeToLocalTimeFields(now));
  const std::string path = JoinPath(directory_, name);
  const int64_t second = static_cast<int64_t>(now / kFileTimePerSecond);
  // A file that fills up within the second it was opened would otherwise be
  // "rotated" into itself on every line.
  if (is_open() && path == file_path_) {
    opened_second_ = second;
    return;
  }

  Close();
  mkdir(directory_.c_str(), 0755);  // Usually there already.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  open_error_ = fd < 0 ? std::strerror(errno) : "";
  if (fd < 0)
    next_retry_.store(Ticks::Now().nanoseconds + LogFileRetryPeriod() * 1'000'000);
  // Deleting a file of some hundred MB takes tens of ms, which the writing
  // thread must not wait for: the remover thread deletes the old ones.
  DeleteOldLogFilesLater({directory_, prefix_, kept_files_, fd >= 0 ? name : std::string()});
  if (fd < 0)
    return;
  // An existing file of the same name is appended to: count what it holds.
  struct stat st;
  file_size_ = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  file_path_ = path;
  opened_second_ = second;
  fd_.store(fd);
}

void FileLogSink::DeleteOldFiles() {
  DeleteOldLogFiles({directory_, prefix_, kept_files_, {}});
}

std::string FileLogSink::MakeFileName(const TimeFields& t) const {
  return StringPrintf("%s_%d%02d%02d_%02d%02d%02d.log", prefix_.c_str(), t.year,
                      t.month, t.day, t.hour, t.minute, t.second);
}

std::unique_ptr<FileLogSink> CreateFileLogSink(std::string_view name,
                                               FileLogSink::Clock clock) {
  auto sink = std::make_unique<FileLogSink>(ModuleRelativePath("logs"),
                                            std::string(name), kDefaultKeptFiles,
                                            kDefaultSizeLimit, clock);
  sink->OpenFirstFile();
  return sink;
}

}  // namespace base
