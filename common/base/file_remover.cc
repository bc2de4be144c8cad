#include "common/base/file_remover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/crash_report.h"
#include "platform/thread_name.h"

namespace base {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

bool SameFiles(const OldLogFiles& files, std::string_view directory, std::string_view prefix) {
  return files.directory == directory && files.prefix == prefix;
}

// The process's remover thread and its queue. Made on first use and never
// destroyed: the thread may be deleting a file when the process ends.
class Remover {
 public:
  Remover() : pid_(getpid()) {}

  static Remover& Get();
  // Whether this is a child of fork of the process that made the remover:
  // it has none of its parent's threads, and its lock may have been held by
  // one of them at the fork.
  static bool InChildOfFork();

  void Post(OldLogFiles files) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_) {
      try {
        std::thread(&Remover::Body, this).detach();
        started_ = true;
      } catch (const std::system_error&) {
        hold.unlock();
        DeleteOldLogFiles(files);
        return;
      }
    }
    std::erase_if(queue_, [&files](const OldLogFiles& queued) {
      return SameFiles(queued, files.directory, files.prefix);
    });
    queue_.push_back(std::move(files));
    hold.unlock();
    changed_.notify_all();
  }

  void Wait(std::string_view directory, std::string_view prefix) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] {
      return !(running_ != nullptr && SameFiles(*running_, directory, prefix)) &&
             std::none_of(queue_.begin(), queue_.end(), [&](const OldLogFiles& queued) {
               return SameFiles(queued, directory, prefix);
             });
    });
  }

  void Hold(bool held) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      held_ = held;
    }
    changed_.notify_all();
  }

 private:
  void Body() {
    platform::SetThreadName("LogRemover");
    platform::UseCrashStackOnThisThread();
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return !queue_.empty() && !held_; });
      const OldLogFiles files = std::move(queue_.front());
      queue_.pop_front();
      running_ = &files;
      hold.unlock();
      DeleteOldLogFiles(files);
      hold.lock();
      running_ = nullptr;
      changed_.notify_all();
    }
  }

  const pid_t pid_;
  std::mutex lock_;
  // Signalled when a request is queued or carried out, or the hold changes.
  std::condition_variable changed_;
  std::deque<OldLogFiles> queue_;              // guarded by lock_
  const OldLogFiles* running_ = nullptr;       // guarded by lock_
  bool started_ = false;                       // guarded by lock_
  bool held_ = false;                          // guarded by lock_
};

std::atomic<Remover*> g_remover{nullptr};
std::atomic<bool> g_thread_fails{false};

Remover& Remover::Get() {
  Remover* remover = g_remover.load(std::memory_order_acquire);
  if (remover != nullptr)
    return *remover;
  auto* fresh = new Remover;
  if (g_remover.compare_exchange_strong(remover, fresh, std::memory_order_acq_rel))
    return *fresh;
  delete fresh;
  return *remover;
}

bool Remover::InChildOfFork() {
  const Remover* remover = g_remover.load(std::memory_order_acquire);
  return remover != nullptr && remover->pid_ != getpid();
}

}  // namespace

bool IsLogFileName(std::string_view name, std::string_view prefix) {
  // prefix "_" <year><mm><dd> "_" <hh><mm><ss> ".log"; the year is written
  // unpadded, so the date has at least five digits.
  if (name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix)
    return false;
  name.remove_prefix(prefix.size());
  constexpr std::string_view kExtension = ".log";
  if (name.size() < 1 + 5 + 1 + 6 + kExtension.size() || name[0] != '_' ||
      name.substr(name.size() - kExtension.size()) != kExtension) {
    return false;
  }
  name = name.substr(1, name.size() - 1 - kExtension.size());
  const size_t separator = name.find('_');
  if (separator == std::string_view::npos)
    return false;
  const std::string_view date = name.substr(0, separator);
  const std::string_view time = name.substr(separator + 1);
  return date.size() >= 5 && AllDigits(date) && time.size() == 6 && AllDigits(time);
}

void DeleteOldLogFiles(const OldLogFiles& files) {
  if (files.kept == 0)
    return;
  // The folder itself: a link put at its name leads to files that are not
  // the sink's.
  const int folder =
      open(files.directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0)
    return;
  DIR* dir = fdopendir(folder);
  if (dir == nullptr) {
    close(folder);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (!IsLogFileName(entry->d_name, files.prefix))
      continue;
    // Only regular files are a sink's: a FIFO or a link of that name is
    // someone else's, neither counted nor deleted.
    struct stat st;
    const bool regular = entry->d_type == DT_REG ||
                         (entry->d_type == DT_UNKNOWN &&
                          fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(st.st_mode));
    if (regular)
      names.emplace_back(entry->d_name);
  }
  // The current file and `kept` older ones stay. Files newer than the
  // current one count among those that stay: a request carried out late,
  // after the sink has gone on to newer files, must delete only what is
  // old for them too (the request of the newest file then does the rest).
  const size_t stay = files.kept + (files.current.empty() ? 0 : 1);
  if (names.size() > stay) {
    // The date and time in the names make their character order their age
    // order.
    std::sort(names.begin(), names.end());
    const size_t excess = names.size() - stay;
    for (size_t i = 0; i < excess; ++i) {
      if (names[i] != files.current)
        unlinkat(dirfd(dir), names[i].c_str(), 0);
    }
  }
  closedir(dir);
}

void DeleteOldLogFilesLater(OldLogFiles files) {
  if (files.kept == 0)
    return;
  if (g_thread_fails.load(std::memory_order_relaxed) || Remover::InChildOfFork()) {
    DeleteOldLogFiles(files);
    return;
  }
  Remover::Get().Post(std::move(files));
}

void WaitForOldLogFilesDeleted(std::string_view directory, std::string_view prefix) {
  if (Remover::InChildOfFork())
    return;  // its requests were carried out at once
  Remover::Get().Wait(directory, prefix);
}

void HoldLogFileRemoverForTesting(bool held) {
  if (!Remover::InChildOfFork())
    Remover::Get().Hold(held);
}

void FailLogFileRemoverThreadForTesting(bool thread_fails) {
  g_thread_fails.store(thread_fails, std::memory_order_relaxed);
}

}  // namespace base
