// The base of the views whose content is one grid: the configuration
// tables, the value table, the transmission table, the cells, the values
// over a period, the device log, the summary and the data view. It makes
// the grid the view's content element with the view as the grid's model
// and delegate, detaches them again before the grid goes, and shows the
// view's context menu resource (when it names one) where the operator asks
// for a menu. A view keeps only what it does differently: its columns and
// flags, its cells, its edits and keys.
//
// Ownership: the grid is the content element, owned by the ViewWindow
// base. It is detached from this view and destroyed in this base's
// destructor, after the derived view's destructor and members: a derived
// view whose members the grid reads while they go (rows that repaint as
// they clear) drops them in its own destructor.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>

#include "client/app/view_window.h"
#include "client/controls/grid.h"
#include "common/base/sequence_checker.h"

namespace app {

class GridView : public ViewWindow, public ui::GridModel, public ui::GridDelegate {
 public:
  ~GridView() override;

  ui::GridElement* grid() const { return grid_; }
  int32_t context_menu() const { return context_menu_; }

  // Both meanings stay callable on the view: the selection source's
  // notice and the grid delegate's.
  using ViewWindow::OnSelectionChanged;
  using GridDelegate::OnSelectionChanged;

  // ui::GridDelegate: the context menu resource, at the point, as opened by
  // the right button; nothing when the view has none.
  void OnContextMenu(int32_t screen_x, int32_t screen_y) override;

 protected:
  // The grid (a plain GridElement when null) becomes the content element;
  // context_menu is the menu resource of OnContextMenu, 0 for none.
  explicit GridView(const ViewContext& context, std::unique_ptr<ui::GridElement> grid = nullptr,
                    int32_t context_menu = 0);

 private:
  ui::GridElement* grid_;  // the content element, owned by the base
  const int32_t context_menu_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace app
