/*
 * Answers the grid's requests for cells from a constant table of row names and from the connection
 * in the view's context, read anew at each request, so no value is cached here. The constructor
 * makes the view the grid's model and starts the timer; a tick invalidates the grid, whose repaint
 * comes back to GetCell. The destructor stops the timer and detaches the model before it drops the
 * grid, so neither calls into a view being destroyed.
 */
#include "client/views/shell/status_view.h"

#include <memory>
#include <string>

#include "client/link/client_connection.h"

namespace views {
namespace {

struct Row {
  const char* name;
  // The value -1 covers two cases: row 0, which GetCell answers with the status text, and rows 6
  // to 8, whose value cell stays empty.
  int32_t counter;  // the connection's counter, -1 for none
};

constexpr Row kRows[StatusView::kRowCount] = {
    {"Состояние связи", -1},
    {"Принято байт", 0},
    {"Отправлено байт", 1},
    {"Принято сообщений", 2},
    {"Отправлено сообщений", 3},
    {"Сообщений в очереди", 4},
    {"Байт в буфере приема", -1},
    {"Обновляется таблиц", -1},
    {"Выполнено транзакций", -1},
    {"Выполняется транзакций", 5},
    {"Обновлено записей", 6},
};

}  // namespace

StatusView::StatusView(const app::ViewContext& context) : ViewWindow(context) {
  auto grid = std::make_unique<ui::GridElement>();
  grid_ = grid.get();
  // The names' column fits the longest name in the toolkit's font.
  const ui::GridColumn columns[] = {
      {0, "Параметр", kNameWidth, ui::GridColumn::kLeft},
      {1, "Значение", 100, ui::GridColumn::kRight},
  };
  grid_->SetColumns(2, columns);
  grid_->SetModel(this);
  SetRowCount(kRowCount);
  SetContentElement(std::move(grid));
  refresh_timer_.Start(kRefreshMs);
}

StatusView::~StatusView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  refresh_timer_.Stop();
  grid_->SetModel(nullptr);
  SetContentElement(nullptr);
}

void StatusView::GetCell(ui::GridCellInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (info.row < 0 || info.row >= kRowCount) return;
  const Row& row = kRows[info.row];
  if (info.column == 0) {
    info.text = row.name;
    return;
  }
  if (info.column != 1) return;
  const client::ClientConnection* connection = context().connection;
  if (info.row == 0) {
    info.text = connection != nullptr ? connection->GetStatusText() : "Отключен";
  } else if (row.counter >= 0) {
    info.text = std::to_string(connection != nullptr ? connection->GetSessionCounter(row.counter)
                                                     : 0u);
  }
}

void StatusView::OnRefresh() { grid_->Invalidate(); }

}  // namespace views
