// The configuration table views over large tables:
//
// - Rebuild: a group table of 10,000 TS rows built (the children gathered,
//   sorted by type and natural C1_ITEM order, the columns set, the row
//   header fitted). Baseline: the same children gathered and sorted by the
//   same keys, read once each, without a view.
// - RowChanges: 1,000 changes of rows in that group applied to the store
//   while the view watches (each repaints its row). Baseline: the same
//   changes without the view.
// - PasteCheck: a full copied-records block (61440 bytes at most: 168 TS
//   rows) checked and read. Baseline: the same records copied out of the
//   block without checks.
// - DataView: the TS table of 10,000 rows shown in the data view and one
//   screen (40 rows, every field) of its cells read. Baseline: the ids
//   gathered and the same cells' texts made straight from the records.
//
//   ./build/release/bench/config_table_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/offscreen_application.h"
#include "client/app/natural_compare.h"
#include "client/app/window_type.h"
#include "client/link/field_text.h"
#include "client/views/config_table/config_table_view.h"
#include "client/views/config_table/data_view.h"
#include "client/views/config_table/record_clip.h"
#include "client/views/config_table/row_order.h"
#include "common/base/message_loop.h"
#include "common/model/config_store.h"
#include "common/model/packed_row.h"
#include "testing/item_test_support.h"

namespace {

constexpr int kRows = 10'000;
constexpr int kChanges = 1'000;
constexpr int kScreenRows = 40;

// A store with one group of kRows TS rows, C1_ITEM "ТС<n>" in a shuffled
// order.
class LargeStore {
 public:
  LargeStore() {
    auto group = model::MakeRecord<model::GroupRecord>(1);
    group.name.Set("Станция");
    store_.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
    for (int i = 1; i <= kRows; ++i) {
      auto ts = model::MakeRecord<model::TsRecord>(i);
      ts.tag.parent = 1;
      ts.tag.name.Set("Сигнал " + std::to_string(i));
      ts.tag.c1_item.Set("ТС" + std::to_string((i * 7919) % kRows));
      store_.schema().GetTable(model::TABLE_TS).InsertRow(&ts);
    }
    store_.OnLoaded();
  }
  model::ConfigStore& store() { return store_; }

 private:
  model::TestConfigStore store_;
};

std::unique_ptr<views::ConfigTableView> GroupTable(model::ConfigStore* store) {
  auto view =
      std::make_unique<views::ConfigTableView>(app::ViewContext{.config_store = store}, nullptr);
  app::WindowDescriptor descriptor(app::FindWindowType(views::ConfigTableView::kTableEditorType));
  descriptor.AddSection("Item").SetValue("path", "GROUP.1");
  view->Attach(nullptr, descriptor);
  return view;
}

void BM_RebuildView(benchmark::State& state) {
  EnsureOffscreenApplication();
  base::MessagePumpLoop loop;  // a view's running timer
  LargeStore large;
  for (auto _ : state) {
    auto view = GroupTable(&large.store());
    benchmark::DoNotOptimize(view->row_count());
  }
}
BENCHMARK(BM_RebuildView)->Unit(benchmark::kMillisecond);

void BM_RebuildBaseline(benchmark::State& state) {
  LargeStore large;
  model::ObjectTreeNode* group = large.store().FindObjectNode(model::TABLE_GROUP, 1);
  for (auto _ : state) {
    struct Entry {
      std::string item;
      views::RowOrderKey key;
      model::ObjectTreeNode* node;
    };
    std::vector<Entry> entries;
    for (model::ObjectTreeNode* c = group->first_child(); c; c = c->next_sibling()) {
      entries.push_back({model::AsRecord<model::TagRecord>(c->row())->c1_item.Get(),
                         {c->ref().kind, true, {}, c->ref().id}, c});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      views::RowOrderKey ka = a.key, kb = b.key;
      ka.c1_item = a.item;
      kb.c1_item = b.item;
      return views::RowOrderLess(ka, kb);
    });
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_RebuildBaseline)->Unit(benchmark::kMillisecond);

void RowChanges(benchmark::State& state, bool with_view) {
  EnsureOffscreenApplication();
  base::MessagePumpLoop loop;
  LargeStore large;
  std::unique_ptr<views::ConfigTableView> view = with_view ? GroupTable(&large.store()) : nullptr;
  uint8_t severity = 0;
  for (auto _ : state) {
    for (int i = 1; i <= kChanges; ++i) {
      model::FieldValueList values(*model::FindRecordType(model::TABLE_TS));
      values.SetValue(38, severity);
      large.store().ApplyRowUpdate(model::TABLE_TS, i * (kRows / kChanges), values.values());
    }
    ++severity;
  }
}
void BM_RowChangesView(benchmark::State& state) { RowChanges(state, true); }
void BM_RowChangesBaseline(benchmark::State& state) { RowChanges(state, false); }
BENCHMARK(BM_RowChangesView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowChangesBaseline)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> FullBlock(model::ConfigStore& store) {
  std::map<uint8_t, std::vector<const void*>> tables;
  const size_t most = (views::kMaxRecordClipBytes - 9) / sizeof(model::TsRecord);
  for (size_t i = 1; i <= most; ++i)
    tables[model::TABLE_TS].push_back(store.schema().GetTable(model::TABLE_TS).FindRow(int32_t(i)));
  return views::BuildRecordClip(tables);
}

void BM_PasteCheck(benchmark::State& state) {
  LargeStore large;
  const std::vector<uint8_t> block = FullBlock(large.store());
  std::vector<views::ClipRecord> records;
  std::string error;
  for (auto _ : state) {
    if (!views::ParseRecordClip(block, &records, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(records.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_PasteCheck);

void BM_PasteCheckBaseline(benchmark::State& state) {
  LargeStore large;
  const std::vector<uint8_t> block = FullBlock(large.store());
  std::vector<views::ClipRecord> records;
  for (auto _ : state) {
    records.clear();
    for (size_t at = 9; at + sizeof(model::TsRecord) <= block.size(); at += sizeof(model::TsRecord))
      records.push_back({model::TABLE_TS, std::vector<uint8_t>(block.begin() + long(at),
                                                               block.begin() + long(at + sizeof(model::TsRecord)))});
    benchmark::DoNotOptimize(records.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_PasteCheckBaseline);

void BM_DataView(benchmark::State& state) {
  EnsureOffscreenApplication();
  base::MessagePumpLoop loop;
  LargeStore large;
  for (auto _ : state) {
    views::DataView view{app::ViewContext{.config_store = &large.store()}};
    app::WindowDescriptor descriptor(app::FindWindowType(views::DataView::kTypeId));
    descriptor.path = "TS";
    view.Attach(nullptr, descriptor);
    const auto columns = static_cast<int32_t>(view.table()->fields().size());
    for (int32_t r = 0; r < kScreenRows; ++r)
      for (int32_t c = 0; c < columns; ++c) benchmark::DoNotOptimize(view.GetCellText(r, c));
  }
}
BENCHMARK(BM_DataView)->Unit(benchmark::kMillisecond);

void BM_DataViewBaseline(benchmark::State& state) {
  LargeStore large;
  const model::ConfigTable& table = large.store().schema().GetTable(model::TABLE_TS);
  for (auto _ : state) {
    std::vector<int32_t> ids;
    std::map<int32_t, size_t> index;
    table.ForEachRow([&](int32_t id, const void*) {
      index[id] = ids.size();
      ids.push_back(id);
    });
    for (int32_t r = 0; r < kScreenRows; ++r)
      for (const model::FieldDescriptor& field : table.fields())
        benchmark::DoNotOptimize(client::FieldValueToText(table.FindRow(ids[size_t(r)]), field));
  }
}
BENCHMARK(BM_DataViewBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
