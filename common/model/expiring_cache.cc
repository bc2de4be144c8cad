#include "common/model/expiring_cache.h"

#include <vector>

#include "common/model/item.h"

namespace model {

ExpiringCache::ExpiringCache() : timer_(this, &ExpiringCache::Sweep) {
  timer_.Start(kSweepPeriodMs);
}

ExpiringCache::~ExpiringCache() {
  timer_.Stop();
  // Taken out first: what closing or deleting one item does may reach
  // another of them, but never this map.
  std::map<std::string, Item*, std::less<>> items;
  items.swap(items_);
  for (auto& [name, item] : items) item->cache_ = nullptr;
  for (auto& [name, item] : items) {
    if (item->link_count() > 0 || item->uses_ > 0) {
      item->Close();
    } else {
      item->uses_ = 1;
      delete item;
    }
  }
}

Item* ExpiringCache::Lookup(std::string_view name, const std::function<Item*()>& create) {
  if (Item* item = Find(name)) return item;
  Item* item = create();
  if (!item) return nullptr;
  auto [slot, inserted] = items_.emplace(std::string(name), item);
  if (!inserted) {
    // The creator filled the slot itself; the one held wins.
    if (slot->second != item && item->link_count() == 0) {
      item->uses_ = 1;
      delete item;
    }
    return slot->second;
  }
  item->cache_ = this;
  item->cache_name_ = slot->first;
  item->idle_start_ = base::Ticks::Now();
  return item;
}

Item* ExpiringCache::Find(std::string_view name) const {
  auto it = items_.find(name);
  return it == items_.end() ? nullptr : it->second;
}

void ExpiringCache::Sweep() {
  const base::Ticks now = base::Ticks::Now();
  std::vector<std::string> expired;
  for (const auto& [name, item] : items_) {
    if (item->link_count() == 0 && item->uses_ == 0 &&
        now.DeltaMilliseconds(item->idle_start_) >= kIdleLimitMs)
      expired.push_back(name);
  }
  for (const std::string& name : expired) {
    // Deleting one item may release links another one held.
    auto it = items_.find(name);
    if (it == items_.end()) continue;
    Item* item = it->second;
    if (item->link_count() > 0 || item->uses_ > 0) continue;
    items_.erase(it);
    item->cache_ = nullptr;
    item->uses_ = 1;
    delete item;
  }
}

void ExpiringCache::Forget(const std::string& name) { items_.erase(name); }

}  // namespace model
