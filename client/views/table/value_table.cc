/*
 * Keeps a list of rows, each binding a text (an object's path or a formula) to an item link, and
 * shows them in five columns. Texts come from edits, added objects and saved state through
 * SetRowText; the link's callbacks then repaint the row and keep its alarm in step with blinking_.
 * An entry of rows_ may be null, which is an empty position, and the grid has one line more than
 * rows_, the hint line for a new row. A row stores its own index for repainting, so code that
 * moves entries must renew it. GetCell and PaintValueCell both take their contents from
 * GetValueCell.
 */
#include "client/views/table/value_table.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/named_color.h"
#include "client/app/colored_text.h"
#include "client/app/natural_compare.h"
#include "client/app/profile_store.h"
#include "client/app/save_file_prompt.h"
#include "client/app/view_factory.h"
#include "client/controls/key_state.h"
#include "client/link/link_values.h"
#include "client/link/time_text.h"
#include "client/ui/key_codes.h"
#include "client/ui/ui_resources.h"
#include "client/views/objects/object_windows.h"
#include "common/base/code_page.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/config_table.h"
#include "common/model/event_manager.h"
#include "common/model/object_tree.h"
#include "common/model/record_types.h"
#include "common/model/value_text.h"

namespace views {
namespace {

constexpr char kColSection[] = "Col";
constexpr char kIndexKey[] = "ix";
constexpr char kWidthKey[] = "width";

// Value change bit of OnChange that says the source's row changed: the row
// shows another object now.
constexpr uint32_t kChangeObject = 0x2;
constexpr uint32_t kValueFlags =
    model::kDisplayBadMark | model::kDisplayQuality | model::kDisplayUnits | model::kDisplayGreyUnits;
constexpr uint32_t kTimeFlags =
    client::kTimeTextDate | client::kTimeTextTime | client::kTimeTextMilliseconds;
// The name column keeps room for the picture and the margins.
constexpr int32_t kNameMargin = 28;
constexpr ui::Color kNameBackground = ui::MakeColor(248, 248, 248);

// Removes one sign at most: "=a" and "a" both give "a", while "==a" gives "=a". Rows store their
// text without the sign; CreateEditor and SaveState put it back.
std::string_view DropEquals(std::string_view text) {
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  return text;
}

// The record of a row reference in the store; null without one.
const void* FindRecord(const model::ConfigStore* store, model::RowRef ref) {
  if (store == nullptr || ref.is_null()) return nullptr;
  const model::ConfigTable* table = store->schema().FindTable(ref.kind);
  return table != nullptr ? table->FindRow(ref.id) : nullptr;
}

// The colour a TS state is shown in: the parameter record's colour when it
// names one of the eight, else red for 1 and green for 0.
ui::Color DiscreteColor(const model::ConfigStore* store, const void* record, bool state) {
  const model::TsParamsRecord* params =
      store != nullptr && record != nullptr
          ? store->FindTsParams(*static_cast<const model::TsRecord*>(record))
          : nullptr;
  // A missing store, record or parameter record, and a colour index that NamedColor does not know,
  // all fall through to the fixed red and green.
  if (params != nullptr) {
    const app::NamedColor* named = app::NamedColor::Get(state ? params->clr_close : params->clr_open);
    if (named != nullptr) return named->color;
  }
  return state ? ui::kRed : ui::kGreen;
}

// Null for a missing manager and for a null reference, so callers test one pointer for all the
// cases without events.
model::EventState* FindEventState(const model::EventManager* manager, model::RowRef ref) {
  return manager != nullptr && !ref.is_null() ? manager->GetEventState(ref) : nullptr;
}

// The channel item path of a TS or TIT record; empty for others.
std::string ChannelOf(model::RowRef ref, const void* record) {
  if (record == nullptr) return {};
  // The casts rely on the record having been looked up with the same reference's kind, as SortRows
  // does through FindRecord. A record of another table would be read with the wrong layout.
  if (ref.kind == model::TABLE_TS) return static_cast<const model::TsRecord*>(record)->tag.c1_item.Get();
  if (ref.kind == model::TABLE_TIT)
    return static_cast<const model::TitRecord*>(record)->tag.c1_item.Get();
  return {};
}

// The selection shows through the cells' colours alone.
class NoSelectionPainter : public ui::GridSelectionPainter {
 public:
  // Both hooks draw nothing because PaintValueCell fills a selected cell with the highlight
  // colours itself.
  void PaintSelectedRows(ui::GridElement*, ui::Canvas&, const ui::CellRange&,
                         const ui::Rect&) override {}
  void PaintSelectionFrame(ui::GridElement*, ui::Canvas&, const ui::CellRange&,
                           const ui::Rect&) override {}
};

// Whether the text switches colours inside ("&color:" in any case): such a
// text is drawn by pieces; any other is drawn whole, shortened with "..."
// when it does not fit (a formula's long number).
bool HasColorMark(std::string_view text) {
  constexpr std::string_view kMark = "&color:";
  // Each '&' is tried as a possible start, so "a & b &Color:" fails at the first and matches at
  // the second. Near the end substr gives a shorter piece, which cannot equal the mark.
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    if (base::EqualsIgnoreCase(text.substr(at, kMark.size()), kMark)) return true;
  }
  return false;
}

}  // namespace

// --- ValueTableRow -----------------------------------------------------------

ValueTableRow::ValueTableRow(ValueTable* owner, int32_t index)
    : owner_(owner), serial_(++owner->last_serial_), index_(index) {
  // The listener is set before a text is resolved, so the link has its row to report to from its
  // first source on.
  link_.set_listener(this);
}

ValueTableRow::~ValueTableRow() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Clear takes the row out of the owner's blinking_ set, which holds plain pointers: a row
  // destroyed while still in it would be repainted at the next blink.
  Clear();
}

bool ValueTableRow::SetText(std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string previous = std::move(text_);
  text_ = std::string(DropEquals(text));
  bool resolved = true;
  try {
    link_.Resolve(owner_->context().metrix_data, text_);
  } catch (const std::exception& e) {
    // The link kept its source. A row that showed something keeps it as it
    // was; a new one keeps the text, so that it is saved with the page.
    app::LogPrintf("Value table: \"%s\" not bound (%s)", text_.c_str(), e.what());
    if (!previous.empty()) text_ = previous;
    resolved = false;
  }
  // Read after a refused text too, since the link still has its old source then. A new source may
  // already have events waiting, and without a source or a state the alarm goes off.
  model::EventState* state =
      link_.source() ? link_.source()->GetEventState(owner_->context().event_manager) : nullptr;
  SetAlarm(state != nullptr && state->has_events());
  Repaint();
  return resolved;
}

void ValueTableRow::SetAlarm(bool alarm) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The flag and the membership in blinking_ change together, here and in Clear. Repeated reports
  // of the same state end here and cost no repaint.
  if (alarm == alarm_) return;
  alarm_ = alarm;
  if (alarm_) {
    owner_->blinking_.insert(this);
  } else {
    owner_->blinking_.erase(this);
  }
  Repaint();
}

void ValueTableRow::Clear() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (alarm_) {
    alarm_ = false;
    owner_->blinking_.erase(this);
    Repaint();
  }
  link_.SetSource(nullptr);
  text_.clear();
}

// The row is addressed by index_, so a row moved without set_index would have another row's cells
// repainted and its own left stale.
void ValueTableRow::Repaint() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  owner_->RepaintRow(index_);
}

model::RowRef ValueTableRow::GetObject() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return client::GetItemRowRef(link_);
}

void ValueTableRow::OnSourceRowChanged(model::ItemLink*, const base::RowChange&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Repaint();
}

void ValueTableRow::OnSourceClosed(model::ItemLink*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Nothing is left to acknowledge: a row of a deleted item stops blinking.
  SetAlarm(false);
  Repaint();
}

void ValueTableRow::OnState(model::ItemLink*, model::EventState* state) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetAlarm(state != nullptr && state->has_events());
}

void ValueTableRow::OnChange(model::ItemLink*, uint32_t mask) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Repaint();
  // The bit is tested on its own: a mask of 0x3 repaints and announces the object, 0x1 just
  // repaints. A row without an object, such as a formula, has nothing to announce.
  if ((mask & kChangeObject) != 0) {
    const model::RowRef object = GetObject();
    if (!object.is_null()) owner_->NotifyObjectAdded(object);
  }
}

// --- ValueTable --------------------------------------------------------------

ValueTable::ValueTable(const app::ViewContext& context)
    : GridView(context, std::make_unique<ui::ListGridElement>(), kContextMenu) {
  italic_font_ = ui::UiResources::Get().GetFont(1);
  pictures_ = ui::UiResources::Get().GetImage(kPictureStrip);
  // An empty table already has one line, the hint line, in keeping with the table_size() + 1 of
  // SyncRowCount.
  SetRowCount(1);
  const ui::GridColumn columns[kColumnCount] = {
      {kNameColumn, "Имя", 150, ui::GridColumn::kLeft},
      {kValueColumn, "Значение", 100, ui::GridColumn::kRight},
      {kChangeTimeColumn, "Время изменения", 170, ui::GridColumn::kLeft},
      {kUpdateTimeColumn, "Время обновления", 170, ui::GridColumn::kLeft},
      {kEventColumn, "Событие", 200, ui::GridColumn::kLeft},
  };
  grid()->SetColumns(kColumnCount, columns);
  grid()->SetSelectionPainter(new NoSelectionPainter);
  if (app::BlinkTimer* blink = context.blink) blink->AddListener(this);
}

ValueTable::~ValueTable() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The blink timer is let go first, so no tick walks blinking_ while the rows are leaving it.
  if (app::BlinkTimer* blink = context().blink) blink->RemoveListener(this);
  // Rows repaint through the grid while they clear: they go first.
  for (auto& row : rows_) {
    if (row != nullptr) row->Clear();
  }
  rows_.clear();
}

// Null means either a position outside the table or an empty position inside it. Callers that must
// tell these apart compare with table_size() as well, as Holds does.
ValueTableRow* ValueTable::row_at(int32_t position) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (position < 0 || position >= table_size()) return nullptr;
  return rows_[static_cast<size_t>(position)].get();
}

void ValueTable::SyncRowCount() { SetRowCount(table_size() + 1); }

uint64_t ValueTable::GetRowId(int32_t row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Rows by their serials; an empty position and the hint line are places.
  constexpr uint64_t kPlace = uint64_t{1} << 63;
  // Bit 62 keeps the hint line apart from the empty positions, which carry their row in the low
  // bits: empty row 5 is 2^63 + 5. The hint line has the same id wherever growth or deletion puts
  // it, and serials counted up one by one stay far below both ranges.
  constexpr uint64_t kHintLine = kPlace | uint64_t{1} << 62;
  if (row >= table_size()) return kHintLine;
  const ValueTableRow* entry = row_at(row);
  return entry != nullptr ? entry->serial() : kPlace | static_cast<uint32_t>(row);
}

void ValueTable::RepaintRow(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ui::CellRange range;
  range.SetRows(index, 1);
  grid()->InvalidateRange(range);
}

// Binds a text to a position, growing the table with empty positions when needed: position 5 in a
// table of two gives six entries, with 2 to 4 null. An empty text or a lone "=" empties the
// position without shrinking the table. False means the text was not bound, but the row made for
// it stays and keeps the text, which LoadState relies on; CommitRow is what takes such a row away
// again.
bool ValueTable::SetRowText(int32_t position, std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (position < 0) return false;
  if (position >= table_size()) {
    rows_.resize(static_cast<size_t>(position) + 1);
    SyncRowCount();
  }
  // The reference is taken after the resize, which may move the vector's elements.
  std::unique_ptr<ValueTableRow>& entry = rows_[static_cast<size_t>(position)];
  // The old object is read before SetText can replace the link's source.
  const model::RowRef before = entry != nullptr ? entry->GetObject() : model::RowRef{};
  bool result = true;
  if (!DropEquals(text).empty()) {
    if (entry == nullptr) entry = std::make_unique<ValueTableRow>(this, position);
    result = entry->SetText(text);
    const model::RowRef object = entry->GetObject();
    if (!object.is_null()) NotifyObjectAdded(object);
  } else if (entry != nullptr) {
    entry->Clear();
    entry.reset();
    RepaintRow(position);
  }
  // The same object may stand in several rows, so it is reported as removed when no row shows it
  // any more. A row set to the object it already had finds itself here. When A gives way to B, the
  // addition of B is announced before the removal of A.
  if (!before.is_null() && FindRow(before) == -1) NotifyObjectRemoved(before);
  return result;
}

bool ValueTable::CommitRow(int32_t position, std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Both facts are taken before SetRowText, which may grow the table and create the row. A text
  // refused on the hint line of a table of two first makes three positions; the undo below then
  // clears position 2 and shrinks the table to two.
  const int32_t size_before = table_size();
  const bool was_empty = row_at(position) == nullptr;
  if (!SetRowText(position, DropEquals(text))) {
    // Nothing changes: a row made for the refused text goes again, and so do
    // the positions grown for it.
    if (was_empty && position < table_size()) {
      rows_[static_cast<size_t>(position)].reset();
      if (size_before < table_size()) {
        rows_.resize(static_cast<size_t>(size_before));
        SyncRowCount();
      }
      RepaintRow(position);
    }
    // Shown once the table is back in its former state. A row that existed before needs no undo
    // here, because SetText gave it its old text back.
    app::ShowWarningBox(kBadExpression, "");
    return false;
  }
  RepaintRow(position);
  return true;
}

bool ValueTable::DeleteRows(int32_t first, int32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (first < 0 || first >= table_size() || count <= 0) return false;
  // Clamped by subtracting, so first + count cannot overflow or pass the end: first 3 and count 10
  // in a table of five give 2.
  count = std::min(count, table_size() - first);
  // A set, so an object that stood in several of the deleted rows is reported once.
  std::set<model::RowRef> removed;
  for (int32_t i = first; i < first + count; ++i) {
    std::unique_ptr<ValueTableRow>& entry = rows_[static_cast<size_t>(i)];
    if (entry == nullptr) continue;
    const model::RowRef object = entry->GetObject();
    if (!object.is_null()) removed.insert(object);
    entry->Clear();
    entry.reset();
  }
  rows_.erase(rows_.begin() + first, rows_.begin() + first + count);
  // Entries after the gap have moved up, so their indexes are renewed before anything repaints
  // through them.
  for (int32_t i = first; i < table_size(); ++i) {
    if (ValueTableRow* row = row_at(i)) row->set_index(i);
  }
  SyncRowCount();
  grid()->Invalidate();
  // The notices come last, when the entries, their indexes and the grid's row count agree again.
  // FindRow must also run after the deletion, or it would find the rows that are going.
  for (const model::RowRef& object : removed) {
    if (FindRow(object) == -1) NotifyObjectRemoved(object);
  }
  return true;
}

std::vector<ValueTable::ChosenRow> ValueTable::ChosenRows() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<ChosenRow> chosen;
  for (const int32_t position : grid()->GetSelectedRows()) {
    // The hint line is no row.
    if (position >= table_size()) continue;
    const ValueTableRow* row = row_at(position);
    // The serial and the text are copied, not a pointer, so the choice can outlive its rows.
    // Serial 0 stands for an empty position.
    chosen.push_back(row != nullptr ? ChosenRow{position, row->serial(), row->text()}
                                    : ChosenRow{position, 0, {}});
  }
  return chosen;
}

std::vector<ValueTable::ChosenRow> ValueTable::CommandRows() const {
  // A recorded choice goes before the current selection, so a command acts on the rows chosen at
  // the time of RecordChosenRows even if the selection has changed since.
  return held() ? held_rows_ : ChosenRows();
}

void ValueTable::RecordChosenRows() { held_rows_ = ChosenRows(); }

// Tells whether a position still shows what was chosen: the same row with the same text, so an
// edited row no longer counts. For serial 0 the size is checked too, because row_at gives null for
// the hint line as well.
bool ValueTable::Holds(int32_t position, const ChosenRow& chosen) const {
  const ValueTableRow* row = row_at(position);
  if (chosen.serial == 0) return row == nullptr && position < table_size();
  return row != nullptr && row->serial() == chosen.serial && row->text() == chosen.text;
}

void ValueTable::DeleteSelectedRows() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::vector<ChosenRow> chosen = CommandRows();
  if (chosen.empty()) return;
  int32_t first = chosen.front().position;
  // If nothing has changed since the choice, the rows go in one call, which takes their positions
  // as one unbroken run from the first.
  if (std::all_of(chosen.begin(), chosen.end(),
                  [this](const ChosenRow& c) { return Holds(c.position, c); })) {
    if (!DeleteRows(first, static_cast<int32_t>(chosen.size()))) return;
  } else {
    // Something moved or changed, so the chosen rows are looked for by serial. If serials 7 and 8
    // were chosen at positions 2 and 3, now stand at 4 and 5, and 8 has been edited, position 4
    // alone is deleted. Chosen empty positions have no serial to be found by and are left.
    std::map<uint64_t, const ChosenRow*> by_serial;
    for (const ChosenRow& c : chosen) {
      if (c.serial != 0) by_serial.emplace(c.serial, &c);
    }
    std::vector<int32_t> positions;
    for (int32_t position = 0; position < table_size(); ++position) {
      const ValueTableRow* row = row_at(position);
      const auto found = row != nullptr ? by_serial.find(row->serial()) : by_serial.end();
      if (found != by_serial.end() && Holds(position, *found->second)) positions.push_back(position);
    }
    if (positions.empty()) return;
    first = positions.front();
    // From the last up: a deletion moves only the rows below it.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) DeleteRows(*it, 1);
  }
  ui::CellRange cell;
  // The cursor goes to where the first deleted row was. After the deletion of the last rows this
  // is the hint line, which is still a valid grid line. The column may be negative when there is
  // no current cell, hence the lower bound of 0.
  cell.SetCells(first, std::max(grid()->GetCurrentColumn(), 0), 1, 1);
  grid()->SetSelection(cell, true);
  // The cell may have the same coordinates as before while another row now stands there, so the
  // object commands are pointed at it explicitly.
  OnSelectionChanged(grid());
}

void ValueTable::MoveRow(bool up) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t row = grid()->GetCurrentRow();
  // The placeholder line is no row: it stays last.
  if (row < 0 || row >= table_size()) return;
  const int32_t target = up ? row - 1 : row + 1;
  // The last row cannot go further down: the next line is the hint line, which has no entry in
  // rows_.
  if (target < 0 || target >= table_size()) return;
  // The owning pointers change places, so the row objects, their links and the pointers in
  // blinking_ stay valid. Either entry may be empty, hence the null tests below.
  std::swap(rows_[static_cast<size_t>(row)], rows_[static_cast<size_t>(target)]);
  if (ValueTableRow* moved = row_at(row)) moved->set_index(row);
  if (ValueTableRow* moved = row_at(target)) moved->set_index(target);
  NotifyChanged();
  grid()->SelectCell(target, std::max(grid()->GetCurrentColumn(), 0), true);
}

void ValueTable::SortRows(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id != app::kSortByNameCommand && command_id != app::kSortByChannelCommand) return;
  // The keys are read once: the comparison reads no store or link.
  struct Key {
    std::unique_ptr<ValueTableRow> row;
    std::string name;
    uint8_t kind = 0;
    bool has_record = false;
    std::string channel;
  };
  std::vector<Key> keys;
  keys.reserve(rows_.size());
  for (auto& entry : rows_) {
    Key key;
    if (entry != nullptr) {
      if (command_id == app::kSortByNameCommand) {
        key.name = GetItemName(entry->link());
      } else {
        const model::RowRef object = entry->GetObject();
        const void* record = FindRecord(context().config_store, object);
        key.kind = object.kind;
        key.has_record = record != nullptr;
        key.channel = ChannelOf(object, record);
      }
    }
    // From here until the loop that writes them back, the rows belong to the keys and rows_ holds
    // nulls. What is needed of a row has to be read before this line.
    key.row = std::move(entry);
    keys.push_back(std::move(key));
  }
  const bool by_name = command_id == app::kSortByNameCommand;
  // Empty positions sort to the end, and two of them compare as equal because the first test
  // answers false, as std::sort requires. By channel the order is the kind, then rows without a
  // record, then the channel texts. std::sort is not stable, so rows with equal keys may change
  // places.
  std::sort(keys.begin(), keys.end(), [by_name](const Key& a, const Key& b) {
    if (a.row == nullptr) return false;
    if (b.row == nullptr) return true;
    if (by_name) return app::CompareNatural(a.name, b.name) < 0;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.has_record != b.has_record) return !a.has_record;
    if (!a.has_record) return false;
    return app::CompareNatural(a.channel, b.channel) < 0;
  });
  // The number of entries is unchanged, so the grid's row count needs no update; the indexes do.
  for (size_t i = 0; i < keys.size(); ++i) {
    rows_[i] = std::move(keys[i].row);
    if (rows_[i] != nullptr) rows_[i]->set_index(static_cast<int32_t>(i));
  }
  // The grid keeps the selection and the cursor on their rows wherever the
  // sort puts them.
  NotifyChanged();
  if (grid()->GetCurrentRow() >= 0)
    grid()->EnsureCellVisible(grid()->GetCurrentRow(), std::max(grid()->GetCurrentColumn(), 0));
}

// Gives the first of possibly several rows with the object, or -1. A null reference is turned away
// at once, since it would otherwise match a row bound to no object.
int32_t ValueTable::FindRow(model::RowRef object) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (object.is_null()) return -1;
  for (int32_t i = 0; i < table_size(); ++i) {
    const ValueTableRow* row = row_at(i);
    if (row != nullptr && row->GetObject() == object) return i;
  }
  return -1;
}

bool ValueTable::ActivateRow() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ValueTableRow* row = row_at(grid()->GetCurrentRow());
  if (row == nullptr) return false;
  // An alarmed row spends the activation on acknowledging its events; the object opens on an
  // activation made once the alarm is off. The source is tested because the link may have none.
  if (row->alarm()) {
    if (model::Item* source = row->link().source())
      source->AcknowledgeEvents(context().event_manager);
    return true;
  }
  const model::RowRef object = row->GetObject();
  if (!object.is_null()) {
    uint32_t flags = 0;
    if (ui::IsKeyHeld(ui::kKeyShift)) flags |= kShiftHeld;
    if (ui::IsKeyHeld(ui::kKeyControl)) flags |= kCtrlHeld;
    OpenObjectView(context().config_store, context().object_windows, object, flags);
  }
  // True also when there was nothing to open: false is kept for a position without a row.
  return true;
}

// --- Cells -------------------------------------------------------------------

void ValueTable::GetValueCell(ValueCell& cell) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  cell.text.clear();
  // Set before the row is looked up, so empty positions and the hint line get the name column's
  // background too.
  if (cell.column == kNameColumn) cell.background = kNameBackground;
  const ValueTableRow* row = row_at(cell.row);
  if (row == nullptr) return;
  const model::ItemLink& link = row->link();
  const model::Item* source = link.source();
  const model::RowRef object = row->GetObject();
  const void* record = FindRecord(context().config_store, object);
  const model::TVQ tvq = link.SourceValue();
  switch (cell.column) {
    case kNameColumn: {
      cell.text = GetItemName(link);
      cell.image = kNamePicture;
      const auto& columns = grid()->columns();
      // With the initial width of 150 the name has 150 - 28 = 122 pixels. Without columns it has
      // none.
      const int32_t width = columns.empty() ? 0 : columns[kNameColumn].width - kNameMargin;
      const ui::FontRef font = grid()->GetFont();
      FitTextLeft(
          &cell.text,
          [&font](std::string_view text) { return ui::MeasureText(text, font).width; }, width);
      break;
    }
    case kValueColumn: {
      // FormatValue needs the store; without one the bare number is shown, and a missing value
      // leaves the cell empty.
      if (const model::ConfigStore* store = context().config_store) {
        cell.text = client::FormatValue(*store, link, tvq, kValueFlags);
      } else if (!model::IsNoValue(tvq.value)) {
        cell.text = base::DoubleToString(tvq.value);
      }
      if (object.kind == model::TABLE_TS && !model::IsNoValue(tvq.value)) {
        cell.text_color = DiscreteColor(context().config_store, record, tvq.value != 0.0);
      }
      // Yellow in one phase of the blink timer and the usual background in the other. OnBlink only
      // asks for the repaint; the phase is read here.
      if (context().blink != nullptr && context().blink->phase() && row->alarm())
        cell.background = ui::kYellow;
      break;
    }
    case kChangeTimeColumn: {
      // Every kind of item keeps its change time, a formula too.
      const base::FileTime time = source != nullptr ? source->change_time() : 0;
      if (time != 0) cell.text = client::FileTimeToText(time, kTimeFlags);
      break;
    }
    case kUpdateTimeColumn:
      if (tvq.time != 0) cell.text = client::FileTimeToText(tvq.time, kTimeFlags);
      break;
    case kEventColumn: {
      if (record == nullptr) break;
      const model::EventState* state = FindEventState(context().event_manager, object);
      if (state == nullptr || !state->has_events()) break;
      const size_t count = state->events().size();
      // The text is that of the last entry in the order of the events' keys. With three events it
      // reads "[3] " and then the message; a single event has no count.
      cell.text = base::WideToNarrow(state->events().rbegin()->second->message);
      if (count >= 2) cell.text = base::StringPrintf("[%zu] ", count) + cell.text;
      break;
    }
    default:
      break;
  }
  // Comes after the switch so that an unusable value is dimmed even where a TS colour was just
  // set. The name column keeps its colour, as the quality concerns the value.
  if (cell.column != kNameColumn && (tvq.qualifier & model::QUALITY_UNUSABLE_MASK) != 0) {
    cell.text_color = app::DimTextColour(context().profile);
  }
}

void ValueTable::GetCell(ui::GridCellInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ValueCell cell;
  cell.row = info.row;
  cell.column = info.column;
  // The grid's own colours go in first, so a cell for which GetValueCell sets none gets them back
  // unchanged.
  cell.text_color = info.text_color;
  cell.background = info.background;
  GetValueCell(cell);
  info.text = std::move(cell.text);
  info.text_color = cell.text_color;
  info.background = cell.background;
}

bool ValueTable::PaintValueCell(ui::GridElement* grid, ui::Canvas& canvas, int32_t row,
                                int32_t column, const ui::Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Nothing is drawn for the cell being edited, as its editor stands there.
  if (grid->IsEditing() && grid->GetCurrentRow() == row && grid->GetCurrentColumn() == column)
    return true;
  ValueCell cell;
  cell.row = row;
  cell.column = column;
  cell.text_color = ui::SystemColor(ui::kColorWindowText);
  cell.background = ui::SystemColor(ui::kColorWindow);
  GetValueCell(cell);
  // Applied after GetValueCell, so on a selected cell the highlight replaces the blink's yellow,
  // the TS colours and the dimmed text.
  if (grid->IsSelected(row, column)) {
    cell.background = ui::SystemColor(ui::kColorHighlight);
    cell.text_color = ui::SystemColor(ui::kColorHighlightText);
  }
  const auto& columns = grid->columns();
  const int32_t alignment =
      column >= 0 && column < static_cast<int32_t>(columns.size()) ? columns[column].alignment : 0;
  uint32_t format = ui::kTextSingleLine | ui::kTextVCenter | ui::kTextEndEllipsis;
  if (alignment == ui::GridColumn::kRight) format |= ui::kTextRight;
  if (alignment == ui::GridColumn::kCenter) format |= ui::kTextCenter;
  // The background is filled before the return for empty texts; otherwise a cell that lost its
  // text would keep the old pixels.
  canvas.FillRectColor(rect, cell.background);
  const bool hint = row == table_size() && column == kNameColumn;
  if (cell.text.empty() && !hint) return true;
  ui::Rect text_rect = rect;
  text_rect.Deflate(ui::Margins{4, 2, 4, 2});
  // The strip must be wide enough to hold the whole picture: index 2 needs three picture widths.
  // Otherwise the text is drawn without a picture and is not shifted.
  if (cell.image != -1 && pictures_.width() >= (cell.image + 1) * kPictureSize) {
    // One picture of the strip: the strip drawn behind a clip of one.
    const int32_t top = (text_rect.y + text_rect.bottom() - kPictureSize) / 2;
    canvas.Save();
    canvas.IntersectClip(ui::Rect{text_rect.x, top, kPictureSize, kPictureSize});
    // The strip is shifted left by the pictures before the wanted one: for index 2 it starts two
    // picture widths to the left, and the clip lets the third one through.
    canvas.DrawImage(pictures_, text_rect.x - cell.image * kPictureSize, top);
    canvas.Restore();
    text_rect.x += kPictureSize + 3;
    text_rect.width -= kPictureSize + 3;
  }
  ui::FontRef font = grid->GetFont();
  // GetValueCell finds no row on the hint line and leaves the text empty, so the text, font and
  // colour are filled in here.
  if (hint) {
    font = italic_font_;
    cell.text = kHint;
    cell.text_color = app::DimTextColour(context().profile);
  }
  canvas.Save();
  canvas.IntersectClip(rect);
  // The value column alone is searched for colour marks; a name that contains one is drawn as it
  // stands.
  if (column == kValueColumn && HasColorMark(cell.text)) {
    app::ColoredText::Draw(canvas, font, cell.text_color, text_rect, cell.text, format);
  } else {
    canvas.DrawText(cell.text, font, cell.text_color, text_rect, format | ui::kTextNoPrefix);
  }
  canvas.Restore();
  return true;
}

std::u16string ValueTable::GetTooltip(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ValueTableRow* entry = row_at(row);
  if (column != kNameColumn || entry == nullptr) return {};
  return ObjectTooltip(context().config_store, entry->link(), context().event_manager);
}

// --- Grid delegate -----------------------------------------------------------

bool ValueTable::CanEdit(ui::GridElement*, int32_t, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The row is not looked at, so the hint line can be edited as well, which is how a row is added
  // by typing.
  return column == kNameColumn;
}

void ValueTable::OnSelectionChanged(ui::GridElement* grid) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::ObjectCommands* commands = object_commands();
  if (commands == nullptr) {
    app::ViewWindow::OnSelectionChanged();
    return;
  }
  const std::vector<int32_t> rows = grid->GetSelectedRows();
  const ValueTableRow* first = rows.empty() ? nullptr : row_at(rows.front());
  // Several selected lines count as multiple even if some of them are empty. One empty position or
  // the hint line clears the commands' object.
  if (rows.size() > 1) {
    commands->SetMultiple();
  } else if (first != nullptr) {
    commands->SetFromRef(first->link());
  } else {
    commands->Clear();
  }
}

bool ValueTable::CommitEdit(ui::GridElement*, int32_t row, int32_t, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Compared before CommitRow, because an accepted text grows the table and moves the hint line
  // one down.
  const bool on_hint = row == table_size();
  const bool accepted = CommitRow(row, text);
  // An empty text is accepted too but makes no row, so the row itself is tested. OnEditCommitted
  // uses the flag once and resets it.
  added_on_hint_ = accepted && on_hint && row_at(row) != nullptr;
  return accepted;
}

void ValueTable::OnEditCommitted(ui::GridElement* grid, int32_t, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!added_on_hint_) return;
  added_on_hint_ = false;
  // After the row was added table_size() is the new hint line, so the next one can be typed
  // straight away.
  grid->SelectCell(table_size(), column, true);
}

ui::Element* ValueTable::CreateEditor(ui::GridElement* grid, int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ValueTableRow* entry = row_at(row);
  // The sign is shown for editing and taken off again by CommitRow. An empty position or the hint
  // line opens an empty editor.
  return grid->CreateCellEditorWithText(column, entry != nullptr ? "=" + entry->text() : "");
}

bool ValueTable::PaintCell(ui::GridElement* grid, ui::Canvas& canvas, int32_t row,
                           int32_t column, const ui::Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return PaintValueCell(grid, canvas, row, column, rect);
}

bool ValueTable::OnDoubleClick() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ActivateRow();
}

bool ValueTable::OnKeyDown(ui::GridElement* grid, uint32_t key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (key) {
    case ui::kKeyReturn:
      // While a cell is edited, Return and Delete are not handled here, so that they work on the
      // text and not on the rows.
      if (grid->IsEditing()) return false;
      ActivateRow();
      return true;
    case ui::kKeyUp:
    case ui::kKeyDown:
      if (!ui::IsKeyHeld(ui::kKeyControl)) return false;
      MoveRow(key == ui::kKeyUp);
      return true;
    case ui::kKeyDelete:
      if (grid->IsEditing()) return false;
      DeleteSelectedRows();
      return true;
    default:
      return false;
  }
}

void ValueTable::OnBlink(bool) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Rows outside the set are not touched, so a tick costs no more than the alarmed rows. Repaint
  // does not alter the set during the walk.
  for (ValueTableRow* row : blinking_) row->Repaint();
}

// --- View --------------------------------------------------------------------

app::CommandTarget* ValueTable::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The commands listed here are the ones OnCommand handles itself; a command added to one switch
  // has to be added to the other.
  switch (command_id) {
    case app::kMoveUpCommand:
    case app::kMoveDownCommand:
    case app::kDeleteCommand:
    case app::kRenameCommand:
    case app::kSortByNameCommand:
    case app::kSortByChannelCommand:
      return this;
    default:
      return ViewWindow::FindCommandTarget(command_id);
  }
}

void ValueTable::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case app::kMoveUpCommand:
      MoveRow(true);
      break;
    case app::kMoveDownCommand:
      MoveRow(false);
      break;
    case app::kDeleteCommand:
      // The editor is closed first, as the deletion may remove or move the row it stands on.
      grid()->EndEdit(false);
      DeleteSelectedRows();
      break;
    case app::kRenameCommand:
      grid()->BeginEdit(grid()->GetCurrentRow(), grid()->GetCurrentColumn());
      break;
    case app::kSortByNameCommand:
    case app::kSortByChannelCommand:
      SortRows(command_id);
      break;
    default:
      ViewWindow::OnCommand(command_id);
      break;
  }
}

void ValueTable::AddSignal(model::RowRef object) {
  const int32_t found = FindRow(object);
  // An object already in the table is selected instead of being added twice.
  if (found != -1) {
    grid()->SelectCell(found, 0, true);
    return;
  }
  const model::ConfigStore* store = context().config_store;
  std::string text = store != nullptr ? store->FormatObjectPath(object.kind, object.id, false) : "";
  // Without a store or a path the text is the kind's name, a dot and the id, so id 12 ends in
  // ".12".
  if (text.empty()) text = base::StringPrintf("%s.%d", model::KindName(object.kind), object.id);
  // Read before SetRowText makes the table longer; the same number is then the new row's position.
  const int32_t position = table_size();
  SetRowText(position, text);
  grid()->SelectCell(position, 0, true);
}

void ValueTable::AddGroup(model::RowRef group) {
  // As a menu opens a group: its TS and TIT members in one bounded walk.
  ObjectSet members;
  CollectGroupMembers(context().config_store, group.id, &members);
  // Members already shown are just selected by AddSignal, so adding a group again makes no second
  // rows for them.
  for (const model::RowRef& member : members) AddSignal(member);
}

void ValueTable::AddObject(model::RowRef object, uint32_t flags) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Without the append flag the new object replaces the whole table. On an empty table DeleteRows
  // does nothing.
  if ((flags & kAppendObject) == 0) DeleteRows(0, table_size());
  grid()->SelectCell(0, 0, true);
  switch (object.kind) {
    case model::TABLE_TS:
    case model::TABLE_TIT:
      AddSignal(object);
      break;
    case model::TABLE_GROUP:
      AddGroup(object);
      break;
    default:
      break;
  }
}

void ValueTable::RemoveObject(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The search starts again after each deletion because the positions have shifted. Every round
  // removes one row, so the loop ends when no row shows the object.
  for (int32_t position = FindRow(object); position != -1; position = FindRow(object))
    DeleteRows(position, 1);
}

std::set<model::RowRef> ValueTable::GetObjects() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::set<model::RowRef> objects;
  for (const auto& row : rows_) {
    if (row == nullptr) continue;
    const model::RowRef object = row->GetObject();
    // Rows without an object, such as formulas, are left out, and the set merges rows that show
    // the same one.
    if (!object.is_null()) objects.insert(object);
  }
  return objects;
}

void ValueTable::GetSelection(std::set<model::RowRef>* objects, std::string*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Adds to what the caller's set already holds. For the hint line and empty positions row_at
  // gives null.
  for (const int32_t position : grid()->GetSelectedRows()) {
    const ValueTableRow* row = row_at(position);
    if (row == nullptr) continue;
    const model::RowRef object = row->GetObject();
    if (!object.is_null()) objects->insert(object);
  }
}

void ValueTable::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto& columns = grid()->columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    app::StateSection& section = descriptor.AddSection(kColSection);
    section.SetInt(kIndexKey, static_cast<int32_t>(i) + 1);
    section.SetInt(kWidthKey, columns[i].width);
  }
  for (int32_t i = 0; i < table_size(); ++i) {
    const ValueTableRow* row = row_at(i);
    if (row == nullptr) continue;
    app::StateSection& section = descriptor.AddSection(kItemSection);
    // Indexes are written from 1, and empty positions are skipped but still counted: rows at
    // positions 0 and 2 are saved as 1 and 3, from which LoadState restores the gap.
    section.SetInt(kIndexKey, i + 1);
    section.SetValue(kPathKey, "=" + row->text());
  }
}

void ValueTable::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  grid()->BeginUpdate();
  for (const app::StateSection& section : descriptor.sections) {
    if (base::EqualsIgnoreCase(section.name(), kColSection)) {
      int32_t index = 0;
      int32_t width = -1;
      if (!section.GetInt(kIndexKey, &index)) index = 0;
      const int32_t column = index - 1;
      // A missing index reads as 0 and gives column -1, which is refused here like an index above
      // the column count. The width is read last, and -1 leaves the column as it is.
      if (column >= 0 && column < kColumnCount && section.GetInt(kWidthKey, &width) && width != -1)
        grid()->SetColumnWidth(column, width);
    } else if (base::EqualsIgnoreCase(section.name(), kItemSection)) {
      int32_t index = 0;
      if (!section.GetInt(kIndexKey, &index)) index = 0;
      // Index 3 means position 2; a missing or zero index appends after the rows loaded so far.
      const int32_t position = index == 0 ? table_size() : index - 1;
      // Checked before SetRowText, which would grow the table to whatever position it is given. A
      // bad item is logged and skipped, and the rest still load.
      if (index < 0 || position >= kMaxRows) {
        app::LogPrintf("Value table: an \"Item\" with \"ix\" %d skipped (1 to %d)", index,
                       kMaxRows);
        continue;
      }
      // The result is not needed: a new row whose text could not be bound keeps the text and is
      // saved again with it.
      SetRowText(position, section.GetValue(kPathKey, ""));
    }
  }
  grid()->EndUpdate();
  grid()->Layout();
}

// Has to run before the view factory is asked for this window type, since the factory learns here
// how to make the view.
void RegisterValueTable() {
  app::RegisterViewCreator(ValueTable::kWindowType, [](const app::ViewContext& context) {
    return std::make_unique<ValueTable>(context);
  });
}

}  // namespace views
