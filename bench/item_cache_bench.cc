// The item cache's once-a-second sweep on a server that holds many items:
// one pass of the loop with the sweep due, for N items of which all but a
// few are linked (every tag a workstation shows) and the idle ones not yet
// expired. The sweep looks only at the items without links.
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/base/message_loop.h"
#include "common/model/expiring_cache.h"
#include "common/model/item.h"
#include "testing/fake_ticks.h"

namespace model {
namespace {

class BenchItem : public Item {
 public:
  std::string GetText(bool) const override { return "item"; }
  std::string GetDisplayText() const override { return "item"; }
};

void BM_CacheSweep(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  test_support::FakeTicks clock;
  base::MessagePumpLoop loop;
  ExpiringCache cache;
  std::vector<std::unique_ptr<ItemLink>> links;
  for (int i = 0; i < count; ++i) {
    Item* item = cache.Lookup("item " + std::to_string(i), [] { return new BenchItem; });
    // One in a hundred waits without links, within its minute.
    if (i % 100 != 0) links.push_back(std::make_unique<ItemLink>(item));
  }
  for (auto _ : state) {
    clock.Advance(ExpiringCache::kSweepPeriodMs);
    loop.DoWork();
    // Idle times start again, so that none expires while measured.
    state.PauseTiming();
    for (int i = 0; i < count; i += 100) ItemLink(cache.Find("item " + std::to_string(i)));
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(cache.size());
}
BENCHMARK(BM_CacheSweep)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace model
