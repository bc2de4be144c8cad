// What the tests of the OPC objects and the bridge share: a small
// configuration store and a source that gives it, fake live items that
// carry their rows, a loop, and a data callback that records what it hears.
//
// The store ("Все объекты"; children are listed newest first):
//   GROUP.1 "Статистика сервера": TIT.1 "CPU", TIT.2 "Mem"
//   GROUP.2 "Подстанция": TS.1 "Выключатель", GROUP.3 "Ячейка"
//     GROUP.3: TIT.3 "Ток", TIT.4 "ток", TIT.6 "Ток" (a shared name)
//   TIT.7 "Частота" (alias FREQ) at the root
//
// Thread contract: the test's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/opc/address_space_browser.h"
#include "client/opc/lifetime.h"
#include "client/opc/opc_object.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"
#include "testing/run_until.h"

namespace opc::test {

inline std::u16string W(std::string_view text) { return base::NarrowToWide(text.data(), text.size()); }
inline std::string N(std::u16string_view text) { return base::WideToNarrow(text); }

// Opens the object paths of the store as test items that name their rows.
class RowMetrixData : public model::TestMetrixData {
 public:
  RowMetrixData(model::ConfigStore* store, std::set<std::string> names)
      : TestMetrixData(std::move(names)), store_(store) {}
  model::Item* OpenItem(std::string_view address) override {
    if (on_open) on_open(address);
    auto* item = static_cast<model::TestItem*>(TestMetrixData::OpenItem(address));
    item->row = store_->ParseObjectPath(address);
    return item;
  }

  // Run before each item is opened; a test makes it throw.
  std::function<void(std::string_view)> on_open;

 private:
  model::ConfigStore* store_;
};

class SmallStore {
 public:
  explicit SmallStore(bool load = true) {
    AddGroup(1, 0, "Статистика сервера");
    AddTag<model::TitRecord>(1, 1, "CPU");
    AddTag<model::TitRecord>(2, 1, "Mem");
    AddGroup(2, 0, "Подстанция");
    AddTag<model::TsRecord>(1, 2, "Выключатель");
    AddGroup(3, 2, "Ячейка");
    AddTag<model::TitRecord>(3, 3, "Ток");
    AddTag<model::TitRecord>(4, 3, "ток");
    AddTag<model::TitRecord>(6, 3, "Ток");
    AddTag<model::TitRecord>(7, 0, "Частота", "FREQ");
    if (load) store.OnLoaded();
  }

  // A source that gives this store.
  AddressSpaceBrowser::StoreSource source() {
    return [this]() -> model::ConfigStore* { return &store; };
  }

  void AddGroup(int32_t id, int32_t parent, const char* name) {
    auto group = model::MakeRecord<model::GroupRecord>(id);
    group.parent = parent;
    group.name.Set(name);
    store.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
  }
  template <class Record>
  void AddTag(int32_t id, int32_t parent, const char* name, const char* alias = "") {
    auto record = model::MakeRecord<Record>(id);
    record.tag.parent = parent;
    record.tag.name.Set(name);
    record.tag.alias.Set(alias);
    store.schema().GetTable(Record::kKind).InsertRow(&record);
  }

  model::TestConfigStore store;
};

// The data callback of an outside client: each call as one entry.
class RecordingSink : public OpcObject, public DataCallback {
 public:
  struct Call {
    uint32_t group;
    Result master_quality;
    Result master_error;
    std::vector<Change> changes;
  };
  std::vector<Guid> InterfaceIds() const override { return {ids::kUnknown, ids::kOpcDataCallback}; }
  Result OnDataChange(uint32_t, uint32_t group, Result quality, Result error,
                      const std::vector<Change>& changes) override {
    calls.push_back({group, quality, error, changes});
    if (hook) hook();
    return S_OK;
  }
  std::vector<Call> calls;
  std::function<void()> hook;
};

// A loop, the store and the live items; objects may be made again after
// each test's shutdown.
class OpcFixture : public ::testing::Test {
 protected:
  OpcFixture()
      : metrix_(&small_.store, {"TIT.1", "TIT.2", "TIT.3", "TS.1", "TIT.7", "FREQ", "TIT.1+TIT.2"}) {
    RestartObjects();
  }
  ~OpcFixture() override { RestartObjects(); }

  model::TestItem* Item(const char* name) { return metrix_.Get(name); }
  // A source that gives the store in published_ at each call.
  AddressSpaceBrowser::StoreSource Source() {
    return [this] { return published_; };
  }
  void Turn() { test_support::RunTurns(loop_, 3); }

  base::IoMessageLoop loop_;
  SmallStore small_;
  // The store the objects made over Source() see; a test may put another.
  model::ConfigStore* published_ = &small_.store;
  RowMetrixData metrix_;
};

}  // namespace opc::test
