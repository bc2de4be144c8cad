// The server's side of the "Configuration" service: one ConfigSessionHandler
// per client connection, and one ConfigChangeBroadcaster per user session
// that tells that session's subscribed connections of every table change,
// whoever made it.
//
// Messages to the handler (routing id = the handler's id):
//   2   release
//   5   subscribe   uint8 kind
//   9   insert      int32 request; uint8 kind; field values
//   10  update      int32 request; uint8 kind; int32 row id; field values
//   11  delete      int32 request; uint8 kind; int32 row id; uint8 list flag
//   28  password    int32 request; int32 user id; string old; string new
// Messages to the client (routing id = its endpoint's id):
//   6   snapshot    uint8 kind; int32 length; blob: int32 n, then per row in
//                   ascending id int32 length and the row packed (PackRow)
//   1   row changed uint8 kind; int32 row id; field values (every field of
//                   an inserted row, else the fields the change names, with
//                   the row's current bytes)
//   12  row deleted uint8 kind; int32 row id
//   14  inserted    int32 request; int32 result; int32 new row id
//   13  updated     int32 request; int32 result
//   38  deleted     int32 request; int32 result; int32 n, n x (uint8 kind,
//                   int32 id) of the dependents, ascending
//   4   password    int32 request; int32 result
// Field values: uint8 count, then per value uint8 field index, uint8 length
// and the bytes (strings without their zero byte).
//
// Requests 9, 10, 11 and 28 always get their reply once their parameters
// could be read: the database's result when it completes, or a refusal or
// failure made here (14 with new id 0, 13, 38 with no rows; a password
// request the database did not take is answered with 13). Every insert,
// update and delete needs the configure right (RIGHTS bit 0) of the
// session's user as the requests before it leave the USER table (a change
// of the own rights counts for the next request, stored or not yet); a
// session never
// deletes its own USER row; a password may be set by its own user or by a
// user with the configure right, for an existing user. A refusal is
// 0x80070005 (0x80004005 for the own row) and changes nothing; so is
// 0x80070057 for values no row may hold: a text with a zero byte, the key
// field ID in an update, a PARENT that names no row of the parent table. A
// subscriber that has subscribed the kind receives the change of its own
// request before the reply. Changes go out once they are in the file, when
// the database puts them in its tables; a change the file did not take is
// never sent, and its request is answered 0x80004005. Replies leave in the order the
// requests came, whoever answers and whenever: a refusal made here waits
// behind the database's answers to the requests before it, and a
// subscription is taken, and its snapshot sent, once the requests before it
// are answered, so that it holds what they stored. A snapshot holds only
// stored rows. A connection released while its requests are pending gets
// no reply for them. Every insert, update and delete, refused or not, goes
// to the audit trail with the user, table and row (ConfigurationDatabase).
//
// Thread contract: "Main" only. The broadcaster is owned by the user session
// and outlives its handlers; the handlers are owned by the session's
// StubHost.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "common/base/ipc/pickle.h"
#include "common/base/ipc/stub.h"
#include "common/base/observer.h"
#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "common/model/configuration_wire.h"
#include "common/model/row_ref.h"
#include "server/app/config/configuration_database.h"
#include "common/model/pending_request_registry.h"

namespace server {

class ConfigSessionHandler;

class ConfigChangeBroadcaster : public base::Observer {
 public:
  // Observes every table of the database with priority 1, ahead of the
  // parts of the server that act on a change.
  explicit ConfigChangeBroadcaster(ConfigurationDatabase* database);
  ~ConfigChangeBroadcaster() override;

  ConfigurationDatabase* database() const { return database_; }
  void AddSubscriber(ConfigSessionHandler* handler) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    subscribers_.AddObserver(handler);
  }
  void RemoveSubscriber(ConfigSessionHandler* handler) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    subscribers_.RemoveObserver(handler);
  }

  // Type 1 to every subscriber of the table's kind. The tables change only
  // once a change is stored. A subscriber that cannot be sent to is logged
  // and passed over.
  void OnRowChanged(const base::RowChange& change) override;
  // Type 12 to every subscriber of the table's kind, before the row goes.
  void OnRowDeleting(const base::ObserverSubject& table, int32_t row_id, const void* row) override;

 private:
  // `body`: the message behind its header, to the subscribers of the kind.
  void Broadcast(uint8_t kind, uint8_t type, const base::Pickle& body);

  ConfigurationDatabase* const database_;
  base::ObserverList<ConfigSessionHandler> subscribers_;

  SEQUENCE_CHECKER(sequence_checker_);
};

class ConfigSessionHandler : public base::Stub {
 public:
  // Joins the broadcaster's subscribers; `user_id` is the session's user,
  // `peer_address` its connection's (wrong passwords from it are slowed
  // down).
  ConfigSessionHandler(ConfigChangeBroadcaster* broadcaster, int32_t user_id,
                       std::string peer_address = {});
  // Leaves the broadcaster and cancels the pending requests: no reply
  // follows for them.
  ~ConfigSessionHandler() override;

  // True for 5, 9, 10, 11 and 28; a release (2) deletes the handler.
  bool OnMessageReceived(const base::Pickle& message) override;

  bool IsSubscribed(uint8_t kind) const { return kind < subscribed_.size() && subscribed_[kind]; }
  // Sends a message of `type` with `body` behind the header to the client;
  // false, after a line in the session's log, when the channel refuses it.
  bool SendToClient(uint8_t type, const base::Pickle& body);

 private:
  ConfigurationDatabase* database() const { return broadcaster_->database(); }
  // The session's user as the requests so far leave the USER table (the
  // database's PendingRights); no rights once the
  // row is gone.
  RequestCaller Caller() const;
  bool CanConfigure() const { return (Caller().rights & kRightConfigure) != 0; }

  // A kind no table has throws kResultFail.
  void Subscribe(uint8_t kind);
  // Subscribes the kind now and sends its snapshot.
  void SubscribeNow(uint8_t kind);
  void Insert(uint32_t request_id, uint8_t kind, std::span<const base::FieldValue> values);
  void Update(uint32_t request_id, uint8_t kind, int32_t row_id,
              std::span<const base::FieldValue> values);
  void Delete(uint32_t request_id, uint8_t kind, int32_t row_id, bool list_dependents);
  void SetPassword(uint32_t request_id, int32_t user_id, const std::string& old_password,
                   const std::string& new_password);

  // Makes a request of the database: `call` returns its subscription id,
  // under which the client's request id is kept. When the call throws,
  // `fail` answers at once with the code (0x80004005 for anything but a
  // result code, which is logged).
  template <class Call, class Fail>
  void Submit(uint32_t request_id, Call&& call, Fail&& fail);
  // A completion: the client's request id of the subscription, or nothing
  // when it is not pending here.
  std::optional<int32_t> RequestOf(int32_t subscription_id) const;

  // The reply of the request that took `slot` (TakeSlot, in the order the
  // requests came); it leaves once the replies before it have.
  template <class... Args>
  void Reply(uint64_t slot, uint8_t type, const Args&... args);
  // A refusal, answered and audited in its turn (ConfigurationDatabase::
  // Refuse).
  template <class Respond>
  void Refuse(const char* action, uint8_t kind, int32_t row_id, base::StatusCode code,
              Respond respond);
  void ReplyDeleted(uint64_t slot, int32_t request_id, base::StatusCode result,
                    const std::set<model::RowRef>& dependents);
  uint64_t TakeSlot();
  // Puts the reply (nothing: it could not be written) into its slot and
  // sends what is due.
  void Answer(uint64_t slot, std::optional<base::Pickle> message);
  // Sends the replies, and takes the subscriptions, whose turn has come.
  void SendDue();

  ConfigChangeBroadcaster* const broadcaster_;
  const int32_t user_id_;
  const std::string peer_address_;
  std::bitset<32> subscribed_;
  model::PendingRequestRegistry pending_;
  // The replies not sent yet, from the oldest request still unanswered on:
  // an empty entry waits for its answer, a filled one for those before it
  // (a reply that could not be written is an empty Pickle, sent as nothing).
  std::deque<std::optional<base::Pickle>> replies_;
  uint64_t first_slot_ = 0;  // the slot of replies_.front()
  // The subscriptions waiting for their turn: the kind by slot (its entry
  // in replies_ stays empty).
  std::map<uint64_t, uint8_t> subscriptions_due_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
