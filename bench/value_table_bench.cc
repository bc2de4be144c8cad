// A value table of 1,000 rows (TIT.1 .. TIT.1000) in a shown window under a
// stream of value changes, as the data link delivers them at 1,000 a second:
// each change is one item's new value (its links told OnChange), and the
// window then paints what was invalidated, as its next paint event would.
// The table invalidates only the touched row: a change of a row out of
// sight paints nothing, one in sight paints that row.
//
// The cases: changes spread over all rows (most out of sight), changes on
// the rows in sight only, and the same with the whole window painted after
// each change (what a table that repainted everything would cost). The
// baseline does the same delivery over 1,000 links with a listener that
// only counts, without the table: the ratio is what the table adds per
// change.
//
//   ./build/release/bench/value_table_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/dirty_window.h"
#include "bench/offscreen_application.h"
#include "client/app/blink_timer.h"
#include "client/ui/root_element.h"
#include "client/views/table/value_table.h"
#include "client/views/table/value_table_test_support.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"

namespace {

constexpr int32_t kRows = 1000;
constexpr ui::Rect kArea{0, 0, 820, 400};
// Changes of one run: ten seconds at 1,000 a second.
constexpr int64_t kChanges = 10'000;

// The link delivery of the baseline: a listener that counts.
class CountingListener : public model::ItemLinkListener {
 public:
  void OnChange(model::ItemLink*, uint32_t) override { ++changes; }
  int64_t changes = 0;
};

struct Bench {
  Bench() : configuration(kRows) {}
  base::MessagePumpLoop loop;
  app::BlinkTimer blink;
  base::ExitCallbackStack exit_callbacks;
  views::test::TableConfiguration configuration;
};

// The item changed at step i: over all rows, or over the rows in sight.
int32_t ItemAt(int64_t i, bool in_sight, int32_t rows_in_sight) {
  return 1 + static_cast<int32_t>(i % (in_sight ? rows_in_sight : kRows));
}

void BM_ValueTable(benchmark::State& state) {
  EnsureOffscreenApplication();
  const bool in_sight = state.range(0) != 0;
  const bool whole_window = state.range(1) != 0;
  Bench bench;
  auto view = std::make_unique<views::ValueTable>(
      app::ViewContext{.blink = &bench.blink,
                       .config_store = &bench.configuration.store,
                       .metrix_data = &bench.configuration.metrix});
  std::vector<model::TestItem*> items(kRows + 1);
  for (int32_t id = 1; id <= kRows; ++id) {
    view->SetRowText(id - 1, "TIT." + std::to_string(id));
    items[id] = bench.configuration.Item("TIT." + std::to_string(id));
  }
  DirtyWindow window(kArea);
  window.Create(nullptr);
  window.SetContent(view->content_element());
  window.Place(kArea);
  window.PaintBackBuffer(kArea);
  window.ForgetDirty();
  const int32_t rows_in_sight = (kArea.height - view->grid()->header_height()) /
                                view->grid()->row_height();
  int64_t i = 0, pixels = 0;
  double value = 0;
  for (auto _ : state) {
    items[ItemAt(i++, in_sight, rows_in_sight)]->Emit({value += 0.25, 0, 1, 0});
    if (whole_window) {
      window.PaintBackBuffer(kArea);
      pixels += kArea.width * kArea.height;
      window.ForgetDirty();
    } else {
      pixels += window.PaintDirty();
    }
  }
  state.counters["pixels_per_change"] =
      benchmark::Counter(static_cast<double>(pixels) / static_cast<double>(i));
  window.root()->RemoveChild(view->content_element());
  view.reset();
}
BENCHMARK(BM_ValueTable)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"in_sight", "whole_window"})
    ->Iterations(kChanges)
    ->Unit(benchmark::kMicrosecond);

void BM_LinkDeliveryBaseline(benchmark::State& state) {
  EnsureOffscreenApplication();
  Bench bench;
  model::MetrixData* metrix = &bench.configuration.metrix;
  CountingListener listener;
  std::vector<std::unique_ptr<model::ItemLink>> links;
  std::vector<model::TestItem*> items(kRows + 1);
  for (int32_t id = 1; id <= kRows; ++id) {
    const std::string name = "TIT." + std::to_string(id);
    links.push_back(std::make_unique<model::ItemLink>(metrix->OpenItem(name)));
    links.back()->set_listener(&listener);
    items[id] = bench.configuration.Item(name);
  }
  int64_t i = 0;
  double value = 0;
  for (auto _ : state) items[ItemAt(i++, false, 0)]->Emit({value += 0.25, 0, 1, 0});
  benchmark::DoNotOptimize(listener.changes);
}
BENCHMARK(BM_LinkDeliveryBaseline)->Iterations(kChanges)->Unit(benchmark::kMicrosecond);

}  // namespace
