// The value table (window type 270, "Таблица"): live values of items and
// expressions the operator chose, one a row. Each row binds its text (an
// item path such as "TIT.1" or an expression such as "TIT.1*2") to a live
// item through an ItemLink and shows the item's name, its value, the time
// the value last changed, the time of the last update and the newest
// unacknowledged event of the item. Rows of items with unacknowledged
// events blink; Enter or a double click acknowledges them, otherwise opens
// the row's object.
//
// The grid always has one line more than the table has rows: the last line
// is the placeholder through which a new row is typed in. A row position
// may be empty (a null entry): loading a page keeps the positions stored.
// The grid holds the selection and the cursor by the rows' serials, so
// that a move or a sort keeps them on the same rows.
//
// Rows come from LoadState (at most kMaxRows positions; a stored position
// outside them is skipped and logged), AddObject (a dropped TS or TIT, or a
// group, whose TS and TIT members are listed, at most kGroupExpansionLimit of
// them in one walk, as a menu opens a group) or typing. A text that does not compile is refused and
// changes nothing: a bound row keeps its text and binding, and a typed new
// row is not made (the editor stays open with the warning "Неверное
// выражение."). A stored row whose text is refused keeps its text unbound,
// so that the page's next save does not lose it.
//
// Repaints: a value change repaints only its own row; the blink repaints
// only the rows in the blinking set.
//
// Ownership: the view owns its rows and their links, and the grid (its
// content element); it is the grid's model and delegate. The program's
// configuration store, event manager and MetrixData are not owned.
//
// Thread contract: the user-interface thread, on which the data link
// delivers the links' notifications.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/blink_timer.h"
#include "client/app/command_ids.h"
#include "client/app/grid_view.h"
#include "client/ui/canvas.h"
#include "common/base/sequence_checker.h"
#include "common/model/item.h"
#include "common/model/row_ref.h"

namespace views {

class ValueTable;

// One non-empty row: its text and the link that binds it.
class ValueTableRow : public model::ItemLinkListener {
 public:
  ValueTableRow(ValueTable* owner, int32_t index);
  ~ValueTableRow() override;
  ValueTableRow(const ValueTableRow&) = delete;
  ValueTableRow& operator=(const ValueTableRow&) = delete;

  // Binds the row to the text (one leading "=" dropped). False when the
  // text does not compile or names nothing: a row that had a text keeps it
  // and its binding; a row without one keeps the new text, unbound.
  bool SetText(std::string_view text);
  void SetAlarm(bool alarm);
  // Drops the alarm, the binding and the text.
  void Clear();
  void Repaint();

  // The configuration object of the bound item; null for an expression or
  // without a binding.
  model::RowRef GetObject() const;

  ValueTable* owner() const { return owner_; }
  // The row's number in its table, never given to another row.
  uint64_t serial() const { return serial_; }
  int32_t index() const { return index_; }
  void set_index(int32_t index) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    index_ = index;
  }
  const std::string& text() const { return text_; }
  model::ItemLink& link() { return link_; }
  const model::ItemLink& link() const { return link_; }
  bool alarm() const { return alarm_; }

  // model::ItemLinkListener
  void OnSourceRowChanged(model::ItemLink* link, const base::RowChange& change) override;
  void OnSourceClosed(model::ItemLink* link) override;
  void OnState(model::ItemLink* link, model::EventState* state) override;
  void OnChange(model::ItemLink* link, uint32_t mask) override;

 private:
  ValueTable* owner_;
  const uint64_t serial_;
  int32_t index_;
  std::string text_;
  model::ItemLink link_;
  bool alarm_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
};

class ValueTable : public app::GridView, public app::BlinkListener {
 public:
  static constexpr int32_t kWindowType = 270;
  static constexpr int32_t kContextMenu = 210;
  static constexpr int32_t kRowHeight = 19;
  // Positions a stored page may ask for: a larger one asks for gigabytes.
  static constexpr int32_t kMaxRows = 10000;
  // The picture of the strip 206 drawn before each name.
  static constexpr int32_t kPictureStrip = 206;
  static constexpr int32_t kNamePicture = 1;
  static constexpr int32_t kPictureSize = 16;
  static constexpr char kHint[] = "Введите выражение для добавления строки";
  static constexpr char kBadExpression[] = "Неверное выражение.";

  enum Column : int32_t {
    kNameColumn = 0,
    kValueColumn = 1,
    kChangeTimeColumn = 2,
    kUpdateTimeColumn = 3,
    kEventColumn = 4,
    kColumnCount = 5,
  };

  // What GetValueCell fills.
  struct ValueCell {
    int32_t row = 0;
    int32_t column = 0;
    std::string text;
    ui::Color text_color = ui::kBlack;
    ui::Color background = ui::kWhite;
    int32_t image = -1;
  };

  explicit ValueTable(const app::ViewContext& context);
  ~ValueTable() override;

  // Binds the row at a position to a text (empty: empties the row); grows
  // the table to the position. False when the text was refused.
  bool SetRowText(int32_t position, std::string_view text);
  // The editor's commit: "=" dropped, SetRowText, the warning on refusal
  // (and nothing changed); true when accepted.
  bool CommitRow(int32_t position, std::string_view text);
  bool DeleteRows(int32_t first, int32_t count);
  // The rows chosen (CommandRows): when each is still at the position it
  // was chosen at, those positions, empty ones with them; otherwise each
  // chosen row where it is now, and nothing else (a row gone, or given
  // another text, meanwhile is not there).
  void DeleteSelectedRows();
  void MoveRow(bool up);
  void SortRows(int32_t command_id);
  // The first row showing the object; -1 when none.
  int32_t FindRow(model::RowRef object) const;
  // Enter or a double click on the current row: acknowledges its events,
  // or opens its object; false when there was nothing to do.
  bool ActivateRow();

  void GetValueCell(ValueCell& cell);
  bool PaintValueCell(ui::GridElement* grid, ui::Canvas& canvas, int32_t row, int32_t column,
                      const ui::Rect& rect);
  // Repaints one row (its index).
  void RepaintRow(int32_t index);

  int32_t table_size() const { return static_cast<int32_t>(rows_.size()); }
  // The row at a position; null for an empty one or outside the table.
  ValueTableRow* row_at(int32_t position) const;
  const std::set<ValueTableRow*>& blinking() const { return blinking_; }

  // app::ViewWindow
  using app::GridView::OnSelectionChanged;
  app::CommandTarget* FindCommandTarget(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  void LoadState(const app::WindowDescriptor& descriptor) override;
  void AddObject(model::RowRef object, uint32_t flags) override;
  void RemoveObject(model::RowRef object) override;
  std::set<model::RowRef> GetObjects() override;
  void SaveState(app::WindowDescriptor& descriptor) override;
  void GetSelection(std::set<model::RowRef>* objects, std::string* title) override;

  // ui::GridModel: a row's id is its serial; an empty position and the
  // hint line are places.
  bool HasRowIds() const override { return true; }
  uint64_t GetRowId(int32_t row) override;
  void GetCell(ui::GridCellInfo& info) override;
  std::u16string GetTooltip(int32_t row, int32_t column) override;

  // ui::GridDelegate
  bool CanEdit(ui::GridElement* grid, int32_t row, int32_t column) override;
  void OnSelectionChanged(ui::GridElement* grid) override;
  bool CommitEdit(ui::GridElement* grid, int32_t row, int32_t column,
                  const std::string& text) override;
  // A row added on the hint line: the cursor goes back to the hint line,
  // so that the next text typed adds the next row.
  void OnEditCommitted(ui::GridElement* grid, int32_t row, int32_t column) override;
  ui::Element* CreateEditor(ui::GridElement* grid, int32_t row, int32_t column) override;
  bool PaintCell(ui::GridElement* grid, ui::Canvas& canvas, int32_t row, int32_t column,
                 const ui::Rect& rect) override;
  bool OnDoubleClick() override;
  bool OnKeyDown(ui::GridElement* grid, uint32_t key) override;

  // app::BlinkListener
  void OnBlink(bool phase) override;

 private:
  friend class ValueTableRow;

  // A position of the table as the operator chose it: the row there, by
  // its serial and text, or an empty one (serial 0).
  struct ChosenRow {
    int32_t position = 0;
    uint64_t serial = 0;
    std::string text;
  };
  // The selected positions of the table, in their order.
  std::vector<ChosenRow> ChosenRows() const;
  // ChosenRows, or while the view is held those chosen when the hold began.
  std::vector<ChosenRow> CommandRows() const;
  // app::ViewWindow: the hold's record of ChosenRows.
  void RecordChosenRows() override;
  // The position holds the chosen row (the same row with the same text),
  // or for an empty one chosen, is an empty position of the table.
  bool Holds(int32_t position, const ChosenRow& chosen) const;

  // The grid's row count follows the table: one placeholder line more.
  void SyncRowCount();
  void AddGroup(model::RowRef group);
  void AddSignal(model::RowRef object);

  std::vector<std::unique_ptr<ValueTableRow>> rows_;
  // The last serial given to a row.
  uint64_t last_serial_ = 0;
  // ChosenRows when the view's hold began.
  std::vector<ChosenRow> held_rows_;
  std::set<ValueTableRow*> blinking_;
  ui::ImageRef pictures_;
  ui::FontRef italic_font_;
  // The last accepted commit added a row on the hint line.
  bool added_on_hint_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Makes the views of window type 270 through the view factory.
void RegisterValueTable();

}  // namespace views
