// Watches the server's log files (each component's, the audit trail's and
// every other file sink of the process). When any of them cannot be opened
// (the folder "logs" is a plain file, a link, on a read-only mount, not
// writable; a FIFO or a device at a file's name) or written (the disk is
// full), the
// server would otherwise run without a log or an audit trail and say
// nothing: the watch says so once on the console and in the system
// journal, and raises an event that the operators see, awaiting
// acknowledgement. It then has the sinks in trouble try again every retry
// period (base::LogFileRetryPeriod) until all of them write, and says so on
// the console and in the journal with the number of lines lost meanwhile.
// One such episode is told once, however many lines and files fail in it.
//
// A sink that gets into trouble later tells the watch through the trouble
// handler (base::SetLogFileTroubleHandler), from whatever thread it met it
// on; the watch looks at the sinks on "Main".
//
// Thread contract: "Main"; the console and the event sink outlive the
// watch. One watch at a time.
#pragma once

#include <functional>
#include <string>

#include "common/base/file_log_sink.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/weak_ptr.h"
#include "common/model/event_feed.h"

namespace server {

// Severity of the event that the log files cannot be written.
inline constexpr int32_t kLogFolderEventSeverity = 1000;

class LogFolderWatch {
 public:
  using RaiseEvent = std::function<void(const model::EventRecord&)>;

  // `raise` (may be empty) hands the operators' event on.
  LogFolderWatch(base::LogTarget* console, RaiseEvent raise);
  ~LogFolderWatch();
  LogFolderWatch(const LogFolderWatch&) = delete;
  LogFolderWatch& operator=(const LogFolderWatch&) = delete;

  // Looks at the sinks now, and from now on whenever one gets into trouble;
  // when one is, reports it and starts the retries.
  void Start();
  // No sink was in trouble when the watch last looked.
  bool all_open() const { return !episode_; }

 private:
  void Check();
  void Retry();

  base::LogTarget* console_;
  RaiseEvent raise_;
  base::IoMessageLoop* loop_ = nullptr;
  // Told, and not yet over; the folder it was told of.
  bool episode_ = false;
  std::string folder_;
  base::MethodTimer<LogFolderWatch> timer_{this, &LogFolderWatch::Retry};
  base::WeakPtrFactory<LogFolderWatch> weak_factory_{this};
};

}  // namespace server
