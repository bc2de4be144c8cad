/*
 * Keeps two views of each open operation in step: the publisher's map from id to subscribers, and
 * each subscriber's set of keys. Joining writes both sides; EndOperation clears both before it
 * calls out. As callbacks may change either side, the loops look things up again after each call
 * instead of holding iterators.
 */
#include "common/model/item_publisher.h"

#include <vector>

namespace model {

ItemSubscriptionSet::~ItemSubscriptionSet() { UnsubscribeAll(); }

void ItemSubscriptionSet::OnCompleted(ItemPublisher*, uint32_t, base::StatusCode) {}
void ItemSubscriptionSet::OnRemoved(ItemPublisher*, uint32_t) {}
void ItemSubscriptionSet::OnNotify(ItemPublisher*, uint32_t, int32_t) {}

void ItemSubscriptionSet::UnsubscribeAll() {
  while (!keys_.empty()) {
    // Copied, because RemoveSubscription erases the set's own element.
    const Key key = *keys_.begin();
    key.publisher->RemoveSubscription(key.id);
    keys_.erase(key);  // in case the publisher no longer knew it
  }
}

ItemPublisher::~ItemPublisher() { AbortAll(); }

void ItemPublisher::OnRemoving(uint32_t) {}

// When the counter wraps from 4294967295 to 0, the search passes over 0 and the ids still in use.
ItemSubscriptionSet::Key ItemPublisher::AddSubscription(ItemSubscriptionSet* first_subscriber) {
  while (next_id_ == 0 || operations_.count(next_id_)) ++next_id_;
  const uint32_t id = next_id_++;
  Subscribers& subscribers = operations_[id];
  const ItemSubscriptionSet::Key key{this, id};
  if (first_subscriber) {
    subscribers.insert(first_subscriber);
    first_subscriber->keys_.insert(key);
  }
  return key;
}

bool ItemPublisher::AddSubscriber(uint32_t id, ItemSubscriptionSet* subscriber) {
  auto it = operations_.find(id);
  if (it == operations_.end()) return false;
  it->second.insert(subscriber);
  subscriber->keys_.insert({this, id});
  return true;
}

void ItemPublisher::NotifySubscribers(uint32_t id) {
  auto it = operations_.find(id);
  if (it == operations_.end()) return;
  // The copy holds bare pointers that may outlive their sets, so each is looked up in the
  // operation before it is used. Those who join during the loop are not told.
  const std::vector<ItemSubscriptionSet*> snapshot(it->second.begin(), it->second.end());
  for (ItemSubscriptionSet* subscriber : snapshot) {
    // Each is asked again: an earlier call may have ended the operation.
    it = operations_.find(id);
    if (it == operations_.end()) return;
    if (it->second.count(subscriber)) subscriber->OnNotify(this, id, 0);
  }
}

template <class Fn>
void ItemPublisher::EndOperation(uint32_t id, Fn&& fn) {
  for (;;) {
    auto it = operations_.find(id);
    if (it == operations_.end()) return;
    if (it->second.empty()) {
      operations_.erase(it);
      return;
    }
    // The subscriber leaves both sides before fn runs, so it may destroy itself there; it is not
    // touched afterwards.
    ItemSubscriptionSet* subscriber = *it->second.begin();
    it->second.erase(it->second.begin());
    subscriber->keys_.erase({this, id});
    fn(subscriber);
  }
}

void ItemPublisher::CompleteSubscription(uint32_t id, base::StatusCode status) {
  EndOperation(id, [&](ItemSubscriptionSet* s) { s->OnCompleted(this, id, status); });
}

void ItemPublisher::RemoveSubscription(uint32_t id) {
  OnRemoving(id);
  EndOperation(id, [&](ItemSubscriptionSet* s) { s->OnRemoved(this, id); });
}

void ItemPublisher::AbortAll() {
  while (!operations_.empty()) CompleteSubscription(operations_.begin()->first, base::kResultAbort);
}

}  // namespace model
