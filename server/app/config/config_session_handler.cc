/*
 * Serves the configuration requests of client connections and passes table changes on to those
 * that asked for them. A request is unpacked in OnMessageReceived, takes a slot in replies_, is
 * checked here and goes to the database; the completion comes later, finds the client's request id
 * in pending_ and fills the slot. SendDue empties the queue from the front, so a reply that is
 * ready early waits for those before it. Table changes take another path: the broadcaster writes a
 * change into one body and gives it to the handlers subscribed to the kind, past the queue. A
 * handler uses its broadcaster from constructor to destructor, so the broadcaster has to outlive
 * it.
 */
#include "server/app/config/config_session_handler.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/base/secure_wipe.h"
#include "common/base/string_util.h"
#include "common/model/config_table.h"
#include "server/app/config/config_snapshots.h"

namespace server {
namespace {

using base::StatusCode;

// The bytes of a field as a change carries them: a text up to its first zero
// byte, anything else whole.
std::string_view FieldBytes(const model::FieldDescriptor& field, const void* row) {
  if (field.kind == model::FieldKind::kString) return model::GetFieldBytes(field, row);
  // A view into the row itself, valid while the row stays in place: a field at offset 8 with size
  // 4 gives bytes 8 to 11. Zero bytes inside a number are kept, where the text branch would stop.
  return std::string_view(static_cast<const char*>(row) + field.offset,
                          static_cast<size_t>(field.size));
}

// A message of `type` for the routing id, with `body` behind the header.
// Throws when it cannot be built.
base::Pickle Message(int32_t routing_id, uint8_t type, const base::Pickle& body) {
  base::Pickle message;
  // A message without a body is its header alone, so Append is skipped for size 0. A failed write
  // becomes an exception, which SendToClient, Reply and ReplyDeleted catch together with their
  // other failures.
  if (!message.WriteHeader(routing_id, type) ||
      (body.size() != 0 && !message.Append(body.data(), body.size())))
    throw std::runtime_error("the message cannot be written");
  return message;
}

}  // namespace

ConfigChangeBroadcaster::ConfigChangeBroadcaster(ConfigurationDatabase* database)
    : base::Observer(/*priority=*/1), database_(database) {
  // Kinds start at 1. A kind the schema has no table for is passed over, and a table has to be in
  // the schema by now to be observed at all.
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    if (model::ConfigTable* table = database_->schema().FindTable(static_cast<uint8_t>(kind)))
      Observe(table);
  }
}

ConfigChangeBroadcaster::~ConfigChangeBroadcaster() = default;

// Gathers the fields as pairs of index and bytes, then writes kind, row id, count and pairs into
// one body for all subscribers. The bytes come from change.row, not from change.values, which
// serves only to name the fields. For one text of 14 bytes the body has 1 + 4 + 1 bytes for kind,
// id and count, 1 + 1 for index and length and 14 for the text, 22 in all.
void ConfigChangeBroadcaster::OnRowChanged(const base::RowChange& change) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::ConfigTable* table = change.table ? model::AsTable(*change.table) : nullptr;
  if (!table || !change.row || subscribers_.empty()) return;
  const std::span<const model::FieldDescriptor> fields = table->fields();

  // The entries first: their count leads them on the wire.
  std::vector<std::pair<uint8_t, std::string_view>> entries;
  auto add = [&](size_t index) {
    // The index is a position in the record type's field list. One past the end is dropped before
    // it can reach into `fields`.
    if (index >= fields.size()) return;
    std::string_view bytes = FieldBytes(fields[index], change.row);
    // No field of the record types is longer; a longer one could not be
    // expressed with its one-byte length.
    if (bytes.size() <= 255) entries.emplace_back(static_cast<uint8_t>(index), bytes);
  };
  if (change.inserted) {
    for (size_t index = 0; index < fields.size(); ++index) add(index);
  } else {
    for (uint32_t i = 0; i < change.count; ++i) add(change.values[i].field_index);
  }

  base::Pickle body;
  // The count has one byte, and the loop below stops at the same 255, so count and pairs agree.
  // With 300 entries a bare cast would write 44 in front of them.
  bool written = base::WriteParams(&body, static_cast<uint8_t>(table->kind()), change.row_id,
                                   static_cast<uint8_t>(std::min<size_t>(entries.size(), 255)));
  for (size_t i = 0; written && i < entries.size() && i < 255; ++i) {
    const uint8_t head[2] = {entries[i].first, static_cast<uint8_t>(entries[i].second.size())};
    written = body.Append(head, sizeof head) &&
              body.Append(entries[i].second.data(),
                          static_cast<uint32_t>(entries[i].second.size()));
  }
  if (!written) {
    base::LogMessage(2)
        .Append("Cannot write the change of row ")
        .AppendInt(change.row_id)
        .Append(" of table ")
        .AppendInt(table->kind());
    // A half-written body is given up for all subscribers: its count would promise pairs that do
    // not follow.
    return;
  }
  Broadcast(table->kind(), model::kConfigRowChanged, body);
}

// The client needs no more than kind and row id to drop its copy, so the row's content is not read
// and the last parameter has no name.
void ConfigChangeBroadcaster::OnRowDeleting(const base::ObserverSubject& subject, int32_t row_id,
                                            const void*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::ConfigTable* table = model::AsTable(subject);
  if (!table || subscribers_.empty()) return;
  base::Pickle body;
  if (!base::WriteParams(&body, static_cast<uint8_t>(table->kind()), row_id)) {
    base::LogMessage(2)
        .Append("Cannot write the deletion of row ")
        .AppendInt(row_id)
        .Append(" of table ")
        .AppendInt(table->kind());
    return;
  }
  Broadcast(table->kind(), model::kConfigRowDeleted, body);
}

void ConfigChangeBroadcaster::Broadcast(uint8_t kind, uint8_t type, const base::Pickle& body) {
  // Each subscriber's failure stays its own: the others, and the table's
  // other observers, are still told.
  subscribers_.ForEach([&](ConfigSessionHandler* handler) {
    // The result is not looked at, so a false from one handler does not end the round. The kind is
    // asked of the handler because connections of one session subscribe separately.
    if (handler->IsSubscribed(kind)) handler->SendToClient(type, body);
  });
}

ConfigSessionHandler::ConfigSessionHandler(ConfigChangeBroadcaster* broadcaster, int32_t user_id,
                                           std::string peer_address)
    : broadcaster_(broadcaster), user_id_(user_id), peer_address_(std::move(peer_address)) {
  // From here on changes reach this handler, but subscribed_ starts empty, so none is sent before
  // the first subscribe.
  broadcaster_->AddSubscriber(this);
}

ConfigSessionHandler::~ConfigSessionHandler() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Both steps are needed: the broadcaster holds a pointer to this handler, and the callbacks of
  // pending requests hold `this`. Either one would later call into a deleted object.
  broadcaster_->RemoveSubscriber(this);
  pending_.CancelAll();
}

RequestCaller ConfigSessionHandler::Caller() const {
  // Worked out anew at each call, since a request in between may have changed the rights. An edit
  // that passes asks twice: in CanConfigure, and for the caller it hands to the database.
  return {user_id_, database()->PendingRights(user_id_), peer_address_};
}

// The way out for broadcasts. It goes straight to the peer and not through replies_, so a change
// can overtake replies that still wait for their turn.
bool ConfigSessionHandler::SendToClient(uint8_t type, const base::Pickle& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  base::Pickle message;
  try {
    message = Message(remote_id(), type, body);
  } catch (const std::exception& e) {
    log().Printf("Cannot send message %u - %s", type, e.what());
    return false;
  }
  return SendToPeer(std::move(message));
}

// Slot numbers go on counting while the deque shrinks at the front. With first_slot_ 5 and two
// entries waiting, the new entry is the third and gets 5 + 3 - 1 = 7. Whoever takes a slot has to
// see it answered on each path, or the replies behind it stay in the queue.
uint64_t ConfigSessionHandler::TakeSlot() {
  replies_.emplace_back();
  return first_slot_ + replies_.size() - 1;
}

void ConfigSessionHandler::Answer(uint64_t slot, std::optional<base::Pickle> message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A slot already sent, or not taken yet, is ignored. With first_slot_ 5 and three entries, slots
  // 5 to 7 are accepted and land at positions 0 to 2.
  if (slot < first_slot_ || slot - first_slot_ >= replies_.size()) return;
  // No message becomes an empty Pickle, not an empty entry: an empty entry means "still waiting"
  // and would hold up the queue.
  replies_[slot - first_slot_] = message ? std::move(message) : base::Pickle();
  SendDue();
}

void ConfigSessionHandler::SendDue() {
  // What is sent may end a batch and so answer more: each turn looks
  // afresh.
  while (!replies_.empty()) {
    if (replies_.front()) {
      // The entry is popped and first_slot_ moved on before the send, because the send may come
      // back into Answer. By then the front and its number have to match again, or the same reply
      // would be taken twice.
      base::Pickle due = std::move(*replies_.front());
      replies_.pop_front();
      ++first_slot_;
      if (due.size() != 0) SendToPeer(std::move(due));
      continue;
    }
    // An empty front is a request still unanswered, where the loop stops, or a subscription whose
    // turn has come. With requests in slots 4 and 6 and a subscription in 5, an answer to 6 sends
    // nothing; the answer to 4 then sends 4, takes the subscription and sends 6.
    auto subscription = subscriptions_due_.find(first_slot_);
    if (subscription == subscriptions_due_.end()) return;
    const uint8_t kind = subscription->second;
    subscriptions_due_.erase(subscription);
    replies_.pop_front();
    ++first_slot_;
    SubscribeNow(kind);
  }
}

// Writes the parameters in the order given. On a failure `message` stays without a value and the
// error is logged, but Answer is called all the same, because the slot has to be given up.
template <class... Args>
void ConfigSessionHandler::Reply(uint64_t slot, uint8_t type, const Args&... args) {
  base::Pickle body;
  std::optional<base::Pickle> message;
  try {
    if (!base::WriteParams(&body, args...)) throw std::runtime_error("a parameter does not fit");
    message = Message(remote_id(), type, body);
  } catch (const std::exception& e) {
    log().Printf("Cannot write message %u - %s", type, e.what());
  }
  Answer(slot, std::move(message));
}

bool ConfigSessionHandler::OnMessageReceived(const base::Pickle& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (message.type()) {
    case model::kConfigSubscribe:
      // A subscribe carries no request id to which a refusal could be addressed, so its failures
      // end as a line in the log. Two handlers are needed because a StatusCode is not a
      // std::exception.
      try {
        base::HandleMessage<model::ConfigSubscribeParams>(
            message, [this](uint8_t kind) { Subscribe(kind); });
      } catch (StatusCode code) {
        log().Printf("error on message processing - %s", base::StatusTextA(code).c_str());
      } catch (const std::exception& e) {
        log().Printf("error on message processing - %s", e.what());
      }
      return true;
    case model::kConfigInsert:
      base::HandleMessage<model::ConfigInsertParams>(
          message, [this](uint32_t request_id, uint8_t kind, model::WireFieldValues&& values) {
            Insert(request_id, kind, values.values);
          });
      return true;
    case model::kConfigUpdate:
      // Kind and row id arrive as one pair with the id unsigned; the cast gives the signed id that
      // rows have.
      base::HandleMessage<model::ConfigUpdateParams>(
          message, [this](uint32_t request_id, std::pair<uint8_t, uint32_t>&& row,
                          model::WireFieldValues&& values) {
            Update(request_id, row.first, static_cast<int32_t>(row.second), values.values);
          });
      return true;
    case model::kConfigDelete:
      base::HandleMessage<model::ConfigDeleteParams>(
          message, [this](uint32_t request_id, std::pair<uint8_t, uint32_t>&& row, bool list) {
            Delete(request_id, row.first, static_cast<int32_t>(row.second), list);
          });
      return true;
    case model::kConfigSetPassword:
      base::HandleMessage<model::ConfigSetPasswordParams>(
          message, [this](uint32_t request_id, uint32_t user_id, model::WirePassword&& old_password,
                          model::WirePassword&& new_password) {
            SetPassword(request_id, static_cast<int32_t>(user_id), old_password.text,
                        new_password.text);
            base::SecureWipe(&old_password.text);
            base::SecureWipe(&new_password.text);
          });
      return true;
    default:
      // A release deletes this handler.
      return base::Stub::OnMessageReceived(message);
  }
}

void ConfigSessionHandler::Subscribe(uint8_t kind) {
  // Checked here, where OnMessageReceived catches the throw. SubscribeNow may run much later, out
  // of SendDue, and uses the table pointer without a check.
  if (!database()->schema().FindTable(kind)) throw base::kResultFail;
  if (replies_.empty()) return SubscribeNow(kind);
  // In its turn: after the replies before it, with what they stored.
  subscriptions_due_[TakeSlot()] = kind;
}

void ConfigSessionHandler::SubscribeNow(uint8_t kind) {
  const model::ConfigTable* table = database()->schema().FindTable(kind);
  // Before the snapshot: a change made from now on is broadcast too.
  subscribed_.set(kind);
  log().Printf("Sending %s table snapshot", table->type().name());

  std::shared_ptr<const base::Pickle> snapshot = database()->snapshots().Get(*table);
  if (!snapshot) {
    log().Printf("Cannot write the %s table snapshot", table->type().name());
    return;
  }
  SendSharedToPeer(std::move(snapshot));
}

// Runs `call` before it returns, so both callables may refer to the caller's arguments. When
// `call` throws there is no subscription id, so nothing is put into pending_.
template <class Call, class Fail>
void ConfigSessionHandler::Submit(uint32_t request_id, Call&& call, Fail&& fail) {
  int32_t subscription_id;
  try {
    subscription_id = call();
  } catch (StatusCode code) {
    fail(code);
    return;
  } catch (const std::exception& e) {
    log().Printf("error on message processing - %s", e.what());
    fail(base::kResultFail);
    return;
  }
  // The completion is posted, so it always finds the request id here.
  pending_.SetValue(database(), subscription_id, static_cast<int32_t>(request_id));
}

// The caller is copied now, not when the callback runs. `action` is kept as a bare pointer until
// then, so it has to be a literal. `outcome` can differ from `code`: an edit denied behind a
// change that the file refuses ends with that failure.
template <class Respond>
void ConfigSessionHandler::Refuse(const char* action, uint8_t kind, int32_t row_id,
                                  StatusCode code, Respond respond) {
  // Checked against the rights as the requests before leave them: in its
  // turn among their answers, and refused with them when their batch is.
  database()->Refuse(&pending_, code,
                     [this, action, kind, row_id, caller = Caller(),
                      respond = std::move(respond)](int32_t, StatusCode outcome) {
                       database()->AuditEdit(caller, action, kind, row_id, outcome);
                       respond(outcome);
                     });
}

std::optional<int32_t> ConfigSessionHandler::RequestOf(int32_t subscription_id) const {
  return pending_.Find(database(), subscription_id);
}

void ConfigSessionHandler::Insert(uint32_t request_id, uint8_t kind,
                                  std::span<const base::FieldValue> values) {
  const int32_t q = static_cast<int32_t>(request_id);
  // Taken before the checks, so that a refusal has its place among the replies too.
  const uint64_t slot = TakeSlot();
  // Refusals here, and failures before the database takes the request, are
  // audited here; the database audits the rest.
  auto fail = [this, kind, slot, q](StatusCode code) {
    Refuse("insert", kind, 0, code, [this, slot, q](StatusCode result) {
      Reply(slot, model::kConfigInsertDone, q, result, int32_t{0});
    });
  };
  if (!CanConfigure()) return fail(base::kResultAccessDenied);
  Submit(
      request_id,
      [&] {
        return database()->InsertRows(
            &pending_, Caller(), static_cast<model::TableKind>(kind), values,
            [this, slot](int32_t subscription, StatusCode result, int32_t new_id) {
              // Without a request id there is nobody to address, but the slot is still given up so
              // that the queue moves on.
              if (auto request = RequestOf(subscription))
                Reply(slot, model::kConfigInsertDone, *request, result, new_id);
              else
                Answer(slot, std::nullopt);
            });
      },
      fail);
}

void ConfigSessionHandler::Update(uint32_t request_id, uint8_t kind, int32_t row_id,
                                  std::span<const base::FieldValue> values) {
  const int32_t q = static_cast<int32_t>(request_id);
  const uint64_t slot = TakeSlot();
  auto fail = [this, kind, row_id, slot, q](StatusCode code) {
    Refuse("update", kind, row_id, code,
           [this, slot, q](StatusCode result) { Reply(slot, model::kConfigUpdateDone, q, result); });
  };
  if (!CanConfigure()) return fail(base::kResultAccessDenied);
  Submit(
      request_id,
      [&] {
        return database()->UpdateRow(&pending_, Caller(), static_cast<model::TableKind>(kind),
                                     row_id, values,
                                     [this, slot](int32_t subscription, StatusCode result) {
                                       if (auto request = RequestOf(subscription))
                                         Reply(slot, model::kConfigUpdateDone, *request, result);
                                       else
                                         Answer(slot, std::nullopt);
                                     });
      },
      fail);
}

void ConfigSessionHandler::Delete(uint32_t request_id, uint8_t kind, int32_t row_id,
                                  bool list_dependents) {
  const int32_t q = static_cast<int32_t>(request_id);
  const uint64_t slot = TakeSlot();
  auto fail = [this, kind, row_id, slot, q](StatusCode code) {
    Refuse("delete", kind, row_id, code,
           [this, slot, q](StatusCode result) { ReplyDeleted(slot, q, result, {}); });
  };
  // Asked before the rights, so the own row gives kResultFail with or without the configure right.
  if (kind == model::TABLE_USER && row_id == user_id_) return fail(base::kResultFail);
  if (!CanConfigure()) return fail(base::kResultAccessDenied);
  Submit(
      request_id,
      [&] {
        return database()->DeleteRows(
            &pending_, Caller(), static_cast<model::TableKind>(kind), row_id, list_dependents,
            [this, slot](int32_t subscription, StatusCode result,
                         const std::set<model::RowRef>& dependents) {
              if (auto request = RequestOf(subscription))
                ReplyDeleted(slot, *request, result, dependents);
              else
                Answer(slot, std::nullopt);
            });
      },
      fail);
}

// A throw from the database call is answered through Reply and not through Refuse, so this class
// writes no audit line for it.
void ConfigSessionHandler::SetPassword(uint32_t request_id, int32_t user_id,
                                       const std::string& old_password,
                                       const std::string& new_password) {
  const int32_t q = static_cast<int32_t>(request_id);
  const uint64_t slot = TakeSlot();
  // Who may set whose password is decided by the database, with the
  // session's user and current rights as the caller.
  Submit(
      request_id,
      [&] {
        return database()->SetPassword(&pending_, Caller(), user_id, old_password, new_password,
                                       [this, slot](int32_t subscription, StatusCode result) {
                                         if (auto request = RequestOf(subscription))
                                           Reply(slot, model::kConfigPasswordSet, *request, result);
                                         else
                                           Answer(slot, std::nullopt);
                                       });
      },
      [&](StatusCode code) { Reply(slot, model::kConfigUpdateDone, q, code); });
}

// Has its own body writer because the number of parameters varies. Two dependents give 3 x 4 bytes
// for request, result and count, then 2 x 5 for kind and id, 22 in all.
void ConfigSessionHandler::ReplyDeleted(uint64_t slot, int32_t request_id, StatusCode result,
                                        const std::set<model::RowRef>& dependents) {
  base::Pickle body;
  bool written =
      base::WriteParams(&body, request_id, result, static_cast<int32_t>(dependents.size()));
  for (auto it = dependents.begin(); written && it != dependents.end(); ++it)
    written = base::WriteParams(&body, static_cast<uint8_t>(it->kind), it->id);
  std::optional<base::Pickle> message;
  try {
    // Thrown to reach the catch below, so that this failure too is logged and frees the slot.
    if (!written) throw std::runtime_error("the dependents do not fit");
    message = Message(remote_id(), model::kConfigDeleteDone, body);
  } catch (const std::exception& e) {
    log().Printf("Cannot write message %u - %s", model::kConfigDeleteDone, e.what());
  }
  Answer(slot, std::move(message));
}

}  // namespace server
