// Tags: values per second through Tag::ProcessValue and its commit (scaling,
// limits, staleness, the change mask), for TS and TIT rows, with events and
// history stubbed by a host that does nothing; and the same for values that
// arrive through a channel, which adds the choice of the active channel.
// Every value is new (a later time, another value), so each one commits.
#include <cstdint>
#include <memory>
#include <string_view>

#include "benchmark/benchmark.h"
#include "server/app/tags/tag.h"
#include "testing/item_test_support.h"

namespace tags {
namespace {

class NullHost : public TagHost {
 public:
  virtual ~NullHost() = default;
  void RaiseEvent(Tag*, uint32_t, const model::TVQ&) override { ++events; }
  std::unique_ptr<devices::ChannelSource> OpenChannel(std::string_view) override {
    return std::make_unique<devices::ChannelSource>();
  }
  std::unique_ptr<devices::ChannelSource> CreateSimulatedChannel(int32_t) override {
    return std::make_unique<devices::ChannelSource>();
  }
  void ArchiveValue(Tag*, const model::TVQ& tvq) override {
    benchmark::DoNotOptimize(tvq.value);
  }

  int64_t events = 0;
};

// One TS and one TIT row, each with a main channel and a staleness period;
// the TIT scales and has all four limits.
class Rows {
 public:
  Rows() {
    auto ts = model::MakeRecord<model::TsRecord>(1);
    ts.tag.c1_item.Set("main");
    ts.tag.stale_period = 60;
    store_.schema().GetTable(model::TABLE_TS).InsertRow(&ts);
    auto tit = model::MakeRecord<model::TitRecord>(1);
    tit.tag.c1_item.Set("main");
    tit.tag.stale_period = 60;
    tit.conversion = 1;
    tit.ir_lo = 0;
    tit.ir_hi = 1000;
    tit.eu_lo = 0;
    tit.eu_hi = 100;
    tit.lim_lolo = 5;
    tit.lim_lo = 10;
    tit.lim_hi = 90;
    tit.lim_hihi = 95;
    store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
  }
  model::ObjectTreeNode* Node(model::TableKind kind) {
    return store_.FindTree(kind)->FindNode({kind, 1});
  }

 private:
  model::TestConfigStore store_;
};

// Raw values that walk through every limit band of the TIT row.
double RawValue(int64_t i, model::TableKind kind) {
  return kind == model::TABLE_TS ? static_cast<double>(i & 1) : static_cast<double>(i % 1000);
}

void ProcessValues(benchmark::State& state, model::TableKind kind, bool through_channel) {
  Rows rows;
  NullHost host;
  Tag tag(&host, rows.Node(kind));
  tag.Configure(false, true);
  base::FileTime time = base::FileTimeNow();
  int64_t i = 0;
  for (auto _ : state) {
    const model::TVQ record{RawValue(i, kind), 0, ++time, 0};
    if (through_channel)
      tag.channel(0)->Update(record);
    else
      tag.ProcessValue(record, 0);
    ++i;
  }
  benchmark::DoNotOptimize(tag.current().value);
  state.SetItemsProcessed(state.iterations());
  state.counters["events"] = static_cast<double>(host.events);
}

void BM_ProcessValueTs(benchmark::State& state) { ProcessValues(state, model::TABLE_TS, false); }
BENCHMARK(BM_ProcessValueTs);

void BM_ProcessValueTit(benchmark::State& state) {
  ProcessValues(state, model::TABLE_TIT, false);
}
BENCHMARK(BM_ProcessValueTit);

void BM_ChannelValueTs(benchmark::State& state) { ProcessValues(state, model::TABLE_TS, true); }
BENCHMARK(BM_ChannelValueTs);

void BM_ChannelValueTit(benchmark::State& state) { ProcessValues(state, model::TABLE_TIT, true); }
BENCHMARK(BM_ChannelValueTit);

}  // namespace
}  // namespace tags
