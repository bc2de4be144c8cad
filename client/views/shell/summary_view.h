// The summary view (window type 113 "Сводка"): a time-by-object grid, one
// row per step of a period the operator picks with "Опции" (command 132),
// one column per TIT object dropped on it after the time column. The view
// keeps only the objects' ids and looks their rows up each time it paints,
// so a TIT deleted meanwhile shows "[Ошибка]" as its title instead of
// reading a row that is gone; renamed and deleted rows repaint the grid.
//
// State: SaveState writes the columns ("Col": ix, width) and the objects
// ("Item": ix, path); LoadState reads nothing back, so a restored summary
// starts without objects and with an empty period.
//
// Ownership: the view owns its grid (its content element) and is its model
// and delegate. Rows come from the store of the view's context.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/command_ids.h"
#include "client/app/grid_view.h"
#include "client/app/summary_period.h"
#include "common/base/observer.h"
#include "common/base/sequence_checker.h"

namespace views {

class SummaryView : public app::GridView, private base::Observer {
 public:
  static constexpr int32_t kTypeId = 113;
  static constexpr int32_t kColumnWidth = 65;
  static constexpr char kTimeTitle[] = "Время";
  static constexpr char kMissingTitle[] = "[Ошибка]";
  // More rows than the grid's pixel arithmetic holds are not shown.
  static constexpr uint32_t kMaxRows = 100'000'000;

  explicit SummaryView(const app::ViewContext& context);
  ~SummaryView() override;

  // ViewWindow
  CommandTarget* FindCommandTarget(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  // TIT objects only (others are passed over); the same one may come twice.
  void AddObject(model::RowRef object, uint32_t flags) override;
  void SaveState(app::WindowDescriptor& descriptor) override;

  // GridModel: the time of each row in column 0, nothing in the others.
  void GetCell(ui::GridCellInfo& info) override;
  // GridDelegate: "Время", then each object's name or "[Ошибка]".
  std::string GetColumnTitle(ui::GridElement* grid, int32_t column) override;

  // Takes a period as the dialog gives it and sets the row count.
  void SetPeriod(const app::SummaryPeriod& period);
  const app::SummaryPeriod& period() const { return period_; }
  const std::vector<int32_t>& items() const { return items_; }

 private:
  // Watches the TS and TIT tables of the context's store, once.
  void ObserveStore();
  // base::Observer
  void OnRowChanged(const base::RowChange& change) override;
  void OnRowDeleted(const base::ObserverSubject& table, int32_t row_id) override;

  std::vector<int32_t> items_;  // TIT ids, one per column after the first
  app::SummaryPeriod period_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views
