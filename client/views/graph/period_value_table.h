// Values over a period (window type 114 "Времена и значения"): every value
// of one item from a start time up to now, one row per entry of the item's
// history with its time, value, quality and collection time. The operator
// drops a TS or TIT on it (the new object replaces the item shown), moves
// the start in the period dialog (command 132, also from the grid's menu
// 229) and exports the rows to a workbook (134) with typed cells: the
// times as date-times, the values as numbers. While the last row is the
// current one, the table follows new values. Restored, the table starts an
// hour before now.
//
// Ownership: the view owns its grid (the content element) and its link;
// the view is the grid's model and delegate and the link's listener.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client/app/command_ids.h"
#include "client/app/grid_view.h"
#include "client/views/export/excel_export.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/item.h"

namespace views {

// The texts of the set quality bits, in this order, each followed by a
// blank: 0x1 "Недост ", 0x8 "Резерв ", 0x20 "НетСвязи ", 0x2 "Ручной ",
// 0x200 "НеСконф ", 0x100 "Эмулирован ", 0x400 "Спорадика ", 0x80
// "Устарел ", 0x40 "Ошибка ".
std::string QualityFlagText(uint32_t flags);

class PeriodValueTable : public app::GridView, public model::ItemLinkListener {
 public:
  static constexpr int32_t kTypeId = 114;
  static constexpr int32_t kMenuId = 229;
  static constexpr int32_t kColumnCount = 4;
  static constexpr char kExportName[] = "Времена и значения";

  explicit PeriodValueTable(const app::ViewContext& context);
  ~PeriodValueTable() override;

  // app::ViewWindow
  CommandTarget* FindCommandTarget(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  void LoadState(const app::WindowDescriptor& descriptor) override;
  bool IsRunning() override;
  void AddObject(model::RowRef object, uint32_t flags) override;
  void RemoveObject(model::RowRef object) override;
  void SaveState(app::WindowDescriptor& descriptor) override;

  // ui::GridModel
  void GetCell(ui::GridCellInfo& info) override;
  // ui::GridDelegate
  std::string GetColumnTitle(ui::GridElement* grid, int32_t column) override;

  // model::ItemLinkListener
  void OnValues(model::ItemLink* link, std::span<const model::TVQ> values) override;
  void OnHistoryReset(model::ItemLink* link) override;
  void OnSourceRowChanged(model::ItemLink* link, const base::RowChange& change) override;
  void OnChange(model::ItemLink* link, uint32_t mask) override;

  // The period dialog: asks for the start and sets the link's from-time.
  void ChangePeriod();
  // The rows into a workbook in `folder`; kNoData never: no rows fail.
  ExportOutcome ExportPeriodValues(const std::string& folder);

  // The record of a row (the current value past the history).
  model::TVQ RowRecord(int32_t row);

  const model::ItemLink& link() const { return link_; }

 private:
  void UpdateRows();
  void ForgetCursor() { cursor_row_ = -1; }
  void Resolve(const std::string& path);

  model::ItemLink link_;
  // The last row read and its history entry.
  int32_t cursor_row_ = -1;
  std::map<base::FileTime, model::TVQ>::const_iterator cursor_;
  SEQUENCE_CHECKER(sequence_checker_);
  base::WeakPtrFactory<PeriodValueTable> weak_factory_{this};
};

}  // namespace views
