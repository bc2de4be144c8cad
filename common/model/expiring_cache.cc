#include "common/model/expiring_cache.h"

#include <vector>

#include "common/model/item.h"

namespace model {

ExpiringCache::ExpiringCache() : timer_(this, &ExpiringCache::Sweep) {
  timer_.Start(kSweepPeriodMs);
}

ExpiringCache::~ExpiringCache() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  timer_.Stop();
  // Taken out first: what closing or deleting one item does may reach
  // another of them, but never this map.
  std::map<std::string, Item*, std::less<>> items;
  items.swap(items_);
  idle_.clear();
  for (auto& [name, item] : items) {
    item->cache_ = nullptr;
    item->idle_listed_ = false;
  }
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
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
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
  // Idle until its first link, which the caller usually takes at once.
  if (item->link_count() == 0) StartIdle(item);
  return item;
}

std::vector<std::string> ExpiringCache::Names() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<std::string> names;
  names.reserve(items_.size());
  for (const auto& [name, item] : items_) names.push_back(name);
  return names;
}

Item* ExpiringCache::Find(std::string_view name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = items_.find(name);
  return it == items_.end() ? nullptr : it->second;
}

void ExpiringCache::Sweep() {
  const base::Ticks now = base::Ticks::Now();
  auto expired_at = [&](const Item* item) {
    return now.DeltaMilliseconds(item->idle_start_) >= kIdleLimitMs;
  };
  // The oldest first: the walk ends at the first whose minute is not over.
  std::vector<std::string> expired;
  for (const auto& [start, item] : idle_) {
    if (!expired_at(item)) break;
    if (item->link_count() == 0 && item->uses_ == 0) expired.push_back(item->cache_name_);
  }
  for (const std::string& name : expired) {
    // Deleting one item may release links another one held.
    auto it = items_.find(name);
    if (it == items_.end()) continue;
    Item* item = it->second;
    if (item->link_count() > 0 || item->uses_ > 0 || !expired_at(item)) continue;
    items_.erase(it);
    EndIdle(item);
    item->cache_ = nullptr;
    item->uses_ = 1;
    delete item;
  }
}

void ExpiringCache::Forget(const std::string& name) { items_.erase(name); }

void ExpiringCache::StartIdle(Item* item) {
  EndIdle(item);
  item->idle_start_ = base::Ticks::Now();
  item->idle_entry_ = idle_.emplace(item->idle_start_.nanoseconds, item);
  item->idle_listed_ = true;
}

void ExpiringCache::EndIdle(Item* item) {
  if (!item->idle_listed_) return;
  idle_.erase(item->idle_entry_);
  item->idle_listed_ = false;
}

}  // namespace model
