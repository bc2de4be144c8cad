// A list of observers that tolerates change while it is being notified: an
// observer may add or remove itself or others, and a notification may start
// another one (nesting). Removed entries are only marked during a pass and
// compacted when the outermost pass ends; observers added during a pass are
// visited by that pass too.
//
// Thread contract: one thread; not owning.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace base {

template <class T>
class ObserverList {
 public:
  ObserverList() = default;
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  void AddObserver(T* observer) { observers_.push_back(observer); }

  void RemoveObserver(T* observer) {
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it == observers_.end()) return;
    if (depth_ > 0) {
      *it = nullptr;
      needs_compaction_ = true;
    } else {
      observers_.erase(it);
    }
  }

  bool HasObserver(const T* observer) const {
    return std::find(observers_.begin(), observers_.end(), observer) !=
           observers_.end();
  }

  bool empty() const {
    return std::none_of(observers_.begin(), observers_.end(),
                        [](T* o) { return o != nullptr; });
  }

  // Offers each live observer to fn, the most recently added first, until fn
  // answers true; returns whether one did. Observers added during the pass
  // wait for the next one.
  template <class Fn>
  bool AnyNewestFirst(Fn&& fn) {
    Pass pass(this);
    for (size_t i = observers_.size(); i > 0; --i) {
      if (T* observer = observers_[i - 1]; observer && fn(observer)) return true;
    }
    return false;
  }

  // Calls fn(observer) for every live observer, in the order they were added.
  template <class Fn>
  void ForEach(Fn&& fn) {
    Pass pass(this);
    // The size is read anew at every step: observers appended during the
    // pass are visited too.
    for (size_t i = 0; i < observers_.size(); ++i) {
      if (T* observer = observers_[i]) fn(observer);
    }
  }

 private:
  // Keeps the depth right when an observer throws.
  struct Pass {
    explicit Pass(ObserverList* list) : list(list) { ++list->depth_; }
    ~Pass() {
      if (--list->depth_ == 0 && list->needs_compaction_) {
        list->needs_compaction_ = false;
        std::erase(list->observers_, nullptr);
      }
    }
    ObserverList* list;
  };

  std::vector<T*> observers_;
  int depth_ = 0;
  bool needs_compaction_ = false;
};

}  // namespace base
