// Watches the server's own log files (each component's and the audit
// trail's). When any of them cannot be opened (the folder "logs" is a plain
// file, on a read-only mount, not writable), the server would otherwise run
// without a log or an audit trail and say nothing: the watch says so on the
// console and in the system journal, and raises an event that the operators
// see, awaiting acknowledgement. It then tries to open them again every
// retry period (base::LogFileRetryPeriod) until all are open, and says so
// on the console and in the journal.
//
// Thread contract: "Main"; the sinks, the console and the event sink
// outlive the watch.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/base/file_log_sink.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/model/event_feed.h"

namespace server {

// Severity of the event that the log files cannot be written.
inline constexpr int32_t kLogFolderEventSeverity = 1000;

class LogFolderWatch {
 public:
  using RaiseEvent = std::function<void(const model::EventRecord&)>;

  // `raise` (may be empty) hands the operators' event on.
  LogFolderWatch(std::vector<base::FileLogSink*> sinks, base::LogTarget* console,
                 RaiseEvent raise);
  LogFolderWatch(const LogFolderWatch&) = delete;
  LogFolderWatch& operator=(const LogFolderWatch&) = delete;

  // Looks at the sinks now; when one is closed, reports it and starts the
  // retries.
  void Start();
  bool all_open() const { return all_open_; }

 private:
  void Retry();
  // The first closed sink, or null.
  base::FileLogSink* FirstClosed() const;

  std::vector<base::FileLogSink*> sinks_;
  base::LogTarget* console_;
  RaiseEvent raise_;
  bool all_open_ = true;
  base::MethodTimer<LogFolderWatch> timer_{this, &LogFolderWatch::Retry};
};

}  // namespace server
