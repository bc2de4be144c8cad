// The client's controls: repainting a window-sized grid of 100 rows and of
// 1,000,000 rows (painting walks only the visible rows, so both should cost
// the same), scrolling a large grid by single rows with the repaint that
// follows, and expanding a tree item of 10,000 children in the tree control.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/offscreen_application.h"
#include "client/controls/grid.h"
#include "client/qt/controls/tree_element.h"
#include "client/qt/element_window.h"
#include "client/ui/tree_model.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

class TextModel : public ui::GridModel {
 public:
  void GetCell(ui::GridCellInfo& info) override {
    info.text = "Насос " + std::to_string(info.row) + "." + std::to_string(info.column);
  }
};

// A shown window filled by a grid of five columns with a selection.
struct GridWindow {
  explicit GridWindow(int32_t rows) {
    EnsureOffscreenApplication();
    window.Create(nullptr);
    grid = new ui::GridElement;
    model.SetRowCount(rows);
    grid->SetModel(&model);
    grid->SetColumnCount(5, 180);
    grid->SetRowHeaderVisible(true);
    window.SetContent(grid);
    window.Place(ui::Rect{0, 0, kWidth, kHeight});
    grid->SetSelection(ui::CellRange{ui::CellRange::kCells, 2, 1, 3, 2}, false);
    grid->SetFocus();
  }
  ~GridWindow() { grid->SetModel(nullptr); }
  TextModel model;
  ui::ElementWindow window;
  ui::GridElement* grid;
};

void BM_GridRepaint(benchmark::State& state) {
  GridWindow w(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) w.window.PaintBackBuffer(ui::Rect{0, 0, kWidth, kHeight});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GridRepaint)->Arg(100)->Arg(1'000'000)->ArgName("rows")->Unit(benchmark::kMicrosecond);

// One row down (wrapping at the end), then the repaint of the window.
void BM_GridScrollStep(benchmark::State& state) {
  GridWindow w(1'000'000);
  ui::ScrollBarElement* bar = w.grid->vertical_bar();
  for (auto _ : state) {
    const int32_t next = bar->position() + bar->line_step();
    bar->SetPosition(next > bar->max_position() ? 0 : next);
    w.window.PaintBackBuffer(ui::Rect{0, 0, kWidth, kHeight});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GridScrollStep)->Unit(benchmark::kMicrosecond);

// A root with one item of n children.
class WideModel : public ui::TreeModel {
 public:
  explicit WideModel(int32_t n) : texts_(static_cast<size_t>(n)) {
    for (int32_t i = 0; i < n; ++i) texts_[static_cast<size_t>(i)] = "Объект " + std::to_string(i);
  }
  ui::TreeItem GetRoot() override { return &root_; }
  int32_t GetChildCount(ui::TreeItem item) override {
    if (item == &root_) return 1;
    return item == &parent_ ? static_cast<int32_t>(texts_.size()) : 0;
  }
  ui::TreeItem GetChild(ui::TreeItem item, int32_t index) override {
    if (item == &root_) return &parent_;
    return &texts_[static_cast<size_t>(index)];
  }
  std::string GetText(ui::TreeItem item, int32_t) override {
    if (item == &parent_) return "Станция";
    return *static_cast<std::string*>(item);
  }
  ui::TreeItem parent() { return &parent_; }

 private:
  int root_ = 0;
  int parent_ = 0;
  std::vector<std::string> texts_;
};

void BM_TreeExpand(benchmark::State& state) {
  EnsureOffscreenApplication();
  WideModel model(static_cast<int32_t>(state.range(0)));
  ui::ElementWindow window;
  window.Create(nullptr);
  auto* tree = new ui::TreeElement;
  window.SetContent(tree);
  window.Place(ui::Rect{0, 0, 400, 600});
  tree->SetModel(&model);
  for (auto _ : state) {
    state.PauseTiming();
    tree->Rebuild();  // the children out again
    state.ResumeTiming();
    tree->ExpandItem(model.parent());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  tree->SetModel(nullptr);
}
BENCHMARK(BM_TreeExpand)->Arg(10'000)->ArgName("children")->Unit(benchmark::kMillisecond);

}  // namespace
