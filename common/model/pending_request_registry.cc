/*
 * Keeps one number for each request still waiting, in a map keyed by registry and subscription id.
 * The registries drive its contents: OnSubscribed adds an entry and OnRemoved erases it, while
 * SetValue and Find only touch entries already there. Cancelling picks its keys under the lock,
 * lets go of it and then calls the registry, which comes back through OnRemoved.
 */
#include "common/model/pending_request_registry.h"

#include <algorithm>
#include <vector>

namespace model {

PendingRequestRegistry::~PendingRequestRegistry() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Must run here, while OnRemoved still reaches this class and the map and lock still exist.
  CancelAll();
}

bool PendingRequestRegistry::SetValue(SubscriptionRegistry* registry, int32_t id,
                                      int32_t value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::lock_guard<std::mutex> hold(lock_);
  auto it = entries_.find({registry, id});
  if (it == entries_.end()) return false;
  it->second = value;
  return true;
}

std::optional<int32_t> PendingRequestRegistry::Find(SubscriptionRegistry* registry,
                                                    int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::lock_guard<std::mutex> hold(lock_);
  auto it = entries_.find({registry, id});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

size_t PendingRequestRegistry::size() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

void PendingRequestRegistry::CancelAll() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<Key> keys;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The keys are copied because each cancellation may erase its entry from the map.
    for (const auto& [key, value] : entries_) keys.push_back(key);
  }
  // Not under our lock: the registry tells us OnRemoved, which takes it.
  for (const auto& [registry, id] : keys) registry->Cancel(id);
  // Drops entries whose cancellation brought no OnRemoved.
  std::lock_guard<std::mutex> hold(lock_);
  entries_.clear();
}

bool PendingRequestRegistry::CancelFirstWithValue(int32_t value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Key key;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [value](const auto& entry) { return entry.second == value; });
    if (it == entries_.end()) return false;
    key = it->first;
  }
  // Not under our lock, as in CancelAll.
  key.first->Cancel(key.second);
  return true;
}

void PendingRequestRegistry::OnSubscribed(SubscriptionRegistry* registry, int32_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  // A key that is subscribed again starts over at 0.
  entries_[{registry, id}] = 0;
}

void PendingRequestRegistry::OnRemoved(SubscriptionRegistry* registry, int32_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  // Erasing a key that is already gone does nothing.
  entries_.erase({registry, id});
}

void PendingRequestRegistry::OnStarting(SubscriptionRegistry*, int32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void PendingRequestRegistry::OnCompleted(SubscriptionRegistry*, int32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

}  // namespace model
