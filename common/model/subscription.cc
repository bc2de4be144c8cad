#include "common/model/subscription.h"

#include <limits>
#include <stdexcept>

namespace model {
namespace {

// The posted form of a dispatch; holds the subscription until it has run.
class SubscriptionCall : public base::Task {
 public:
  SubscriptionCall(base::RefPtr<Subscription> subscription, std::function<void()> callback)
      : subscription_(std::move(subscription)), callback_(std::move(callback)) {}
  void Run() override { subscription_->Run(callback_); }

 private:
  base::RefPtr<Subscription> subscription_;
  std::function<void()> callback_;
};

}  // namespace

Subscription::Subscription() : Subscription(base::IoMessageLoop::Current()) {}

Subscription::Subscription(base::IoMessageLoop* owner_loop) : owner_loop_(owner_loop) {}

void Subscription::Dispatch(std::function<void()> callback, bool force) {
  if (!force && base::IoMessageLoop::Current() == owner_loop_) {
    Run(callback);
    return;
  }
  if (!owner_loop_) throw std::logic_error("subscription without a loop");
  owner_loop_->PostTask(std::make_unique<SubscriptionCall>(base::RefPtr<Subscription>(this),
                                                           std::move(callback)));
}

void Subscription::Run(const std::function<void()>& callback) {
  if (!registry_ || cancelled_.load() || ran_.exchange(true)) return;
  // Kept alive through the removal of the registry's reference.
  base::RefPtr<Subscription> self(this);
  target_->OnStarting(registry_, id_);
  try {
    callback();
  } catch (...) {
    if (!cancelled_.load()) registry_->Remove(id_);
    throw;
  }
  if (cancelled_.load()) return;
  registry_->Remove(id_);
  target_->OnCompleted(registry_, id_);
}

SubscriptionRegistry::~SubscriptionRegistry() {
  for (;;) {
    base::RefPtr<Subscription> entry;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      if (entries_.empty()) break;
      auto first = entries_.begin();
      entry = std::move(first->second);
      entries_.erase(first);
      entry->cancelled_.store(true);
    }
    entry->target_->OnRemoved(this, entry->id_);
  }
}

int32_t SubscriptionRegistry::Subscribe(base::RefPtr<Subscription> subscription,
                                        SubscriptionTarget* target) {
  int32_t id;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // After the last int32 the ids start again at 1, passing over those in
    // use; a running registry never gets that far in practice.
    while (entries_.count(next_id_))
      next_id_ = next_id_ == std::numeric_limits<int32_t>::max() ? 1 : next_id_ + 1;
    id = next_id_;
    next_id_ = next_id_ == std::numeric_limits<int32_t>::max() ? 1 : next_id_ + 1;
    // Complete before anyone can find it, so that a target that cancels from
    // OnSubscribed finds a whole entry.
    subscription->registry_ = this;
    subscription->target_ = target;
    subscription->id_ = id;
    entries_.emplace(id, std::move(subscription));
  }
  target->OnSubscribed(this, id);
  return id;
}

base::RefPtr<Subscription> SubscriptionRegistry::Take(int32_t id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  base::RefPtr<Subscription> entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

void SubscriptionRegistry::Cancel(int32_t id) {
  base::RefPtr<Subscription> entry;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    entry = Take(id);
    if (!entry) return;
    // Set before the target hears of it: a call already posted finds the
    // flag and runs nothing.
    entry->cancelled_.store(true);
  }
  entry->target_->OnRemoved(this, id);
}

void SubscriptionRegistry::Remove(int32_t id) {
  base::RefPtr<Subscription> entry = Take(id);
  if (entry) entry->target_->OnRemoved(this, id);
}

bool SubscriptionRegistry::Contains(int32_t id) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return entries_.count(id) != 0;
}

}  // namespace model
