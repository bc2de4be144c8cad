// The client's reader of stored events, over the server's "History"
// service.
//
// Messages to the server (routing id = the service's handler):
//   36  read events: int32 request; file time from; file time to (0: no
//       upper bound); int32 filter (1 acknowledged, 2 awaiting
//       acknowledgement)
// From the server:
//   39  int32 request; vector of event records: the answer
//   4   int32 request; int32 result: the read was refused
//
// Each read is a subscription in this registry; its callback receives the
// subscription id, the result code and the events (none unless the result
// is 0). Request ids on the wire come from the connection's one counter. A
// read made while the service is not connected ends with kResultAbort (from
// a posted task), as does every read still waiting when the service's
// connection is lost for good; a refusal ends its read with the server's
// result.
//
// Thread contract: the connection's thread, which runs its message loop.
// The connection outlives the proxy.
#pragma once

#include <cstdint>
#include <vector>

#include "client/link/pending_requests.h"
#include "client/link/service_channel.h"
#include "common/base/file_time.h"
#include "common/base/ipc/route_map.h"
#include "common/base/sequence_checker.h"
#include "common/model/event_feed.h"
#include "common/model/history_wire.h"
#include "common/model/subscription.h"

namespace client {

class ClientConnection;

class HistoryProxy : public model::SubscriptionRegistry, private base::IpcListener {
 public:
  using EventsCallback = PendingRequests<std::vector<model::EventRecord>>::Callback;

  // The channel connects at once when the connection is up.
  explicit HistoryProxy(ClientConnection* connection);
  // Cancels the reads still waiting (their waiters hear OnRemoved).
  ~HistoryProxy() override;

  // The stored events with from <= time <= to that pass the filter. Returns
  // the subscription id.
  int32_t ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                     model::SubscriptionTarget* waiter, EventsCallback callback);

  bool IsConnected() const { return channel_.IsConnected(); }
  size_t pending_count() const { return reads_.size(); }

 private:
  // base::IpcListener.
  bool OnMessageReceived(const base::Pickle& message) override;
  void OnDisconnected() override;

  ClientConnection* const connection_;
  PendingRequests<std::vector<model::EventRecord>> reads_{this};
  ServiceChannel channel_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace client
