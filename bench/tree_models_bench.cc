// The tree views' models at size:
//
// - Equipment: 100 links of 100 devices each (10,100 objects); the state
//   registry's specs (two item links each) and the equipment model's nodes
//   made over the tree. The baseline opens the same two links per object in
//   the same tree walk and keeps them in a plain vector: the ratio is what
//   the specs' map, states and the model's nodes cost on top.
// - Expansion: a group of 10,000 signals expanded in the objects view (a
//   live link per signal) and collapsed again. The baseline resolves and
//   drops the same 10,000 links in a vector.
//
// Items come from the tests' MetrixData (the same item cache for both).
//
//   ./build/release/bench/tree_models_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/signal_group.h"
#include "client/views/tree/object_value_links.h"
#include "client/views/tree/value_specs.h"
#include "client/views/tree/view_nodes.h"
#include "common/base/message_loop.h"
#include "common/model/item_path.h"
#include "testing/item_test_support.h"

namespace {

constexpr int kLinks = 100;
constexpr int kDevicesPerLink = 100;
constexpr int kSignals = 10'000;

template <class Record>
void Add(model::ConfigStore& store, int32_t id, int32_t parent, const std::string& name) {
  auto record = model::MakeRecord<Record>(id);
  record.parent = parent;
  record.name.Set(name);
  store.schema().GetTable(Record::kKind).InsertRow(&record);
}

// The equipment and the names of its channels.
struct Equipment {
  Equipment() {
    int32_t device = 0;
    for (int32_t link = 1; link <= kLinks; ++link) {
      Add<model::IecLinkRecord>(store, link, 0, "Линия " + std::to_string(link));
      for (int i = 0; i < kDevicesPerLink; ++i) {
        ++device;
        Add<model::IecDevRecord>(store, device, link, "КП " + std::to_string(device));
      }
    }
    store.OnLoaded();
    for (const model::TableKind kind : {model::TABLE_IEC_LINK, model::TABLE_IEC_DEV}) {
      store.schema().GetTable(kind).ForEachRow([&](int32_t id, const void*) {
        for (const char* channel : views::ValueSpec::kChannels)
          names.insert(model::FormatItemPath(channel, kind, id));
      });
    }
  }
  model::TestConfigStore store;
  std::set<std::string> names;
};

void BM_EquipmentModelAndSpecs(benchmark::State& state) {
  base::IoMessageLoop loop;
  Equipment equipment;
  model::TestMetrixData metrix(equipment.names);
  for (auto _ : state) {
    views::ValueSpecRegistry specs(&equipment.store, &metrix);  // goes at the end of the pass
    views::SubsystemTreeModel model(&equipment.store, &specs);
    model.Attach();
    benchmark::DoNotOptimize(model.node_map().size());
  }
  state.SetItemsProcessed(state.iterations() * kLinks * (kDevicesPerLink + 1));
}
BENCHMARK(BM_EquipmentModelAndSpecs)->Unit(benchmark::kMillisecond);

void BM_EquipmentLinksBaseline(benchmark::State& state) {
  base::IoMessageLoop loop;
  Equipment equipment;
  model::TestMetrixData metrix(equipment.names);
  for (auto _ : state) {
    std::vector<std::unique_ptr<model::ItemLink>> links;
    std::vector<model::ObjectTreeNode*> pending{equipment.store.trees()[1]->root()};
    while (!pending.empty()) {
      model::ObjectTreeNode* node = pending.back();
      pending.pop_back();
      for (model::ObjectTreeNode* child = node->first_child(); child != nullptr;
           child = child->next_sibling()) {
        for (const char* channel : views::ValueSpec::kChannels) {
          links.push_back(std::make_unique<model::ItemLink>());
          links.back()->Resolve(&metrix,
                                model::FormatItemPath(channel, child->ref().kind, child->ref().id));
        }
        pending.push_back(child);
      }
    }
    benchmark::DoNotOptimize(links.size());
  }
  state.SetItemsProcessed(state.iterations() * kLinks * (kDevicesPerLink + 1));
}
BENCHMARK(BM_EquipmentLinksBaseline)->Unit(benchmark::kMillisecond);

// One group of 10,000 TITs.
struct Signals {
  Signals() : names(AddSignalGroup(store, kSignals)) {}
  model::TestConfigStore store;
  std::set<std::string> names;
};

class NoListener : public model::ItemLinkListener {};

void BM_ExpandGroupWithLiveLinks(benchmark::State& state) {
  base::IoMessageLoop loop;
  Signals signals;
  model::TestMetrixData metrix(signals.names);
  views::ObjectTreeModel model(&signals.store, 0);
  model.Attach();
  NoListener listener;
  views::ObjectValueLinks links(&signals.store, &metrix, &listener);
  const views::ViewNode* group = model.root()->child(0);
  const auto collapsed = [](const views::ViewNode*) { return false; };
  for (auto _ : state) {
    links.OnExpanding(group, true, collapsed);
    benchmark::DoNotOptimize(links.size());
    links.OnExpanding(group, false, collapsed);
  }
  state.SetItemsProcessed(state.iterations() * kSignals);
}
BENCHMARK(BM_ExpandGroupWithLiveLinks)->Unit(benchmark::kMillisecond);

void BM_ExpandGroupBaseline(benchmark::State& state) {
  base::IoMessageLoop loop;
  Signals signals;
  model::TestMetrixData metrix(signals.names);
  views::ObjectTreeModel model(&signals.store, 0);
  model.Attach();
  NoListener listener;
  const views::ViewNode* group = model.root()->child(0);
  for (auto _ : state) {
    std::vector<std::unique_ptr<model::ItemLink>> links;
    for (size_t i = 0; i < group->child_count(); ++i) {
      const auto* node = static_cast<const views::ObjectNode*>(group->child(i));
      links.push_back(std::make_unique<model::ItemLink>());
      links.back()->set_listener(&listener);
      links.back()->Resolve(&metrix, signals.store.FormatObjectPath(node->object()->ref().kind,
                                                                    node->object()->ref().id,
                                                                    false));
    }
    benchmark::DoNotOptimize(links.size());
  }
  state.SetItemsProcessed(state.iterations() * kSignals);
}
BENCHMARK(BM_ExpandGroupBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
