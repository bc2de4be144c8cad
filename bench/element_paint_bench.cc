// Repainting an element tree of 10,000 elements into its host window's back
// buffer at 1920 x 1080: the whole window, and a small area (one element's worth),
// which paints only the elements that meet it. Flat: 10,000 children of the
// content; nested: 100 rows of 100 cells, so a small area skips whole rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/qt_application.h"
#include "client/qt/element_window.h"
#include "client/ui/element.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSide = 100;  // 100 x 100 cells

ui::Element* Cell(int row, int column, int x0, int y0) {
  auto* cell = new ui::Element;
  const ui::Color color = ui::MakeColor(row * 2, column * 2, (row + column) & 0xFF);
  cell->SetBackground(std::make_unique<ui::SolidBackground>(color));
  const int w = kWidth / kSide, h = kHeight / kSide;
  cell->SetBounds(ui::Rect{column * w - x0, row * h - y0, w, h});
  return cell;
}

// A shown window whose content holds the cells, flat or in rows.
std::unique_ptr<ui::ElementWindow> MakeWindow(bool nested) {
  bench_support::EnsureQtApplication();
  auto window = std::make_unique<ui::ElementWindow>();
  window->Create(nullptr);
  auto* content = new ui::Element;
  content->SetBackground(std::make_unique<ui::SolidBackground>(ui::kWhite));
  for (int r = 0; r < kSide; ++r) {
    ui::Element* row = content;
    if (nested) {
      row = new ui::Element;
      content->AddChild(row);
      row->SetBounds(ui::Rect{0, r * (kHeight / kSide), kWidth, kHeight / kSide});
    }
    for (int c = 0; c < kSide; ++c) {
      row->AddChild(Cell(r, c, 0, nested ? r * (kHeight / kSide) : 0));
    }
  }
  window->SetContent(content);
  window->Place(ui::Rect{0, 0, kWidth, kHeight});
  return window;
}

void BM_Repaint(benchmark::State& state) {
  const bool nested = state.range(0) != 0;
  const bool whole = state.range(1) != 0;
  std::unique_ptr<ui::ElementWindow> window = MakeWindow(nested);
  const ui::Rect area = whole ? ui::Rect{0, 0, kWidth, kHeight} : ui::Rect{960, 540, 19, 10};
  for (auto _ : state) window->PaintBackBuffer(area);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(nested ? "nested" : "flat") +
                 (whole ? ", whole window" : ", small area"));
}
BENCHMARK(BM_Repaint)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"nested", "whole"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
