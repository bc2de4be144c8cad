// 100,000 device log lines through the device log view, as its subscription
// hands them over: each line appended (the text converted, the oldest of
// 999 dropped, the grid told the count, the current row following the
// newest), and the window repainted after every line or once per burst of
// 100 lines (a loop pass that read many lines before the paint came). The
// baseline does the same appends, cap, grid updates and paints on a plain
// std::deque holding the same three cell texts a line, made beforehand: the
// ratio is what the view's own work (time and path texts while painting,
// the text conversion on arrival) costs on top.
//
//   ./build/release/bench/device_log_bench
#include <benchmark/benchmark.h>

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/offscreen_application.h"
#include "client/controls/grid.h"
#include "client/link/time_text.h"
#include "client/qt/element_window.h"
#include "client/views/shell/device_log_test_support.h"
#include "client/views/shell/device_log_view.h"
#include "common/base/string_util.h"

namespace {

constexpr int kLines = 100'000;
constexpr ui::Rect kArea{0, 0, 620, 300};
using Configuration = views::test::LogConfiguration;

// A poll's exchange: requests to the device, answers from it, now and then
// a line of the port.
std::vector<model::EventRecord> MakeLines() {
  std::vector<model::EventRecord> lines;
  for (size_t i = 0; i < 1000; ++i) {
    const std::string text =
        i % 10 == 9 ? "Transport will be reconnected in 5 seconds"
        : i % 2 == 0 ? base::StringPrintf("1 $TX: 01 03 00 %02zX 00 02 (6 bytes)", i % 256)
                     : base::StringPrintf("1 #RX: 01 03 04 00 %02zX 3F 80 (7 bytes)", i % 256);
    lines.push_back(views::test::MakeLogLine(text, i % 10 == 9 ? views::test::kLogPort
                                                               : views::test::kLogDevice,
                                             views::test::kLogMorning + i * 1'250'000));
  }
  return lines;
}

// The baseline: the same three texts of a line, ready, in a plain deque
// with the same cap, in the same grid.
class PlainLog : public ui::GridModel {
 public:
  using Row = std::array<std::string, 3>;

  explicit PlainLog(ui::GridElement* grid) : grid_(grid) {
    const ui::GridColumn columns[] = {
        {0, "Время", 100, ui::GridColumn::kLeft},
        {1, "Устройство", 100, ui::GridColumn::kLeft},
        {2, "Событие", 400, ui::GridColumn::kLeft},
    };
    grid_->SetColumns(3, columns);
    grid_->SetFlag(ui::GridElement::kGridLines, false);
    grid_->SetModel(this);
  }
  ~PlainLog() override { grid_->SetModel(nullptr); }

  void Append(const Row& row) {
    const auto before = static_cast<int32_t>(rows_.size());
    const int32_t current_row = grid_->GetCurrentRow();
    rows_.push_back(row);
    while (rows_.size() > views::DeviceLogView::kMaxLines) rows_.pop_front();
    const auto count = static_cast<int32_t>(rows_.size());
    if (count != row_count()) SetRowCount(count);
    grid_->body()->Invalidate();
    if (current_row == before - 1) grid_->SelectCell(count - 1, 0, true);
  }
  void GetCell(ui::GridCellInfo& info) override {
    info.text = rows_[static_cast<size_t>(info.row)][static_cast<size_t>(info.column)];
  }

 private:
  ui::GridElement* grid_;
  std::deque<Row> rows_;
};

// Shows the content in a window, then hands it line after line (append(i)
// for the i-th), painting the window after every state.range(0) lines.
template <class Append>
void FeedLines(benchmark::State& state, ui::Element* content, Append append) {
  const auto lines_per_paint = static_cast<size_t>(state.range(0));
  ui::ElementWindow window;
  window.Create(nullptr);
  window.SetContent(content);
  window.Place(kArea);
  size_t i = 0;
  for (auto _ : state) {
    append(i);
    if (++i % lines_per_paint == 0) window.PaintBackBuffer(kArea);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DeviceLogView(benchmark::State& state) {
  EnsureOffscreenApplication();
  Configuration configuration;
  const std::vector<model::EventRecord> lines = MakeLines();
  views::DeviceLogView view{app::ViewContext{.config_store = &configuration.store}};
  FeedLines(state, view.content_element(),
            [&](size_t i) { view.OnEvent(lines[i % lines.size()]); });
}
BENCHMARK(BM_DeviceLogView)->Arg(1)->Arg(100)->ArgName("lines_per_paint")->Iterations(kLines)
    ->Unit(benchmark::kMicrosecond);

void BM_PlainDequeBaseline(benchmark::State& state) {
  EnsureOffscreenApplication();
  Configuration configuration;
  std::vector<PlainLog::Row> rows;
  for (const model::EventRecord& line : MakeLines()) {
    rows.push_back({client::FileTimeToText(line.time, client::kTimeTextTime |
                                                          client::kTimeTextMilliseconds),
                    configuration.store.GetObjectTreePath(line.item.kind, line.item.id),
                    base::WideToNarrow(line.message)});
  }
  auto grid = std::make_unique<ui::GridElement>();
  grid->set_owned_by_parent(false);
  PlainLog log(grid.get());
  FeedLines(state, grid.get(), [&](size_t i) { log.Append(rows[i % rows.size()]); });
}
BENCHMARK(BM_PlainDequeBaseline)->Arg(1)->Arg(100)->ArgName("lines_per_paint")->Iterations(kLines)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
