#include "server/app/core/log_folder_watch.h"

#include <algorithm>
#include <utility>

#include "common/base/file_time.h"
#include "common/base/string_util.h"
#include "platform/service_manager.h"

namespace server {

LogFolderWatch::LogFolderWatch(std::vector<base::FileLogSink*> sinks, base::LogTarget* console,
                               RaiseEvent raise)
    : sinks_(std::move(sinks)), console_(console), raise_(std::move(raise)) {}

base::FileLogSink* LogFolderWatch::FirstClosed() const {
  for (base::FileLogSink* sink : sinks_)
    if (!sink->is_open()) return sink;
  return nullptr;
}

void LogFolderWatch::Start() {
  base::FileLogSink* closed = FirstClosed();
  all_open_ = closed == nullptr;
  if (all_open_) return;
  const std::string folder = closed->directory();
  const std::string error = closed->open_error();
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
  for (base::FileLogSink* sink : sinks_) all = sink->Reopen() && all;
  if (!all) return;
  timer_.Stop();
  all_open_ = true;
  const std::string line =
      "Log files are written again in " + (sinks_.empty() ? std::string() : sinks_[0]->directory());
  console_->Write(line.c_str());
  platform::WriteSystemJournalError(line);
}

}  // namespace server
