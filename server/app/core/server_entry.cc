#include "server/app/core/server_entry.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "common/base/file_path.h"
#include "common/base/stop_request.h"
#include "common/base/string_util.h"
#include "common/base/version.h"
#include "platform/crash_report.h"
#include "platform/descriptor_limit.h"
#include "platform/lock_file.h"
#include "platform/service_manager.h"
#include "platform/signal_watcher.h"
#include "platform/terminal.h"
#include "server/app/core/server_options.h"

namespace server {
namespace {

// The folder for unit files; the environment may name another one, and then
// systemctl is left alone (tests, machines without systemd).
std::string UnitFolder() {
  const char* folder = std::getenv("SCADA_UNIT_DIR");
  return folder ? folder : "";
}

// Carries out an install or uninstall and tells the person at the console.
int ChangeUnit(const char* action, const char* done, const char* unchanged,
               const std::function<platform::UnitChange()>& change) {
  try {
    bool changed = change() == platform::UnitChange::kDone;
    std::printf("Service %s %s\n", kServiceName, changed ? done : unchanged);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot %s service %s: %s\n", action, kServiceName, e.what());
    return 1;
  }
}

int Install() {
  platform::ServiceUnit unit;
  unit.name = kServiceName;
  unit.description = kServiceDisplayName;
  unit.executable = base::GetModuleFilePath();
  unit.arguments = {"-service"};
  // A data folder chosen at install time stays the service's data folder.
  if (const char* data = std::getenv("SCADA_DATA_DIR"); data && *data)
    unit.environment.emplace_back("SCADA_DATA_DIR", data);
  return ChangeUnit("install", "installed", "is already installed",
                    [&] { return platform::InstallServiceUnit(unit, UnitFolder()); });
}

int Uninstall() {
  return ChangeUnit("uninstall", "uninstalled", "is not installed",
                    [] { return platform::UninstallServiceUnit(kServiceName, UnitFolder()); });
}

// Takes the single-instance lock. Returns 0 when taken, otherwise the exit
// code: -1 after telling the running instance.
int TakeInstanceLock(platform::LockFile* lock) {
  std::string folder = base::DataDirectory();
  base::CreateDirectoryRecursive(folder);
  std::string path = base::JoinPath(folder, kLockFileName);
  switch (lock->Acquire(path)) {
    case platform::LockFile::Result::kAcquired:
      return 0;
    case platform::LockFile::Result::kHeldByOther:
      if (lock->holder_pid() > 0) kill(lock->holder_pid(), SIGUSR1);
      std::fprintf(stderr, "%s is already running (process %d)\n", kServiceDisplayName,
                   static_cast<int>(lock->holder_pid()));
      return -1;
    case platform::LockFile::Result::kError:
      break;
  }
  std::perror(("Cannot take " + path).c_str());
  return 1;
}

// The note of a second instance (SIGUSR1, on the signal watcher's thread),
// told on the console by "Main" as a task. A note that comes before the
// console is watched waits for it; it is never told in service mode.
class InstanceNote {
 public:
  void Tell() {
    std::lock_guard<std::mutex> hold(lock_);
    if (app_ != nullptr) Post();
    else pending_ = true;
  }
  void Attach(ServerApplication* app) {
    std::lock_guard<std::mutex> hold(lock_);
    app_ = app;
    if (std::exchange(pending_, false)) Post();
  }
  void Detach() {
    std::lock_guard<std::mutex> hold(lock_);
    app_ = nullptr;
  }

 private:
  void Post() {
    ServerApplication* app = app_;
    app->loop()->PostTask(
        [app] { app->logger()->Write("Another instance was started; it has exited"); });
  }

  std::mutex lock_;
  ServerApplication* app_ = nullptr;  // the console is watched
  bool pending_ = false;
};

// The console mode's watch, while "Main" runs: the Esc key, which the
// console's thread reads, stops the server as a task on "Main"; the note of
// a second instance is told.
class ConsoleWatch {
 public:
  ConsoleWatch(ServerApplication* app, InstanceNote* instance_note)
      : app_(app), instance_note_(instance_note) {
    base::IoMessageLoop* loop = app->loop();
    app->console()->WatchKeys([loop, app] { loop->PostTask([app] { app->Stop(); }); });
    instance_note_->Attach(app);
  }
  ~ConsoleWatch() {
    instance_note_->Detach();
    app_->console()->StopWatchingKeys();
  }
  ConsoleWatch(const ConsoleWatch&) = delete;
  ConsoleWatch& operator=(const ConsoleWatch&) = delete;

 private:
  ServerApplication* app_;
  InstanceNote* instance_note_;
};

void LogDescriptorLimit(base::LogTarget* logger, const platform::DescriptorLimit& limit) {
  const auto before = static_cast<unsigned long long>(limit.before);
  const auto after = static_cast<unsigned long long>(limit.after);
  if (limit.error != 0)
    logger->Printf("Cannot raise the descriptor limit from %llu: %s", before,
                   std::strerror(limit.error));
  else if (before != after)
    logger->Printf("Descriptor limit raised from %llu to %llu", before, after);
  else
    logger->Printf("Descriptor limit %llu", after);
}

enum class StartOutcome { kStarted, kStopped, kFailed };

// Init with the failure reported.
StartOutcome InitApplication(ServerApplication* app, int argc, char** argv) {
  try {
    app->Init(argc, argv);
    return StartOutcome::kStarted;
  } catch (const base::StopRequested&) {
    if (app->logger()) app->logger()->Write("Stopped during start-up");
    return StartOutcome::kStopped;
  } catch (const std::exception& e) {
    std::string text = std::string("Start-up failed: ") + e.what();
    if (app->logger()) app->logger()->Write(text.c_str());
    else std::fprintf(stderr, "%s\n", text.c_str());
  } catch (int32_t code) {
    std::string text = base::StringPrintf("Start-up failed: result 0x%08X",
                                          static_cast<uint32_t>(code));
    if (app->logger()) app->logger()->Write(text.c_str());
    else std::fprintf(stderr, "%s\n", text.c_str());
  }
  return StartOutcome::kFailed;
}

int RunApplication(RunMode mode, int argc, char** argv,
                   ServerApplication::ComponentFactory factory) {
  platform::LockFile lock;
  if (int code = TakeInstanceLock(&lock)) return code;

  ServerApplication app(std::move(factory));
  InstanceNote instance_note;
  platform::SignalWatcher signals;
  signals.Start({[&app](int) { app.Stop(); }, [&instance_note] { instance_note.Tell(); }});

  bool console = mode == RunMode::kConsole;
  if (console) {
    platform::Terminal::SetTitle(base::StringPrintf("%s %u.%u.%u", kServiceDisplayName,
                                                    base::kVersionMajor, base::kVersionMinor,
                                                    base::kVersionBuild));
  }
  // Before the components start: they and every connection count on it.
  // Logged once the logger exists.
  const platform::DescriptorLimit descriptors = platform::RaiseDescriptorLimit();
  if (const StartOutcome outcome = InitApplication(&app, argc, argv);
      outcome != StartOutcome::kStarted) {
    signals.Stop();
    return outcome == StartOutcome::kStopped ? 0 : 1;
  }
  LogDescriptorLimit(app.logger(), descriptors);
  {
    std::unique_ptr<ConsoleWatch> watch;
    if (console) watch = std::make_unique<ConsoleWatch>(&app, &instance_note);
    else platform::NotifyServiceManager("READY=1");
    app.Run();
    if (!console) platform::NotifyServiceManager("STOPPING=1");
  }
  // Nothing may call into the application once its shutdown begins.
  signals.Stop();
  return 0;
}

}  // namespace

int ServerMain(int argc, char** argv, ServerApplication::ComponentFactory factory) {
  // Before any file is opened: none may become the console.
  platform::OpenClosedStandardDescriptors();
  // Before any thread exists: every thread inherits the mask, and only the
  // signal watcher receives the control signals.
  platform::BlockControlSignals();
  // A console whose reader has gone (`server | less`, and less quits) is
  // told by the write's EPIPE; its signal would end the server.
  signal(SIGPIPE, SIG_IGN);
  // A server in the background of its terminal is never stopped by it: the
  // console's writes go out (a terminal set to stop them, `stty tostop`),
  // and the terminal's keys and settings are left alone (platform/terminal.h).
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  platform::InstallCrashReporter(base::ModuleRelativePath("logs"), "server");

  switch (ParseOptions(argc, argv)) {
    case RunMode::kInstall:
      return Install();
    case RunMode::kUninstall:
      return Uninstall();
    case RunMode::kService:
      return RunApplication(RunMode::kService, argc, argv, std::move(factory));
    case RunMode::kConsole:
      return RunApplication(RunMode::kConsole, argc, argv, std::move(factory));
  }
  return 0;
}

}  // namespace server
