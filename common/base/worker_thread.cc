#include "common/base/worker_thread.h"

#include <system_error>

#include "platform/crash_report.h"
#include "platform/thread_name.h"

namespace base {

WorkerThread::WorkerThread(std::string name) : name_(std::move(name)) {}

WorkerThread::~WorkerThread() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Stop();
}

bool WorkerThread::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (thread_.joinable()) return true;
  std::promise<bool> started;
  std::future<bool> ready = started.get_future();
  try {
    thread_ = std::thread(&WorkerThread::Body, this, &started);
  } catch (const std::system_error&) {
    return false;
  }
  if (!ready.get()) {
    thread_.join();
    return false;
  }
  return true;
}

void WorkerThread::Stop() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!thread_.joinable()) return;
  {
    // The loop may already have ended (a task quit it); then there is
    // nothing to post to.
    std::lock_guard<std::mutex> hold(lock_);
    if (loop_) loop_->PostTask(std::make_unique<QuitLoopTask>());
  }
  thread_.join();
}

void WorkerThread::Body(std::promise<bool>* started) {
  platform::SetThreadName(name_.c_str());
  platform::UseCrashStackOnThisThread();
  std::unique_ptr<MessagePumpLoop> loop;
  try {
    loop = std::make_unique<MessagePumpLoop>();
  } catch (const std::system_error&) {
    started->set_value(false);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    loop_ = loop.get();
  }
  started->set_value(true);  // from here on other threads may post
  loop->Run();
  {
    std::lock_guard<std::mutex> hold(lock_);
    loop_ = nullptr;
  }
  loop.reset();  // tasks still queued are deleted unrun
}

}  // namespace base
