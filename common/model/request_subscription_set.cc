/*
 * Ties publisher callbacks back to client requests through a map keyed by publisher and operation
 * id. AddRequest fills the map; OnCompleted and OnNotify look up the key they are given and pass
 * the stored request to the virtual handlers, or return when there is no entry.
 */
#include "common/model/request_subscription_set.h"

namespace model {

RequestSubscriptionSet::~RequestSubscriptionSet() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The base withdraws what is left; nothing is answered then.
  requests_.clear();
}

void RequestSubscriptionSet::AddRequest(const Key& key, int32_t kind, int32_t request_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  requests_[key] = Request{kind, request_id};
}

const RequestSubscriptionSet::RequestMap::value_type* RequestSubscriptionSet::FindByRequestId(
    int32_t request_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A linear search, as the map is ordered by operation key and request ids need not be unique.
  for (const RequestMap::value_type& entry : requests_)
    if (entry.second.request_id == request_id) return &entry;
  return nullptr;
}

void RequestSubscriptionSet::Forget(const Key& key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  requests_.erase(key);
}

void RequestSubscriptionSet::OnCompleted(ItemPublisher* publisher, uint32_t id,
                                         base::StatusCode status) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = requests_.find(Key{publisher, id});
  if (it == requests_.end()) return;
  // Copied and erased before the handler runs, so the handler may add or forget requests freely.
  const Request request = it->second;
  requests_.erase(it);
  OnRequestCompleted(request.request_id, request.kind, status);
}

// The entry stays recorded after a withdrawal; Forget drops it.
void RequestSubscriptionSet::OnRemoved(ItemPublisher*, uint32_t) {}

void RequestSubscriptionSet::OnNotify(ItemPublisher* publisher, uint32_t id, int32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = requests_.find(Key{publisher, id});
  if (it == requests_.end()) return;
  const Request request = it->second;
  OnRequestNotify(request.request_id, request.kind, 0);
}

}  // namespace model
