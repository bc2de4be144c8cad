// Weak references to an object that may go away while work that names it is
// still waiting: a task posted to the loop, a call out to a listener that may
// delete its caller, a child that outlives its parent.
//
// The owner holds a WeakPtrFactory (its last member, so that it goes first)
// and hands out WeakPtrs; each reads null once the owner is gone or has
// invalidated them (a transport that closes cuts off what its connection had
// posted). Across a call out that may delete the object:
//
//   WeakPtr<Session> self = weak_factory_.GetWeakPtr();
//   listener_->OnData(...);
//   if (!self) return;  // `this` is gone or closed
//
// and a task that is dropped when its object has gone:
//
//   loop->PostTask(weak_factory_.GetWeakPtr(), [this] { Flush(); });
//
// Thread contract: a WeakPtr may be copied, moved and destroyed on any
// thread (the count is atomic), but it is read, and its factory invalidates
// it, only on the owner's thread. Debug builds bind the references to the
// thread that reads or invalidates them first and abort on a use from
// another; invalidating hands out a fresh, unbound set.
#pragma once

#include <cstddef>
#include <thread>

#include "common/base/ref_counted.h"
#include "common/base/thread_check.h"

namespace base {

template <class T>
class WeakPtrFactory;

namespace internal {

// The one bit all weak references of an owner share.
class WeakFlag : public RefCounted {
 public:
  bool valid() const {
    CheckThread();
    return valid_;
  }
  void Invalidate() {
    CheckThread();
    valid_ = false;
  }

 private:
#ifdef NDEBUG
  void CheckThread() const {}
#else
  void CheckThread() const {
    const std::thread::id current = std::this_thread::get_id();
    if (thread_ == std::thread::id()) thread_ = current;
    if (thread_ != current) ThreadCheckFailed("a weak reference", __FILE__, __LINE__);
  }
  mutable std::thread::id thread_;  // bound at the first use
#endif
  bool valid_ = true;
};

}  // namespace internal

template <class T>
class WeakPtr {
 public:
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}

  // The object, or null once it is gone or its references were invalidated.
  T* get() const { return flag_ && flag_->valid() ? object_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }

  void reset() {
    flag_.reset();
    object_ = nullptr;
  }

 private:
  friend class WeakPtrFactory<T>;
  WeakPtr(RefPtr<internal::WeakFlag> flag, T* object) : flag_(std::move(flag)), object_(object) {}

  RefPtr<internal::WeakFlag> flag_;
  T* object_ = nullptr;
};

template <class T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* owner) : owner_(owner) {}
  ~WeakPtrFactory() { InvalidateWeakPtrs(); }
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> GetWeakPtr() {
    if (!flag_) flag_ = MakeRefCounted<internal::WeakFlag>();
    return WeakPtr<T>(flag_, owner_);
  }

  // Every reference handed out so far reads null from now on; those handed
  // out later are valid again.
  void InvalidateWeakPtrs() {
    if (!flag_) return;
    flag_->Invalidate();
    flag_.reset();
  }

  // A reference handed out since the last invalidation is still held (a
  // posted task that has not run, say).
  bool HasWeakPtrs() const { return flag_ && !flag_->HasOneRef(); }

 private:
  T* const owner_;
  RefPtr<internal::WeakFlag> flag_;  // none until the first reference
};

}  // namespace base
