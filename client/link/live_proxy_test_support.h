// What the tests of the live-data endpoints (MetrixData, TimedData,
// EventSource, History) share: a connection without a session that keeps
// every message the endpoints send and plays the server's part by hand,
// and parties that record how their requests end.
//
// FakeConnection: Up() brings the connection up (every route connects, as
// after a login), AnswerConnects() answers the connect requests with type 8
// and a handler id per channel, Deliver() hands a server message to a
// channel, Down() loses the session (every route goes down).
//
// Thread contract: the test's thread, which owns the loop.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/link/client_connection.h"
#include "common/base/ipc/pickle.h"
#include "common/base/logging.h"
#include "common/base/status.h"
#include "common/model/item_publisher.h"
#include "common/model/subscription.h"
#include "gtest/gtest.h"

namespace client::test {

// A message as bytes, built from a header and parameters.
template <class... Params>
std::vector<uint8_t> MessageBytes(int32_t routing_id, uint8_t type, const Params&... params) {
  base::Pickle message;
  EXPECT_TRUE(message.WriteHeader(routing_id, type));
  if constexpr (sizeof...(Params) > 0) {
    EXPECT_TRUE(base::WriteParams(&message, params...));
  }
  return std::vector<uint8_t>(message.data(), message.data() + message.size());
}

class FakeConnection : public ClientConnection {
 public:
  struct Channel {
    int32_t local_id;
    int32_t handler_id;  // -1 until answered
  };

  explicit FakeConnection(base::LogTarget* log = base::NullLogger::Instance())
      : ClientConnection(log) {}

  bool IsConnected() const override { return up_; }
  int Send(const base::Pickle& message) override {
    sent.emplace_back(message.data(), message.data() + message.size());
    return 0;
  }

  void Up() {
    up_ = true;
    routes().ForEach([](base::IpcListener* route) { route->OnConnected(); });
  }
  void Down() {
    up_ = false;
    routes().ForEach([](base::IpcListener* route) { route->OnDisconnected(); });
  }
  // The session breaks (the channels stay) and is restored.
  void BreakSession() { OnRecoverableError(base::net::ERR_CONNECTION_RESET); }
  void RestoreSession() { OnSessionRecovered(); }
  // Answers every connect request not answered yet; handler ids count from
  // 100 per request.
  void AnswerConnects() {
    for (; answered_ < sent.size(); ++answered_) {
      base::Pickle message(sent[answered_].data(), static_cast<uint32_t>(sent[answered_].size()));
      if (message.routing_id() != -1 || message.type() != 55) continue;
      base::PickleReader reader(message);
      int32_t local_id;
      std::string service, arguments;
      ASSERT_TRUE(base::ReadParam(&reader, &local_id));
      ASSERT_TRUE(reader.ReadString(&service));
      ASSERT_TRUE(reader.ReadString(&arguments));
      const int32_t handler = next_handler_++;
      channels[service + ":" + arguments] = {local_id, handler};
      Deliver(local_id, 8, handler);
    }
  }
  // Up, then every connect request answered.
  void Connect() {
    Up();
    AnswerConnects();
  }

  // The channel of a service and argument ("TimedData:TIT.1").
  Channel Find(const std::string& key) const {
    auto it = channels.find(key);
    return it == channels.end() ? Channel{-1, -1} : it->second;
  }
  int32_t HandlerOf(const std::string& key) const { return Find(key).handler_id; }

  // A server message to the channel registered under `local_id`.
  template <class... Params>
  void Deliver(int32_t local_id, uint8_t type, const Params&... params) {
    DeliverBytes(MessageBytes(local_id, type, params...));
  }
  void DeliverBytes(const std::vector<uint8_t>& bytes) {
    base::Pickle message(bytes.data(), static_cast<uint32_t>(bytes.size()));
    base::IpcListener* route = routes().Find(message.routing_id());
    ASSERT_NE(route, nullptr);
    route->OnMessageReceived(message);
  }
  template <class... Params>
  void DeliverTo(const std::string& key, uint8_t type, const Params&... params) {
    Deliver(Find(key).local_id, type, params...);
  }

  // The messages sent to a handler, in order; with a type, only those.
  std::vector<std::vector<uint8_t>> SentTo(int32_t handler, int type = -1) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& bytes : sent) {
      base::Pickle message(bytes.data(), static_cast<uint32_t>(bytes.size()));
      if (message.routing_id() == handler && (type < 0 || message.type() == type))
        out.push_back(bytes);
    }
    return out;
  }

  std::vector<std::vector<uint8_t>> sent;
  std::map<std::string, Channel> channels;

 private:
  bool up_ = false;
  size_t answered_ = 0;
  int32_t next_handler_ = 100;
};

// A party that waits for subscriptions and records them as lines
// "subscribed <id>", "removed <id>".
class RecordingWaiter : public model::SubscriptionTarget {
 public:
  void OnSubscribed(model::SubscriptionRegistry*, int32_t id) override {
    lines.push_back("subscribed " + std::to_string(id));
  }
  void OnRemoved(model::SubscriptionRegistry*, int32_t id) override {
    lines.push_back("removed " + std::to_string(id));
  }
  void OnStarting(model::SubscriptionRegistry*, int32_t) override {}
  void OnCompleted(model::SubscriptionRegistry*, int32_t) override {}

  std::vector<std::string> lines;
};

// A party that waits for operations and records how they end: id -> status,
// and the withdrawn ones.
class RecordingSubscriber : public model::ItemSubscriptionSet {
 public:
  void OnCompleted(model::ItemPublisher*, uint32_t id, base::StatusCode status) override {
    completed.emplace_back(id, status);
  }
  void OnRemoved(model::ItemPublisher*, uint32_t id) override { removed.push_back(id); }

  std::vector<std::pair<uint32_t, base::StatusCode>> completed;
  std::vector<uint32_t> removed;
};

}  // namespace client::test
