// Requests whose answer comes later. An asker (a service handler, the event
// server) keeps a PendingRequestRegistry as the target of the subscriptions
// its requests make in other components' registries (the configuration
// database, the history service). Each pending request is known by the key
// {registry, subscription id} and carries one value, the client's request
// id. When the asker goes, the registry cancels what is still pending, so no
// completion can reach an asker that no longer exists.
//
// A CallbackSubscription is the completion itself: Complete runs the asker's
// callback with the subscription id and the outcome as a task on the loop of
// the thread that made the request, never inside the call that completes it,
// and not at all once the request has been cancelled.
//
// Thread contract: a PendingRequestRegistry belongs to its owner's thread,
// but its entries are guarded, since a registry may cancel from its own
// thread; the registries it waits on must not be destroyed concurrently with
// CancelAll. Complete may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "common/base/ref_counted.h"
#include "common/base/sequence_checker.h"
#include "common/model/subscription.h"

namespace model {

class PendingRequestRegistry : public SubscriptionTarget {
 public:
  PendingRequestRegistry() = default;
  // CancelAll.
  ~PendingRequestRegistry() override;
  PendingRequestRegistry(const PendingRequestRegistry&) = delete;
  PendingRequestRegistry& operator=(const PendingRequestRegistry&) = delete;

  // Sets the value of a pending request (its value starts at 0); false when
  // the request is not pending.
  bool SetValue(SubscriptionRegistry* registry, int32_t id, int32_t value);
  // The value of a pending request; nothing when it is not pending.
  std::optional<int32_t> Find(SubscriptionRegistry* registry, int32_t id) const;
  size_t size() const;

  // Cancels every pending request in its registry, in key order; a request
  // its registry no longer holds is passed over.
  void CancelAll();
  // Cancels the first pending request, in key order, whose value is
  // `value`; false when none has it.
  bool CancelFirstWithValue(int32_t value);

  void OnSubscribed(SubscriptionRegistry* registry, int32_t id) override;
  void OnRemoved(SubscriptionRegistry* registry, int32_t id) override;
  void OnStarting(SubscriptionRegistry* registry, int32_t id) override;
  void OnCompleted(SubscriptionRegistry* registry, int32_t id) override;

 private:
  using Key = std::pair<SubscriptionRegistry*, int32_t>;

  mutable std::mutex lock_;
  std::map<Key, int32_t> entries_;  // guarded by lock_

  SEQUENCE_CHECKER(sequence_checker_);
};

// A completion carrying a callback that receives the subscription id and
// the outcome (Args: a result, and maybe a new row id or a set of rows).
template <class... Args>
class CallbackSubscription : public Subscription {
 public:
  using Callback = std::function<void(int32_t, Args...)>;

  // Owned by the calling thread's loop.
  explicit CallbackSubscription(Callback callback) : callback_(std::move(callback)) {}

  // Subscribes a new completion in `registry` for `waiter`; *id gets the
  // subscription id.
  static base::RefPtr<CallbackSubscription> Subscribe(SubscriptionRegistry* registry,
                                                      SubscriptionTarget* waiter,
                                                      Callback callback, int32_t* id) {
    auto subscription = base::MakeRefCounted<CallbackSubscription>(std::move(callback));
    *id = registry->Subscribe(subscription, waiter);
    return subscription;
  }

  // Posts the callback with the outcome to the owner loop; nothing once
  // cancelled.
  void Complete(Args... args) {
    if (cancelled()) return;
    // The posted call holds this subscription until it has run.
    Dispatch([this, args...] { callback_(id(), args...); }, /*force=*/true);
  }

 protected:
  ~CallbackSubscription() override = default;

 private:
  Callback callback_;
};

}  // namespace model
