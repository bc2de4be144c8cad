// The fixture of the tests of the live services through real sessions: the
// logins and user sessions of SessionTest over the default configuration,
// with the Event Server, a history service in memory and the Real-Time
// Server, whose device manager makes CommandDevices (they hold the commands
// they are given). The IEC link and device 1 run, and TS.5 has a
// CONTROL_ITEM on the device; the other TS and TIT rows of the device have
// none. Unless a fixture clears start_real_time_ in its constructor, SetUp
// waits until the data provider takes commands.
//
// Thread contract: the test's thread, which runs the loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "server/app/core/session_test_fixture.h"
#include "server/app/events/event_server.h"
#include "server/app/realtime/real_time_server.h"
#include "server/app/realtime/realtime_test_support.h"

namespace server::test {

// The TS whose commands go to "{IEC_DEV.1!5}".
inline constexpr int32_t kCommandTsId = 5;

class RealTimeSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (start_real_time_) {
      ASSERT_TRUE(test_support::RunUntil(loop_, [this] { return provider()->ready(); }));
    }
  }
  void AddProviders(StartContext* context) override {
    for (model::TableKind kind : {model::TABLE_IEC_LINK, model::TABLE_IEC_DEV}) {
      model::FieldValueList values(*model::FindRecordType(kind));
      values.SetValue(model::FIELD_DISABLED, uint8_t{0});
      database_->ApplyRowUpdate(kind, 1, values.values());
    }
    model::FieldValueList control(*model::FindRecordType(model::TABLE_TS));
    control.SetText(model::FIELD_CONTROL_ITEM, "{IEC_DEV.1!5}");
    database_->ApplyRowUpdate(model::TABLE_TS, kCommandTsId, control.values());

    context->history = &history_;
    context->events = &events_;
    events_.set_history(&history_);
    events_.Start();
    auto scanner = std::make_unique<CommandScanner>();
    scanner_ = scanner.get();
    real_time_ = std::make_unique<RealTimeServer>(std::move(scanner));
    real_time_->set_services(database_.get(), &history_, &events_.impl());
    context->realTime = real_time_->data_provider();
    if (start_real_time_) real_time_->Start();
  }
  void TearDown() override {
    // The sessions go before the providers.
    manager_.reset();
    real_time_.reset();
  }

  RtDataProvider* provider() { return real_time_->data_provider(); }
  const tags::Tag* tag(model::TableKind kind, int32_t id) {
    return real_time_->tag_manager()->FindTag({kind, id});
  }
  CommandDevice* device() { return scanner_->Find({model::TABLE_IEC_DEV, 1}); }
  // The values archived for the row (the server's load is archived too).
  size_t archived(model::TableKind kind, int32_t id) const {
    size_t count = 0;
    for (const MemoryHistory::ValueWrite& write : history_.value_writes)
      count += write.kind == kind && write.id == static_cast<uint32_t>(id);
    return count;
  }
  // The messages of the events about the row, in order.
  std::vector<std::string> journal(model::TableKind kind, int32_t id) const {
    std::vector<std::string> texts;
    for (const model::EventRecord& event : history_.events)
      if (event.item == model::RowRef{kind, id}) texts.push_back(base::WideToNarrow(event.message));
    return texts;
  }
  // The row's LOCKED.
  uint8_t locked(model::TableKind kind, int32_t id) {
    return static_cast<const model::TagRecord*>(table(kind).FindRow(id))->locked;
  }

  bool start_real_time_ = true;
  MemoryHistory history_;
  EventServer events_;
  CommandScanner* scanner_ = nullptr;  // owned by the Real-Time Server
  std::unique_ptr<RealTimeServer> real_time_;
};

}  // namespace server::test
