// A full user table (100 x 100 cells) in a shown window, every cell a formula
// over two live items ("=TIT.a*2+TIT.b"; 1,000 items, each in 20 formulas),
// under 1,000 item changes a simulated second: the changes come in frames of
// 20 (50 frames a second); after each frame the fake clock moves 20 ms, the
// loop runs what is due (the blink timer) and the window paints what was
// invalidated, as its next paint event would. One iteration is one
// simulated second, so its CPU time is the share of one core the sheet
// takes at that rate ("core_share").
//
// The baseline does the same updates the same way into plain cells: per
// change, the texts of the same 20 cells set to the same sums (formatted),
// the same frames, clock and paints, without the links, formula items and
// value texts. The ratio is what the formula and binding machinery costs.
// With paint=0 the invalidated area is dropped unpainted: the updates alone.
//
//   ./build/release/bench/sheet_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/dirty_window.h"
#include "bench/offscreen_application.h"
#include "client/app/blink_timer.h"
#include "client/app/window_type.h"
#include "client/ui/root_element.h"
#include "client/views/sheet/user_table.h"
#include "client/views/table/value_table_test_support.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "testing/item_test_support.h"

namespace {

constexpr int32_t kItems = 1000;
constexpr int32_t kSide = views::UserTable::kSheetRows;  // rows and columns
constexpr int kChangesPerSecond = 1000;
constexpr int kFramesPerSecond = 50;
constexpr int kChangesPerFrame = kChangesPerSecond / kFramesPerSecond;
constexpr int64_t kFrameMs = 1000 / kFramesPerSecond;
// A large window: about 24 columns by 40 rows in sight.
constexpr ui::Rect kArea{0, 0, 1600, 900};
// Simulated seconds of one run.
constexpr int64_t kSeconds = 10;

// The two items of the cell's formula: 1-based TIT ids.
std::pair<int32_t, int32_t> CellItems(int32_t row, int32_t column) {
  const int32_t k = row * kSide + column;
  return {k % kItems + 1, (k + 1) % kItems + 1};
}

struct Bench {
  Bench() : configuration(kItems) {
    view.Attach(nullptr, app::WindowDescriptor(app::FindWindowType(views::UserTable::kWindowType)));
  }
  ~Bench() { window.root()->RemoveChild(view.content_element()); }

  void Show() {
    window.Create(nullptr);
    window.SetContent(view.content_element());
    window.Place(kArea);
    window.PaintBackBuffer(kArea);
    window.ForgetDirty();
  }
  // One simulated second: `change(item id, value)` for each of its changes,
  // frame by frame, each frame closed by the clock, the loop and the paint.
  template <class Change>
  void RunSecond(Change&& change) {
    for (int frame = 0; frame < kFramesPerSecond; ++frame) {
      for (int n = 0; n < kChangesPerFrame; ++n) {
        const int32_t id = static_cast<int32_t>(next++ % kItems) + 1;
        value += 0.25;
        change(id, value);
      }
      clock.Advance(kFrameMs);
      loop.DoWork();
      if (paint) {
        pixels += window.PaintDirty();
      } else {
        window.ForgetDirty();
      }
    }
  }

  model::FakeClock clock;
  base::MessagePumpLoop loop;
  app::BlinkTimer blink;
  base::ExitCallbackStack exit_callbacks;
  views::test::TableConfiguration configuration;
  views::UserTable view{
      app::ViewContext{.blink = &blink,
                       .config_store = &configuration.store,
                       .metrix_data = &configuration.metrix}};
  DirtyWindow window{kArea};
  bool paint = true;
  int64_t next = 0;
  double value = 0;
  int64_t pixels = 0;
};

void Report(benchmark::State& state, const Bench& bench) {
  state.counters["core_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["pixels_per_second"] = benchmark::Counter(
      static_cast<double>(bench.pixels) / static_cast<double>(state.iterations()));
}

void BM_FormulaSheet(benchmark::State& state) {
  EnsureOffscreenApplication();
  Bench bench;
  bench.paint = state.range(0) != 0;
  for (int32_t row = 0; row < kSide; ++row) {
    for (int32_t column = 0; column < kSide; ++column) {
      const auto [a, b] = CellItems(row, column);
      bench.view.CommitEdit(bench.view.grid(), row, column,
                            "=TIT." + std::to_string(a) + "*2+TIT." + std::to_string(b));
    }
  }
  // The items the formulas opened.
  std::vector<model::TestItem*> items(kItems + 1);
  for (int32_t id = 1; id <= kItems; ++id) {
    items[id] = bench.configuration.Item("TIT." + std::to_string(id));
    if (items[id] == nullptr) return state.SkipWithError("a formula's item is not open");
  }
  bench.Show();
  base::FileTime time = 1;
  for (auto _ : state) {
    bench.RunSecond([&](int32_t id, double value) {
      items[id]->Emit({value, 0, ++time, 0});
    });
  }
  Report(state, bench);
  const views::UserTableCell* cell = bench.view.sheet().FindCell(0, 0);
  if (cell == nullptr || cell->display_text().empty())
    state.SkipWithError("the formulas show nothing");
}
BENCHMARK(BM_FormulaSheet)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("paint")
    ->Iterations(kSeconds)
    ->Unit(benchmark::kMillisecond);

void BM_PlainSheetBaseline(benchmark::State& state) {
  EnsureOffscreenApplication();
  Bench bench;
  bench.paint = state.range(0) != 0;
  // The cells each item's change rewrites, and the values the sums read.
  std::vector<std::vector<views::UserTableCell*>> dependents(kItems + 1);
  std::vector<double> values(kItems + 1, 0.0);
  for (int32_t row = 0; row < kSide; ++row) {
    for (int32_t column = 0; column < kSide; ++column) {
      const auto [a, b] = CellItems(row, column);
      bench.view.CommitEdit(bench.view.grid(), row, column, "0");
      views::UserTableCell* cell = bench.view.sheet().FindCell(row, column);
      dependents[a].push_back(cell);
      dependents[b].push_back(cell);
    }
  }
  bench.Show();
  for (auto _ : state) {
    bench.RunSecond([&](int32_t id, double value) {
      values[id] = value;
      for (views::UserTableCell* cell : dependents[id]) {
        const auto [a, b] = CellItems(cell->row(), cell->column());
        cell->SetText(base::DoubleToString(values[a] * 2 + values[b]));
      }
    });
  }
  Report(state, bench);
}
BENCHMARK(BM_PlainSheetBaseline)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("paint")
    ->Iterations(kSeconds)
    ->Unit(benchmark::kMillisecond);

}  // namespace
