// A cache of items by name that keeps an item for a while after its last
// link went, so that a view opened again soon finds it still loaded.
//
// An item without links is dropped by the first sweep (every second) at or
// after a minute of idleness, measured on the monotonic clock; an item with
// links is never dropped. The cache owns the items it holds while they have
// no links; links keep them alive otherwise. The items without links wait on
// a list of their own, by the start of their idleness, so a sweep costs the
// items whose minute has passed, not every item held (a server holds one per
// tag that a workstation ever showed, nearly all of them linked).
//
// Thread contract: made, used and destroyed on one thread, whose message
// loop runs the sweep.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"

namespace model {

class Item;

class ExpiringCache {
 public:
  // Nanoseconds of the monotonic clock at which an item's idle time began.
  using IdleList = std::multimap<int64_t, Item*>;

  static constexpr int64_t kIdleLimitMs = 60000;
  static constexpr uint32_t kSweepPeriodMs = 1000;

  // Starts the sweep on the calling thread's loop; throws std::logic_error
  // when the thread has none.
  ExpiringCache();
  // Every item leaves the cache: one without links is deleted, one with
  // links is closed (its followers hear OnSourceClosed).
  ~ExpiringCache();
  ExpiringCache(const ExpiringCache&) = delete;
  ExpiringCache& operator=(const ExpiringCache&) = delete;

  // The item held under the name (names compare byte by byte); otherwise the
  // item `create` makes, which is then held under the name. When `create`
  // throws or makes none, nothing is held and what it threw passes on.
  Item* Lookup(std::string_view name, const std::function<Item*()>& create);
  // The item held under the name, or null.
  Item* Find(std::string_view name) const;
  size_t size() const { return items_.size(); }
  // The names held now, in order; a caller that may change the cache while
  // it walks finds each item again by name.
  std::vector<std::string> Names() const;

 private:
  friend class Item;

  void Sweep();
  // An item leaving by itself (its destructor).
  void Forget(const std::string& name);
  // A held item without links (again): its idle time starts now.
  void StartIdle(Item* item);
  // A held item that took a link, or leaves the cache.
  void EndIdle(Item* item);

  std::map<std::string, Item*, std::less<>> items_;
  // The held items without links, by the start of their idle time.
  IdleList idle_;
  base::MethodTimer<ExpiringCache> timer_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace model
