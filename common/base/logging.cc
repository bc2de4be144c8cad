#include "common/base/logging.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "common/base/file_time.h"
#include "common/base/string_util.h"
#include "platform/descriptor_io.h"
#include "platform/terminal.h"
#include "platform/thread_name.h"

namespace base {

namespace {

std::atomic<LogTarget*> g_main_logger{nullptr};

}  // namespace

LogTarget::~LogTarget() = default;

void LogTarget::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // va_end belongs in this function, also when the target throws.
  try {
    WriteV(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

namespace {

// Most lines are built here, which spares an allocation per line (the hex
// dump of a 255-octet frame fits too); a longer one goes to the heap.
constexpr size_t kLineOnStack = 1024;
// A prefix joined with a lead, once per run of lines, fits here.
constexpr size_t kLeadOnStack = 256;

}  // namespace

void LogTarget::WriteLine(std::string_view text) {
  if (text.size() < kLineOnStack) {
    char line[kLineOnStack];
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\0';
    Write(line);
    return;
  }
  Write(std::string(text).c_str());
}

void LogTarget::WriteLines(std::span<const std::string_view> lines) {
  for (const std::string_view line : lines) WriteLine(line);
}

size_t TextLines::Put(size_t index, char* out) const {
  const std::string_view line = lines_[index];
  std::copy(line.begin(), line.end(), out);
  return line.size();
}

void LogTarget::WriteComposed(std::string_view lead, size_t count, const LineComposer& compose) {
  WriteComposedAsTexts(lead, count, compose);
}

void LogTarget::WriteComposedAsTexts(std::string_view lead, size_t count,
                                     const LineComposer& compose) {
  // In runs of up to kRun lines, laid out one after another in one buffer
  // (on the stack when the run fits there).
  constexpr size_t kRun = 32;
  char on_stack[4 * kLineOnStack];
  std::string on_heap;
  std::string_view texts[kRun];
  for (size_t first = 0; first < count;) {
    const size_t run = std::min(count - first, kRun);
    size_t room = 0;
    for (size_t i = 0; i < run; ++i) room += lead.size() + compose.MaxSize(first + i);
    char* at = on_stack;
    if (room > sizeof on_stack) {
      on_heap.resize(room);
      at = on_heap.data();
    }
    for (size_t i = 0; i < run; ++i) {
      char* const begin = at;
      at = std::copy(lead.begin(), lead.end(), at);
      at += compose.Put(first + i, at);
      texts[i] = std::string_view(begin, static_cast<size_t>(at - begin));
    }
    WriteLines(std::span<const std::string_view>(texts, run));
    first += run;
  }
}

LogTarget* NullLogger::Instance() {
  static NullLogger* const instance = new NullLogger;
  return instance;
}

void NullLogger::Write(const char*) {}

void NullLogger::WriteV(const char*, va_list) {}

void NullLogger::WriteLine(std::string_view) {}

void NullLogger::WriteComposed(std::string_view, size_t, const LineComposer&) {}

namespace {

std::string ConsoleLine(std::string_view text) {
  const TimeFields t = FileTimeToLocalTimeFields(FileTimeNow());
  std::string line = StringPrintf("%02d:%02d:%02d.%03d: ", t.hour, t.minute, t.second,
                                  t.millisecond);
  line.append(text);
  line.push_back('\n');
  return line;
}

}  // namespace

ConsoleLogSink::ConsoleLogSink(FILE* out) : out_(out) {
  fflush(out_);
  const int fd = fileno(out_);
  struct stat info {};
  if (fd >= 0 && fstat(fd, &info) != 0) info.st_mode = 0;
  if (fd < 0) {
    kind_ = Kind::kStream;
  } else if (S_ISREG(info.st_mode)) {
    kind_ = Kind::kFile;
    fd_ = fd;
  } else if (S_ISSOCK(info.st_mode)) {
    kind_ = Kind::kSocket;
    fd_ = fd;
  } else {
    // Opened anew, the pipe or terminal has a description of its own:
    // non-blocking for us, as it was for every other process sharing it.
    // Refused (another user's), the one given serves, as it is.
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    fd_ = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    own_fd_ = fd_ >= 0;
    kind_ = own_fd_ ? Kind::kNonBlocking : Kind::kShared;
    if (!own_fd_) fd_ = fd;
  }
  writer_ = std::thread([this] { Run(); });
}

ConsoleLogSink::~ConsoleLogSink() { Finish(); }

uint64_t ConsoleLogSink::Finish() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (finished_) return lost_at_stop_;
    finished_ = true;
    stopping_ = true;
    stop_deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  }
  wake_.notify_one();
  writer_.join();
  if (own_fd_) close(fd_);
  own_fd_ = false;
  return lost_at_stop_;
}

void ConsoleLogSink::WatchKeys(std::function<void()> on_escape) {
  {
    std::lock_guard<std::mutex> hold(keys_lock_);
    on_escape_ = std::move(on_escape);
  }
  {
    // Under the lock the thread waits with, so that its wait sees it.
    std::lock_guard<std::mutex> hold(lock_);
    watching_keys_ = true;
  }
  wake_.notify_one();
}

void ConsoleLogSink::StopWatchingKeys() {
  watching_keys_ = false;
  std::lock_guard<std::mutex> hold(keys_lock_);
  on_escape_ = nullptr;
}

void ConsoleLogSink::ReadKeys() {
  if (!watching_keys_) return;
  std::lock_guard<std::mutex> hold(keys_lock_);
  if (!on_escape_) return;
  if (!terminal_) {
    terminal_ = std::make_unique<platform::Terminal>();
    terminal_->EnterKeyMode();
  }
  if (terminal_->ReadKey() == platform::Terminal::Key::kEscape) on_escape_();
}

bool ConsoleLogSink::PastStopWait() {
  std::lock_guard<std::mutex> hold(lock_);
  return stopping_ && std::chrono::steady_clock::now() >= stop_deadline_;
}

void ConsoleLogSink::Write(const char* text) {
  const std::string line = ConsoleLine(text);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (dropped_ != 0 || waiting_.size() + line.size() > kMaxWaitingBytes) {
      ++dropped_;
      return;
    }
    // Behind lines that wait, a line waits too, so that the order holds.
    const size_t written = waiting_.empty() && !writing_ ? WriteNow(line) : 0;
    if (written == line.size()) return;
    waiting_.append(line, written);
  }
  wake_.notify_one();
}

void ConsoleLogSink::WriteV(const char* format, va_list args) {
  Write(StringPrintfV(format, args).c_str());
}

namespace {

// What of `text` the console takes by calls of `write_once` (a write of
// the rest: bytes taken, or -1 with errno), up to the first that takes
// nothing now (EAGAIN). All of it when the console has gone: nothing to
// wait for then.
template <typename WriteOnce>
size_t WriteWhileTaken(std::string_view text, WriteOnce write_once) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write_once(text.substr(done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return done;
    } else {
      return text.size();
    }
  }
  return done;
}

}  // namespace

size_t ConsoleLogSink::WriteNow(std::string_view text) {
  switch (kind_) {
    case Kind::kShared:
    case Kind::kStream:
      return 0;
    case Kind::kSocket:
      return WriteWhileTaken(text, [this](std::string_view rest) {
        return send(fd_, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      });
    case Kind::kFile:
    case Kind::kNonBlocking:
      break;
  }
  return WriteWhileTaken(
      text, [this](std::string_view rest) { return write(fd_, rest.data(), rest.size()); });
}

size_t ConsoleLogSink::WriteFromThread(std::string_view text) {
  if (kind_ != Kind::kShared) return WriteNow(text);
  // The description may wait: a write only once poll finds room (or an
  // error for the write to tell), and bounded should it wait all the same.
  return WriteWhileTaken(text, [this](std::string_view rest) -> ssize_t {
    pollfd ready{fd_, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1) {
      errno = EAGAIN;
      return -1;
    }
    return platform::WriteWithin(fd_, rest.data(), rest.size(), kKeyPeriodMs);
  });
}

uint64_t ConsoleLogSink::WriteAll(std::string_view text) {
  if (kind_ == Kind::kStream) {
    fwrite(text.data(), 1, text.size(), out_);
    fflush(out_);
    return 0;
  }
  for (size_t done = 0; done < text.size();) {
    done += WriteFromThread(text.substr(done));
    if (done == text.size()) break;
    // A line the console took a part of counts as given up too.
    if (PastStopWait())
      return static_cast<uint64_t>(std::count(text.begin() + done, text.end(), '\n'));
    ReadKeys();
    pollfd ready{fd_, POLLOUT, 0};
    if (poll(&ready, 1, kKeyPeriodMs) < 0 && errno != EINTR) break;
  }
  return 0;
}

void ConsoleLogSink::Run() {
  platform::SetThreadName("Console");
  std::string taken;
  for (;;) {
    uint64_t dropped = 0;
    {
      std::unique_lock<std::mutex> hold(lock_);
      writing_ = false;
      const auto work = [this] { return stopping_ || !waiting_.empty() || dropped_ != 0; };
      while (!work()) {
        if (!watching_keys_) {
          wake_.wait(hold, [&] { return work() || watching_keys_; });
        } else if (!wake_.wait_for(hold, std::chrono::milliseconds(kKeyPeriodMs), work)) {
          hold.unlock();
          ReadKeys();
          hold.lock();
        }
      }
      if (waiting_.empty() && dropped_ == 0) break;  // stopping, and all is written
      taken.swap(waiting_);  // leaves waiting_ empty: taken was
      dropped = std::exchange(dropped_, 0);
      writing_ = true;
    }
    // The dropped lines came after those taken and before any that wait now.
    lost_at_stop_ += WriteAll(taken);
    if (dropped != 0 &&
        WriteAll(ConsoleLine(StringPrintf("%llu lines were dropped: the console did not take them",
                                          static_cast<unsigned long long>(dropped)))) != 0)
      lost_at_stop_ += dropped;
    taken.clear();
  }
  // The terminal's settings go back as the console ends.
  std::lock_guard<std::mutex> hold(keys_lock_);
  terminal_.reset();
}

LockedLogger::LockedLogger(std::unique_ptr<LogTarget> target)
    : target_(std::move(target)) {}

void LockedLogger::Write(const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  target_->Write(text);
}

void LockedLogger::WriteV(const char* format, va_list args) {
  std::lock_guard<std::mutex> hold(lock_);
  target_->WriteV(format, args);
}

PrefixedLogger::PrefixedLogger(LogTarget* target) : target_(target) {}

void PrefixedLogger::SetPrefix(std::string_view name) {
  if (name.empty()) {
    prefix_.clear();
    return;
  }
  prefix_ = "[";
  prefix_.append(name);
  prefix_.append("] ");
}

void PrefixedLogger::Write(const char* text) {
  if (target_ == nullptr)
    return;
  WriteLine(text);
}

void PrefixedLogger::WriteLine(std::string_view text) {
  if (target_ == nullptr)
    return;
  const size_t size = prefix_.size() + text.size();
  if (size < kLineOnStack) {
    char line[kLineOnStack];
    std::memcpy(line, prefix_.data(), prefix_.size());
    std::memcpy(line + prefix_.size(), text.data(), text.size());
    line[size] = '\0';
    target_->WriteLine(std::string_view(line, size));
    return;
  }
  std::string line = prefix_;
  line.append(text);
  target_->WriteLine(line);
}

void PrefixedLogger::WriteLines(std::span<const std::string_view> lines) {
  WriteComposed({}, lines.size(), TextLines(lines));
}

void PrefixedLogger::WriteComposed(std::string_view lead, size_t count,
                                   const LineComposer& compose) {
  if (target_ == nullptr)
    return;
  if (lead.empty()) {
    target_->WriteComposed(prefix_, count, compose);
    return;
  }
  // Joined once for the run.
  const size_t size = prefix_.size() + lead.size();
  if (size <= kLeadOnStack) {
    char joined[kLeadOnStack];
    std::memcpy(joined, prefix_.data(), prefix_.size());
    std::memcpy(joined + prefix_.size(), lead.data(), lead.size());
    target_->WriteComposed(std::string_view(joined, size), count, compose);
    return;
  }
  target_->WriteComposed(prefix_ + std::string(lead), count, compose);
}

void PrefixedLogger::WriteV(const char* format, va_list args) {
  if (target_ == nullptr)
    return;
  if (prefix_.size() < kLineOnStack) {
    char line[kLineOnStack];
    std::memcpy(line, prefix_.data(), prefix_.size());
    const size_t room = kLineOnStack - prefix_.size();
    va_list copy;
    va_copy(copy, args);
    const int size = vsnprintf(line + prefix_.size(), room, format, copy);
    va_end(copy);
    if (size >= 0 && static_cast<size_t>(size) < room) {
      target_->WriteLine(std::string_view(line, prefix_.size() + static_cast<size_t>(size)));
      return;
    }
  }
  // Long, or a format that fails (StringPrintfV throws then).
  target_->Write((prefix_ + StringPrintfV(format, args)).c_str());
}

LogFanout::LogFanout() = default;

LogFanout::~LogFanout() = default;

void LogFanout::AddTarget(std::unique_ptr<LogTarget> target) {
  targets_.push_back(target.get());
  owned_.push_back(std::move(target));
}

void LogFanout::AddTarget(LogTarget* target) {
  targets_.push_back(target);
}

void LogFanout::Write(const char* text) {
  for (LogTarget* target : targets_)
    target->Write(text);
}

void LogFanout::WriteLine(std::string_view text) {
  for (LogTarget* target : targets_)
    target->WriteLine(text);
}

void LogFanout::WriteV(const char* format, va_list args) {
  // A target consumes the list it is given, so each one reads a copy of its
  // own from the first argument.
  for (LogTarget* target : targets_) {
    va_list copy;
    va_copy(copy, args);
    try {
      target->WriteV(format, copy);
    } catch (...) {
      va_end(copy);
      throw;
    }
    va_end(copy);
  }
}

void SetMainLogger(LogTarget* logger) {
  g_main_logger.store(logger, std::memory_order_release);
}

LogTarget* MainLogger() {
  return g_main_logger.load(std::memory_order_acquire);
}

LogMessage::LogMessage(int severity) : severity_(severity) {}

LogMessage::~LogMessage() {
  LogTarget* logger = MainLogger();
  if (logger == nullptr || text_.empty())
    return;
  // A statement must never throw out of a destructor; a line that cannot be
  // written is lost.
  try {
    logger->Write(text_.c_str());
  } catch (...) {
  }
}

LogMessage& LogMessage::Append(std::string_view text) {
  text_.append(text);
  return *this;
}

LogMessage& LogMessage::AppendInt(int value) {
  text_.append(IntToString(value));
  return *this;
}

}  // namespace base
