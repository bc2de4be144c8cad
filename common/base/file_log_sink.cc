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
#include <vector>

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

// Writes all the bytes; 0, or the errno of the write that failed with
// *written the bytes that went out before it.
int WriteAll(int fd, const char* data, size_t size, size_t* written = nullptr) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (written != nullptr) *written = done;
      return n < 0 ? errno : EIO;
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return 0;
}

std::atomic<int64_t> g_retry_period_ms{10000};

// Every sink of the process, for whoever reports on them.
std::mutex g_sinks_lock;
std::vector<FileLogSink*>& Sinks() {
  static auto* sinks = new std::vector<FileLogSink*>;
  return *sinks;
}

std::mutex g_trouble_lock;
std::function<void()>& TroubleHandler() {
  static auto* handler = new std::function<void()>;
  return *handler;
}

std::atomic<uint64_t> g_lost_lines{0};

// Opens the folder `directory` for the files made and deleted in it: the
// folder itself, not one a link at its name leads to (the folder replaced
// by a link while the program runs would have the files written, and files
// of the same names deleted, wherever the link points). The descriptor;
// -1 and why not.
int OpenLogFolder(const std::string& directory, std::string* why) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int error = errno;
  struct stat st;
  *why = lstat(directory.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
             ? "it is a symbolic link, not a folder"
             : std::strerror(error);
  return -1;
}

// Opens the log file `name` in the folder for appending: without waiting,
// and only a regular file (not through a link). The descriptor and the
// file's size; -1 and why not.
int OpenLogFile(int folder, const std::string& name, uint64_t* size, std::string* why) {
  const int fd = openat(folder, name.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
  struct stat st;
  if (fd < 0) {
    const int error = errno;
    // A FIFO without a reader (ENXIO), a link (ELOOP): say what is there.
    *why = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)
               ? name + " is not a regular file"
               : std::strerror(error);
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = name + " is not a regular file";
    close(fd);
    return -1;
  }
  // Writes to a regular file never wait on O_NONBLOCK; cleared all the same.
  fcntl(fd, F_SETFL, O_APPEND);
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Cuts the last `bytes` bytes off the file; whether it could.
bool CutEnd(int fd, size_t bytes) {
  const off_t end = lseek(fd, 0, SEEK_END);
  return end >= static_cast<off_t>(bytes) && ftruncate(fd, end - static_cast<off_t>(bytes)) == 0;
}

int64_t NextRetry() {
  return Ticks::Now().nanoseconds + LogFileRetryPeriod() * 1'000'000;
}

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

void SetLogFileTroubleHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> hold(g_trouble_lock);
  TroubleHandler() = std::move(handler);
}

void ForEachLogFileSink(const std::function<void(FileLogSink&)>& visit) {
  std::lock_guard<std::mutex> hold(g_sinks_lock);
  for (FileLogSink* sink : Sinks()) visit(*sink);
}

uint64_t TakeLostLogLines() { return g_lost_lines.exchange(0); }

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
  std::lock_guard<std::mutex> hold(g_sinks_lock);
  Sinks().push_back(this);
}

FileLogSink::~FileLogSink() {
  {
    std::lock_guard<std::mutex> hold(g_sinks_lock);
    std::erase(Sinks(), this);
  }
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
  if (fd >= 0) {
    // A file left for the next one ends with a whole line: the part of one
    // that a failed write left is cut off (which needs no room on a full
    // disk). Counted as lost already.
    // When it cannot be, it stays; the file is left all the same.
    if (torn_size_ != 0)
      CutEnd(fd, torn_size_);
    close(fd);
  }
  torn_size_ = 0;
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
  if (!ReadyToWrite()) {
    CountLost(1);
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  AppendLine(lead, text);
}

void FileLogSink::WriteLines(std::span<const std::string_view> lines) {
  Lines out(this);
  for (const std::string_view line : lines) out.Add({}, line);
}

void FileLogSink::WriteComposed(std::string_view lead, size_t count,
                                const LineComposer& compose) {
  Lines out(this);
  out.Compose(lead, count, compose);
}

void FileLogSink::WriteV(const char* format, va_list args) {
  if (!ReadyToWrite()) {
    CountLost(1);
    return;
  }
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
  if (fd < 0 || trouble_.load(std::memory_order_relaxed)) {
    CountLost(1);
    return;
  }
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
    if (trouble_.load(std::memory_order_relaxed)) {
      CountLost(1);
      return;
    }
  }
  // The line's bytes from `begin` on; their count.
  auto compose_at = [&](char* begin) {
    char* out = begin;
    std::memcpy(out, run->stamp, kStampSize);
    out += kStampSize;
    if (!lead.empty()) std::memcpy(out, lead.data(), lead.size());
    out += lead.size();
    out += compose.Put(index, out);
    std::memcpy(out, "\r\n", 2);
    out += 2;
    return static_cast<size_t>(out - begin);
  };
  size_t line_size;
  if (room > kHeldCapacity) {
    // Written by itself, in one piece.
    std::string line(room, '\0');
    line_size = compose_at(line.data());
    if (!WriteOut(fd, line.data(), line_size)) return;
  } else {
    line_size = compose_at(held_.get() + held);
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
  if (fd >= 0 && !trouble_.load(std::memory_order_relaxed)) {
    WriteOut(fd, held_.get(), held);
  } else {
    const auto lost = static_cast<uint64_t>(std::count(held_.get(), held_.get() + held, '\n'));
    CountLost(lost);
  }
  held_size_.store(0, std::memory_order_release);
}

void FileLogSink::CountLost(uint64_t lines) {
  lost_lines_.fetch_add(lines, std::memory_order_relaxed);
  g_lost_lines.fetch_add(lines, std::memory_order_relaxed);
}

void FileLogSink::NoteWritten(const char* data, size_t written) {
  size_t part = 0;
  while (part < written && data[written - 1 - part] != '\n')
    ++part;
  torn_size_ = part == written ? torn_size_ + part : part;
}

bool FileLogSink::WriteOut(int fd, const char* data, size_t size) {
  size_t written = 0;
  const int error = WriteAll(fd, data, size, &written);
  NoteWritten(data, written);
  if (error == 0)
    return true;
  // Every line not written whole is lost, a part of one too.
  const auto lost = static_cast<uint64_t>(std::count(data + written, data + size, '\n'));
  CountLost(lost);
  EnterTrouble(std::strerror(error));
  return false;
}

void FileLogSink::EnterTrouble(std::string why) {
  error_ = std::move(why);
  trouble_.store(true, std::memory_order_relaxed);
  next_retry_.store(NextRetry());
  if (std::exchange(trouble_told_, true))
    return;
  std::lock_guard<std::mutex> hold(g_trouble_lock);
  if (TroubleHandler())
    TroubleHandler()();
}

bool FileLogSink::EndTrouble() {
  const uint64_t lost = lost_lines_.load(std::memory_order_relaxed);
  if (lost != 0 || torn_size_ != 0) {
    Run run;
    run.now = clock_();
    StampRun(&run);
    std::string line = torn_size_ != 0 ? "\r\n" : "";
    line.append(run.stamp, kStampSize);
    line += StringPrintf("Lines lost because the file could not be written (%s): %llu\r\n",
                         error_.c_str(), static_cast<unsigned long long>(lost));
    size_t written = 0;
    const int fd = fd_.load(std::memory_order_relaxed);
    if (WriteAll(fd, line.data(), line.size(), &written) != 0) {
      // Still failing: what went out of it may be a part of a line again.
      NoteWritten(line.data(), written);
      trouble_.store(true, std::memory_order_relaxed);
      next_retry_.store(NextRetry());
      return false;
    }
    torn_size_ = 0;
    lost_lines_.fetch_sub(lost, std::memory_order_relaxed);
    file_size_ += line.size();
  }
  trouble_.store(false, std::memory_order_relaxed);
  error_.clear();
  trouble_told_ = false;
  return true;
}

void FileLogSink::WriteHeldOnCrash() {
  const size_t held = held_size_.load(std::memory_order_acquire);
  const int fd = fd_.load(std::memory_order_relaxed);
  if (held != 0 && fd >= 0)
    WriteAll(fd, held_.get(), held);
}

bool FileLogSink::ReadyToWrite() {
  if (is_open() && !in_trouble())
    return true;
  const int64_t now = Ticks::Now().nanoseconds;
  int64_t due = next_retry_.load(std::memory_order_relaxed);
  // One thread tries; the others drop their lines meanwhile.
  if (now < due || !next_retry_.compare_exchange_strong(due, NextRetry()))
    return false;
  return Recover();
}

bool FileLogSink::Recover() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!is_open()) {
      OpenNewFileLocked();
      if (!is_open())
        return false;
    }
    if (!std::exchange(header_due_, false))
      return EndTrouble();
    // A first file begins with the header, then the lost lines' line.
    trouble_.store(false, std::memory_order_relaxed);
  }
  WriteHeader();
  std::lock_guard<std::mutex> hold(lock_);
  FlushLocked();
  return !in_trouble() && EndTrouble();
}

void FileLogSink::OpenFirstFile() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    header_due_ = true;
  }
  Recover();
}

std::string FileLogSink::error() {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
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
  uint64_t size = 0;
  std::string why;
  const int folder = OpenLogFolder(directory_, &why);
  const int fd = folder < 0 ? -1 : OpenLogFile(folder, name, &size, &why);
  if (folder >= 0)
    close(folder);
  if (fd < 0)
    EnterTrouble(std::move(why));
  // Deleting a file of some hundred MB takes tens of ms, which the writing
  // thread must not wait for: the remover thread deletes the old ones.
  DeleteOldLogFilesLater({directory_, prefix_, kept_files_, fd >= 0 ? name : std::string()});
  if (fd < 0)
    return;
  // An existing file of the same name is appended to: count what it holds.
  file_size_ = size;
  torn_size_ = 0;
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
