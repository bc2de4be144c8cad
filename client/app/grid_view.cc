/*
 * Ties a grid and its view together: the constructor makes the view the grid's model and delegate
 * before the base takes ownership, and the destructor undoes both links while the grid still
 * exists.
 */
#include "client/app/grid_view.h"

#include <utility>

namespace app {

GridView::GridView(const ViewContext& context, std::unique_ptr<ui::GridElement> grid,
                   int32_t context_menu)
    : ViewWindow(context), context_menu_(context_menu) {
  if (grid == nullptr) grid = std::make_unique<ui::GridElement>();
  // Taken before the move below, which leaves the owning pointer null.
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

}  // namespace app
