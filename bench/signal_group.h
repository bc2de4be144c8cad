// A configuration of the tree benchmarks: one group "Группа" (GROUP.1) with
// `count` TITs "ТИТ <n>" (TIT.1 to TIT.count), and the item names of the
// signals for the tests' MetrixData.
//
// Thread contract: the benchmark's thread.
#pragma once

#include <set>
#include <string>

#include "testing/item_test_support.h"

inline std::set<std::string> AddSignalGroup(model::ConfigStore& store, int32_t count) {
  auto group = model::MakeRecord<model::GroupRecord>(1);
  group.name.Set("Группа");
  store.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
  std::set<std::string> names;
  for (int32_t id = 1; id <= count; ++id) {
    auto tit = model::MakeRecord<model::TitRecord>(id);
    tit.tag.parent = 1;
    tit.tag.name.Set("ТИТ " + std::to_string(id));
    store.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
    names.insert("TIT." + std::to_string(id));
  }
  store.OnLoaded();
  return names;
}
