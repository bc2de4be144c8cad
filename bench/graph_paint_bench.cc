// Painting graphs into the host window's back buffer: one plot 1000 pixels
// wide showing a curve of 1,000 or 100,000 points (stepped with point
// markers, or a plain line), and a stack of eight panes of four curves of
// 1,000 points each, painted whole.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/graph/graph_curve.h"
#include "client/graph/graph_pane_stack.h"
#include "client/graph/graph_plot.h"
#include "client/graph/point_series.h"
#include "bench/offscreen_application.h"
#include "client/qt/element_window.h"

namespace {

// A plot is the pane's width less the 50-pixel value scale; the pane is the
// stack's width less 1.
constexpr int kWidth = 1051;
constexpr double kStart = 45356.0;
constexpr double kSpan = 1.0;  // a day

std::vector<graph::GraphPoint> Points(int64_t count, int seed) {
  std::vector<graph::GraphPoint> points;
  points.reserve(count);
  for (int64_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / count;
    const double value = std::sin(t * 40 + seed) * 10 + std::sin(t * 517 + seed) * 3;
    points.push_back({kStart + t * kSpan, value, i % 97 != 0});
  }
  return points;
}

// A shown window with a stack of panes, each with curves of the points.
struct Graph {
  Graph(int panes, int curves, int64_t points, int32_t flags, int height) {
    EnsureOffscreenApplication();
    window.Create(nullptr);
    auto* stack = new graph::GraphPaneStack;
    for (int p = 0; p < panes; ++p) stack->AddPane(new graph::GraphPane);
    stack->time_scale()->SetRange(graph::GraphRange{kStart, kStart + kSpan, false, 0});
    for (int p = 0; p < panes; ++p) {
      for (int c = 0; c < curves; ++c) {
        series.push_back(std::make_unique<graph::PointSeries>(Points(points, p * curves + c)));
        auto* curve = new graph::GraphCurve;
        curve->set_flags(flags);
        curve->set_color(ui::MakeColor(40 * c, 0, 255 - 40 * c));
        curve->SetSeries(series.back().get());
        stack->panes()[p]->plot()->AddCurve(curve);
      }
    }
    window.SetContent(stack);
    window.Place(ui::Rect{0, 0, kWidth, height});
    plot_area = stack->panes()[0]->plot()->bounds();
    plot_area.x += stack->panes()[0]->x();
    plot_area.y += stack->panes()[0]->y();
  }
  ~Graph() {
    // The tree (and its curves) before the series they show.
    window.SetContent(new ui::Element);
  }

  std::vector<std::unique_ptr<graph::PointSeries>> series;
  ui::ElementWindow window;
  ui::Rect plot_area;
};

void BM_PaintPlot(benchmark::State& state) {
  const int64_t points = state.range(0);
  const bool stepped = state.range(1) != 0;
  const int32_t flags = graph::GraphCurve::kAutoRange |
                        (stepped ? graph::GraphCurve::kStepped | graph::GraphCurve::kPointMarkers : 0);
  Graph graph(1, 1, points, flags, 320);
  if (graph.plot_area.width != 1000) state.SkipWithError("the plot is not 1000 pixels wide");
  for (auto _ : state) graph.window.PaintBackBuffer(graph.plot_area);
  state.SetItemsProcessed(state.iterations() * points);
  state.SetLabel(stepped ? "stepped, point markers" : "plain line");
}
BENCHMARK(BM_PaintPlot)
    ->ArgsProduct({{1000, 100000}, {1, 0}})
    ->ArgNames({"points", "stepped"})
    ->Unit(benchmark::kMicrosecond);

void BM_PaintEightPanes(benchmark::State& state) {
  Graph graph(8, 4, 1000, graph::GraphCurve::kStepped | graph::GraphCurve::kAutoRange |
                              graph::GraphCurve::kPointMarkers,
              1000);
  const ui::Rect whole{0, 0, kWidth, 1000};
  for (auto _ : state) graph.window.PaintBackBuffer(whole);
  state.SetItemsProcessed(state.iterations() * 8 * 4 * 1000);
  state.SetLabel("8 panes x 4 curves x 1,000 points");
}
BENCHMARK(BM_PaintEightPanes)->Unit(benchmark::kMicrosecond);

}  // namespace
