// What the tests and the benchmark of the value table share: a
// configuration of two groups ("Подстанция" with "Ячейка" inside), twelve
// TS rows and one TIT row, four TS_PARAMS rows that colour the states, a
// MetrixData opening "TS.n" and "TIT.n" as test items of their rows, and an
// event manager over a feed that records acknowledgements; a test hands
// them to its views.
//
// TIT.n (n up to the count asked for, 1 by default): NAME "Ток n" ("Ток" for
// TIT.1).
// TS.n: NAME "Выключатель n", TS_PARAMS n for n <= 4 (CLR_CLOSE 3, 0, 255
// and 9; CLR_OPEN 5, then 3; states "Откл"/"Вкл"), none above; TS.1 and TS.2 in
// group 1, TS.3 and TIT.1 in group 2 (inside group 1); channel
// "DEV.1!(100 - n)".
//
// Thread contract: the test's thread, whose message loop must exist (the
// event manager needs it).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/model/config_store.h"
#include "common/model/event_manager.h"
#include "common/model/record_types.h"
#include "testing/item_test_support.h"

namespace views::test {

// Opens "TS.n" and "TIT.n" as test items of those rows of the store.
class RowMetrixData : public model::TestMetrixData {
 public:
  RowMetrixData(std::set<std::string> names, const model::ConfigStore* store)
      : TestMetrixData(std::move(names)), store_(store) {}
  model::Item* OpenItem(std::string_view address) override {
    model::Item* item = TestMetrixData::OpenItem(address);
    if (store_ != nullptr)
      static_cast<model::TestItem*>(item)->row = store_->ParseObjectPath(address);
    return item;
  }

 private:
  const model::ConfigStore* const store_;
};

class RecordingFeed : public model::EventFeed {
 public:
  void Acknowledge(std::span<const int32_t> ids, int32_t) override {
    acknowledged.insert(acknowledged.end(), ids.begin(), ids.end());
  }
  std::vector<int32_t> acknowledged;

 protected:
  void DoStart() override {}
};

struct TableConfiguration {
  // TIT.1 .. TIT.`tit_count`, all but the first in no group.
  explicit TableConfiguration(int32_t tit_count = 1) : metrix(Names(tit_count), &store) {
    // Blue and lime for TS.1, so that they differ from the defaults.
    const uint8_t kCloseColours[] = {3, 0, 255, 9};
    for (int32_t id = 1; id <= 4; ++id) {
      auto params = model::MakeRecord<model::TsParamsRecord>(id);
      params.clr_close = kCloseColours[id - 1];
      params.clr_open = id == 1 ? 5 : 3;
      params.lbl_open.Set("Откл");
      params.lbl_close.Set("Вкл");
      store.schema().GetTable(model::TABLE_TS_PARAMS).InsertRow(&params);
    }
    auto group = model::MakeRecord<model::GroupRecord>(1);
    group.name.Set("Подстанция");
    store.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
    auto inner = model::MakeRecord<model::GroupRecord>(2);
    inner.parent = 1;
    inner.name.Set("Ячейка");
    store.schema().GetTable(model::TABLE_GROUP).InsertRow(&inner);
    for (int32_t id = 1; id <= 12; ++id) {
      auto ts = model::MakeRecord<model::TsRecord>(id);
      ts.params = id <= 4 ? id : 0;
      ts.tag.parent = id <= 2 ? 1 : id == 3 ? 2 : 0;
      ts.tag.name.Set("Выключатель " + std::to_string(id));
      ts.tag.c1_item.Set("DEV.1!" + std::to_string(100 - id));
      store.schema().GetTable(model::TABLE_TS).InsertRow(&ts);
    }
    for (int32_t id = 1; id <= tit_count; ++id) {
      auto tit = model::MakeRecord<model::TitRecord>(id);
      tit.tag.parent = id == 1 ? 2 : 0;
      tit.tag.name.Set(id == 1 ? std::string("Ток") : "Ток " + std::to_string(id));
      store.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
    }
    store.OnLoaded();

    auto recording = std::make_unique<RecordingFeed>();
    feed = recording.get();
    manager = std::make_unique<model::EventManager>(std::move(recording), nullptr);
  }
  ~TableConfiguration() {
    manager.reset();
  }
  TableConfiguration(const TableConfiguration&) = delete;
  TableConfiguration& operator=(const TableConfiguration&) = delete;

  // Raises an event of the object as the server's feed would, and tells the
  // object's item (when open), as the data link does.
  void RaiseEvent(model::RowRef object, int32_t id, const char16_t* message) {
    model::EventRecord record;
    record.item = object;
    record.ack_id = id;
    record.message = message;
    manager->AddEvent(record);
    Tell(object);
  }
  // The acknowledgement of an event comes back.
  void Acknowledged(model::RowRef object, int32_t id) {
    model::EventRecord ack;
    ack.ack_id = id;
    ack.acked = true;
    manager->OnAcknowledged(ack);
    Tell(object);
  }
  model::TestItem* Item(std::string_view name) { return metrix.Get(name); }

  model::TestConfigStore store;
  RowMetrixData metrix;
  RecordingFeed* feed = nullptr;
  std::unique_ptr<model::EventManager> manager;

 private:
  static std::set<std::string> Names(int32_t tit_count) {
    std::set<std::string> names = {"TS.1", "TS.2",  "TS.3",  "TS.4",
                                   "TS.5", "TS.10", "TS.11", "TS.12"};
    for (int32_t id = 1; id <= tit_count; ++id) names.insert("TIT." + std::to_string(id));
    return names;
  }
  void Tell(model::RowRef object) {
    const std::string name = store.FormatObjectPath(object.kind, object.id, false);
    if (model::TestItem* source = Item(name)) source->NotifyState(manager->GetEventState(object));
  }
};

}  // namespace views::test
