// What the tests of the graph views share: a configuration store with TIT 1
// (0 to 100, "kV", limits 10 and 90), TIT 2 and TS 1 to 12 (2 to 12 show
// "Отключено" and "Включено"), and a MetrixData
// whose items name their rows, a context over a profile and the store, and
// the loop the views' timers need.
//
// Thread contract: the test's thread.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "client/app/profile_store.h"
#include "client/app/view_context.h"
#include "client/app/window_type.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"

namespace views {

// Items of "TIT.n" and "TS.n" bound to their rows.
class RowMetrixData : public model::TestMetrixData {
 public:
  using TestMetrixData::TestMetrixData;
  model::Item* OpenItem(std::string_view address) override {
    auto* item = static_cast<model::TestItem*>(TestMetrixData::OpenItem(address));
    const size_t dot = address.find('.');
    const std::string_view kind = address.substr(0, dot);
    const int32_t id = std::stoi(std::string(address.substr(dot + 1)));
    item->row = {kind == "TS" ? model::TABLE_TS : model::TABLE_TIT, id};
    return item;
  }
};

class GraphViewsFixture : public ::testing::Test {
 protected:
  GraphViewsFixture() {
    model::TitRecord tit = model::MakeRecord<model::TitRecord>(1);
    tit.tag.name.Set("Напряжение");
    tit.eu_lo = 0;
    tit.eu_hi = 100;
    tit.lim_lo = 10;
    tit.lim_hi = 90;
    tit.units.Set("kV");
    store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
    model::TitRecord tit2 = model::MakeRecord<model::TitRecord>(2);
    tit2.tag.name.Set("Ток");
    store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit2);
    model::TsParamsRecord states = model::MakeRecord<model::TsParamsRecord>(1);
    states.lbl_open.Set("Отключено");
    states.lbl_close.Set("Включено");
    store_.schema().GetTable(model::TABLE_TS_PARAMS).InsertRow(&states);
    for (int32_t id = 1; id <= kTsCount; ++id) {
      model::TsRecord ts = model::MakeRecord<model::TsRecord>(id);
      ts.tag.name.Set(id == 1 ? std::string("Выключатель") : "Выключатель " + std::to_string(id));
      ts.params = id == 1 ? 0 : 1;
      store_.schema().GetTable(model::TABLE_TS).InsertRow(&ts);
    }
  }

  // TS 1 to 12 (a group of them fills more than the ten panes a graph
  // opened on a group gets).
  static constexpr int32_t kTsCount = 12;
  static std::set<std::string> ItemNames() {
    std::set<std::string> names{"TIT.1", "TIT.2"};
    for (int32_t id = 1; id <= kTsCount; ++id) names.insert("TS." + std::to_string(id));
    return names;
  }

  // A context over the fixture's profile, store and items.
  app::ViewContext Context() {
    return app::ViewContext{
        .profile = &profile_, .config_store = &store_, .metrix_data = &metrix_};
  }

  model::TestItem* Item(std::string_view name) { return metrix_.Get(name); }

  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_callbacks_;
  // The operator's profile the graphs read and keep their span in.
  app::ProfileStore profile_;
  model::TestConfigStore store_;
  RowMetrixData metrix_{ItemNames()};
};

}  // namespace views
