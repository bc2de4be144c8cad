// The status view (window type 127 "Статус"): the state of the link to the
// server and its traffic counters, one per row of a two-column grid. The
// texts are read from the program's connection whenever the grid paints;
// a 500 ms timer repaints it, so a lost link shows within half a second.
//
// Ownership: the view owns its grid (its content element) and is the
// grid's model. The connection is the program's, from the view's context;
// without one the view reads "Отключен" and zeros.
//
// Thread contract: the user-interface thread, with its loop (the timer).
#pragma once

#include <cstdint>

#include "client/app/view_window.h"
#include "client/controls/grid.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"

namespace views {

class StatusView : public app::ViewWindow, public ui::GridModel {
 public:
  static constexpr int32_t kTypeId = 127;
  static constexpr uint32_t kRefreshMs = 500;
  static constexpr int32_t kRowCount = 11;
  static constexpr int32_t kNameWidth = 180;

  explicit StatusView(const app::ViewContext& context);
  ~StatusView() override;

  // GridModel: column 0 the row's name, column 1 its value.
  void GetCell(ui::GridCellInfo& info) override;

  ui::GridElement* grid() const { return grid_; }
  bool refreshing() const { return refresh_timer_.IsRunning(); }

 private:
  void OnRefresh();

  ui::GridElement* grid_;  // the content element, owned by the base
  base::MethodTimer<StatusView> refresh_timer_{this, &StatusView::OnRefresh};
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views
