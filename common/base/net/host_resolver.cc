#include "common/base/net/host_resolver.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/base/message_loop.h"
#include "platform/crash_report.h"
#include "platform/socket_ops.h"
#include "platform/thread_name.h"

namespace base {

struct LookupRequest {
  std::string host;
  HostLookup::Callback callback;  // the owner's thread only

  std::mutex lock;
  IoMessageLoop* loop = nullptr;  // guarded by lock; null once cancelled
  platform::ResolveResult result;  // guarded by lock
};

namespace {

constexpr int kMaxThreads = 4;

NetError ResultError(const platform::ResolveResult& result) {
  switch (result.status) {
    case platform::ResolveResult::kOk:
      return net::OK;
    case platform::ResolveResult::kNotFound:
      return net::ERR_NAME_NOT_RESOLVED;
    case platform::ResolveResult::kOutOfMemory:
      return net::ERR_OUT_OF_MEMORY;
    case platform::ResolveResult::kSystemError:
      return MapSystemError(result.system_error);
    case platform::ResolveResult::kTryAgain:
    case platform::ResolveResult::kFailed:
      break;
  }
  return net::ERR_NAME_RESOLUTION_FAILED;
}

// On the owner's thread: the callback runs unless the lookup was cancelled.
void Deliver(const std::shared_ptr<LookupRequest>& request) {
  platform::ResolveResult result;
  {
    std::lock_guard<std::mutex> hold(request->lock);
    if (request->loop == nullptr) return;
    request->loop = nullptr;
    result = request->result;
  }
  request->callback(ResultError(result), result.address);
}

// Hands the result to the owner's loop, unless the lookup was cancelled. The
// lock keeps the owner from cancelling, and so from letting its loop go,
// while the task is posted.
void Post(const std::shared_ptr<LookupRequest>& request, const platform::ResolveResult& result) {
  std::lock_guard<std::mutex> hold(request->lock);
  if (request->loop == nullptr) return;
  request->result = result;
  request->loop->PostTask([request] { Deliver(request); });
}

// The process's resolver threads and their queue. Made on first use and
// never destroyed: its threads may still wait for the name service when the
// process ends.
class ResolverPool {
 public:
  static ResolverPool& Get() {
    static ResolverPool* pool = new ResolverPool;
    return *pool;
  }

  void Submit(std::shared_ptr<LookupRequest> request) {
    std::unique_lock<std::mutex> hold(lock_);
    queue_.push_back(request);
    if (idle_ == 0 && threads_ < kMaxThreads) {
      try {
        std::thread(&ResolverPool::Body, this).detach();
        ++threads_;
        ++idle_;
      } catch (const std::system_error&) {
        if (threads_ == 0) {
          // Nobody could ever take it: fail it now.
          queue_.pop_back();
          hold.unlock();
          platform::ResolveResult failed;
          failed.status = platform::ResolveResult::kFailed;
          Post(request, failed);
          return;
        }
      }
    }
    wake_.notify_one();
  }

 private:
  void Body() {
    platform::SetThreadName("Resolver");
    platform::UseCrashStackOnThisThread();
    for (;;) {
      std::shared_ptr<LookupRequest> request;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return !queue_.empty(); });
        request = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
      }
      bool cancelled;
      {
        std::lock_guard<std::mutex> hold(request->lock);
        cancelled = request->loop == nullptr;
      }
      if (!cancelled) Post(request, platform::ResolveIPv4(request->host));
      request.reset();
      std::lock_guard<std::mutex> hold(lock_);
      ++idle_;
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<LookupRequest>> queue_;  // guarded by lock_
  int threads_ = 0;                                   // guarded by lock_
  int idle_ = 0;                                      // guarded by lock_
};

}  // namespace

HostLookup::HostLookup(const std::string& host, Callback callback)
    : request_(std::make_shared<LookupRequest>()) {
  IoMessageLoop* loop = IoMessageLoop::Current();
  if (loop == nullptr) throw std::logic_error("host lookup on a thread without a message loop");
  request_->host = host;
  request_->callback = std::move(callback);
  request_->loop = loop;
  ResolverPool::Get().Submit(request_);
}

HostLookup::~HostLookup() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::lock_guard<std::mutex> hold(request_->lock);
  request_->loop = nullptr;
}

}  // namespace base
