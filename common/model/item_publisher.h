// Numbered operations on items and devices (control commands, device
// requests) and the parties that wait for them.
//
// An ItemPublisher numbers each operation and tells its subscribers when it
// progresses (OnNotify), ends with a status (OnCompleted) or is withdrawn
// (OnRemoved). An ItemSubscriptionSet keeps the keys {publisher, id} of the
// operations it is in; the publisher adds and drops those keys itself, before
// each call that ends an operation. Either side may go first: a set that is
// destroyed withdraws its operations, and a publisher that is destroyed
// completes what is left with kResultAbort.
//
// Calls tolerate change: a subscriber may withdraw operations, or be
// destroyed, while it is being told.
//
// Thread contract: one thread (the main thread); no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "common/base/status.h"

namespace model {

class ItemPublisher;

class ItemSubscriptionSet {
 public:
  struct Key {
    ItemPublisher* publisher;
    uint32_t id;
    bool operator<(const Key& other) const {
      if (publisher != other.publisher) return std::less<>()(publisher, other.publisher);
      return id < other.id;
    }
    bool operator==(const Key& other) const = default;
  };

  ItemSubscriptionSet() = default;
  // UnsubscribeAll.
  virtual ~ItemSubscriptionSet();
  ItemSubscriptionSet(const ItemSubscriptionSet&) = delete;
  ItemSubscriptionSet& operator=(const ItemSubscriptionSet&) = delete;

  // The operation ended with a status; the key is already dropped.
  virtual void OnCompleted(ItemPublisher* publisher, uint32_t id, base::StatusCode status);
  // The operation was withdrawn; the key is already dropped.
  virtual void OnRemoved(ItemPublisher* publisher, uint32_t id);
  // The operation progressed; it goes on.
  virtual void OnNotify(ItemPublisher* publisher, uint32_t id, int32_t status);

  // Withdraws every operation this set is in, at its publisher.
  void UnsubscribeAll();
  const std::set<Key>& keys() const { return keys_; }

 private:
  friend class ItemPublisher;
  std::set<Key> keys_;
};

class ItemPublisher {
 public:
  ItemPublisher() = default;
  // AbortAll.
  virtual ~ItemPublisher();
  ItemPublisher(const ItemPublisher&) = delete;
  ItemPublisher& operator=(const ItemPublisher&) = delete;

  // A new operation: the lowest id at or above the counter that no operation
  // uses (never 0); the counter moves past it. A given subscriber joins it.
  ItemSubscriptionSet::Key AddSubscription(ItemSubscriptionSet* first_subscriber = nullptr);
  // Another subscriber joins an open operation and gets its key; false, and
  // nothing changes, when no operation has that id.
  bool AddSubscriber(uint32_t id, ItemSubscriptionSet* subscriber);
  // OnNotify to every subscriber; the operation stays.
  void NotifySubscribers(uint32_t id);
  // Drops each subscriber's key and tells it OnCompleted; the operation ends.
  void CompleteSubscription(uint32_t id, base::StatusCode status);
  // The OnRemoving hook, then each subscriber's key dropped and OnRemoved;
  // the operation ends. An unknown id does nothing after the hook.
  void RemoveSubscription(uint32_t id);
  // Completes every operation with kResultAbort.
  void AbortAll();

  bool HasSubscription(uint32_t id) const { return operations_.count(id) != 0; }
  size_t subscription_count() const { return operations_.size(); }

 protected:
  // Called first by RemoveSubscription.
  virtual void OnRemoving(uint32_t id);

 private:
  using Subscribers = std::set<ItemSubscriptionSet*, std::less<>>;

  // Ends an operation: takes its subscribers one by one, lowest address
  // first, dropping each one's key before calling fn(subscriber). Stops when
  // a call ended the operation itself.
  template <class Fn>
  void EndOperation(uint32_t id, Fn&& fn);

  std::map<uint32_t, Subscribers> operations_;
  uint32_t next_id_ = 1;
};

}  // namespace model
