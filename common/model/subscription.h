// Requests whose answer comes later, possibly from another thread.
//
// A SubscriptionRegistry hands out numbered Subscription entries (ids 1, 2,
// 3... never reused while it lives). When the answer is there, the answering
// side dispatches the subscription's callback, which runs once on the loop of
// the thread that made the subscription; the subscription then ends. A
// cancelled subscription runs nothing, also when its call is already posted.
//
// The waiting party is a SubscriptionTarget, told when an entry is made
// (OnSubscribed), when it ends or is cancelled (OnRemoved) and around the
// callback (OnStarting, OnCompleted).
//
// Thread contract: Subscribe, Cancel, Remove and Dispatch may be called from
// any thread; the registry's lock guards its entries. Targets are never
// called while the lock is held, so a target may call back into the
// registry. The callback, OnStarting and OnCompleted run on the owner loop's
// thread. The owner loop must outlive the subscriptions made on it; a
// registry is destroyed on the owner thread, or once no dispatch can come.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "common/base/message_loop.h"
#include "common/base/ref_counted.h"

namespace model {

class SubscriptionRegistry;

// The party that waits for subscriptions of one or more registries.
class SubscriptionTarget {
 public:
  virtual void OnSubscribed(SubscriptionRegistry* registry, int32_t id) = 0;
  virtual void OnRemoved(SubscriptionRegistry* registry, int32_t id) = 0;
  virtual void OnStarting(SubscriptionRegistry* registry, int32_t id) = 0;
  virtual void OnCompleted(SubscriptionRegistry* registry, int32_t id) = 0;

 protected:
  virtual ~SubscriptionTarget() = default;
};

// A target that waits for nothing in particular: for requests whose
// callbacks carry all the caller needs.
class NoWaitTarget : public SubscriptionTarget {
 public:
  void OnSubscribed(SubscriptionRegistry*, int32_t) override {}
  void OnRemoved(SubscriptionRegistry*, int32_t) override {}
  void OnStarting(SubscriptionRegistry*, int32_t) override {}
  void OnCompleted(SubscriptionRegistry*, int32_t) override {}
};

class Subscription : public base::RefCounted {
 public:
  // Owned by the calling thread's loop.
  Subscription();
  explicit Subscription(base::IoMessageLoop* owner_loop);

  // Runs the callback on the owner loop: at once when `force` is false and
  // the calling thread runs the owner loop, otherwise as a task posted there
  // (which keeps the subscription alive). Throws std::logic_error when it
  // must post and there is no owner loop.
  void Dispatch(std::function<void()> callback, bool force);
  // On the owner loop: unless cancelled or already run, OnStarting, the
  // callback, then (unless the callback cancelled it) the registry removes
  // the entry (OnRemoved) and OnCompleted. Runs at most once, however often
  // it is dispatched. When the callback throws, the entry is removed and the
  // exception passes on.
  void Run(const std::function<void()>& callback);

  bool cancelled() const { return cancelled_.load(); }
  base::IoMessageLoop* owner_loop() const { return owner_loop_; }
  // Set by Subscribe.
  int32_t id() const { return id_; }
  SubscriptionRegistry* registry() const { return registry_; }
  SubscriptionTarget* target() const { return target_; }

 protected:
  ~Subscription() override = default;

 private:
  friend class SubscriptionRegistry;

  base::IoMessageLoop* const owner_loop_;
  SubscriptionRegistry* registry_ = nullptr;
  SubscriptionTarget* target_ = nullptr;
  int32_t id_ = 0;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> ran_{false};
};

class SubscriptionRegistry {
 public:
  SubscriptionRegistry() = default;
  // Cancels every entry still held, in id order (OnRemoved each).
  virtual ~SubscriptionRegistry();
  SubscriptionRegistry(const SubscriptionRegistry&) = delete;
  SubscriptionRegistry& operator=(const SubscriptionRegistry&) = delete;

  // Takes the next id, keeps a reference under it, tells the target (not
  // null; it must stay alive until told OnRemoved) and returns the id.
  int32_t Subscribe(base::RefPtr<Subscription> subscription, SubscriptionTarget* target);
  // Ends an entry without running it: cancelled flag, entry erased,
  // OnRemoved. An absent id does nothing.
  void Cancel(int32_t id);
  // Erases an entry that has run, then OnRemoved. An absent id does nothing.
  void Remove(int32_t id);

  bool Contains(int32_t id) const;

 private:
  // Takes the entry out under the lock; null when absent.
  base::RefPtr<Subscription> Take(int32_t id);

  mutable std::recursive_mutex lock_;
  std::map<int32_t, base::RefPtr<Subscription>> entries_;  // guarded by lock_
  int32_t next_id_ = 1;                                    // guarded by lock_
};

}  // namespace model
