// The event list under a burst: 1,000 new events arrive over 10,000 active
// ones, and the list ends sorted, newest first.
//  - BM_EventListBurst: the manager takes each event and tells the model,
//    which puts a row at the top (finding no row of it first), and then
//    sorts once, as its deferred sort does after a burst;
//  - BM_SortedVectorBurst: the baseline: the same 1,000 records inserted one
//    by one into a sorted std::vector of pointers to the 10,000 (binary
//    search and insert), in the same order.
// Both count the events of the burst; compare items_per_second.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "client/app/local_event_log.h"
#include "client/views/events/event_list_model.h"
#include "common/base/message_loop.h"
#include "common/model/event_manager.h"

namespace views {
namespace {

constexpr int kActive = 10000;
constexpr int kBurst = 1000;

class NullFeed : public model::EventFeed {
 public:
  void Acknowledge(std::span<const int32_t>, int32_t) override {}

 protected:
  void DoStart() override {}
};

// Times spread so that the burst lands all over the list.
model::EventRecord Event(int32_t id) {
  model::EventRecord record;
  record.ack_id = id;
  record.time = 134116992000000000ULL + static_cast<uint64_t>((id * 7919) % 20011) * 10000000;
  record.severity = id % 100;
  record.item = {model::TABLE_TIT, id % 500 + 1};
  record.message = u"Выход за верхнюю границу";
  return record;
}

bool NewerFirst(const model::EventRecord* a, const model::EventRecord* b) {
  if (a->time != b->time) return a->time > b->time;
  if (a->severity != b->severity) return a->severity < b->severity;
  return a->ack_id < b->ack_id;
}

void BM_EventListBurst(benchmark::State& state) {
  base::MessagePumpLoop loop;
  app::LocalEventLog local_log;
  std::unique_ptr<model::EventManager> manager;
  std::unique_ptr<EventListModel> list;
  for (auto _ : state) {
    state.PauseTiming();
    list.reset();
    manager = std::make_unique<model::EventManager>(std::make_unique<NullFeed>(), nullptr);
    for (int32_t id = 1; id <= kActive; ++id) manager->OnEvent(Event(id));
    list = std::make_unique<EventListModel>(nullptr, manager.get(), nullptr, &local_log);
    list->Query();
    state.ResumeTiming();
    for (int32_t id = kActive + 1; id <= kActive + kBurst; ++id) manager->OnEvent(Event(id));
    list->SortRows();
    benchmark::DoNotOptimize(list->RowRecord(0));
  }
  list.reset();
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_EventListBurst)->Unit(benchmark::kMillisecond);

void BM_SortedVectorBurst(benchmark::State& state) {
  std::vector<model::EventRecord> records;
  for (int32_t id = 1; id <= kActive + kBurst; ++id) records.push_back(Event(id));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<const model::EventRecord*> rows;
    for (int i = 0; i < kActive; ++i) rows.push_back(&records[i]);
    std::sort(rows.begin(), rows.end(), NewerFirst);
    state.ResumeTiming();
    for (int i = kActive; i < kActive + kBurst; ++i) {
      const model::EventRecord* record = &records[i];
      rows.insert(std::upper_bound(rows.begin(), rows.end(), record, NewerFirst), record);
    }
    benchmark::DoNotOptimize(rows.front());
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_SortedVectorBurst)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace views
