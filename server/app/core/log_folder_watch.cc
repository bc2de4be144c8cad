/*
 * Turns trouble in the process's file sinks into one report per episode. Start and the trouble
 * handler lead to Check, which opens an episode, reports it and starts the timer. The timer drives
 * Retry, which closes the episode once every sink in trouble has recovered. Both go by episode_:
 * while it is set, Check returns at once, and a sink that fails meanwhile is picked up by the next
 * Retry.
 */
#include "server/app/core/log_folder_watch.h"

#include <algorithm>
#include <utility>

#include "common/base/file_time.h"
#include "common/base/string_util.h"
#include "platform/service_manager.h"

namespace server {

LogFolderWatch::LogFolderWatch(base::LogTarget* console, RaiseEvent raise)
    : console_(console), raise_(std::move(raise)) {}

LogFolderWatch::~LogFolderWatch() {
  // A sink in trouble from now on calls nothing of the watch; a check
  // already posted is dropped with the weak references.
  if (loop_) base::SetLogFileTroubleHandler(nullptr);
}

void LogFolderWatch::Start() {
  loop_ = base::IoMessageLoop::Current();
  // The handler uses only its captured copies, so the thread that calls it never touches the
  // watch.
  base::SetLogFileTroubleHandler([loop = loop_, self = weak_factory_.GetWeakPtr()] {
    loop->PostTask(self, [](LogFolderWatch* watch) { watch->Check(); });
  });
  // Trouble older than the handler posted nothing, so it is looked for here.
  Check();
}

void LogFolderWatch::Check() {
  if (episode_) return;  // told; the retries end it
  std::string folder, error;
  base::ForEachLogFileSink([&](base::FileLogSink& sink) {
    if (folder.empty() && sink.in_trouble()) {
      folder = sink.directory();
      error = sink.error();
    }
  });
  if (folder.empty()) return;
  episode_ = true;
  folder_ = folder;
  const long long period = static_cast<long long>(base::LogFileRetryPeriod());
  const std::string line = base::StringPrintf(
      "Log files cannot be written in %s (%s): the server runs without its log and audit "
      "files and tries again every %lld ms",
      folder.c_str(), error.c_str(), period);
  console_->Write(line.c_str());
  platform::WriteSystemJournalError(line);
  if (raise_) {
    model::EventRecord event;
    event.time = base::FileTimeNow();
    event.severity = kLogFolderEventSeverity;
    const std::string text = base::StringPrintf(
        "Журналы сервера не записываются: папка %s недоступна (%s)", folder.c_str(),
        error.c_str());
    event.message = base::NarrowToWide(text.data(), text.size());
    raise_(event);
  }
  timer_.Start(static_cast<uint32_t>(std::max<long long>(1, period)));
}

void LogFolderWatch::Retry() {
  bool all = true;
  base::ForEachLogFileSink([&](base::FileLogSink& sink) {
    // Recover() stands before "&& all" so that one failed sink does not keep the later ones from
    // being tried.
    if (sink.in_trouble()) all = sink.Recover() && all;
  });
  if (!all) return;
  timer_.Stop();
  episode_ = false;
  const std::string line = base::StringPrintf(
      "Log files are written again in %s; lines lost meanwhile: %llu", folder_.c_str(),
      static_cast<unsigned long long>(base::TakeLostLogLines()));
  console_->Write(line.c_str());
  platform::WriteSystemJournalError(line);
}

}  // namespace server
