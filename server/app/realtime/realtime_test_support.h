// What the tests of the live side share: a history service in memory, a
// device that holds the control requests it is given, a device manager that
// makes such devices, a recorder of operation outcomes, and a fixture that
// runs the Real-Time Server over the real configuration database (the
// default configuration, in a fresh data folder) and a real Event Server.
//
// Thread contract: the test's thread, which runs the loop.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/ref_counted.h"
#include "common/base/sequence_checker.h"
#include "common/model/item_publisher.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "server/app/config/configuration_database.h"
#include "server/app/events/event_server.h"
#include "server/app/realtime/command_device_test_support.h"
#include "server/app/realtime/real_time_server.h"
#include "server/history/history_replies.h"
#include "server/history/history_service.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace server::test {

// Answers every read at once with nothing stored, through a real reply (a
// task on the loop), unless the last-values read is held; keeps the writes.
class MemoryHistory : public history::HistoryService {
 public:
  struct ValueWrite {
    uint8_t kind;
    uint32_t id;
    model::TVQ value;
  };

  int32_t ReadLastValues(model::SubscriptionTarget* target,
                         LastValuesCallback callback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto reply = base::MakeRefCounted<history::LastValuesReply>(std::move(callback));
    const int32_t id = Subscribe(reply, target);
    if (hold_last_values)
      held_ = reply;
    else
      reply->Deliver();
    return id;
  }
  int32_t ReadValues(uint8_t, uint32_t, base::FileTime from, base::FileTime to,
                     model::SubscriptionTarget* target, ValuesCallback callback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto reply = base::MakeRefCounted<history::ValuesReply>(std::move(callback));
    const int32_t id = Subscribe(reply, target);
    reply->Deliver(from, to);
    return id;
  }
  void WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    value_writes.push_back({kind, id, value});
  }
  int32_t ReadEvents(base::FileTime, base::FileTime, int32_t, model::SubscriptionTarget* target,
                     EventsCallback callback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto reply = base::MakeRefCounted<history::EventsReply>(std::move(callback));
    const int32_t id = Subscribe(reply, target);
    reply->Deliver();
    return id;
  }
  void WriteEvent(const model::EventRecord& event) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    events.push_back(event);
  }
  // Answered at once: in the file.
  int32_t AcknowledgeEvent(int32_t, base::FileTime, int32_t, model::SubscriptionTarget* target,
                           CommittedCallback callback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto reply = base::MakeRefCounted<history::CommitReply>(std::move(callback));
    const int32_t id = Subscribe(reply, target);
    reply->result() = true;
    reply->Deliver();
    return id;
  }

  // Answered at once, in the file, unless the test holds the answers.
  int32_t StoreManualValue(uint8_t kind, uint32_t id, const model::TVQ& value,
                           model::SubscriptionTarget* target, CommittedCallback callback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    stores.push_back({kind, id, value});
    auto reply = base::MakeRefCounted<history::CommitReply>(std::move(callback));
    const int32_t subscription = Subscribe(reply, target);
    if (hold_stores) {
      held_stores_.push_back(reply);
    } else {
      reply->result() = true;
      reply->Deliver();
    }
    return subscription;
  }
  // Answered at once, in the file.
  int32_t TakeBackManualValue(uint8_t kind, uint32_t id, const model::TVQ& value,
                              model::SubscriptionTarget* target,
                              CommittedCallback callback) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    taken_back.push_back({kind, id, value});
    auto reply = base::MakeRefCounted<history::CommitReply>(std::move(callback));
    const int32_t subscription = Subscribe(reply, target);
    reply->result() = true;
    reply->Deliver();
    return subscription;
  }
  // Answers the held stores of manual values.
  void AnswerStores(bool stored) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    for (auto& reply : held_stores_) {
      reply->result() = stored;
      reply->Deliver();
    }
    held_stores_.clear();
  }

  // Answers a held last-values read.
  void AnswerLastValues() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    if (held_) held_->Deliver();
    held_ = nullptr;
  }

  bool hold_last_values = false;
  bool hold_stores = false;
  // The manual values asked to be stored, and those taken back.
  std::vector<ValueWrite> stores;
  std::vector<ValueWrite> taken_back;
  std::vector<ValueWrite> value_writes;
  std::vector<model::EventRecord> events;  // every event the Event Server stored

 private:
  base::RefPtr<history::LastValuesReply> held_;
  std::vector<base::RefPtr<history::CommitReply>> held_stores_;

  SEQUENCE_CHECKER(sequence_checker_);
};

// The outcomes of the operations a subscriber is in.
class OutcomeRecorder : public model::ItemSubscriptionSet {
 public:
  struct Outcome {
    uint32_t id;
    base::StatusCode status;
  };
  void OnCompleted(model::ItemPublisher*, uint32_t id, base::StatusCode status) override {
    completed.push_back({id, status});
  }
  void OnRemoved(model::ItemPublisher*, uint32_t id) override { removed.push_back(id); }

  std::vector<Outcome> completed;
  std::vector<uint32_t> removed;
};

// The default configuration (TIT.1 and TIT.2 the server's load, TS.1-10
// and TIT.3-12 on "{IEC_DEV.1!n}"), its IEC link and device enabled, an
// Event Server and the Real-Time Server with a CommandScanner.
class RealTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    database_ = std::make_unique<ConfigurationDatabase>(folder_, &database_log_);
    events_.set_history(&history_);
  }
  void TearDown() override { server_.reset(); }

  // Opens the configuration with the IEC link and device enabled.
  void OpenConfiguration() {
    database_->Open();
    ASSERT_TRUE(test_support::RunUntilStored(loop_, *database_));
    for (model::TableKind kind : {model::TABLE_IEC_LINK, model::TABLE_IEC_DEV})
      SetField(kind, 1, model::FIELD_DISABLED, uint8_t{0});
  }
  // The Event Server and then the Real-Time Server, as the application
  // starts them.
  void StartServers() {
    events_.logger().SetTarget(&events_log_);
    events_.Start();
    auto scanner = std::make_unique<CommandScanner>();
    scanner_ = scanner.get();
    server_ = std::make_unique<RealTimeServer>(std::move(scanner));
    server_->logger().SetTarget(&log_);
    server_->set_services(database_.get(), &history_, &events_.impl());
    server_->Start();
  }
  // Everything up to a provider that takes commands.
  void StartReady() {
    OpenConfiguration();
    StartServers();
    ASSERT_TRUE(test_support::RunUntil(loop_, [this] { return provider().ready(); }));
  }

  template <class T>
  void SetField(model::TableKind kind, int32_t id, uint8_t field_id, const T& value) {
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetValue(field_id, value);
    database_->ApplyRowUpdate(kind, id, values.values());
  }
  void SetText(model::TableKind kind, int32_t id, uint8_t field_id, const std::string& text) {
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetText(field_id, text);
    database_->ApplyRowUpdate(kind, id, values.values());
  }
  const model::TagRecord& Row(model::TableKind kind, int32_t id) {
    return *static_cast<const model::TagRecord*>(database_->schema().GetTable(kind).FindRow(id));
  }

  RtDataProvider& provider() { return *server_->data_provider(); }
  tags::Tag* GetTag(model::TableKind kind, int32_t id) {
    return server_->tag_manager()->FindTag({kind, id});
  }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"realtime_test"};
  const std::string folder_ = temp_dir_.path();
  test_support::ScopedEnv data_dir_{"SCADA_DATA_DIR", folder_.c_str()};
  test_support::ScopedEnv initial_password_{kInitialPasswordVariable, nullptr};
  test_support::ScopedEnv initial_password_file_{kInitialPasswordFileVariable, nullptr};
  test_support::LogRecorder database_log_;
  test_support::LogRecorder events_log_;
  test_support::LogRecorder log_;
  MemoryHistory history_;
  std::unique_ptr<ConfigurationDatabase> database_;
  EventServer events_;
  CommandScanner* scanner_ = nullptr;  // owned by the server
  std::unique_ptr<RealTimeServer> server_;
};

}  // namespace server::test
