/*
 * Shows one configuration table as a grid and turns typed cells into entries of the edit history.
 * ShowTable builds the columns and the row list ids_, with index_ as its inverse; painting goes
 * through ids_ to the table's current record. CommitEdit copies a record into edit_record_ and
 * parses texts into that copy, changed_ notes the columns touched, and FlushEdit hands them to the
 * history and ends the edit. Changes to the table come back as observer notices, which repaint,
 * append or remove rows.
 */
#include "client/views/config_table/data_view.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "client/app/chosen_object.h"
#include "client/app/edit_history.h"
#include "client/app/edit_prompts.h"
#include "client/app/save_file_prompt.h"
#include "client/link/field_text.h"
#include "client/ui/key_codes.h"
#include "client/views/config_table/config_columns.h"
#include "common/base/status.h"
#include "common/model/config_store.h"

namespace views {
namespace {

// The index must be the field's position in fields(), because GetCell, CommitEdit and CreateEditor
// use the column number to pick the field. Kinds that set no width keep 50, so a kInt32 column is
// 50 wide and right-aligned, a kDouble one 70.
ui::GridColumn ColumnOf(int32_t index, const model::FieldDescriptor& field) {
  ui::GridColumn column{index, field.name, 50, ui::GridColumn::kLeft};
  switch (field.kind) {
    case model::FieldKind::kBool:
      column.alignment = ui::GridColumn::kCenter;
      break;
    case model::FieldKind::kString:
      column.width = 100;
      break;
    case model::FieldKind::kTime:
      column.width = 110;
      break;
    case model::FieldKind::kDouble:
      column.alignment = ui::GridColumn::kRight;
      column.width = 70;
      break;
    case model::FieldKind::kByte:
    case model::FieldKind::kInt16:
    case model::FieldKind::kInt32:
      column.alignment = ui::GridColumn::kRight;
      break;
  }
  return column;
}

// The referenced table and its display field of a reference field, when
// both exist.
bool ReferenceDisplay(const model::ConfigStore* store, const model::FieldDescriptor& field,
                      const model::ConfigTable** table, const model::FieldDescriptor** display) {
  // Kind 0 means the field refers to no table. The outputs may be partly set when the answer is
  // false, so callers use them only after true.
  const uint8_t kind = ReferencedKind(field);
  if (kind == 0 || store == nullptr) return false;
  *table = store->schema().FindTable(kind);
  // The low byte of flags selects the display field in the referenced table: flags of 0x0203 would
  // select field 3.
  if (*table == nullptr) return false;
  *display = (*table)->type().FindField(static_cast<uint8_t>(field.flags));
  return *display != nullptr;
}

}  // namespace

DataView::DataView(const app::ViewContext& context) : GridView(context) {}

// Observation ends while ids_, index_ and the pending edit still exist; they are destroyed before
// the Observer base, and a notice in between would touch dead members.
DataView::~DataView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  StopObservingAll();
}

// Without a store no table is shown, and table_ stays null; the grid callbacks check for that.
void DataView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::ConfigStore* store = context().config_store;
  if (store == nullptr) return;
  model::ConfigTable* table = store->FindTableByName(descriptor.path);
  if (table == nullptr) table = store->schema().FindTable(model::TABLE_TS);
  ShowTable(table);
}

void DataView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  descriptor.path = table_ != nullptr ? table_->type().name() : "";
}

// Switches the view to a table, or to an empty grid for null. A pending edit is dropped here, not
// sent.
void DataView::ShowTable(model::ConfigTable* table) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  grid()->BeginUpdate();
  table_ = table;
  editing_ = false;
  edit_record_.clear();
  changed_.clear();
  ids_.clear();
  index_.clear();
  std::vector<ui::GridColumn> columns;
  if (table_ != nullptr) {
    const auto fields = table_->fields();
    for (size_t i = 0; i < fields.size(); ++i)
      columns.push_back(ColumnOf(static_cast<int32_t>(i), fields[i]));
    // The position is taken before the push, so ids_[index_[id]] == id holds for each row.
    // OnRowChanged and OnRowDeleted must keep this true.
    table_->ForEachRow([&](int32_t id, const void*) {
      index_[id] = ids_.size();
      ids_.push_back(id);
    });
  }
  grid()->SetColumns(static_cast<int32_t>(columns.size()), columns.data());
  // Three records take rows 0 to 2 and the new record row 3, so the count is 4.
  SetRowCount(table_ != nullptr ? new_record_row() + 1 : 0);
  grid()->EndUpdate();
  grid()->EnsureCellVisible(0, 0);
  // The old table is released first, so that notices about its ids cannot alter the row list of
  // the new one.
  StopObservingAll();
  if (table_ != nullptr) Observe(table_);
}

uint64_t DataView::GetRowId(int32_t row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Record ids are widened through uint32_t and end at 4294967295 (id -1). The value 2^32 lies
  // just past them, so the new record's row cannot collide with a record.
  if (row < 0 || row >= new_record_row()) return uint64_t{1} << 32;
  return static_cast<uint32_t>(ids_[static_cast<size_t>(row)]);
}

// The row is worked out from the id on each call, since rows removed above the edited one shift
// its position. An id no longer in index_ also gives -1.
int32_t DataView::edit_row() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!editing_) return -1;
  if (new_record_) return new_record_row();
  auto it = index_.find(edit_id_);
  return it == index_.end() ? -1 : static_cast<int32_t>(it->second);
}

void DataView::RepaintRow(int32_t row) {
  if (row < 0) return;
  ui::CellRange range;
  range.SetRows(row, 1);
  grid()->InvalidateRange(range);
}

void DataView::GetCell(ui::GridCellInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (table_ == nullptr) return;
  const auto fields = table_->fields();
  if (info.column < 0 || info.column >= static_cast<int32_t>(fields.size())) return;
  const model::FieldDescriptor& field = fields[static_cast<size_t>(info.column)];
  const int32_t edited = edit_row();
  const bool in_edit = edited >= 0 && info.row == edited;
  // A new record is painted wholly from edit_record_, its proposed id included. For an existing
  // one only the changed columns come from there; the rest are read from the table, so changes
  // made elsewhere stay visible.
  if (in_edit && (new_record_ || changed_.count(static_cast<uint8_t>(info.column))))
    info.text = client::FieldValueToText(edit_record_.data(), field);
  else if (info.row == new_record_row())
    info.text = kNewRecordText;
  else if (info.row >= 0 && info.row < new_record_row())
    if (const void* row = table_->FindRow(ids_[static_cast<size_t>(info.row)]))
      info.text = client::FieldValueToText(row, field);
  if (in_edit)
    info.background = ui::kYellow;
  else if (info.column == 0)
    info.background = ui::SystemColor(ui::kColorBtnFace) | 0xFF000000u;
}

bool DataView::CanEdit(ui::GridElement*, int32_t, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return column != 0;
}

// Sends the changed fields in ascending column order, as changed_ is a sorted set. With no changed
// field or no history nothing is sent, but the edit still ends.
void DataView::FlushEdit() {
  if (!editing_) return;
  std::vector<base::FieldValue> values;
  const auto fields = table_->fields();
  for (uint8_t index : changed_) {
    const model::FieldDescriptor& field = fields[index];
    const uint8_t* data = edit_record_.data() + field.offset;
    uint32_t length = static_cast<uint32_t>(field.size);
    // A text is sent without its terminator or padding: "abc" in a 20-byte field has length 3.
    // strnlen stops at the field size if there is no zero.
    if (field.kind == model::FieldKind::kString)
      length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(data), field.size));
    // The value points into edit_record_, so the record must stay unchanged until the history call
    // below returns; it is cleared only afterwards.
    values.push_back({index, length, data});
  }
  app::EditHistory* history = context().edit_history;
  if (!values.empty() && history != nullptr) {
    if (new_record_)
      history->RecordInsertRows(table_->kind(), values);
    else
      history->RecordEdit(table_->kind(), edit_id_, values);
  }
  editing_ = false;
  new_record_ = false;
  edit_id_ = 0;
  edit_record_.clear();
  changed_.clear();
}

bool DataView::ParseInto(const model::FieldDescriptor& field, const std::string& text) {
  void* record = edit_record_.data();
  const model::ConfigTable* referenced = nullptr;
  const model::FieldDescriptor* display = nullptr;
  // A text matching no referenced row falls through to ordinary parsing, and an empty one goes
  // straight to clearing the field.
  if (!text.empty() && ReferenceDisplay(context().config_store, field, &referenced, &display)) {
    // A chosen suggestion: the display text of a referenced row.
    const void* row = referenced->FindRowIf([&](int32_t, const void* r) {
      return client::FieldValueToText(r, *display) == text;
    });
    if (row != nullptr) {
      int32_t id = 0;
      // The id is the first four bytes of a record; it becomes the value of the reference field.
      std::memcpy(&id, row, sizeof id);
      std::memcpy(edit_record_.data() + field.offset, &id, sizeof id);
      return true;
    }
  }
  try {
    if (text.empty())
      client::ClearFieldValue(record, field);
    else
      client::ParseFieldValue(record, field, text);
  } catch (base::StatusCode) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Writes one cell's text into the pending record, first starting an edit if the row has none.
// Column 0 is refused, so changed_ never holds it and the id is not among the fields sent.
bool DataView::CommitEdit(ui::GridElement*, int32_t row, int32_t column, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (table_ == nullptr || column <= 0 || column >= static_cast<int32_t>(table_->fields().size()) ||
      row < 0 || row > new_record_row())
    return false;
  // With no edit pending edit_row() is -1, which differs from any valid row. The old row is noted
  // before FlushEdit, after which edit_row() could no longer tell it.
  if (row != edit_row()) {
    const int32_t old_row = edit_row();
    FlushEdit();
    RepaintRow(old_row);
    // The record is prepared in a local buffer, so a failed id request or a vanished row returns
    // without leaving a half-started edit.
    std::vector<uint8_t> record(table_->record_size());
    if (row == new_record_row()) {
      int32_t id = 0;
      try {
        id = table_->NextFreeId();
      } catch (...) {
        return false;
      }
      table_->InitRecord(record.data());
      std::memcpy(record.data(), &id, sizeof id);
      new_record_ = true;
    } else {
      const void* current = table_->FindRow(ids_[static_cast<size_t>(row)]);
      if (current == nullptr) return false;
      std::memcpy(record.data(), current, record.size());
      edit_id_ = ids_[static_cast<size_t>(row)];
      new_record_ = false;
    }
    edit_record_ = std::move(record);
    editing_ = true;
  }
  // A refused text leaves the row pending, but its column is not added to changed_ by this call.
  if (!ParseInto(table_->fields()[static_cast<size_t>(column)], text)) {
    app::ShowWarningBox(kInvalidValue, "");
    return false;
  }
  changed_.insert(static_cast<uint8_t>(column));
  RepaintRow(row);
  return true;
}

ui::Element* DataView::CreateEditor(ui::GridElement* grid, int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ui::Element* editor = grid->CreateCellEditor(row, column);
  auto* cell = dynamic_cast<ui::CellEditor*>(editor);
  if (cell == nullptr || table_ == nullptr || column < 0 ||
      column >= static_cast<int32_t>(table_->fields().size()))
    return editor;
  const model::FieldDescriptor& field = table_->fields()[static_cast<size_t>(column)];
  const model::ConfigTable* referenced = nullptr;
  const model::FieldDescriptor* display = nullptr;
  if (field.kind == model::FieldKind::kBool) {
    cell->SetEditMode(1);
    cell->AddSuggestion("Да");
    cell->AddSuggestion("Нет");
  } else if (ReferenceDisplay(context().config_store, field, &referenced, &display)) {
    cell->SetEditMode(1);
    // The suggestions use the same text conversion that ParseInto compares with, so a chosen one
    // finds its row again; the two must stay alike.
    referenced->ForEachRow([&](int32_t, const void* r) {
      cell->AddSuggestion(client::FieldValueToText(r, *display));
    });
  }
  return editor;
}

// Moves within the edited row keep the edit open, so that several cells go out together.
void DataView::OnSelectionChanged(ui::GridElement* grid) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t edited = edit_row();
  if (editing_ && grid->GetCurrentRow() != edited) {
    FlushEdit();
    RepaintRow(edited);
  }
}

bool DataView::OnKeyDown(ui::GridElement* grid, uint32_t key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (key == ui::kKeyReturn && editing_) {
    const int32_t edited = edit_row();
    FlushEdit();
    RepaintRow(edited);
    return true;
  }
  if (key != ui::kKeyDelete || table_ == nullptr) return false;
  const int32_t row = grid->GetCurrentRow();
  if (row < 0 || row >= new_record_row()) return false;
  // The id is read before the question, so the deletion applies to the record that was current at
  // the key press even if rows shift meanwhile.
  const int32_t id = ids_[static_cast<size_t>(row)];
  app::EditHistory* history = context().edit_history;
  if (app::AskConfirmation(kDeleteQuestion, kDeleteCaption) && history != nullptr) {
    const model::RowRef object{table_->kind(), id};
    app::DeleteChosenObjects(*history, context().config_store, {&object, 1},
                             app::DeleteScope::kRow, kDeleteCaption);
  }
  // The key counts as handled even when the operator declines.
  return true;
}

// An unknown id is a new record and takes the row that was the new record's, which moves down by
// one.
void DataView::OnRowChanged(const base::RowChange& change) {
  auto it = index_.find(change.row_id);
  if (it == index_.end()) {
    index_[change.row_id] = ids_.size();
    ids_.push_back(change.row_id);
    SetRowCount(new_record_row() + 1);
    return;
  }
  RepaintRow(static_cast<int32_t>(it->second));
}

void DataView::OnRowDeleted(const base::ObserverSubject&, int32_t row_id) {
  auto it = index_.find(row_id);
  if (it == index_.end()) return;
  const size_t removed = it->second;
  index_.erase(it);
  ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(removed));
  // Rows below the removed one move up: with ids 3, 5, 9, deleting 5 takes 9 from position 2 to 1.
  for (auto& [id, position] : index_)
    if (position > removed) --position;
  // A pending new record is left alone, as it has no row in the table yet.
  if (editing_ && !new_record_ && edit_id_ == row_id) {
    // The record is gone: its pending edit with it.
    editing_ = false;
    edit_id_ = 0;
    edit_record_.clear();
    changed_.clear();
  }
  SetRowCount(new_record_row() + 1);
  NotifyChanged();
}

}  // namespace views
