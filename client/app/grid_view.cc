#include "client/app/grid_view.h"

#include <algorithm>

#include <utility>

namespace app {

GridView::GridView(const ViewContext& context, std::unique_ptr<ui::GridElement> grid,
                   int32_t context_menu)
    : ViewWindow(context), context_menu_(context_menu) {
  if (grid == nullptr) grid = std::make_unique<ui::GridElement>();
  grid_ = grid.get();
  grid_->SetModel(this);
  grid_->SetDelegate(this);
  SetContentElement(std::move(grid));
}

GridView::~GridView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The grid reads this view as its model and delegate: it lets go first.
  grid_->SetDelegate(nullptr);
  grid_->SetModel(nullptr);
  SetContentElement(nullptr);
}

void GridView::OnContextMenu(int32_t screen_x, int32_t screen_y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (context_menu_ != 0) ShowContextMenu(context_menu_, ui::Point{screen_x, screen_y}, kRightButton);
}

std::vector<int32_t> GridView::SelectedRowIndexes(size_t row_count) const {
  std::vector<int32_t> rows;
  const ui::CellRange s = grid_->GetSelection();
  if (s.row_count <= 0 || s.column_count <= 0) return rows;
  for (int32_t r = std::max(s.row, 0);
       r < s.row + s.row_count && r < static_cast<int32_t>(row_count); ++r)
    rows.push_back(r);
  return rows;
}

}  // namespace app
