/*
 * Brings the server up on one thread, runs its message loop and takes everything down again in the
 * destructor. Init builds the logger, then the loop, then the components, and last the session
 * manager, looking for a stop request between steps. Stop may come from another thread at any
 * point, so the loop pointer and the run flags are shared under run_lock_. Teardown follows who
 * points at whom: users go before what they use.
 */
#include "server/app/core/server_application.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/base/file_log_sink.h"
#include "common/base/stop_request.h"
#include "server/app/config/configuration_database.h"
#include "server/app/events/event_server.h"
#include "platform/thread_name.h"

namespace server {

ServerApplication::ServerApplication(ComponentFactory factory, FILE* console)
    : factory_(std::move(factory)), console_(console) {
  // The request is process-wide: one left by an earlier application would end this start. Cleared
  // here and not in Init, so that a Stop between the two still counts.
  base::ClearStopRequest();
}

void ServerApplication::Init(int, char**) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  platform::SetThreadName("Main");
  if (const char* retry = std::getenv(kLogRetryVariable); retry && *retry)
    base::SetLogFileRetryPeriod(std::strtoll(retry, nullptr, 10));

  auto console = std::make_unique<base::ConsoleLogSink>(console_);
  // The logger takes ownership of the sink; this pointer is valid only as long as logger_ lives.
  console_sink_ = console.get();
  auto logger = std::make_unique<base::LockedLogger>(std::move(console));
  base::SetMainLogger(logger.get());
  logger_ = std::move(logger);

  {
    auto loop = std::make_unique<base::MessagePumpLoop>();
    std::lock_guard<std::mutex> hold(run_lock_);
    loop_ = std::move(loop);
    // A Stop that found no loop left just the flag, so the quit is passed on now.
    if (stop_requested_) loop_->Quit();
  }

  ServerComponents built = factory_ ? factory_() : ServerComponents{};
  AddComponent(std::move(built.configuration));
  AddComponent(std::move(built.history));
  AddComponent(std::move(built.events));
  AddComponent(std::move(built.real_time));

  // Still valid after the components were moved into components_: moving a unique_ptr leaves the
  // object it owns in place.
  const StartContext context = built.context;
  for (ComponentEntry& entry : components_) {
    base::ThrowIfStopRequested();
    logger_->Printf("Starting %s...", entry.component->title().c_str());
    entry.component->Start();
  }
  base::ThrowIfStopRequested();

  if (context.configuration) {
    // The audit trail has a log file of its own; it lives with the database.
    context.configuration->audit().SetTarget(base::CreateFileLogSink("audit"));
  }
  LogFolderWatch::RaiseEvent raise;
  if (context.events) {
    EventServerImpl* events = &context.events->impl();
    raise = [events](const model::EventRecord& event) { events->OnEvent(event); };
  }
  log_watch_ = std::make_unique<LogFolderWatch>(logger_.get(), std::move(raise));
  log_watch_->Start();

  if (!context.configuration) return;
  logger_->Write("Starting Session Manager...");
  session_manager_ = std::make_unique<SessionManager>(context, logger_.get());
  const std::string address = ListenAddress();
  if (!session_manager_->Start(address))
    throw std::runtime_error("Cannot listen on '" + address + "'");
  // Not before: a start that fails leaves the configuration's files as it
  // found them.
  context.configuration->StartWriting();
}

void ServerApplication::AddComponent(std::unique_ptr<ServerComponent> component) {
  if (!component) return;
  auto log = std::make_unique<base::LogFanout>();
  log->AddTarget(base::CreateFileLogSink(component->short_name()));
  auto console = std::make_unique<base::PrefixedLogger>(logger_.get());
  console->SetPrefix(component->short_name());
  log->AddTarget(std::move(console));
  // The component gets a plain pointer to the fanout, so the entry keeps the fanout alive until
  // the component is gone.
  component->logger().SetTarget(log.get());
  components_.push_back({std::move(log), std::move(component)});
}

int ServerApplication::Run() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  {
    std::lock_guard<std::mutex> hold(run_lock_);
    running_ = true;
  }
  int code = loop_->Run();
  {
    std::lock_guard<std::mutex> hold(run_lock_);
    running_ = false;
  }
  run_ended_.notify_all();
  return code;
}

void ServerApplication::Stop() {
  // A start still under way gives up at its next look (stop_request.h).
  base::RequestStop();
  std::unique_lock<std::mutex> hold(run_lock_);
  if (!loop_) {
    stop_requested_ = true;
    return;
  }
  loop_->Quit();
  // Waiting on the loop's own thread would never end, since Run cannot return while this call is
  // on its stack.
  if (base::IoMessageLoop::Current() == loop_.get()) return;
  // The wait releases run_lock_, which Run needs to clear running_. If Run is not under way, it
  // returns at once.
  run_ended_.wait(hold, [this] { return !running_; });
}

ServerApplication::~ServerApplication() {
  // The watch goes first: its callback holds a pointer into the event server, which is destroyed
  // below.
  log_watch_.reset();
  if (session_manager_) {
    logger_->Write("Destroying Session Manager...");
    session_manager_.reset();
  }
  while (!components_.empty()) {
    ComponentEntry& entry = components_.back();
    logger_->Printf("Stopping %s...", entry.component->title().c_str());
    // The component goes before its log, because it still writes while being destroyed.
    entry.component.reset();
    entry.log.reset();
    components_.pop_back();
  }
  base::SetMainLogger(nullptr);
  // Keys are told to the loop.
  if (console_sink_ != nullptr) console_sink_->StopWatchingKeys();
  {
    std::lock_guard<std::mutex> hold(run_lock_);
    loop_.reset();
  }
  // Must come before logger_ is reset, which destroys the sink. The count is kept so that it can
  // be written to a file afterwards.
  const uint64_t dropped = console_sink_ != nullptr ? console_sink_->Finish() : 0;
  console_sink_ = nullptr;
  logger_.reset();
  if (dropped != 0) {
    base::CreateFileLogSink("console")->Printf(
        "%llu lines were dropped at the end: the console did not take them",
        static_cast<unsigned long long>(dropped));
  }
}

}  // namespace server
