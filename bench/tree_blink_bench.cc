// A blink pass of the objects view over a screen of items: a group of
// 10,000 signals expanded in a 300 x 600 window, every signal with events
// waiting, so each pass repaints every visible row; the pass and the
// repaint it causes are measured. The baseline invalidates the same rows,
// found beforehand, and repaints the same way: the ratio is what finding
// the visible items and their links costs on top.
//
//   ./build/release/bench/tree_blink_bench
#include <benchmark/benchmark.h>

#include <QTreeWidget>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/offscreen_application.h"
#include "bench/signal_group.h"
#include "client/app/blink_timer.h"
#include "client/app/window_type.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/views/tree_views.h"
#include "common/base/exit_callback.h"
#include "testing/item_test_support.h"

namespace {

constexpr int kSignals = 10'000;

struct Screen {
  Screen() {
    const std::set<std::string> names = AddSignalGroup(store, kSignals);
    metrix = std::make_unique<model::TestMetrixData>(names);
    view = std::make_unique<client::ObjectsView>(
        app::ViewContext{.blink = &blink, .config_store = &store, .metrix_data = metrix.get()},
        &store);
    view->Attach(nullptr, app::WindowDescriptor(app::FindWindowType(client::ObjectsView::kTypeId)));
    window.Create(nullptr);
    window.SetContent(view->content_element());
    window.Show(ui::Size{300, 600}, "blink");
    ui::TreeElement* tree = view->tree();
    tree->ExpandItem(tree->model()->GetRoot());
    tree->ExpandItem(tree->model()->GetChild(tree->model()->GetRoot(), 0));
    for (int32_t id = 1; id <= kSignals; ++id)
      metrix->Get("TIT." + std::to_string(id))->set_event_flag(true);
    // The control lays its rows out before the first pass.
    tree->tree_widget()->doItemsLayout();
  }
  ~Screen() {
    view.reset();
    metrix.reset();
  }
  void Repaint() { view->tree()->tree_widget()->viewport()->repaint(); }

  ui::HostedMessageLoop loop;
  app::BlinkTimer blink;
  base::ExitCallbackStack exits;
  model::TestConfigStore store;
  std::unique_ptr<model::TestMetrixData> metrix;
  ui::ElementWindow window;
  std::unique_ptr<client::ObjectsView> view;
};

void BM_BlinkPass(benchmark::State& state) {
  EnsureOffscreenApplication();
  Screen screen;
  bool phase = false;
  for (auto _ : state) {
    phase = !phase;
    screen.view->OnBlink(phase);
    screen.Repaint();
  }
}
BENCHMARK(BM_BlinkPass)->Unit(benchmark::kMicrosecond);

void BM_BlinkPassBaseline(benchmark::State& state) {
  EnsureOffscreenApplication();
  Screen screen;
  ui::TreeElement* tree = screen.view->tree();
  // The rows on the screen, found once.
  std::vector<ui::TreeItem> rows;
  for (ui::TreeItem item = tree->GetFirstVisibleItem(); item != nullptr && tree->IsItemInView(item);
       item = tree->GetNextVisibleItem(item))
    rows.push_back(item);
  for (auto _ : state) {
    for (ui::TreeItem item : rows) tree->InvalidateItem(item);
    screen.Repaint();
  }
  state.counters["rows"] = static_cast<double>(rows.size());
  if (rows.empty()) state.SkipWithError("no rows on the screen");
}
BENCHMARK(BM_BlinkPassBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
