// The requests of one client endpoint that wait for the server's answer.
//
// Each request is known twice: by the id it carries on the wire, which the
// connection's one counter hands out (ClientConnection::NextRequestId), and
// by the subscription it holds in the endpoint's SubscriptionRegistry, whose
// id the waiting party learns (OnSubscribed) and may cancel. The answer for
// a wire id runs the request's callback with the subscription id, the
// result code and the values (Args) the answer carries; a cancelled request
// runs nothing, also when its answer comes later.
//
// No request waits for an answer that cannot come: one made while the
// endpoint's channel is down fails with kResultAbort from a posted task
// (never inside the call that made it), and AbortAll ends every request
// still waiting the same way when the channel goes down for good.
//
// Thread contract: the endpoint's thread, which runs its message loop; the
// registry outlives this object's entries (it cancels them when it goes).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

#include "common/base/ref_counted.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "common/model/subscription.h"

namespace client {

template <class... Args>
class PendingRequests {
 public:
  using Callback = std::function<void(int32_t, base::StatusCode, const Args&...)>;

  // `registry` is not owned.
  explicit PendingRequests(model::SubscriptionRegistry* registry) : registry_(registry) {}
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;

  // A new request under the wire id, subscribed for `waiter`; returns the
  // subscription id.
  int32_t Add(int32_t request_id, model::SubscriptionTarget* waiter, Callback callback) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto subscription = base::MakeRefCounted<Entry>(std::move(callback));
    const int32_t id = registry_->Subscribe(subscription, waiter);
    // A waiter that cancels from OnSubscribed leaves nothing to wait for.
    if (!subscription->cancelled()) requests_[request_id] = subscription;
    return id;
  }

  // A request that cannot be sent: subscribed, then ended with `result`
  // from a posted task. Returns the subscription id.
  int32_t Fail(model::SubscriptionTarget* waiter, Callback callback, base::StatusCode result) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto subscription = base::MakeRefCounted<Entry>(std::move(callback));
    const int32_t id = registry_->Subscribe(subscription, waiter);
    subscription->Finish(result, std::tuple<Args...>{}, /*post=*/true);
    return id;
  }

  // The answer for a wire id: runs the callback unless the waiter cancelled
  // the request. False when no request waits under the id.
  bool Complete(int32_t request_id, base::StatusCode result, Args... values) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto it = requests_.find(request_id);
    if (it == requests_.end()) return false;
    base::RefPtr<Entry> subscription = std::move(it->second);
    requests_.erase(it);
    subscription->Finish(result, std::tuple<Args...>(std::move(values)...), /*post=*/false);
    return true;
  }

  // Ends every waiting request with kResultAbort, in wire id order.
  void AbortAll() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    std::map<int32_t, base::RefPtr<Entry>> requests;
    requests.swap(requests_);
    for (auto& [request_id, subscription] : requests)
      subscription->Finish(base::kResultAbort, std::tuple<Args...>{}, /*post=*/false);
  }

  bool Contains(int32_t request_id) const { return requests_.count(request_id) != 0; }
  size_t size() const { return requests_.size(); }

 private:
  class Entry : public model::Subscription {
   public:
    explicit Entry(Callback callback) : callback_(std::move(callback)) {}

    void Finish(base::StatusCode result, std::tuple<Args...> values, bool post) {
      if (cancelled()) return;
      Dispatch(
          [this, result, values = std::move(values)] {
            std::apply([&](const Args&... args) { callback_(id(), result, args...); }, values);
          },
          post);
    }

   protected:
    ~Entry() override = default;

   private:
    Callback callback_;
  };

  model::SubscriptionRegistry* const registry_;
  std::map<int32_t, base::RefPtr<Entry>> requests_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace client
