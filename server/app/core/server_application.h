// The server's one application object. It owns the main logger (the
// console), the "Main" thread's message loop and the components, and fixes
// the order in which they are built, started and destroyed:
//   built       configuration, real-time, history, events;
//   registered  configuration, history, events, real-time (= start order);
//   destroyed   in reverse registration order.
// Once the components have started, the SessionManager opens the door for
// workstations (ListenAddress); it goes first at shutdown. It needs the
// configuration database: a set of components without one (stand-ins in
// tests of the order) runs without it. The configuration's files are
// written only once all that has started (ConfigurationDatabase::
// StartWriting): a start that fails leaves them as it found them.
// Each registered component logs to a file of its own in "logs" and, behind
// its short name in brackets, to the console; the configuration database's
// audit trail gets the file "audit" there. When those files, or any other
// log file of the process, cannot be opened or written, LogFolderWatch says
// so and keeps trying. The retry period is
// base::LogFileRetryPeriod, which the environment variable
// SCADA_TEST_LOG_RETRY_MS sets (for tests). The console waits at the end
// for base::ConsoleLogSink::kStopWaitMs at most; the lines it has not taken
// by then are dropped and counted in the log file "console".
//
// Thread contract: Init, Run and the destructor on the thread that becomes
// "Main" (the destructor may run on another thread once Run has returned);
// Stop from any thread.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/base/file_log_sink.h"
#include "server/app/core/log_folder_watch.h"
#include "server/app/core/session_manager.h"
#include "server/app/core/start_context.h"
#include "server/component/server_component.h"

namespace server {

// Sets the retry period of log files from the environment (tests).
inline constexpr char kLogRetryVariable[] = "SCADA_TEST_LOG_RETRY_MS";

// The four components, each built by its own code and given what it uses of
// the others; absent ones are skipped. `context` points into them: what the
// session manager and its services are given.
struct ServerComponents {
  std::unique_ptr<ServerComponent> configuration;
  std::unique_ptr<ServerComponent> real_time;
  std::unique_ptr<ServerComponent> history;
  std::unique_ptr<ServerComponent> events;
  StartContext context;
};

class ServerApplication {
 public:
  // Builds the components, in the order above. Called by Init.
  using ComponentFactory = std::function<ServerComponents()>;

  // `console` receives the main logger's lines.
  explicit ServerApplication(ComponentFactory factory, FILE* console = stdout);
  // The shutdown.
  virtual ~ServerApplication();
  ServerApplication(const ServerApplication&) = delete;
  ServerApplication& operator=(const ServerApplication&) = delete;

  // Builds and starts everything on the calling thread, which it names
  // "Main". Throws when a component cannot start or the session manager
  // cannot listen, and base::StopRequested when Stop was called meanwhile
  // (between components, or from a long step of one); the destructor then
  // releases what was built.
  virtual void Init(int argc, char** argv);
  // Runs the "Main" loop until Stop; returns the quit code.
  virtual int Run();
  // Asks the loop to end, or a start under way to give up. From another
  // thread it returns only once Run has ended; on "Main", or while Run is
  // not running, it returns at once.
  virtual void Stop();

  // The main logger; null before Init.
  base::LogTarget* logger() const { return logger_.get(); }
  // The console under it, the owner of the terminal; null before Init.
  base::ConsoleLogSink* console() const { return console_sink_; }
  base::IoMessageLoop* loop() const { return loop_.get(); }

 private:
  struct ComponentEntry {
    std::unique_ptr<base::LogFanout> log;
    std::unique_ptr<ServerComponent> component;
  };

  void AddComponent(std::unique_ptr<ServerComponent> component);

  ComponentFactory factory_;
  FILE* console_;
  std::unique_ptr<base::LogTarget> logger_;
  base::ConsoleLogSink* console_sink_ = nullptr;  // under logger_
  std::unique_ptr<base::MessagePumpLoop> loop_;
  std::vector<ComponentEntry> components_;
  // The watch over the process's log files.
  std::unique_ptr<LogFolderWatch> log_watch_;
  std::unique_ptr<SessionManager> session_manager_;

  // Guards loop_ (against Stop from other threads), running_ and
  // stop_requested_.
  std::mutex run_lock_;
  std::condition_variable run_ended_;
  bool running_ = false;
  bool stop_requested_ = false;  // a Stop that came before the loop existed

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
