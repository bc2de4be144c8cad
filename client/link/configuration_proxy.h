// The client's copy of the server's configuration: a ConfigStore whose
// seventeen tables are filled from the server's "Configuration" service and
// kept current by the row changes the server sends every subscriber, and
// whose edits (insert, update, delete, password) are requests to the server
// instead of changes of the tables. The tables change only when the server
// says so; an edit of this client comes back as a row change like anyone
// else's.
//
// Messages to the server (routing id = the service's handler):
//   5   subscribe  uint8 kind
//   9   insert     int32 request; uint8 kind; field values
//   10  update     int32 request; uint8 kind; int32 row id; field values
//   11  delete     int32 request; uint8 kind; int32 row id; uint8 list flag
//   28  password   int32 request; int32 user id; string old; string new
// From the server:
//   6   snapshot   uint8 kind; int32 length; blob: int32 n, then per row
//                  int32 length and the row packed (PackRow)
//   1   row change uint8 kind; int32 row id; field values
//   12  deletion   uint8 kind; int32 row id
//   14  inserted   int32 request; int32 result; int32 new row id
//   13  updated    int32 request; int32 result (also a password request that
//                  failed before it ran)
//   38  deleted    int32 request; int32 result; int32 n, n x (uint8 kind,
//                  int32 id), no reference twice
//   4   password   int32 request; int32 result
// Field values: uint8 count, then per value uint8 field index, uint8 length
// and the bytes.
//
// Once the channel is connected every table is subscribed; each snapshot
// then brings its table to the server's rows, telling the observers only of
// rows that were added, changed or removed. The first complete set of
// snapshots raises OnLoaded (once per proxy); after a reconnection the
// snapshots come again and only change the tables. Every complete set, the
// first and each after a new login, tells the sync observers: the tables
// then hold what the server has for the session now logged in.
//
// Requests: each is a subscription of this store's registry part, whose id
// the waiter learns (OnSubscribed) and whose callback gets the result (and
// the new row id, or the rows deleted). The id on the wire comes from the
// connection's one counter. Nothing waits for an answer that cannot come:
// a request made while the service is not connected, or whose values do
// not fit the wire (more than 255 values, or a value longer than 255 bytes;
// a password with no Windows-1251 form), ends with kResultAbort or
// kResultInvalidArg from a posted task, and every request still waiting when
// the connection is lost for good ends with kResultAbort. Nothing is ever
// cut short to fit.
//
// Messages that cannot be read or applied (an unknown table, a deletion of
// a missing row, an answer for no request) are logged and dropped; the
// tables stay as they were.
//
// Thread contract: the connection's thread, which runs its message loop.
// The connection outlives the proxy.
#pragma once

#include <bitset>
#include <cstdint>
#include <set>
#include <span>
#include <string_view>

#include "client/link/pending_requests.h"
#include "client/link/service_channel.h"
#include "common/base/ipc/pickle.h"
#include "common/base/ipc/route_map.h"
#include "common/base/logging.h"
#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "common/model/config_store.h"
#include "common/model/configuration_wire.h"
#include "common/model/row_ref.h"

namespace client {

class ClientConnection;

// Told each time the tables have come in whole over a new connection of the
// service (after OnLoaded the first time).
class ConfigurationSyncObserver {
 public:
  virtual void OnConfigurationSynced() = 0;

 protected:
  virtual ~ConfigurationSyncObserver() = default;
};

class ConfigurationProxy : public model::ConfigStore, private base::IpcListener {
 public:
  // `connection` and `log` (may be null) are not owned. The channel connects
  // at once when the connection is up.
  ConfigurationProxy(ClientConnection* connection, base::LogTarget* log);
  // Closes the channel; requests still waiting are cancelled (their waiters
  // hear OnRemoved, no callback runs).
  ~ConfigurationProxy() override;

  // model::ConfigStore: requests to the server.
  int32_t InsertRows(model::SubscriptionTarget* waiter, model::TableKind kind,
                     std::span<const base::FieldValue> values, InsertCallback callback) override;
  int32_t UpdateRow(model::SubscriptionTarget* waiter, model::TableKind kind, int32_t id,
                    std::span<const base::FieldValue> values, ResultCallback callback) override;
  int32_t DeleteRows(model::SubscriptionTarget* waiter, model::TableKind kind, int32_t id,
                     bool list_dependents, DeleteCallback callback) override;
  int32_t SetPassword(model::SubscriptionTarget* waiter, int32_t user_id,
                      std::string_view old_password, std::string_view new_password,
                      ResultCallback callback) override;

  bool IsConnected() const { return channel_.IsConnected(); }
  // True once the first complete set of snapshots is in.
  bool loaded_once() const { return loaded_once_; }
  // True while the service is connected and every table subscribed over
  // this connection has its snapshot.
  bool synced() const { return synced_; }
  // Not owned; removed before they go away (also during a notification).
  void AddSyncObserver(ConfigurationSyncObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    sync_observers_.AddObserver(observer);
  }
  void RemoveSyncObserver(ConfigurationSyncObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    sync_observers_.RemoveObserver(observer);
  }
  // Table kinds subscribed whose snapshot has not come yet.
  bool IsSnapshotPending(uint8_t kind) const {
    return kind < pending_snapshots_.size() && pending_snapshots_[kind];
  }
  size_t pending_request_count() const {
    return inserts_.size() + updates_.size() + deletes_.size() + passwords_.size();
  }
  const ServiceChannel& channel() const { return channel_; }

 private:
  // base::IpcListener.
  bool OnMessageReceived(const base::Pickle& message) override;
  void OnConnected() override;
  void OnDisconnected() override;

  void OnRowChangedMessage(uint8_t kind, int32_t id, std::span<const base::FieldValue> values);
  void OnRowDeletedMessage(uint8_t kind, int32_t id);
  void OnSnapshot(uint8_t kind, const base::Pickle& blob);
  // Brings the table to the rows of a snapshot blob. A row that cannot be
  // read or applied ends it there: the rows before it stay, none is removed.
  void ApplySnapshot(model::ConfigTable& table, const base::Pickle& blob);
  // Logs that a message could not be applied, with the result code.
  void LogFailure(uint8_t type, base::StatusCode code);

  // Builds a request (the header, the request id, then `params`) for the
  // service's handler: 0, kResultAbort when not connected, kResultInvalidArg
  // when a parameter does not fit the wire.
  template <class... Params>
  base::StatusCode BuildRequest(base::Pickle* message, uint8_t type, int32_t request_id,
                                const Params&... params) const;
  // Sends it and waits for the answer in `pending`, or fails it with the
  // result of BuildRequest.
  template <class Pending, class Callback, class... Params>
  int32_t StartRequest(Pending* pending, model::SubscriptionTarget* waiter, Callback callback,
                       uint8_t type, const Params&... params);

  ClientConnection* const connection_;
  base::PrefixedLogger logger_;
  bool loaded_once_ = false;
  bool synced_ = false;
  std::bitset<32> pending_snapshots_;
  base::ObserverList<ConfigurationSyncObserver> sync_observers_;
  PendingRequests<int32_t> inserts_{this};
  PendingRequests<> updates_{this};
  PendingRequests<std::set<model::RowRef>> deletes_{this};
  PendingRequests<> passwords_{this};
  // Last: it may connect, and so call back, while it is being built.
  ServiceChannel channel_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace client
