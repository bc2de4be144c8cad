// The subscriber side of numbered client requests: a service handler that
// answers a client's requests (device requests, control commands) asks a
// publisher for an operation per request, records which request it serves,
// and answers the client when the operation ends or progresses.
//
// RequestSubscriptionSet keeps, for each operation key it holds, the
// client's request kind (its message type) and request id. A completion of
// a recorded key forgets the entry and calls OnRequestCompleted; a
// notification calls OnRequestNotify and keeps it; a withdrawal, or the
// end of an operation that was never recorded, answers nothing. As an
// ItemSubscriptionSet it withdraws whatever it still holds when destroyed.
//
// Thread contract: one thread (the main thread), as ItemPublisher.
#pragma once

#include <cstdint>
#include <map>

#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "common/model/item_publisher.h"

namespace model {

class RequestSubscriptionSet : public ItemSubscriptionSet {
 public:
  struct Request {
    int32_t kind;  // the client's message type
    int32_t request_id;
    bool operator==(const Request&) const = default;
  };
  using RequestMap = std::map<Key, Request>;

  RequestSubscriptionSet() = default;
  ~RequestSubscriptionSet() override;

  // Records the request an operation serves, right after the operation was
  // obtained; a key recorded before is overwritten.
  void AddRequest(const Key& key, int32_t kind, int32_t request_id);
  // The first entry, in key order, of that request id; null when there is
  // none. Valid until the entry is forgotten.
  const RequestMap::value_type* FindByRequestId(int32_t request_id) const;
  // Forgets one entry (a cancelled request); an unknown key does nothing.
  // The operation itself is left alone.
  void Forget(const Key& key);

  const RequestMap& requests() const { return requests_; }

  void OnCompleted(ItemPublisher* publisher, uint32_t id, base::StatusCode status) override;
  void OnRemoved(ItemPublisher* publisher, uint32_t id) override;
  void OnNotify(ItemPublisher* publisher, uint32_t id, int32_t status) override;

 protected:
  // The operation of a recorded request ended; the entry is gone already.
  virtual void OnRequestCompleted(int32_t request_id, int32_t kind, base::StatusCode status) = 0;
  // The operation of a recorded request progressed (status 0); it goes on.
  virtual void OnRequestNotify(int32_t request_id, int32_t kind, int32_t status) = 0;

 private:
  RequestMap requests_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace model
