// A small workstation for tests of the server's services, built on the
// session protocol and Pickle: TestClient logs in over TCP with a connecting
// Session, connects endpoints to named services over the control channel,
// sends requests and keeps every message it receives in order, so that a
// test can wait for the one it expects. ConfigurationClient speaks the
// "Configuration" service through one such endpoint; ParseEventsRead reads
// an answer of "History", TimedDataCurrentOf a current value of
// "TimedData".
//
// Every wait runs turns of the calling thread's loop with a time limit,
// never a fixed sleep, so a server on the same thread (unit tests) is served
// by the same waits; against a server process the loop serves the client
// alone. Header-only and free of the test framework.
//
// Thread contract: the thread that makes the client, whose loop must exist
// (the test's MessagePumpLoop) and outlive it.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/ipc/pickle.h"
#include "common/base/ipc/route_map.h"
#include "common/base/ipc/session.h"
#include "common/base/message_loop.h"
#include "common/base/net/tcp_transport.h"
#include "common/base/sequence_checker.h"
#include "common/model/configuration_wire.h"
#include "common/model/event_feed.h"
#include "common/model/history_wire.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/row_ref.h"
#include "testing/run_until.h"

namespace server::test {

// How long a wait for the server may take at most.
inline constexpr int kClientWaitMs = 20000;

// One message received, whole (header included).
struct ClientMessage {
  int32_t routing_id = 0;
  uint8_t type = 0;
  std::vector<uint8_t> bytes;

  // Reads the parameters behind the header in order; false when the message
  // is too short for them. What is read may point into `bytes`.
  template <class... T>
  bool Read(T*... out) const {
    base::Pickle view(bytes.data(), static_cast<uint32_t>(bytes.size()));
    base::PickleReader reader(view);
    return (base::ReadParam(&reader, out) && ...);
  }
};

// The record of a "TimedData" current value (46); nothing when the message
// is no well-formed one with a value.
inline std::optional<model::TVQ> TimedDataCurrentOf(const ClientMessage& message) {
  uint8_t state = 0;
  uint32_t size = 0;
  model::TVQ value;
  if (message.type != model::kTimedDataCurrent || !message.Read(&state, &size, &value) ||
      state != model::kTimedDataValueState || size != base::ParamTraits<model::TVQ>::kMinSize)
    return std::nullopt;
  return value;
}

class TestClient : private base::TransportListener, private base::SessionRecoveryObserver {
 public:
  // An endpoint of this client connected to a service: its own routing id,
  // the server handler's id, or the error of a refused connect.
  struct Endpoint {
    int32_t local_id = -1;
    int32_t remote_id = -1;
    int32_t error = 0;
    bool ok() const { return remote_id >= 0; }
  };

  explicit TestClient(uint16_t port, const std::string& host = "127.0.0.1")
      : loop_(base::IoMessageLoop::Current()) {
    session_.SetTransport(std::make_unique<base::TcpTransport>(base::TcpRole::kActive, host, port));
    session_.set_listener(this);
    session_.set_recovery_observer(this);
  }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Logs in and waits for the answer: OK, the refusal (NETWORK_ACCESS_DENIED,
  // SSL_BAD_PEER_PUBLIC_KEY...) or ERR_TIMED_OUT.
  base::NetError Login(const std::string& user, const std::string& password, bool force = false) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    session_.set_user_name(user);
    session_.set_password(password);
    session_.set_force(force);
    if (base::NetError error = session_.Open(); error != base::net::OK) return error;
    if (!WaitUntil([this] { return opened_ || closed_; })) return base::net::ERR_TIMED_OUT;
    return closed_ ? close_error_ : base::net::OK;
  }

  bool is_open() const { return opened_ && !closed_; }
  // The session failed for good (refused, or its restore refused).
  bool closed() const { return closed_; }
  base::NetError close_error() const { return close_error_; }
  // Connections of the established session that broke.
  int breaks() const { return breaks_; }
  int32_t user_id() const { return session_.user_id(); }
  int32_t rights() const { return session_.rights(); }
  base::Session& session() { return session_; }

  // Connects a new endpoint to the service and waits for the answer.
  Endpoint Connect(const std::string& service, const std::string& argument = "") {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    Endpoint endpoint;
    endpoint.local_id = next_local_id_++;
    if (!Send(base::kControlRoutingId, base::kConnectMessageType, endpoint.local_id, service,
              argument)) {
      endpoint.error = -1;
      return endpoint;
    }
    std::optional<ClientMessage> reply = Next(endpoint.local_id);
    int32_t value = 0;
    if (!reply || !reply->Read(&value)) {
      endpoint.error = -1;
    } else if (reply->type == base::kConnectedMessageType) {
      endpoint.remote_id = value;
    } else {
      endpoint.error = value;
    }
    return endpoint;
  }

  // Sends a message: the header, then the parameters in their encodings.
  template <class... Args>
  bool Send(int32_t routing_id, uint8_t type, const Args&... args) {
    base::Pickle message;
    return message.WriteHeader(routing_id, type) && base::WriteParams(&message, args...) &&
           SendRaw(message);
  }
  bool SendRaw(const base::Pickle& message) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return SendBytes(message.data(), message.size());
  }
  bool SendBytes(const uint8_t* data, uint32_t size) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return session_.Send(data, size) == base::net::OK;
  }

  // The first message to the routing id that `match` accepts, waited for
  // and taken from the queue; the others stay.
  std::optional<ClientMessage> TakeIf(int32_t routing_id,
                                      const std::function<bool(const ClientMessage&)>& match,
                                      int limit_ms = kClientWaitMs) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    std::optional<ClientMessage> found;
    auto look = [&] {
      for (auto it = received_.begin(); it != received_.end(); ++it) {
        if (it->routing_id != routing_id || !match(*it)) continue;
        found = std::move(*it);
        received_.erase(it);
        return true;
      }
      return false;
    };
    if (!look() && !WaitUntil(look, limit_ms)) return std::nullopt;
    return found;
  }
  // The next message to the routing id.
  std::optional<ClientMessage> Next(int32_t routing_id, int limit_ms = kClientWaitMs) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return TakeIf(routing_id, [](const ClientMessage&) { return true; }, limit_ms);
  }
  // The first message of that type to the routing id.
  std::optional<ClientMessage> Take(int32_t routing_id, uint8_t type, int limit_ms = kClientWaitMs) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return TakeIf(routing_id, [type](const ClientMessage& m) { return m.type == type; }, limit_ms);
  }
  // Every message received and not yet taken, in order.
  const std::deque<ClientMessage>& received() const { return received_; }
  // Drops every message received and not yet taken, after showing each to
  // `look` (null: none): for a client that follows many values and keeps
  // none.
  void Drop(const std::function<void(const ClientMessage&)>& look = nullptr) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    if (look)
      for (const ClientMessage& message : received_) look(message);
    received_.clear();
  }
  // The messages to the routing id waiting now.
  size_t Waiting(int32_t routing_id) const {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    size_t count = 0;
    for (const ClientMessage& message : received_) count += message.routing_id == routing_id;
    return count;
  }

  // Runs the loop until done() or the limit; false when the limit came.
  [[nodiscard]] bool WaitUntil(const std::function<bool()>& done, int limit_ms = kClientWaitMs) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return test_support::RunUntil(*loop_, done, limit_ms);
  }
  [[nodiscard]] bool WaitForClose(int limit_ms = kClientWaitMs) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return WaitUntil([this] { return closed_; }, limit_ms);
  }

 private:
  void OnOpened() override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    opened_ = true;
  }
  void OnClosed(base::NetError error) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    closed_ = true;
    close_error_ = error;
  }
  void OnData(const uint8_t* data, uint32_t size) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    ClientMessage message;
    message.bytes.assign(data, data + size);
    base::Pickle view(data, size);
    message.routing_id = view.routing_id();
    message.type = view.type();
    received_.push_back(std::move(message));
  }
  void OnSessionRecovered() override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  }
  void OnRecoverableError(base::NetError) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    ++breaks_;
  }

  base::IoMessageLoop* loop_;
  base::Session session_;
  bool opened_ = false;
  bool closed_ = false;
  base::NetError close_error_ = base::net::OK;
  int breaks_ = 0;
  int32_t next_local_id_ = 0;
  std::deque<ClientMessage> received_;

  SEQUENCE_CHECKER(sequence_checker_);
};

// A workstation that has tried to log in to the server on the port; the
// outcome in *result.
inline std::unique_ptr<TestClient> LogInClient(uint16_t port, const std::string& user,
                                               const std::string& password,
                                               base::NetError* result, bool force = false) {
  auto client = std::make_unique<TestClient>(port);
  *result = client->Login(user, password, force);
  return client;
}

// A row change (1) or deletion (12) of the "Configuration" service.
struct RowChangeMessage {
  uint8_t type = 0;
  uint8_t kind = 0;
  int32_t row_id = 0;
  // Field index and bytes, in message order (none for a deletion).
  std::vector<std::pair<uint8_t, std::string>> fields;
};

// A reply of the "Configuration" service: 4, 13, 14 or 38.
struct ConfigReply {
  uint8_t type = 0;
  int32_t request_id = 0;
  int32_t result = 0;
  int32_t new_id = 0;                   // 14
  std::set<model::RowRef> dependents;  // 38
};

class ConfigurationClient {
 public:
  // Rows of a snapshot by id, each unpacked onto its kind's default record.
  using Rows = std::map<int32_t, std::vector<uint8_t>>;

  // Connects a new endpoint of the client to "Configuration".
  explicit ConfigurationClient(TestClient* client)
      : client_(client), endpoint_(client->Connect("Configuration")) {}

  bool connected() const { return endpoint_.ok(); }
  const TestClient::Endpoint& endpoint() const { return endpoint_; }

  bool SendSubscribe(uint8_t kind) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return Send(model::kConfigSubscribe, kind);
  }
  // Subscribes and waits for the snapshot; the messages before it stay.
  std::optional<Rows> Subscribe(uint8_t kind) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    if (!SendSubscribe(kind)) return std::nullopt;
    std::optional<ClientMessage> snapshot =
        client_->Take(endpoint_.local_id, model::kConfigSnapshot);
    return snapshot ? ParseSnapshot(*snapshot) : std::nullopt;
  }

  // The requests; each returns the request id it used.
  int32_t Insert(uint8_t kind, std::span<const base::FieldValue> values) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    const int32_t id = next_request_++;
    Send(model::kConfigInsert, id, kind, Values(values));
    return id;
  }
  int32_t Update(uint8_t kind, int32_t row_id, std::span<const base::FieldValue> values) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    const int32_t id = next_request_++;
    Send(model::kConfigUpdate, id, kind, row_id, Values(values));
    return id;
  }
  int32_t Delete(uint8_t kind, int32_t row_id, bool list_dependents) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    const int32_t id = next_request_++;
    Send(model::kConfigDelete, id, kind, row_id, static_cast<uint8_t>(list_dependents ? 1 : 0));
    return id;
  }
  int32_t SetPassword(int32_t user_id, const std::string& old_password,
                      const std::string& new_password) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    const int32_t id = next_request_++;
    Send(model::kConfigSetPassword, id, user_id, old_password, new_password);
    return id;
  }

  // The reply to the request, waited for; other messages stay.
  std::optional<ConfigReply> WaitReply(int32_t request_id, int limit_ms = kClientWaitMs) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    std::optional<ClientMessage> message = client_->TakeIf(
        endpoint_.local_id,
        [request_id](const ClientMessage& m) {
          std::optional<ConfigReply> reply = ParseReply(m);
          return reply && reply->request_id == request_id;
        },
        limit_ms);
    return message ? ParseReply(*message) : std::nullopt;
  }
  // The next message of this endpoint, waited for.
  std::optional<ClientMessage> Next(int limit_ms = kClientWaitMs) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return client_->Next(endpoint_.local_id, limit_ms);
  }
  // The first row change or deletion of this endpoint, waited for.
  std::optional<RowChangeMessage> NextChange(int limit_ms = kClientWaitMs) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    std::optional<ClientMessage> message = client_->TakeIf(
        endpoint_.local_id,
        [](const ClientMessage& m) {
          return m.type == model::kConfigRowChanged || m.type == model::kConfigRowDeleted;
        },
        limit_ms);
    return message ? ParseChange(*message) : std::nullopt;
  }
  bool Release() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return client_->Send(endpoint_.remote_id, base::kReleaseMessageType);
  }

  static std::optional<Rows> ParseSnapshot(const ClientMessage& message) {
    uint8_t kind = 0;
    base::Pickle blob;
    const model::RecordType* type = nullptr;
    if (message.type != model::kConfigSnapshot || !message.Read(&kind, &blob) ||
        !(type = model::FindRecordType(kind)))
      return std::nullopt;
    model::ConfigSnapshotReader reader(blob);
    int32_t count = 0;
    if (!reader.ReadCount(&count)) return std::nullopt;
    Rows rows;
    for (int32_t i = 0; i < count; ++i) {
      std::span<const uint8_t> row;
      if (!reader.ReadRow(&row)) return std::nullopt;
      std::vector<uint8_t> record(type->record_size);
      type->init_record(record.data());
      model::UnpackRow(type->fields, record.data(), row.data(), row.size());
      int32_t id;
      std::memcpy(&id, record.data() + type->FindField(model::FIELD_ID)->offset, sizeof id);
      rows[id] = std::move(record);
    }
    return reader.remaining() == 0 ? std::optional<Rows>(std::move(rows)) : std::nullopt;
  }

  static std::optional<RowChangeMessage> ParseChange(const ClientMessage& message) {
    RowChangeMessage change;
    change.type = message.type;
    if (message.type == model::kConfigRowDeleted) {
      if (!message.Read(&change.kind, &change.row_id)) return std::nullopt;
      return change;
    }
    model::WireFieldValues values;
    if (message.type != model::kConfigRowChanged ||
        !message.Read(&change.kind, &change.row_id, &values))
      return std::nullopt;
    for (const base::FieldValue& value : values.values) {
      change.fields.emplace_back(value.field_index,
                                 std::string(reinterpret_cast<const char*>(value.data),
                                             value.length));
    }
    return change;
  }

  static std::optional<ConfigReply> ParseReply(const ClientMessage& message) {
    ConfigReply reply;
    reply.type = message.type;
    switch (message.type) {
      case model::kConfigPasswordSet:
      case model::kConfigUpdateDone:
        if (!message.Read(&reply.request_id, &reply.result)) return std::nullopt;
        return reply;
      case model::kConfigInsertDone:
        if (!message.Read(&reply.request_id, &reply.result, &reply.new_id)) return std::nullopt;
        return reply;
      case model::kConfigDeleteDone: {
        base::Pickle view(message.bytes.data(), static_cast<uint32_t>(message.bytes.size()));
        base::PickleReader reader(view);
        int32_t count = 0;
        if (!base::ReadParam(&reader, &reply.request_id) ||
            !base::ReadParam(&reader, &reply.result) || !base::ReadParam(&reader, &count))
          return std::nullopt;
        for (int32_t i = 0; i < count; ++i) {
          uint8_t kind;
          int32_t id;
          if (!base::ReadParam(&reader, &kind) || !base::ReadParam(&reader, &id))
            return std::nullopt;
          reply.dependents.insert({static_cast<model::TableKind>(kind), id});
        }
        return reply;
      }
      default:
        return std::nullopt;
    }
  }

 private:
  static model::WireFieldValues Values(std::span<const base::FieldValue> values) {
    return model::WireFieldValues{std::vector<base::FieldValue>(values.begin(), values.end())};
  }
  template <class... Args>
  bool Send(uint8_t type, const Args&... args) {
    return client_->Send(endpoint_.remote_id, type, args...);
  }

  TestClient* client_;
  TestClient::Endpoint endpoint_;
  int32_t next_request_ = 1;

  SEQUENCE_CHECKER(sequence_checker_);
};

// The request id and the events of a "History" answer (39); false when the
// message is not one.
inline bool ParseEventsRead(const ClientMessage& message, int32_t* request_id,
                            std::vector<model::EventRecord>* events) {
  base::Pickle view(message.bytes.data(), static_cast<uint32_t>(message.bytes.size()));
  base::PickleReader reader(view);
  int32_t count = 0;
  if (message.type != model::kHistoryEventsRead || !base::ReadParam(&reader, request_id) ||
      !base::ReadParam(&reader, &count) || count < 0)
    return false;
  events->assign(static_cast<size_t>(count), {});
  for (model::EventRecord& event : *events)
    if (!base::ReadParam(&reader, &event)) return false;
  return reader.remaining() == 0;
}

// The record of a snapshot row as its struct.
template <class Record>
const Record& RecordOf(const ConfigurationClient::Rows& rows, int32_t id) {
  static const Record kNone{};
  auto it = rows.find(id);
  return it != rows.end() ? *model::AsRecord<Record>(it->second.data()) : kNone;
}

}  // namespace server::test
