/*
 * Implements an editable sheet whose cells show plain text or the live value of an item. Text
 * reaches a cell through loading, an edit or a dropped object, and all three end in
 * UserTableCell::SetText, which binds a formula's link; the link's notifications then refresh the
 * value or the alarm and repaint the cell. CellGrid keeps the cells row by row, pools their styles
 * and holds raw pointers to the alarmed cells, so a cell must leave the pool and that set before
 * it goes. UserTable joins the sheet to the grid control, the commands and the saved descriptor.
 * The metrics table is built as such a descriptor, so it opens by the ordinary loading path.
 */
#include "client/views/sheet/user_table.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/named_color.h"
#include "client/app/save_file_prompt.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/controls/key_state.h"
#include "client/link/link_values.h"
#include "client/ui/key_codes.h"
#include "client/views/objects/object_operations.h"
#include "client/views/objects/object_windows.h"
#include "common/base/code_page.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/event_manager.h"
#include "common/model/item_path.h"
#include "common/model/object_tree.h"
#include "common/model/record_types.h"

namespace views {
namespace {

// Names of the saved format. LoadState, SaveState and BuildMetricsTable share them, so renaming
// one makes tables already saved lose that part on loading.
constexpr char kColumnSection[] = "Column";
constexpr char kCellSection[] = "SheetCell";
constexpr char kIndexKey[] = "ix";
constexpr char kWidthKey[] = "width";
constexpr char kRowKey[] = "row";
constexpr char kColKey[] = "col";
constexpr char kTextKey[] = "text";
constexpr char kColorKey[] = "color";
constexpr char kAlignKey[] = "align";
constexpr char kRightText[] = "right";
constexpr char kCenterText[] = "center";

// Replaces a saved width that is missing or below 1. Columns with no saved section keep
// UserTable::kColumnWidth instead.
constexpr int32_t kDefaultColumnWidth = 100;
constexpr int32_t kMetricsLabelWidth = 200;
constexpr ui::Color kMetricsGrey = ui::MakeColor(227, 227, 227);

// Decides which tree nodes get a column in the metrics table; other kinds are passed over, but
// their children are still searched.
bool HasDeviceMetrics(uint8_t kind) {
  switch (kind) {
    case model::TABLE_MODBUS_DEVICES:
    case model::TABLE_SUBS:
    case model::TABLE_IEC_LINK:
    case model::TABLE_IEC_DEV:
    case model::TABLE_MODBUS_PORTS:
    case model::TABLE_STATISTICS_DEVICES:
      return true;
    default:
      return false;
  }
}

// The devices of the subtree, a node before its children, children in
// sibling order.
void CollectDevices(const model::ObjectTreeNode& node,
                    std::vector<const model::ObjectTreeNode*>* devices) {
  if (HasDeviceMetrics(node.ref().kind)) devices->push_back(&node);
  for (const model::ObjectTreeNode* child = node.first_child(); child != nullptr;
       child = child->next_sibling()) {
    CollectDevices(*child, devices);
  }
}

}  // namespace

// --- UserTableCell -----------------------------------------------------------

UserTableCell::UserTableCell(CellGrid* sheet, int32_t row, int32_t column)
    : sheet_(sheet), row_(row), column_(column) {
  // The listener is set before any source, so the link never has an item without the cell hearing
  // of it.
  link_.set_listener(this);
}

// Needs a living sheet: it takes itself out of the sheet's alarm set, asks for a repaint and
// returns its style to the pool.
UserTableCell::~UserTableCell() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (alarm_) {
    alarm_ = false;
    // The set holds plain pointers, and OnBlink would follow this one after the cell is gone.
    sheet_->blinking_.erase(this);
    Repaint();
  }
  SetStyle(nullptr);
  link_.SetSource(nullptr);
}

// Replaces the whole content: the old binding and alarm go first, then the new text is taken as a
// formula or as it stands. The style is not touched. A failed formula still replaces the source
// text, so the user can correct it in edit mode.
bool UserTableCell::SetText(std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Done before the new text is looked at, so neither a plain text nor a formula that fails stays
  // bound to the former item.
  link_.SetSource(nullptr);
  if (alarm_) {
    alarm_ = false;
    sheet_->blinking_.erase(this);
    Repaint();
  }
  source_text_ = std::string(text);
  // Only a leading "=" marks a formula: "=TS.1" resolves "TS.1", while " =TS.1" is plain text.
  if (!text.empty() && text.front() == '=') {
    try {
      link_.Resolve(sheet_->items_, text.substr(1));
    } catch (const std::exception&) {
      display_text_ = kFormulaError;
      Repaint();
      return false;
    }
    model::Item* source = link_.source();
    // The item may already have events when it is bound, so the alarm is read here and not left to
    // the next OnState.
    model::EventState* state = source != nullptr ? source->GetEventState(sheet_->events_) : nullptr;
    SetAlarm(state != nullptr && state->has_events());
    UpdateDisplay();
    return true;
  }
  display_text_ = source_text_;
  Repaint();
  return true;
}

// Keeps alarm_ and membership of the sheet's blinking set in step; an unchanged state causes no
// repaint.
void UserTableCell::SetAlarm(bool alarm) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (alarm == alarm_) return;
  alarm_ = alarm;
  if (alarm_) {
    sheet_->blinking_.insert(this);
  } else {
    sheet_->blinking_.erase(this);
  }
  Repaint();
}

void UserTableCell::UpdateDisplay() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::ConfigStore* store = sheet_->store_;
  // The value is formatted through the store, so a sheet without one shows its formulas as empty
  // text.
  display_text_ = store != nullptr ? client::FormatCurrentValue(*store, link_, 0) : std::string();
  Repaint();
}

// Goes through the grid model's notification, so the grid reads the cell again through GetCell;
// nothing is drawn here.
void UserTableCell::Repaint() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ui::CellRange range;
  range.SetCells(row_, column_, 1, 1);
  sheet_->NotifyCellsChanged(range);
}

void UserTableCell::SetStyle(const CellStyle* style) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The new entry is taken before the old one is returned. When both are the same entry with one
  // reference, the count goes 1, 2, 1; the other order would drop it to 0 and erase the entry in
  // between.
  SharedCellStyle* previous = style_;
  style_ = style != nullptr ? sheet_->AcquireStyle(*style) : nullptr;
  if (previous != nullptr) sheet_->ReleaseStyle(previous);
}

void UserTableCell::OnState(model::ItemLink*, model::EventState* state) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetAlarm(state != nullptr && state->has_events());
}

void UserTableCell::OnChange(model::ItemLink*, uint32_t mask) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Other kinds of change do not affect the displayed text, so they cost no formatting or repaint.
  if ((mask & model::kChangeValue) != 0) UpdateDisplay();
}

// --- CellGrid ----------------------------------------------------------------

CellGrid::CellGrid(const model::ConfigStore* store, model::MetrixData* items,
                   const model::EventManager* events, app::BlinkTimer* blink)
    : blink_(blink), store_(store), items_(items), events_(events) {
  if (blink_ != nullptr) blink_->AddListener(this);
}

// Cells are destroyed by hand because their destructors use blinking_ and styles_. Those members
// are declared after cells_, so the implicit destruction would take them away first.
CellGrid::~CellGrid() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (auto& cell : cells_) cell.reset();
  cells_.clear();
  blinking_.clear();
  styles_.clear();
  if (blink_ != nullptr) blink_->RemoveListener(this);
}

UserTableCell* CellGrid::FindCell(int32_t row, int32_t column) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Positions outside the sheet are legal and give null, which lets callers pass a raw selection
  // or a current cell of -1.
  if (row < 0 || row >= row_count() || column < 0 || column >= column_count_) return nullptr;
  // Cells lie row by row: with 100 columns, row 2, column 5 is slot 205.
  return cells_[static_cast<size_t>(row) * column_count_ + column].get();
}

// The position must already be inside the sheet. at() only catches an index past the end: in a
// sheet of 100 columns, (0,100) would give slot 100, which belongs to (1,0).
UserTableCell& CellGrid::GetOrCreateCell(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<UserTableCell>& slot = cells_.at(static_cast<size_t>(row) * column_count_ + column);
  if (slot == nullptr) slot = std::make_unique<UserTableCell>(this, row, column);
  return *slot;
}

void CellGrid::ClearRange(const ui::CellRange& range) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Collects the positions that really held a cell; if none did, the grid is not notified.
  ui::CellRange changed;
  for (int32_t row = range.row; row < range.row + range.row_count; ++row) {
    for (int32_t column = range.column; column < range.column + range.column_count; ++column) {
      if (FindCell(row, column) == nullptr) continue;
      // The cell repaints itself while it goes: the slot is emptied after.
      cells_[static_cast<size_t>(row) * column_count_ + column].reset();
      changed.Include(row, column);
    }
  }
  if (changed.row_count > 0) NotifyCellsChanged(changed);
}

void CellGrid::SetRangeColour(const ui::CellRange& range, ui::Color colour) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ui::CellRange changed;
  for (int32_t column = range.column; column < range.column + range.column_count; ++column) {
    for (int32_t row = range.row; row < range.row + range.row_count; ++row) {
      if (row < 0 || row >= row_count() || column < 0 || column >= column_count_) continue;
      // Colouring an empty position creates a cell with empty text, which SaveState then writes
      // like the others.
      UserTableCell& cell = GetOrCreateCell(row, column);
      // Starts from a copy of the cell's present style, so its alignment survives. Pool entries
      // are shared and must not be changed in place.
      CellStyle style = cell.style() != nullptr ? cell.style()->style : CellStyle{};
      // The flag is tested too, since a default style also holds a colour value that is not in
      // effect.
      if (style.default_colour == 0 && style.colour == colour) continue;
      style.colour = colour;
      style.default_colour = 0;
      cell.SetStyle(&style);
      changed.Include(row, column);
    }
  }
  if (changed.row_count > 0) NotifyCellsChanged(changed);
}

// Any real change of size discards all cells, as slot numbers depend on the column count. The same
// size again is a no-op and keeps the content.
void CellGrid::SetSize(int32_t rows, int32_t columns) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (rows == row_count() && columns == column_count_) return;
  cells_.clear();
  blinking_.clear();
  // Only empty slots are made, 10,000 for a 100 by 100 sheet; cells come later through
  // GetOrCreateCell.
  cells_.resize(static_cast<size_t>(rows) * columns);
  column_count_ = columns;
  SetRowCount(rows);
  NotifyChanged();
}

void CellGrid::SetEditable(bool editable) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (editable == editable_) return;
  editable_ = editable;
  NotifyChanged();
}

// Equal styles find the same map entry, so cells that look alike share one pointer. Each call adds
// a reference that a ReleaseStyle must match.
SharedCellStyle* CellGrid::AcquireStyle(const CellStyle& style) {
  std::unique_ptr<SharedCellStyle>& entry = styles_[style];
  if (entry == nullptr) entry = std::make_unique<SharedCellStyle>(SharedCellStyle{style, 0});
  ++entry->references;
  return entry.get();
}

void CellGrid::ReleaseStyle(SharedCellStyle* entry) {
  // Other cells still use the entry. Once the last reference goes the entry is destroyed, so the
  // caller must not keep the pointer.
  if (--entry->references > 0) return;
  styles_.erase(entry->style);
}

// Paints from the cell's stored state. Edit mode gives the source text, view mode the display
// text; the alarm colour is applied last, so in the lit phase it covers the cell's own background.
void CellGrid::GetCell(ui::GridCellInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const UserTableCell* cell = FindCell(info.row, info.column);
  // An empty position leaves the info as the grid prepared it.
  if (cell == nullptr) return;
  info.text = editable_ ? cell->source_text() : cell->display_text();
  if (cell->style() != nullptr && cell->style()->style.default_colour == 0)
    info.background = cell->style()->style.colour;
  if (!editable_ && cell->alarm() && blink_ != nullptr && blink_->phase())
    info.background = ui::kYellow;
  info.text_color = ui::kBlack;
}

// The phase argument is not needed, because GetCell asks the timer itself. One range that takes in
// all alarmed cells is repainted; edit mode shows no alarms and skips this.
void CellGrid::OnBlink(bool) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (editable_ || blinking_.empty()) return;
  ui::CellRange range;
  for (const UserTableCell* cell : blinking_) range.Include(cell->row(), cell->column());
  NotifyCellsChanged(range);
}

// --- UserTable ---------------------------------------------------------------

UserTable::UserTable(const app::ViewContext& context)
    : ViewWindow(context),
      sheet_(std::make_unique<CellGrid>(context.config_store, context.metrix_data,
                                        context.event_manager, context.blink)) {
  auto grid = std::make_unique<ui::GridElement>();
  // The plain pointer is taken before ownership moves to the base class, and stays usable until
  // the content element is replaced.
  grid_ = grid.get();
  grid_->SetModel(sheet_.get());
  grid_->SetDelegate(this);
  grid_->SetColumnHeaderVisible(true);
  grid_->SetRowHeaderVisible(false);
  SetContentElement(std::move(grid));
}

UserTable::~UserTable() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The grid refers to this view and to the sheet, so it is detached from both and destroyed
  // before the sheet goes.
  grid_->SetDelegate(nullptr);
  grid_->SetModel(nullptr);
  SetContentElement(nullptr);
  sheet_.reset();
}

// Counts in base 26 without a zero digit, hence the n - 1 in each step. Column 25 gives "Z";
// column 27 starts with n = 28, puts down "B", goes on with n = 1 and puts "A" before it, giving
// "AB".
std::string UserTable::ColumnTitle(int32_t column) {
  std::string title;
  for (int32_t n = column + 1; n > 0; n = (n - 1) / 26)
    title.insert(title.begin(), static_cast<char>('A' + (n - 1) % 26));
  return title;
}

void UserTable::ToggleEditMode() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An open editor is committed first; if it refuses to close, the mode stays as it is and the
  // text being typed is not lost.
  if (edit_mode() && grid_->IsEditing() && !grid_->EndEdit(true)) return;
  sheet_->SetEditable(!edit_mode());
  // edit_mode() reads the sheet, so from here on it returns the new mode.
  grid_->SetColumnHeaderVisible(edit_mode());
  grid_->SetRowHeaderVisible(edit_mode());
  grid_->Layout();
}

void UserTable::SetSelectionColour(ui::Color colour) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ui::CellRange selection = grid_->GetSelection();
  if (selection.row_count <= 0 || selection.column_count <= 0) return;
  sheet_->SetRangeColour(selection, colour);
}

bool UserTable::ActivateCell() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  UserTableCell* cell = sheet_->FindCell(grid_->GetCurrentRow(), grid_->GetCurrentColumn());
  if (cell == nullptr) return false;
  // An alarm takes precedence: the first activation acknowledges the events, and the object can be
  // opened only once the cell is no longer in alarm.
  if (cell->alarm()) {
    if (model::Item* source = cell->link().source())
      source->AcknowledgeEvents(context().event_manager);
    return true;
  }
  const model::RowRef object = client::GetItemRowRef(cell->link());
  if (object.is_null()) return false;
  // Held modifier keys are passed on to OpenObjectView along with the object.
  uint32_t flags = 0;
  if (ui::IsKeyHeld(ui::kKeyShift)) flags |= kShiftHeld;
  if (ui::IsKeyHeld(ui::kKeyControl)) flags |= kCtrlHeld;
  OpenObjectView(context().config_store, context().object_windows, object, flags);
  return true;
}

app::CommandTarget* UserTable::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id == app::kEditCommand) return this;
  // The colour commands have a target only in edit mode; in view mode null is returned without
  // asking the base class.
  if (command_id >= app::kFirstColorCommand && command_id <= app::kLastColorCommand)
    return edit_mode() ? this : nullptr;
  return ViewWindow::FindCommandTarget(command_id);
}

bool UserTable::IsCommandChecked(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return command_id == app::kEditCommand && edit_mode();
}

void UserTable::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id == app::kEditCommand) {
    ToggleEditMode();
  } else if (command_id >= app::kFirstColorCommand && command_id <= app::kLastColorCommand) {
    // The commands run from kFirstColorCommand, while the colours are asked for from 1, so the
    // first command asks for colour 1.
    if (const app::NamedColor* named =
            app::NamedColor::Get(command_id - app::kFirstColorCommand + 1))
      SetSelectionColour(named->color);
  }
}

void UserTable::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The sheet and the grid columns must have their size first, because the sections below are
  // checked against it.
  sheet_->SetSize(kSheetRows, kSheetColumns);
  grid_->SetColumnCount(kSheetColumns, kColumnWidth);
  for (const app::StateSection& section : descriptor.sections) {
    if (base::EqualsIgnoreCase(section.name(), kCellSection)) {
      int32_t row = -1;
      int32_t column = -1;
      // Saved positions count from 1. A missing key, or a value of 0 or less, ends up negative and
      // the section is skipped.
      if (section.GetInt(kRowKey, &row)) --row;
      if (section.GetInt(kColKey, &column)) --column;
      if (row < 0 || column < 0 || row >= sheet_->row_count() || column >= sheet_->column_count())
        continue;
      CellStyle style;
      const std::string align = section.GetValue(kAlignKey, "left");
      if (align == kRightText) style.alignment = CellStyle::kRight;
      if (align == kCenterText) style.alignment = CellStyle::kCenter;
      std::string colour;
      if (section.GetValue(kColorKey, &colour)) {
        // The colour is read before the cell is made, so a bad one skips the section without
        // leaving a half-filled cell behind.
        try {
          style.colour = app::ParseColor(colour);
          style.default_colour = 0;
        } catch (const std::exception& e) {
          app::LogPrintf("User table: cell %d,%d skipped, its \"color\" \"%s\" does not read (%s)",
                         row + 1, column + 1, colour.c_str(), e.what());
          continue;
        }
      }
      UserTableCell& cell = sheet_->GetOrCreateCell(row, column);
      // The result is not checked: a formula that fails still loads, keeps its source text and
      // shows the error text.
      cell.SetText(section.GetValue(kTextKey, ""));
      cell.SetStyle(&style);
    } else if (base::EqualsIgnoreCase(section.name(), kColumnSection)) {
      int32_t index = 0;
      if (!section.GetInt(kIndexKey, &index)) continue;
      --index;
      if (index < 0 || index >= static_cast<int32_t>(grid_->columns().size())) continue;
      int32_t width = 0;
      if (!section.GetInt(kWidthKey, &width) || width < 1) width = kDefaultColumnWidth;
      grid_->SetColumnWidth(index, width);
    }
  }
  grid_->SetColumnHeaderVisible(edit_mode());
  grid_->SetRowHeaderVisible(edit_mode());
  grid_->Layout();
}

// Writes each column's width, but only those cells that exist, with positions counted from 1 as
// LoadState expects.
void UserTable::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto& columns = grid_->columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    app::StateSection& section = descriptor.AddSection(kColumnSection);
    section.SetInt(kIndexKey, static_cast<int32_t>(i) + 1);
    section.SetInt(kWidthKey, columns[i].width);
  }
  for (int32_t row = 0; row < sheet_->row_count(); ++row) {
    for (int32_t column = 0; column < sheet_->column_count(); ++column) {
      const UserTableCell* cell = sheet_->FindCell(row, column);
      if (cell == nullptr) continue;
      app::StateSection& section = descriptor.AddSection(kCellSection);
      section.SetInt(kRowKey, row + 1);
      section.SetInt(kColKey, column + 1);
      // The source text is saved, not the displayed value, so a formula is bound again on loading.
      section.SetValue(kTextKey, cell->source_text());
      if (cell->style() == nullptr) continue;
      const CellStyle& style = cell->style()->style;
      if (style.default_colour == 0)
        section.SetValue(kColorKey, app::FormatColor(style.colour & 0xFFFFFF));
      // Left alignment is not written, since LoadState assumes it when the key is missing.
      if (style.alignment == CellStyle::kRight) section.SetText(kAlignKey, kRightText);
      if (style.alignment == CellStyle::kCenter) section.SetText(kAlignKey, kCenterText);
    }
  }
}

void UserTable::AddObject(model::RowRef object, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Drops count only in edit mode, and only for the two kinds of object accepted below; others are
  // ignored without a message.
  if (!edit_mode()) return;
  if (object.kind != model::TABLE_TS && object.kind != model::TABLE_TIT) return;
  const int32_t row = grid_->GetCurrentRow();
  const int32_t column = grid_->GetCurrentColumn();
  if (row < 0 || column < 0 || row >= sheet_->row_count() || column >= sheet_->column_count())
    return;
  const model::ConfigStore* store = context().config_store;
  if (store == nullptr) return;
  // The drop becomes an ordinary formula, "=" and the object's path, and replaces whatever the
  // current cell held.
  sheet_->GetOrCreateCell(row, column)
      .SetText("=" + store->FormatObjectPath(object.kind, object.id, false));
}

void UserTable::GetSelection(std::set<model::RowRef>* objects, std::string*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ui::CellRange selection = grid_->GetSelection();
  for (int32_t row = selection.row; row < selection.row + selection.row_count; ++row) {
    for (int32_t column = selection.column; column < selection.column + selection.column_count;
         ++column) {
      // Empty positions and cells without an object add nothing, and the set merges cells that
      // show the same object.
      const UserTableCell* cell = sheet_->FindCell(row, column);
      if (cell == nullptr) continue;
      const model::RowRef object = client::GetItemRowRef(cell->link());
      if (!object.is_null()) objects->insert(object);
    }
  }
}

bool UserTable::CanEdit(ui::GridElement*, int32_t, int32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return edit_mode();
}

void UserTable::OnSelectionChanged(ui::GridElement* grid) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::ObjectCommands* commands = object_commands();
  // Without an object command set, the base class's own selection notice is used.
  if (commands == nullptr) {
    app::ViewWindow::OnSelectionChanged();
    return;
  }
  const ui::CellRange selection = grid->GetSelection();
  if (selection.row_count <= 0 || selection.column_count <= 0) {
    commands->Clear();
  } else if (selection.row_count == 1 && selection.column_count == 1) {
    const UserTableCell* cell = sheet_->FindCell(selection.row, selection.column);
    if (cell != nullptr) {
      commands->SetFromRef(cell->link());
    } else {
      commands->Clear();
    }
  } else {
    // Several cells are marked as multiple without looking at their content, even if only one of
    // them has an object.
    commands->SetMultiple();
  }
}

// Returns true even for a formula that does not compile: the editor closes, and the cell keeps the
// text and shows the error.
bool UserTable::CommitEdit(ui::GridElement*, int32_t row, int32_t column, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (row < 0 || column < 0 || row >= sheet_->row_count() || column >= sheet_->column_count())
    return true;
  sheet_->GetOrCreateCell(row, column).SetText(text);
  return true;
}

std::string UserTable::GetColumnTitle(ui::GridElement*, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ColumnTitle(column);
}

bool UserTable::OnDoubleClick() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ActivateCell();
}

void UserTable::OnContextMenu(int32_t screen_x, int32_t screen_y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ShowContextMenu(kContextMenu, ui::Point{screen_x, screen_y}, kRightButton);
}

bool UserTable::OnKeyDown(ui::GridElement* grid, uint32_t key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // While a cell is being edited, Delete belongs to the editor. Otherwise the key is consumed even
  // if nothing is selected.
  if (key != ui::kKeyDelete || grid->IsEditing()) return false;
  const ui::CellRange selection = grid->GetSelection();
  if (selection.row_count > 0 && selection.column_count > 0) sheet_->ClearRange(selection);
  return true;
}

// --- Metrics table -----------------------------------------------------------

app::WindowDescriptor BuildMetricsTable(const model::ObjectTreeNode& node, int32_t* left_out) {
  std::vector<const model::ObjectTreeNode*> devices;
  CollectDevices(node, &devices);
  // One column goes to the labels, leaving 99 for devices: of 120 devices the first 99 in tree
  // order are kept and left_out becomes 21.
  constexpr size_t kMaxDevices = UserTable::kSheetColumns - 1;
  *left_out = devices.size() > kMaxDevices ? static_cast<int32_t>(devices.size() - kMaxDevices) : 0;
  if (devices.size() > kMaxDevices) devices.resize(kMaxDevices);

  app::WindowDescriptor descriptor(app::FindWindowType(UserTable::kWindowType));
  descriptor.title = node.GetPath();
  app::StateSection& column = descriptor.AddSection(kColumnSection);
  column.SetInt(kIndexKey, 1);
  column.SetInt(kWidthKey, kMetricsLabelWidth);
  const std::string grey = app::FormatColor(kMetricsGrey);
  // Positions are 1-based, as in the saved format. The returned section is finished by the caller
  // before the next one is added.
  auto add_cell = [&descriptor](int32_t row, int32_t col, const std::string& text) -> app::StateSection& {
    app::StateSection& section = descriptor.AddSection(kCellSection);
    section.SetInt(kRowKey, row);
    section.SetInt(kColKey, col);
    section.SetValue(kTextKey, text);
    return section;
  };
  int32_t k = 0;
  for (const model::ChannelName& channel : model::kDeviceChannelNames) {
    // Row 1 is kept for the device paths, so channel k goes to row k + 2.
    app::StateSection& section = add_cell(k + 2, 1, channel.display_name);
    section.SetValue(kColorKey, grey);
    section.SetText(kAlignKey, kRightText);
    ++k;
  }
  int32_t col = 2;
  for (const model::ObjectTreeNode* device : devices) {
    add_cell(1, col, device->GetPath()).SetValue(kColorKey, grey);
    k = 0;
    // Runs through the same channel list as the labels, which is what keeps each value on the row
    // of its name.
    for (const model::ChannelName& channel : model::kDeviceChannelNames) {
      add_cell(k + 2, col,
               "=" + model::FormatItemPath(channel.name, device->ref().kind, device->ref().id));
      ++k;
    }
    ++col;
  }
  return descriptor;
}

void OpenMetricsTable(ObjectWindowSite* site, const model::ObjectTreeNode* node) {
  // A missing node or site makes the command do nothing, with no message.
  if (node == nullptr || site == nullptr) return;
  int32_t left_out = 0;
  const app::WindowDescriptor descriptor = BuildMetricsTable(*node, &left_out);
  // The user is told of the cut before the window opens; the table still opens with the devices
  // that fit.
  if (left_out > 0) {
    app::LogPrintf("Metrics table: %d devices left out", left_out);
    app::ShowWarningBox(base::StringPrintf("В таблицу вошли первые %d устройств; не вошло "
                                           "устройств: %d.",
                                           UserTable::kSheetColumns - 1, left_out),
                        "Метрики");
  }
  site->OpenWindow(descriptor, true);
}

// Must run before a window of this type is opened or restored, since the factory makes the view
// through this creator.
void RegisterUserTable() {
  app::RegisterViewCreator(UserTable::kWindowType, [](const app::ViewContext& context) {
    return std::make_unique<UserTable>(context);
  });
}

}  // namespace views
