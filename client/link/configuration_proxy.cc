/*
 * Sends edits of the configuration as numbered requests and applies the server's messages to the
 * local tables. An edit passes from its public method through StartRequest and BuildRequest to the
 * channel, then waits in a pending list until OnMessageReceived finds its answer by request
 * number. Row changes, deletions and snapshots go to handlers that write the tables and turn
 * thrown errors into log lines. The bits of pending_snapshots_ link connection and data:
 * OnConnected sets one per subscribed table, OnSnapshot clears it, and the last one cleared
 * completes the set. A lost connection clears the bits and aborts the waiting requests.
 */
#include "client/link/configuration_proxy.h"

#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/link/client_connection.h"
#include "common/base/string_util.h"
#include "common/model/packed_row.h"

namespace client {
namespace {

// The rows a deletion took with it; no reference twice.
struct WireRowRefs {
  // A set, because the reader tells a repeated reference by its failed insertion.
  std::set<model::RowRef> refs;
};

}  // namespace
}  // namespace client

namespace base {

template <>
struct ParamTraits<client::WireRowRefs> {
  // An empty list is the count alone, four bytes.
  [[maybe_unused]] static constexpr uint32_t kMinSize = 4;
  // One byte of kind and four of id, with no padding between them on the wire.
  static constexpr uint32_t kRefSize = 5;
  [[nodiscard]] static bool Read(PickleReader* reader, client::WireRowRefs* value) {
    // The reader is put back to this position on every failure, so a failed Read consumes nothing.
    PickleReader saved = *reader;
    int32_t count;
    // The count is checked against the bytes left before anything is stored. With a count of 1000
    // and 5 bytes left, 5 / 5 allows one reference and the read fails at once. Dividing the
    // remainder, not multiplying the count, keeps a huge count from overflowing the comparison.
    if (!ReadParam(reader, &count) || count < 0 ||
        static_cast<uint32_t>(count) > reader->remaining() / kRefSize) {
      *reader = saved;
      return false;
    }
    // Filled apart from the result, so that a failure halfway leaves *value as it was.
    std::set<model::RowRef> refs;
    for (int32_t i = 0; i < count; ++i) {
      uint8_t kind;
      int32_t id;
      // A repeated reference makes insert() report false and fails the whole list. The kind is
      // taken as it comes; it is not compared with the known tables here.
      if (!ReadParam(reader, &kind) || !ReadParam(reader, &id) ||
          !refs.insert({static_cast<model::TableKind>(kind), id}).second) {
        *reader = saved;
        return false;
      }
    }
    value->refs = std::move(refs);
    return true;
  }
  // Logs the number of references, not the references themselves.
  static void Log(const client::WireRowRefs& value, std::string* out) {
    out->append(StringPrintf("set(%u)", static_cast<uint32_t>(value.refs.size())));
  }
};

}  // namespace base

namespace client {
namespace {

// The bytes of a field that a change carries: a text up to its first zero,
// anything else whole.
std::string_view FieldBytes(const model::FieldDescriptor& field, const void* record) {
  // What lies behind the terminating zero is no part of the text. Comparing it would report a
  // change between two records whose texts are equal.
  if (field.kind == model::FieldKind::kString) return model::GetFieldBytes(field, record);
  // The view points into the record and is good only while the record stays in place and
  // unchanged.
  return std::string_view(static_cast<const char*>(record) + field.offset,
                          static_cast<size_t>(field.size));
}

}  // namespace

ConfigurationProxy::ConfigurationProxy(ClientConnection* connection, base::LogTarget* log)
    : connection_(connection),
      logger_(log),
      channel_(this, "Configuration", "", connection) {
  logger_.SetPrefix("ConfigurationProxy");
}

ConfigurationProxy::~ConfigurationProxy() = default;

// Encodes the parameters first and looks at the connection second, so values that do not fit give
// kResultInvalidArg even while disconnected. The body has a pickle of its own because the header
// must come first in the message, and this way a refused parameter leaves the message untouched.
template <class... Params>
base::StatusCode ConfigurationProxy::BuildRequest(base::Pickle* message, uint8_t type,
                                                  int32_t request_id,
                                                  const Params&... params) const {
  base::Pickle body;
  if (!base::WriteParams(&body, request_id, params...)) return base::kResultInvalidArg;
  if (!channel_.IsConnected()) return base::kResultAbort;
  if (!message->WriteHeader(channel_.remote_id(), type) ||
      !message->Append(body.data(), body.size()))
    return base::kResultInvalidArg;
  return 0;
}

// Two numbers are in play: request_id goes on the wire and matches the answer, while the number
// returned comes from the pending list and is the one the caller and the callback see. They need
// not be equal, so neither may be used in place of the other.
template <class Pending, class Callback, class... Params>
int32_t ConfigurationProxy::StartRequest(Pending* pending, model::SubscriptionTarget* waiter,
                                         Callback callback, uint8_t type,
                                         const Params&... params) {
  // Wraps the caller's callback so that an empty one is allowed: the request still completes, and
  // nothing is called. The generic values let one wrapper serve answers with a new row id, with
  // deleted rows or with a result alone.
  typename Pending::Callback done = [callback = std::move(callback)](
                                        int32_t id, base::StatusCode result,
                                        const auto&... values) {
    if (callback) callback(id, result, values...);
  };
  // Taken before the message is built, so a request that is refused uses up a number too.
  const int32_t request_id = connection_->NextRequestId();
  base::Pickle message;
  const base::StatusCode built = BuildRequest(&message, type, request_id, params...);
  if (built != 0) {
    logger_.Printf("Request %d (message %u) not sent: %s", request_id, type,
                   base::StatusTextA(built).c_str());
    return pending->Fail(waiter, std::move(done), built);
  }
  channel_.Send(message);
  return pending->Add(request_id, waiter, std::move(done));
}

int32_t ConfigurationProxy::InsertRows(model::SubscriptionTarget* waiter, model::TableKind kind,
                                       std::span<const base::FieldValue> values,
                                       InsertCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The field values are encoded before StartRequest returns, so the caller's span and the bytes
  // it points to need to last only for this call.
  return StartRequest(&inserts_, waiter, std::move(callback), model::kConfigInsert,
                      static_cast<uint8_t>(kind),
                      model::WireFieldValues{{values.begin(), values.end()}});
}

int32_t ConfigurationProxy::UpdateRow(model::SubscriptionTarget* waiter, model::TableKind kind,
                                      int32_t id, std::span<const base::FieldValue> values,
                                      ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The row is not looked up in the local table first; whether it exists is left to the server's
  // answer.
  return StartRequest(&updates_, waiter, std::move(callback), model::kConfigUpdate,
                      static_cast<uint8_t>(kind), id,
                      model::WireFieldValues{{values.begin(), values.end()}});
}

int32_t ConfigurationProxy::DeleteRows(model::SubscriptionTarget* waiter, model::TableKind kind,
                                       int32_t id, bool list_dependents,
                                       DeleteCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return StartRequest(&deletes_, waiter, std::move(callback), model::kConfigDelete,
                      static_cast<uint8_t>(kind), id, list_dependents);
}

int32_t ConfigurationProxy::SetPassword(model::SubscriptionTarget* waiter, int32_t user_id,
                                        std::string_view old_password,
                                        std::string_view new_password, ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The views are copied into strings because the parameters are written as strings. Text that
  // cannot be encoded fails in BuildRequest like any other parameter, before anything is sent.
  return StartRequest(&passwords_, waiter, std::move(callback), model::kConfigSetPassword, user_id,
                      std::string(old_password), std::string(new_password));
}

// The return value says whether the message type is one handled here, not whether its body could
// be read or applied: the outcome of the reading does not change it.
bool ConfigurationProxy::OnMessageReceived(const base::Pickle& message) {
  switch (message.type()) {
    case model::kConfigRowChanged:
      base::HandleMessage<model::ConfigRowChangedParams>(
          message, [this](uint8_t kind, int32_t id, model::WireFieldValues&& values) {
            OnRowChangedMessage(kind, id, values.values);
          });
      return true;
    case model::kConfigRowDeleted:
      base::HandleMessage<model::ConfigRowDeletedParams>(
          message, [this](uint8_t kind, int32_t id) { OnRowDeletedMessage(kind, id); });
      return true;
    case model::kConfigSnapshot:
      base::HandleMessage<model::ConfigSnapshotParams>(
          message, [this](uint8_t kind, base::Pickle&& blob) { OnSnapshot(kind, blob); });
      return true;
    case model::kConfigPasswordSet:
      // The answer of a password request that ran; one for no request is
      // passed over quietly.
      base::HandleMessage<model::ConfigResultParams>(
          message, [this](int32_t request_id, base::StatusCode result) {
            passwords_.Complete(request_id, result);
          });
      return true;
    case model::kConfigUpdateDone:
      base::HandleMessage<model::ConfigResultParams>(
          message, [this](int32_t request_id, base::StatusCode result) {
            // This answer serves two lists. Their request numbers come from the same counter, so a
            // number cannot be meant for both, and the passwords are asked only when no update has
            // it.
            if (!updates_.Complete(request_id, result) && !passwords_.Complete(request_id, result))
              logger_.Printf("Update answer for request %d, which is not pending", request_id);
          });
      return true;
    case model::kConfigInsertDone:
      base::HandleMessage<model::ConfigInsertedParams>(
          message, [this](int32_t request_id, base::StatusCode result, int32_t new_id) {
            if (!inserts_.Complete(request_id, result, new_id))
              logger_.Printf("Insert answer for request %d, which is not pending", request_id);
          });
      return true;
    case model::kConfigDeleteDone:
      // WireRowRefs refuses a bad list, and then the lambda does not run: the request stays in
      // deletes_ until a readable answer or the loss of the connection ends it.
      base::HandleTypedMessage<int32_t, int32_t, WireRowRefs>(
          message, [this](int32_t request_id, base::StatusCode result, WireRowRefs&& rows) {
            if (!deletes_.Complete(request_id, result, std::move(rows.refs)))
              logger_.Printf("Delete answer for request %d, which is not pending", request_id);
          });
      return true;
    default:
      return false;
  }
}

void ConfigurationProxy::OnConnected() {
  synced_ = false;
  // Kinds count from 1, so bit 0 of pending_snapshots_ stays unused. kTableKindCount must stay
  // below 32, the size of the bitset, or set() would throw.
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    const model::ConfigTable* table = schema().FindTable(static_cast<uint8_t>(kind));
    if (!table) continue;
    logger_.Printf("Subscribing on table %s", table->type().name());
    base::Pickle message;
    if (!message.WriteHeader(channel_.remote_id(), model::kConfigSubscribe) ||
        !base::WriteParam(&message, static_cast<uint8_t>(kind))) {
      // The bit is left clear for a table whose subscription was not sent. Otherwise the set would
      // wait for a snapshot nobody asked for and never be complete.
      continue;
    }
    channel_.Send(message);
    pending_snapshots_.set(static_cast<size_t>(kind));
  }
}

void ConfigurationProxy::OnDisconnected() {
  // Snapshots of the old subscriptions that still come are passed over; the
  // tables keep their rows until the new snapshots replace them.
  pending_snapshots_.reset();
  // Only synced_ falls back; loaded_once_ stays, so a later complete set does not raise OnLoaded
  // again.
  synced_ = false;
  // The server's handler went with the session: no answer can come.
  inserts_.AbortAll();
  updates_.AbortAll();
  deletes_.AbortAll();
  passwords_.AbortAll();
}

// The first argument is the message type, not the table kind. Returning nothing lets the handlers
// log and leave in one return statement.
void ConfigurationProxy::LogFailure(uint8_t type, base::StatusCode code) {
  logger_.Printf("error on message processing - message %u: %s", type,
                 base::StatusTextA(code).c_str());
}

void ConfigurationProxy::OnRowChangedMessage(uint8_t kind, int32_t id,
                                             std::span<const base::FieldValue> values) {
  model::ConfigTable* table = schema().FindTable(kind);
  if (!table) return LogFailure(model::kConfigRowChanged, base::kResultInvalidArg);
  try {
    // The message does not say whether the row is new; its presence in the table decides. A change
    // that comes ahead of the table's snapshot thus inserts the row, and the snapshot later
    // removes it if it is not listed there.
    if (table->FindRow(id))
      table->UpdateRow(id, values);
    else
      table->InsertFromValues(id, values);
  } catch (base::StatusCode code) {
    LogFailure(model::kConfigRowChanged, code);
  } catch (const std::exception& e) {
    logger_.Printf("error on message processing - message %u: %s", model::kConfigRowChanged,
                   e.what());
  }
}

void ConfigurationProxy::OnRowDeletedMessage(uint8_t kind, int32_t id) {
  model::ConfigTable* table = schema().FindTable(kind);
  // Checked before the deletion, so a missing row is logged as kResultFail and DeleteRow is not
  // called.
  if (!table || !table->FindRow(id)) return LogFailure(model::kConfigRowDeleted, base::kResultFail);
  try {
    table->DeleteRow(id);
  } catch (base::StatusCode code) {
    LogFailure(model::kConfigRowDeleted, code);
  } catch (const std::exception& e) {
    logger_.Printf("error on message processing - message %u: %s", model::kConfigRowDeleted,
                   e.what());
  }
}

void ConfigurationProxy::OnSnapshot(uint8_t kind, const base::Pickle& blob) {
  model::ConfigTable* table = schema().FindTable(kind);
  if (!table) return LogFailure(model::kConfigSnapshot, base::kResultFail);
  // Also guards the reset below: a kind past the end of the bitset counts as not pending, while
  // reset() would throw for it.
  if (!IsSnapshotPending(kind)) return;  // of a subscription before a loss
  // Cleared before the rows are applied, so observers called during the changes already see this
  // table as no longer pending. It stays cleared if the snapshot turns out to be cut short.
  pending_snapshots_.reset(kind);

  ApplySnapshot(*table, blob);
  logger_.Printf("Table %s: snapshot received. %u records, %u bytes.", table->type().name(),
                 static_cast<uint32_t>(table->row_count()), blob.size());

  if (!pending_snapshots_.none()) return;
  if (!loaded_once_) {
    // Set before OnLoaded, so that whoever is called from there already sees loaded_once() as
    // true. synced() turns true only afterwards, ahead of the sync observers.
    loaded_once_ = true;
    OnLoaded();
  }
  synced_ = true;
  sync_observers_.ForEach(
      [](ConfigurationSyncObserver* observer) { observer->OnConfigurationSynced(); });
}

void ConfigurationProxy::ApplySnapshot(model::ConfigTable& table, const base::Pickle& blob) {
  // Starts with the ids now in the table and loses each one the snapshot names; what is left at
  // the end is deleted. With rows 1 and 2 here and a snapshot of 2 and 3, 2 is compared, 3 is
  // inserted and 1 remains to be removed.
  std::set<int32_t> gone;
  table.ForEachRow([&](int32_t id, const void*) { gone.insert(id); });

  const std::span<const model::FieldDescriptor> fields = table.fields();
  model::ConfigSnapshotReader reader(blob);
  int32_t count = 0;
  bool whole = reader.ReadCount(&count);
  // One buffer serves all rows, so InitRecord has to reset it before each row is unpacked.
  std::vector<uint8_t> record(table.record_size());
  for (int32_t i = 0; whole && i < count; ++i) {
    std::span<const uint8_t> row;
    if (!reader.ReadRow(&row)) {
      logger_.Printf("Table %s: snapshot row %d runs past the snapshot", table.type().name(), i);
      whole = false;
      break;
    }
    try {
      table.InitRecord(record.data());
      model::UnpackRow(fields, record.data(), row.data(), row.size());
      // Relies on the first field of every table being its int32 row id.
      const int32_t id = model::GetInt32Field(fields[0], record.data());
      gone.erase(id);
      const void* current = table.FindRow(id);
      if (!current) {
        table.InsertRow(record.data());
        continue;
      }
      // Only the fields that differ: observers hear of real changes only.
      std::vector<base::FieldValue> changes;
      for (size_t f = 0; f < fields.size(); ++f) {
        const std::string_view now = FieldBytes(fields[f], current);
        const std::string_view then = FieldBytes(fields[f], record.data());
        if (now == then) continue;
        // The value points into the record buffer, so UpdateRow must run before the next row is
        // unpacked over it. A text that became empty is sent as a value of length 0.
        changes.push_back({static_cast<uint8_t>(f), static_cast<uint32_t>(then.size()),
                           reinterpret_cast<const uint8_t*>(then.data())});
      }
      if (!changes.empty()) table.UpdateRow(id, changes);
    } catch (base::StatusCode code) {
      logger_.Printf("Table %s: snapshot row %d not applied: %s", table.type().name(), i,
                     base::StatusTextA(code).c_str());
      // Ends the loop through its condition and also keeps the removals below from running.
      whole = false;
    } catch (const std::exception& e) {
      logger_.Printf("Table %s: snapshot row %d not applied: %s", table.type().name(), i,
                     e.what());
      whole = false;
    }
  }
  // A snapshot read only in part says nothing of the rows it did not reach.
  if (!whole) return;
  // Each removal has its own handlers, so one row that cannot be deleted does not keep the others
  // in the table.
  for (int32_t id : gone) {
    try {
      table.DeleteRow(id);
    } catch (base::StatusCode code) {
      logger_.Printf("Table %s: row %d not removed: %s", table.type().name(), id,
                     base::StatusTextA(code).c_str());
    } catch (const std::exception& e) {
      logger_.Printf("Table %s: row %d not removed: %s", table.type().name(), id, e.what());
    }
  }
}

}  // namespace client
