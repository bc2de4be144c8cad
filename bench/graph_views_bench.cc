// The graph views painting and scrolling in a shown window:
//   - the graph view with eight panes of four lines of 100,000 history
//     values each (a day), painted whole, against the graph primitives
//     painting the same points from vectors (PointSeries) with the same
//     flags and size;
//   - values over a period of 100,000 rows, one row down and a repaint,
//     against a grid whose model formats the same texts from a vector.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/offscreen_application.h"
#include "client/app/window_type.h"
#include "client/graph/graph_pane_stack.h"
#include "client/graph/graph_plot.h"
#include "client/graph/point_series.h"
#include "client/link/time_text.h"
#include "client/qt/element_window.h"
#include "client/views/graph/graph_view.h"
#include "client/views/graph/graph_view_text.h"
#include "client/views/graph/period_value_table.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "testing/item_test_support.h"

namespace {

// As in graph_paint_bench.cc, the pane takes the stack's width less 1 and the value scale 50 more,
// so 1051 leaves a plot of 1000 pixels.
constexpr int kWidth = 1051;
constexpr int kHeight = 1000;
constexpr int kPanes = 8;
constexpr int kLines = 4;
// Divides the day evenly: 864,000,000,000 file-time ticks / 100,000 gives a step of 8,640,000
// ticks, or 0.864 s, with no remainder lost in the integer division. It is also the row count of
// both tables.
constexpr int64_t kPoints = 100'000;
// 2024-03-05 00:00 UTC and a day after.
constexpr base::FileTime kStart = 133540416000000000ULL;
constexpr base::FileTime kDay = 86400 * base::kFileTimePerSecond;

// Depends only on its arguments, so a view and its baseline get identical curves. For i from 0 to
// kPoints - 1, t stays in [0, 1) and the result within ±13; the seed shifts both phases, so the
// lines of a pane do not coincide.
double Value(int64_t i, int seed) {
  const double t = static_cast<double>(i) / kPoints;
  return std::sin(t * 40 + seed) * 10 + std::sin(t * 517 + seed) * 3;
}

// The key that ties the setup together: the item is registered, opened and named in the line's
// "path" by this same text, for example L7_3 for the last line of the last pane.
std::string Name(int pane, int line) { return base::StringPrintf("L%d_%d", pane, line); }

// The items of every line with their history, the loop the views' timers
// need and the profile's exit stack.
struct Items {
  // Members are destroyed in reverse order, so the links go before the data that holds their
  // items, and the loop goes last.
  Items() : metrix(Names()) {
    for (int p = 0; p < kPanes; ++p) {
      for (int l = 0; l < kLines; ++l) {
        model::TestItem* item = static_cast<model::TestItem*>(metrix.OpenItem(Name(p, l)));
        links.push_back(std::make_unique<model::ItemLink>(item));
        auto& history = item->history_for_testing();
        for (int64_t i = 0; i < kPoints; ++i) {
          const base::FileTime t = kStart + i * (kDay / kPoints);
          // Every 97th value, beginning with the first, gets qualifier 1; the vector baseline
          // passes false for the same indexes, so both curves change state at the same points.
          history[t] = model::TVQ{Value(i, p * kLines + l), i % 97 != 0 ? 0u : 1u, t, t};
        }
      }
    }
  }
  static std::set<std::string> Names() {
    std::set<std::string> names;
    for (int p = 0; p < kPanes; ++p)
      for (int l = 0; l < kLines; ++l) names.insert(Name(p, l));
    return names;
  }
  base::MessagePumpLoop loop;
  base::ExitCallbackStack exit_callbacks;
  model::TestMetrixData metrix;
  std::vector<std::unique_ptr<model::ItemLink>> links;  // keep the items
};

void BM_GraphViewEightPanes(benchmark::State& state) {
  EnsureOffscreenApplication();
  // Declared before the view so that it outlives it. Filling the 32 histories of 100,000 values
  // happens here, outside the timed loop.
  Items items;
  app::WindowDescriptor descriptor(app::FindWindowType(views::GraphView::kTypeId));
  app::StateSection& axis = descriptor.AddSection("TimeScale");
  axis.SetValue("span", "24:00:00");
  axis.SetValue("time", views::FormatGraphDate(client::FileTimeToVariantDate(kStart + kDay)));
  for (int p = 0; p < kPanes; ++p) {
    app::StateSection& pane = descriptor.AddSection("GraphPane");
    // Panes are numbered from 1 in the descriptor, and each line's "pane" repeats that number to
    // name its pane, while the item names keep the zero-based index.
    pane.SetInt("ix", p + 1);
    for (int l = 0; l < kLines; ++l) {
      app::StateSection& line = descriptor.AddSection("Item");
      line.SetInt("pane", p + 1);
      line.SetValue("path", Name(p, l));
    }
  }
  views::GraphView view{app::ViewContext{.metrix_data = &items.metrix}};
  // The sections have to be complete by now, since the view gets its axis, panes and lines from
  // the descriptor passed here.
  view.Attach(nullptr, descriptor);
  ui::ElementWindow window;
  window.Create(nullptr);
  window.SetContent(view.content_element());
  window.Place(ui::Rect{0, 0, kWidth, kHeight});
  const ui::Rect whole{0, 0, kWidth, kHeight};
  for (auto _ : state) window.PaintBackBuffer(whole);
  // 8 * 4 * 100,000 makes 3.2 million points for each repaint, the same count as the baseline, so
  // the two items-per-second figures compare directly.
  state.SetItemsProcessed(state.iterations() * kPanes * kLines * kPoints);
  state.SetLabel("8 panes x 4 lines x 100,000 history values");
  // Takes the view's elements out of the window while the view and its items still exist.
  window.SetContent(new ui::Element);
}
BENCHMARK(BM_GraphViewEightPanes)->Unit(benchmark::kMillisecond);

// The baseline: the same panes, flags and points from vectors.
void BM_PrimitivesEightPanes(benchmark::State& state) {
  EnsureOffscreenApplication();
  // Owns the points; the curves get plain pointers to them, so this is declared before the window
  // and outlives it.
  std::vector<std::unique_ptr<graph::PointSeries>> series;
  ui::ElementWindow window;
  window.Create(nullptr);
  auto* stack = new graph::GraphPaneStack;
  for (int p = 0; p < kPanes; ++p) stack->AddPane(new graph::GraphPane);
  const double start = client::FileTimeToVariantDate(kStart);
  // Variant dates count in days, so adding 1 spans the same day that the view's axis gets as
  // 24:00:00.
  stack->time_scale()->SetRange(graph::GraphRange{start, start + 1, false, 0});
  for (int p = 0; p < kPanes; ++p) {
    for (int l = 0; l < kLines; ++l) {
      std::vector<graph::GraphPoint> points;
      points.reserve(kPoints);
      for (int64_t i = 0; i < kPoints; ++i) {
        const base::FileTime t = kStart + i * (kDay / kPoints);
        points.push_back({client::FileTimeToVariantDate(t), Value(i, p * kLines + l), i % 97 != 0});
      }
      series.push_back(std::make_unique<graph::PointSeries>(std::move(points)));
      auto* curve = new graph::GraphCurve;
      curve->set_flags(graph::GraphCurve::kStepped | graph::GraphCurve::kPointMarkers);
      // The pointer stays valid while the vector grows, because reallocation moves the unique_ptrs
      // and not the series they own.
      curve->SetSeries(series.back().get());
      stack->panes()[p]->plot()->AddCurve(curve);
    }
  }
  window.SetContent(stack);
  window.Place(ui::Rect{0, 0, kWidth, kHeight});
  const ui::Rect whole{0, 0, kWidth, kHeight};
  for (auto _ : state) window.PaintBackBuffer(whole);
  state.SetItemsProcessed(state.iterations() * kPanes * kLines * kPoints);
  state.SetLabel("the same from vectors");
  window.SetContent(new ui::Element);
}
BENCHMARK(BM_PrimitivesEightPanes)->Unit(benchmark::kMillisecond);

constexpr int kTableWidth = 620;
constexpr int kTableHeight = 768;

// One row down (wrapping at the end), then the repaint.
void ScrollStep(ui::GridElement* grid, ui::ElementWindow& window) {
  // Moves the position on each call so that the repaint shows different rows. With a step of 1 and
  // a maximum of 100, position 100 gives 101, which is past the end, so the next position is 0.
  ui::ScrollBarElement* bar = grid->vertical_bar();
  const int32_t next = bar->position() + bar->line_step();
  bar->SetPosition(next > bar->max_position() ? 0 : next);
  window.PaintBackBuffer(ui::Rect{0, 0, kTableWidth, kTableHeight});
}

void BM_PeriodTableScroll(benchmark::State& state) {
  EnsureOffscreenApplication();
  base::MessagePumpLoop loop;
  // The loop and exit stack come first because the view relies on them and must be destroyed
  // before them.
  base::ExitCallbackStack exit_callbacks;
  model::TestMetrixData metrix({"TIT.1"});
  // Holds the item open from the filling of its history until after the view is gone.
  model::ItemLink keep(metrix.OpenItem("TIT.1"));
  auto& history = static_cast<model::TestItem*>(keep.source())->history_for_testing();
  for (int64_t i = 0; i < kPoints; ++i) {
    const base::FileTime t = kStart + i * base::kFileTimePerSecond;
    // Rows are one second apart and every seventh carries qualifier 0x21, so the quality column
    // does not repeat one text. BM_VectorTableScroll builds its rows by the same rule.
    history[t] = model::TVQ{Value(i, 0), i % 7 == 0 ? 0x21u : 0u, t, t};
  }
  views::PeriodValueTable view{app::ViewContext{.metrix_data = &metrix}};
  app::WindowDescriptor descriptor(app::FindWindowType(views::PeriodValueTable::kTypeId));
  descriptor.AddSection("Item").SetValue("path", "TIT.1");
  view.Attach(nullptr, descriptor);
  view.OnHistoryReset(nullptr);  // the rows of the history made above
  ui::ElementWindow window;
  window.Create(nullptr);
  window.SetContent(view.content_element());
  window.Place(ui::Rect{0, 0, kTableWidth, kTableHeight});
  // A shorter table would scroll over less data and give a misleading time; the error keeps the
  // timed loop from running.
  if (view.row_count() != kPoints) state.SkipWithError("the table does not show every value");
  for (auto _ : state) ScrollStep(view.grid(), window);
  state.SetItemsProcessed(state.iterations());
  window.SetContent(new ui::Element);
}
BENCHMARK(BM_PeriodTableScroll)->Unit(benchmark::kMicrosecond);

// The baseline: the same four texts of each row from a vector.
class VectorModel : public ui::GridModel {
 public:
  // The count is read from rows_ because the parameter has already been moved from.
  explicit VectorModel(std::vector<model::TVQ> rows) : rows_(std::move(rows)) {
    SetRowCount(static_cast<int32_t>(rows_.size()));
  }
  // Formats a text at each request and caches nothing, so the formatting cost falls inside the
  // timed repaint. The row must lie within rows_, as it is used unchecked; a column outside 0 to 3
  // leaves the text as it was.
  void GetCell(ui::GridCellInfo& info) override {
    const model::TVQ& tvq = rows_[info.row];
    switch (info.column) {
      case 0:
        info.text = client::FileTimeToText(tvq.time, 0x700);
        break;
      case 1:
        info.text = base::DoubleToString(tvq.value);
        break;
      case 2:
        info.text = views::QualityFlagText(tvq.qualifier);
        break;
      case 3:
        info.text = client::FileTimeToText(tvq.collection_time, 0x700);
        break;
    }
  }

 private:
  std::vector<model::TVQ> rows_;
};

void BM_VectorTableScroll(benchmark::State& state) {
  EnsureOffscreenApplication();
  std::vector<model::TVQ> rows;
  for (int64_t i = 0; i < kPoints; ++i) {
    const base::FileTime t = kStart + i * base::kFileTimePerSecond;
    rows.push_back(model::TVQ{Value(i, 0), i % 7 == 0 ? 0x21u : 0u, t, t});
  }
  VectorModel model(std::move(rows));
  auto* grid = new ui::ListGridElement;
  grid->SetRowSelect(false);
  grid->SetFlag(ui::GridElement::kGridLines, true);
  grid->SetModel(&model);
  // The first number of each entry is the column that GetCell switches on. The widths add up to
  // 580, which fits in the 620-pixel window.
  const ui::GridColumn columns[] = {
      {0, "Время", 170, 0}, {1, "Значение", 90, 0}, {2, "Качество", 150, 0},
      {3, "Время приема", 170, 0}};
  grid->SetColumns(4, columns);
  ui::ElementWindow window;
  window.Create(nullptr);
  window.SetContent(grid);
  window.Place(ui::Rect{0, 0, kTableWidth, kTableHeight});
  for (auto _ : state) ScrollStep(grid, window);
  state.SetItemsProcessed(state.iterations());
  // The grid holds a plain pointer to the model on this stack frame, so it is detached before the
  // grid leaves the window.
  grid->SetModel(nullptr);
  window.SetContent(new ui::Element);
}
BENCHMARK(BM_VectorTableScroll)->Unit(benchmark::kMicrosecond);

}  // namespace
