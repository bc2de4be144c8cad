// The user table (window type 112, "Пользовательская таблица"): a sheet of
// 100 rows by 100 columns that the operator fills in. A cell holds a plain
// text or a formula: a text that begins with "=" binds the rest (an item
// path or an expression) to a live item through an ItemLink, and out of
// edit mode the cell shows the item's value and blinks yellow while the
// item has unacknowledged events. Cells may take one of the eight named
// colours as background. Edit mode (command 161) shows the headers and the
// cells' source texts and lets them be edited; view mode shows values.
//
// Cells are made only where something is entered; equal styles are shared
// through a reference-counted pool. The content lives in the descriptor's
// "Column" and "SheetCell" sections. A saved "color" that does not read
// skips its cell with a log line, and the rest loads.
//
// OpenMetricsTable opens a ready-made table of the statistic channels of
// the devices under an object tree node (command 178).
//
// Ownership: the view owns the grid (its content element) and the sheet;
// the sheet owns its cells, each cell its link.
//
// Thread contract: the user-interface thread, on which the data link
// delivers the links' notifications and the blink timer ticks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/blink_timer.h"
#include "client/app/command_ids.h"
#include "client/app/view_window.h"
#include "client/controls/grid.h"
#include "client/ui/canvas.h"
#include "common/base/sequence_checker.h"
#include "common/model/item.h"
#include "common/model/row_ref.h"

namespace model {
class ConfigStore;
class EventManager;
class MetrixData;
class ObjectTreeNode;
}  // namespace model

namespace views {

class CellGrid;

struct CellStyle {
  static constexpr uint8_t kLeft = 0;
  static constexpr uint8_t kCenter = 1;
  static constexpr uint8_t kRight = 2;

  // 1: no colour of its own; 0: `colour` is the background.
  uint8_t default_colour = 1;
  ui::Color colour = ui::kWhite;
  uint8_t alignment = kLeft;

  auto operator<=>(const CellStyle&) const = default;
};

// One entry of the style pool, shared by the cells that look alike.
struct SharedCellStyle {
  CellStyle style;
  int32_t references = 0;
};

class UserTableCell : public model::ItemLinkListener {
 public:
  static constexpr char kFormulaError[] = "#ОШИБКА?";

  UserTableCell(CellGrid* sheet, int32_t row, int32_t column);
  ~UserTableCell() override;
  UserTableCell(const UserTableCell&) = delete;
  UserTableCell& operator=(const UserTableCell&) = delete;

  // Takes the text as the cell's source; a text beginning with "=" binds
  // the rest. False when the formula does not compile: the cell keeps the
  // text and shows kFormulaError.
  bool SetText(std::string_view text);
  void SetAlarm(bool alarm);
  void UpdateDisplay();
  void Repaint();
  // Takes the pool's entry for the style (null: the default look).
  void SetStyle(const CellStyle* style);

  int32_t row() const { return row_; }
  int32_t column() const { return column_; }
  const std::string& source_text() const { return source_text_; }
  const std::string& display_text() const { return display_text_; }
  const SharedCellStyle* style() const { return style_; }
  bool alarm() const { return alarm_; }
  model::ItemLink& link() { return link_; }
  const model::ItemLink& link() const { return link_; }

  // model::ItemLinkListener
  void OnState(model::ItemLink* link, model::EventState* state) override;
  void OnChange(model::ItemLink* link, uint32_t mask) override;

 private:
  model::ItemLink link_;
  SharedCellStyle* style_ = nullptr;
  CellGrid* sheet_;
  int32_t row_;
  int32_t column_;
  std::string source_text_;
  std::string display_text_;
  bool alarm_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The cells and the grid model of a user table.
class CellGrid : public ui::GridModel, public app::BlinkListener {
 public:
  // The cells' values are formatted by `store` (not owned, may be null);
  // the cells' formulas open their items through `items` (not owned; null:
  // none opens); the cells follow their items' active events in `events`
  // (not owned; null: none); its alarmed cells blink with `blink` (not
  // owned, outlives the grid; null: they do not blink).
  CellGrid(const model::ConfigStore* store, model::MetrixData* items,
           const model::EventManager* events, app::BlinkTimer* blink = nullptr);
  ~CellGrid() override;

  UserTableCell& GetOrCreateCell(int32_t row, int32_t column);
  // The cell at the position; null for none or outside the sheet.
  UserTableCell* FindCell(int32_t row, int32_t column) const;
  void ClearRange(const ui::CellRange& range);
  void SetRangeColour(const ui::CellRange& range, ui::Color colour);
  void SetSize(int32_t rows, int32_t columns);
  void SetEditable(bool editable);

  int32_t column_count() const { return column_count_; }
  bool editable() const { return editable_; }
  const std::set<UserTableCell*>& blinking() const { return blinking_; }
  size_t style_pool_size() const { return styles_.size(); }

  // ui::GridModel
  void GetCell(ui::GridCellInfo& info) override;
  // app::BlinkListener
  void OnBlink(bool phase) override;

 private:
  friend class UserTableCell;

  SharedCellStyle* AcquireStyle(const CellStyle& style);
  void ReleaseStyle(SharedCellStyle* entry);

  app::BlinkTimer* const blink_;
  const model::ConfigStore* const store_;
  model::MetrixData* const items_;

  int32_t column_count_ = 0;
  std::vector<std::unique_ptr<UserTableCell>> cells_;
  std::map<CellStyle, std::unique_ptr<SharedCellStyle>> styles_;
  std::set<UserTableCell*> blinking_;
  const model::EventManager* const events_;
  bool editable_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
};

class UserTable : public app::ViewWindow, public ui::GridDelegate {
 public:
  static constexpr int32_t kWindowType = 112;
  static constexpr int32_t kContextMenu = 218;
  static constexpr int32_t kSheetRows = 100;
  static constexpr int32_t kSheetColumns = 100;
  static constexpr int32_t kColumnWidth = 65;

  explicit UserTable(const app::ViewContext& context);
  ~UserTable() override;

  void ToggleEditMode();
  void SetSelectionColour(ui::Color colour);
  // The double click: acknowledges the current cell's events, or opens its
  // object; false when there was nothing to do.
  bool ActivateCell();

  CellGrid& sheet() { return *sheet_; }
  ui::GridElement* grid() const { return grid_; }
  bool edit_mode() const { return sheet_->editable(); }

  // Column titles: A to Z, then AA, AB, ...
  static std::string ColumnTitle(int32_t column);

  // app::ViewWindow
  using app::ViewWindow::OnSelectionChanged;
  app::CommandTarget* FindCommandTarget(int32_t command_id) override;
  bool IsCommandChecked(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  void LoadState(const app::WindowDescriptor& descriptor) override;
  void AddObject(model::RowRef object, uint32_t flags) override;
  void SaveState(app::WindowDescriptor& descriptor) override;
  void GetSelection(std::set<model::RowRef>* objects, std::string* title) override;

  // ui::GridDelegate
  bool CanEdit(ui::GridElement* grid, int32_t row, int32_t column) override;
  void OnSelectionChanged(ui::GridElement* grid) override;
  bool CommitEdit(ui::GridElement* grid, int32_t row, int32_t column,
                  const std::string& text) override;
  std::string GetColumnTitle(ui::GridElement* grid, int32_t column) override;
  bool OnDoubleClick() override;
  void OnContextMenu(int32_t screen_x, int32_t screen_y) override;
  bool OnKeyDown(ui::GridElement* grid, uint32_t key) override;

 private:
  std::unique_ptr<CellGrid> sheet_;
  ui::GridElement* grid_;  // the content element, owned by the base
  SEQUENCE_CHECKER(sequence_checker_);
};

// The user table of the devices under the node (the node itself first when
// it is one): a label column, then one column per device with its path and
// its statistic channels (model::kDeviceChannelNames). At most
// kSheetColumns - 1 devices fit: `left_out` gets how many did not.
app::WindowDescriptor BuildMetricsTable(const model::ObjectTreeNode& node, int32_t* left_out);
// BuildMetricsTable opened and activated in the site (null: nothing);
// devices left out are named by count in a warning.
void OpenMetricsTable(app::ObjectWindowSite* site, const model::ObjectTreeNode* node);

// Makes the views of window type 112 through the view factory; the program
// puts OpenMetricsTable behind command 178 (the object commands' parts).
void RegisterUserTable();

}  // namespace views
