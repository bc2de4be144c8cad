// The client's MetrixData: items are opened by path as TimedData (one per
// path, kept in an expiring cache that all views share), and control
// commands, manual values, unlocks and device requests go to the server's
// "MetrixData" service, which answers each with message 4 (done) when it
// ends.
//
// Messages to the server (routing id = the service's handler):
//   32  control  int32 request; uint8 kind; int32 row id; double value;
//                int32 flags (0x1 select, 0x2 manual value, 0x4 lock first)
//   21  unlock   int32 request; uint8 kind; int32 row id
//   27  device   int32 request; string text; int32 code; block of bytes
//   3   cancel   int32 request
// From the server: 4  int32 request; int32 result.
//
// A control command is an operation of this object's ItemPublisher part: its
// subscriber hears OnCompleted with the result; removing the operation
// before the answer cancels it at the server (3). Unlocks and device
// requests are subscriptions in this object's registry part; their
// callbacks receive the subscription id and the result. Every request id on
// the wire comes from the connection's one counter, so an answer or a
// cancel never reaches another request.
//
// While the connection's session is broken every item's current value is
// marked stale, until the restore or a value from the server.
//
// Nothing waits for an answer that cannot come: a request made while the
// service is not connected ends with kResultAbort (from a posted task), and
// so does every request still waiting when the service's connection is lost
// for good. A text that cannot be written to the wire ends the request with
// kResultInvalidArg.
//
// Thread contract: the connection's thread, which runs its message loop.
// The connection outlives the proxy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "client/link/client_connection.h"
#include "client/link/pending_requests.h"
#include "client/link/service_channel.h"
#include "common/base/ipc/route_map.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "common/base/weak_ptr.h"
#include "common/model/expiring_cache.h"
#include "common/model/item_publisher.h"
#include "common/model/metrix_data.h"
#include "common/model/metrix_data_wire.h"
#include "common/model/row_ref.h"
#include "common/model/subscription.h"

namespace model {
class ConfigStore;
class EventManager;
}  // namespace model

namespace client {

class MetrixDataProxy : public model::MetrixData,
                        public model::ItemPublisher,
                        public model::SubscriptionRegistry,
                        private base::IpcListener {
 public:
  // Callbacks of unlocks and device requests: subscription id, result.
  using ResultCallback = PendingRequests<>::Callback;

  // `connection` and `log` (may be null) are not owned. The channel connects
  // at once when the connection is up.
  MetrixDataProxy(ClientConnection* connection, base::LogTarget* log);
  // The configuration store the items opened from now on bind their rows
  // in (not owned; it outlives the items; null: none). The owner sets it
  // once the store exists, after the channel was made.
  void set_config_store(const model::ConfigStore* store) { store_ = store; }
  // Logs "Destroying"; drops the cache, completes the control commands with
  // kResultAbort and cancels the other requests.
  ~MetrixDataProxy() override;

  // model::MetrixData. Control sends a command or manual value for the row
  // (the user is the session's; `user_id` is not used) and returns its
  // operation, which `subscriber` joins.
  model::ItemSubscriptionSet::Key Control(model::ItemSubscriptionSet* subscriber, uint8_t kind,
                                   int32_t id, double value, int32_t user_id,
                                   uint32_t flags) override;
  // The cached TimedData of the path (exact match), or a new one stored in
  // the cache. Throws std::runtime_error after DestroyCache.
  model::Item* OpenItem(std::string_view address) override;

  // Asks the server to unlock the tag of the row (the server takes message
  // 21 as an unlock). Returns the subscription id.
  int32_t LockItem(model::SubscriptionTarget* waiter, model::RowRef row,
                   ResultCallback callback);
  // A raw device request. Returns the subscription id.
  int32_t RequestOperation(model::SubscriptionTarget* waiter, const std::string& text,
                           int32_t code, std::span<const uint8_t> data, ResultCallback callback);

  // Deletes the cache with every item in it; used at shutdown.
  void DestroyCache();

  // The event manager whose states the items opened from now on follow
  // (not owned; null: none). The program makes it once logged in.
  void set_event_manager(model::EventManager* events) { event_manager_ = events; }

  bool IsConnected() const { return channel_.IsConnected(); }
  model::ExpiringCache* cache() const { return cache_.get(); }
  size_t pending_operation_count() const { return operations_.size(); }
  size_t pending_request_count() const { return requests_.size(); }

 protected:
  // model::ItemPublisher: a command withdrawn before its answer is
  // cancelled at the server.
  void OnRemoving(uint32_t id) override;

 private:
  // base::IpcListener.
  bool OnMessageReceived(const base::Pickle& message) override;
  void OnDisconnected() override;
  // A broken or restored session reaches every item of the cache.
  void OnSessionState(int32_t error);

  class LinkWatch : public ConnectionObserver {
   public:
    explicit LinkWatch(MetrixDataProxy* proxy) : proxy_(proxy) {}
    void OnSessionState(int32_t error) override { proxy_->OnSessionState(error); }

   private:
    MetrixDataProxy* proxy_;
  };

  void OnDone(int32_t request_id, base::StatusCode result);
  // Sends a request whose parameters follow the request id; false when the
  // channel is down or the parameters cannot be written.
  template <class... Params>
  base::StatusCode SendRequest(uint8_t type, int32_t request_id, const Params&... params);
  // Starts a request of the registry part.
  template <class... Params>
  int32_t StartRequest(model::SubscriptionTarget* waiter, ResultCallback callback, uint8_t type,
                       const Params&... params);
  // Completes the operation with `result` from a posted task.
  void CompleteSoon(uint32_t operation, base::StatusCode result);

  ClientConnection* const connection_;
  base::LogTarget* const log_;
  const model::ConfigStore* store_ = nullptr;
  model::EventManager* event_manager_ = nullptr;
  // Wire request id -> the operation of the ItemPublisher part.
  std::map<int32_t, uint32_t> operations_;
  PendingRequests<> requests_{this};
  std::unique_ptr<model::ExpiringCache> cache_;
  ServiceChannel channel_;
  LinkWatch link_watch_{this};
  SEQUENCE_CHECKER(sequence_checker_);
  // Posted completions do nothing once the proxy has gone.
  base::WeakPtrFactory<MetrixDataProxy> weak_factory_{this};
};

}  // namespace client
