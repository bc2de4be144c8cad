/*
 * Shows the direct children of one tree node as grid rows and hands edits, fills, deletions and
 * pastes to the edit history. LoadState attaches the view as the node's observer and runs Rebuild,
 * which fills rows_, index_ and columns_; after that the observer callbacks add, drop or repaint
 * single rows. The grid pulls its texts through GetCell and gives new ones back through
 * CommitEdit, OnFill or OnKeyDown, which all end in SetCellText. rows_ and index_ have to agree
 * whenever a callback runs, because a node's row is looked up in index_ alone.
 */
#include "client/views/config_table/config_table_view.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "client/app/chosen_object.h"
#include "client/app/client_log.h"
#include "client/app/edit_history.h"
#include "client/app/edit_prompts.h"
#include "client/app/named_color.h"
#include "client/app/save_file_prompt.h"
#include "client/controls/key_state.h"
#include "client/link/field_text.h"
#include "client/ui/canvas.h"
#include "client/ui/data_object.h"
#include "client/ui/key_codes.h"
#include "client/views/config_table/config_fill.h"
#include "client/views/config_table/record_clip.h"
#include "client/views/config_table/row_order.h"
#include "common/base/logging.h"
#include "common/base/status.h"
#include "common/model/config_store.h"
#include "common/model/item_path.h"

namespace views {
namespace {

constexpr uint8_t kColorOpenField = 60;
constexpr uint8_t kColorCloseField = 61;
constexpr char kObjectsTree[] = "Все объекты";
constexpr char kEquipmentTree[] = "Все оборудование";
constexpr char kInvalidValue[] = "Введено неверное значение.";

// A colour field holds a one-byte index that is shown as a colour name. GetCell, SetCellText and
// CreateEditor test for it before they try ReferencedKind and the general text conversion, so the
// three agree on how such a field is read, written and suggested.
bool IsColorField(const model::FieldDescriptor& field) {
  return field.field_id() == kColorOpenField || field.field_id() == kColorCloseField;
}

// Guards the reads of a row as TagRecord: the cast to that layout is made only for these two
// kinds. It also decides which rows have an item address to show and edit.
bool IsTag(uint8_t kind) { return kind == model::TABLE_TS || kind == model::TABLE_TIT; }

// fn(node) for every node below the root in pre-order; stops when fn
// answers true. No recursion: a tree of any depth is safe.
template <class Fn>
void ForEachBelow(model::ObjectTreeNode* root, Fn&& fn) {
  // The walk reads the node's links after fn returns, so fn must not remove or move the node it is
  // given. A root without children ends the walk at once.
  model::ObjectTreeNode* node = root->first_child();
  while (node != nullptr) {
    if (fn(node)) return;
    if (node->first_child() != nullptr) {
      node = node->first_child();
      continue;
    }
    while (node != root && node->next_sibling() == nullptr) node = node->parent();
    // The climb stops at the root before the root's own siblings are considered, so the walk stays
    // inside the subtree. With children A and B of the root and A1 below A, the order is A, A1,
    // then up to A and across to B, then up to the root and out.
    if (node == root) return;
    node = node->next_sibling();
  }
}

// Id 0 means no reference. An id whose row is not in the table gives the same text as 0, so a
// dangling reference reads as none in the grid.
std::string ReferencedName(const model::ConfigStore* store, uint8_t kind, int32_t id) {
  if (store == nullptr || id == 0) return ConfigTableView::kNone;
  const model::ConfigTable* table = store->schema().FindTable(kind);
  const void* row = table != nullptr ? table->FindRow(id) : nullptr;
  if (row == nullptr) return ConfigTableView::kNone;
  return model::GetFieldText(model::GetNameField(table->type()), row);
}

}  // namespace

ConfigTableView::ConfigTableView(const app::ViewContext& context, model::ObjectTree* tree)
    : GridView(context, nullptr, kContextMenu) {
  grid()->SetRowHeaderVisible(true);
  grid()->SetRowHeaderWidth(kRowHeaderWidth);
  grid()->SetFlag(ui::GridElement::kFillHandle, true);
  grid()->SetColumnHeaderVisible(true);
  // The node is only noted here: no observer is registered and no row is built until LoadState
  // runs. Without a tree the node stays null and has to come from the saved state.
  node_ = tree != nullptr ? tree->root() : nullptr;
  columns_ = NameColumns();
}

ConfigTableView::~ConfigTableView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (node_ != nullptr) node_->RemoveObserver(this);
}

app::CommandTarget* ConfigTableView::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Claiming these three ids routes them to this view's OnCommand; all others follow the base
  // class's choice of target.
  if (command_id == app::kDeleteCommand || command_id == app::kCopyCommand ||
      command_id == app::kPasteCommand)
    return this;
  return ViewWindow::FindCommandTarget(command_id);
}

bool ConfigTableView::IsCommandEnabled(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Deletion needs a row under the cursor. Copy and paste are always offered, and their handlers
  // check for themselves whether there is something to copy or a usable block to paste.
  if (command_id == app::kDeleteCommand) return grid()->GetCurrentRow() >= 0;
  if (command_id == app::kCopyCommand || command_id == app::kPasteCommand) return true;
  return ViewWindow::IsCommandEnabled(command_id);
}

void ConfigTableView::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case app::kDeleteCommand:
      DeleteSelected();
      return;
    case app::kCopyCommand:
      CopyRecords();
      return;
    case app::kPasteCommand:
      PasteRecords();
      return;
  }
  ViewWindow::OnCommand(command_id);
}

void ConfigTableView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::ObjectTreeNode* node = node_;
  if (const app::StateSection* item = descriptor.FindSection("Item")) {
    model::ConfigStore* store = context().config_store;
    const model::RowRef ref =
        store != nullptr ? store->ParseObjectPath(item->GetValue("path", "")) : model::RowRef{};
    // A path that does not parse leaves the node given to the constructor. One that parses but has
    // no node in the store gives null, and the view then comes up with no rows.
    if (!ref.is_null()) {
      node = store->FindObjectNode(ref.kind, ref.id);
      from_item_ = true;
    }
  }
  // The constructor stored the node without registering an observer, so the pointer is cleared
  // first; otherwise SetNode would unregister the view from a node it may never have watched.
  node_ = nullptr;
  SetNode(node);
  grid()->SelectCell(0, 0, false);
  Rebuild();
}

void ConfigTableView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only a node that came from the "Item" section is written back. A view opened on a category
  // root gets its node from the constructor again and needs no path.
  if (!from_item_ || node_ == nullptr || node_->is_root() || context().config_store == nullptr)
    return;
  descriptor.AddSection("Item").SetValue(
      "path", context().config_store->FormatObjectPath(node_->ref().kind, node_->ref().id, false));
}

void ConfigTableView::SetNode(model::ObjectTreeNode* node) {
  // The old node is released before the pointer is overwritten, since nothing else remembers where
  // the view is registered. Rows are not touched: the caller has to run Rebuild afterwards.
  if (node_ != nullptr) node_->RemoveObserver(this);
  node_ = node;
  if (node_ != nullptr) node_->AddObserver(this);
}

// Refills everything from node_: rows, their index, the columns and the header width. It is also
// the way to empty the view, as a null node leaves no rows and the plain name columns.
void ConfigTableView::Rebuild() {
  grid()->BeginUpdate();
  rows_.clear();
  index_.clear();
  SetRowCount(0);
  if (node_ != nullptr) {
    // While sorting is suspended AddRow only appends. The children are then sorted once at the end
    // instead of once per child, and the earlier state of the flag is put back for the caller.
    const bool suspended = sorting_suspended_;
    sorting_suspended_ = true;
    for (model::ObjectTreeNode* child = node_->first_child(); child != nullptr;
         child = child->next_sibling())
      AddRow(child);
    sorting_suspended_ = suspended;
    if (!sorting_suspended_) SortRows();
  }
  columns_ = NameColumns();
  if (node_ != nullptr) {
    // Category trees are told apart by the name of the tree, and only at the root. The texts must
    // match the store's tree names byte for byte, or the view falls back to the name columns.
    auto is_root_of = [&](const char* name) {
      return node_->is_root() && std::strcmp(node_->tree()->name(), name) == 0;
    };
    if (node_->ref().kind == model::TABLE_GROUP || is_root_of(kObjectsTree))
      columns_ = ObjectColumns();
    else if (is_root_of("Эмулируемые сигналы"))
      columns_ = SimItemColumns();
    else if (is_root_of("Пользователи"))
      columns_ = UserColumns();
    else if (is_root_of("Форматы"))
      columns_ = FormatColumns();
    else if (is_root_of("Базы данных"))
      columns_ = DatabaseColumns();
  }
  std::vector<ui::GridColumn> grid_columns;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const ConfigColumn& c = columns_[i];
    // The column's id is its index in columns_, and a width of 0 stands for the default width.
    grid_columns.push_back({static_cast<int32_t>(i), c.title,
                            c.width != 0 ? c.width : kDefaultColumnWidth, c.alignment});
  }
  grid()->SetColumns(static_cast<int32_t>(grid_columns.size()), grid_columns.data());
  // The header goes back to its least width first, because FitRowHeader only widens. Without this
  // a rebuild onto shorter titles would keep the old width.
  row_header_width_ = kRowHeaderWidth;
  grid()->SetRowHeaderWidth(row_header_width_);
  std::string longest;
  for (int32_t r = 0; r < static_cast<int32_t>(rows_.size()); ++r) {
    std::string title = GetRowTitle(r);
    // Length is compared in bytes and only the title that wins is measured, so a rebuild measures
    // one text however many rows there are.
    if (title.size() > longest.size()) longest = std::move(title);
  }
  FitRowHeader(longest);
  grid()->EndUpdate();
  // The current row may now stand for another object or for none, so the object commands are
  // brought in line even if the grid reports no change itself.
  OnSelectionChanged(grid());
}

void ConfigTableView::FitRowHeader(const std::string& title) {
  if (title.empty()) return;
  // With the least width of 70 and a padding of 10, a title 95 wide gives 105 and widens the
  // header; a later title 80 wide gives 90 and changes nothing.
  const int32_t width = ui::MeasureText(title, grid()->GetFont()).width + kRowHeaderPadding;
  if (width <= row_header_width_) return;
  row_header_width_ = width;
  grid()->SetRowHeaderWidth(row_header_width_);
}

// Builds the same key as SortRows, which does not call this method but compares prepared keys. A
// change to what goes into the key has to be made in both places.
bool ConfigTableView::CompareRows(const model::ObjectTreeNode* a, const model::ObjectTreeNode* b) {
  // The C1_ITEM texts live in the keys only for the call.
  std::string item_a;
  std::string item_b;
  auto key = [](const model::ObjectTreeNode* node, std::string* item) {
    RowOrderKey k{node->ref().kind, node->row() != nullptr, {}, node->ref().id};
    if (k.has_record && IsTag(k.kind)) {
      *item = model::AsRecord<model::TagRecord>(node->row())->c1_item.Get();
      k.c1_item = *item;
    }
    return k;
  };
  return RowOrderLess(key(a, &item_a), key(b, &item_b));
}

void ConfigTableView::SortRows() {
  // Each row's C1_ITEM is read once, not once per comparison; the keys view
  // the texts only while compared, as the sort moves the entries.
  struct Entry {
    std::string item;
    RowOrderKey key;
    model::ObjectTreeNode* node;
    RowOrderKey Key() const {
      // The view of the text is made afresh for each comparison. A std::string may keep a short
      // text inside itself, so a view stored in the entry would point at the old place once the
      // sort moves that entry.
      RowOrderKey k = key;
      k.c1_item = item;
      return k;
    }
  };
  std::vector<Entry> entries(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    Entry& e = entries[i];
    e.node = rows_[i];
    e.key = {e.node->ref().kind, e.node->row() != nullptr, {}, e.node->ref().id};
    if (e.key.has_record && IsTag(e.key.kind))
      e.item = model::AsRecord<model::TagRecord>(e.node->row())->c1_item.Get();
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return RowOrderLess(a.Key(), b.Key()); });
  for (size_t i = 0; i < entries.size(); ++i) rows_[i] = entries[i].node;
  // Sorting can move any row, so all positions are written again, from 0.
  Reindex(0);
}

int32_t ConfigTableView::IndexOf(const model::ObjectTreeNode* object) const {
  auto it = index_.find(object);
  return it == index_.end() ? -1 : it->second;
}

// Rewrites positions only and erases nothing: a node taken out of rows_ must be erased from index_
// by the caller, as RemoveRow does.
void ConfigTableView::Reindex(size_t from) {
  for (size_t i = from; i < rows_.size(); ++i) index_[rows_[i]] = static_cast<int32_t>(i);
}

void ConfigTableView::AddRow(model::ObjectTreeNode* object) {
  // A node already shown is repainted where it stands, not added twice. This lets the observer
  // callbacks call AddRow without knowing whether the row exists, and it is why a changed sort key
  // does not move a row.
  if (const int32_t row = IndexOf(object); row >= 0) {
    ui::CellRange range;
    range.SetRows(row, 1);
    grid()->InvalidateRange(range);
    return;
  }
  rows_.push_back(object);
  // Recorded even when sorting is suspended, so that a second call for the same node finds it.
  // When sorting is on, SortRows overwrites the position right away.
  index_[object] = static_cast<int32_t>(rows_.size() - 1);
  if (!sorting_suspended_) {
    SortRows();
    // The position is looked up again because the sort has just moved the new row away from the
    // end.
    FitRowHeader(GetRowTitle(IndexOf(object)));
  }
  // The grid finds its selection and cursor again by their objects.
  SetRowCount(static_cast<int32_t>(rows_.size()));
}

void ConfigTableView::RemoveRow(model::ObjectTreeNode* object) {
  const int32_t row = IndexOf(object);
  if (row < 0) return;
  rows_.erase(rows_.begin() + row);
  index_.erase(object);
  // Rows behind the gap have moved up by one. Taking row 2 out of five leaves the former rows 3
  // and 4 at 2 and 3, while rows 0 and 1 keep their entries.
  Reindex(static_cast<size_t>(row));
  // The grid lets the object go from its selection; when it was the
  // cursor's, the grid tells this view of the cursor's new object (the
  // object commands follow it, not the object that went).
  SetRowCount(static_cast<int32_t>(rows_.size()));
}

void ConfigTableView::RepaintRow(model::ObjectTreeNode* object) {
  const int32_t row = IndexOf(object);
  if (row < 0) return;
  ui::CellRange range;
  range.SetRows(row, 1);
  grid()->InvalidateRange(range);
}

void ConfigTableView::OnObjectAdded(model::ObjectTreeNode* node) {
  // Only direct children become rows; news of deeper descendants is passed over.
  if (node->parent() == node_) AddRow(node);
}

void ConfigTableView::OnObjectRemoved(model::ObjectTreeNode* node) {
  if (node == node_) {
    // The view's own object went: nothing is left to show.
    SetNode(nullptr);
    Rebuild();
    return;
  }
  // No check of the parent is needed: a node that is not a row has no entry in index_, and
  // RemoveRow then does nothing.
  RemoveRow(node);
}

void ConfigTableView::OnObjectMoved(model::ObjectTreeNode* node) {
  // The parent read here is the one after the move. A node that came in is added, one that stayed
  // is repainted, and one that left is removed if it was a row.
  if (node->parent() == node_)
    AddRow(node);
  else
    RemoveRow(node);
}

void ConfigTableView::OnObjectChanged(model::ObjectTreeNode* node) {
  if (node->parent() == node_) AddRow(node);
}

void ConfigTableView::OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange&) {
  if (node->parent() == node_) RepaintRow(node);
}

const ConfigColumn* ConfigTableView::ColumnAt(int32_t column) const {
  if (column < 0 || column >= static_cast<int32_t>(columns_.size())) return nullptr;
  return &columns_[static_cast<size_t>(column)];
}

uint64_t ConfigTableView::GetRowId(int32_t row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The result for a row out of range is 0.
  if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return 0;
  const model::RowRef ref = rows_[static_cast<size_t>(row)]->ref();
  // The kind goes into the upper 32 bits and the id into the lower: kind 2 with id 5 gives
  // 0x200000005. The id is made unsigned first, since a negative one would otherwise spread its
  // sign bits over the kind.
  return static_cast<uint64_t>(ref.kind) << 32 | static_cast<uint32_t>(ref.id);
}

std::string ConfigTableView::GetRowTitle(int32_t row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (row < 0 || row >= static_cast<int32_t>(rows_.size()) || context().config_store == nullptr)
    return {};
  const model::RowRef ref = rows_[static_cast<size_t>(row)]->ref();
  return context().config_store->FormatObjectPath(ref.kind, ref.id, false);
}

void ConfigTableView::GetCell(ui::GridCellInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ConfigColumn* column = ColumnAt(info.column);
  if (column == nullptr || info.row < 0 || info.row >= static_cast<int32_t>(rows_.size())) return;
  const model::ObjectTreeNode* object = rows_[static_cast<size_t>(info.row)];
  const void* record = object->row();
  const model::RecordType* type = model::FindRecordType(object->ref().kind);
  model::ConfigStore* store = context().config_store;
  // A node without a record, or of a type the model does not know, leaves its cells as the grid
  // passed them in; its row title is still shown.
  if (record == nullptr || type == nullptr || store == nullptr) return;
  if (!column->is_address()) {
    const model::FieldDescriptor* field =
        type->FindField(static_cast<uint8_t>(column->field_id));
    if (field == nullptr) {
      // The rows may be of different record types under one set of columns. A cell whose field
      // this row's type lacks gets the button-face background, and CanEdit refuses it by the same
      // lookup.
      info.background = ui::SystemColor(ui::kColorBtnFace) | 0xFF000000u;
      return;
    }
    if (IsColorField(*field)) {
      const auto index = *(static_cast<const uint8_t*>(record) + field->offset);
      const app::NamedColor* color = app::NamedColor::Get(index);
      info.text = color != nullptr ? color->name : kStandardColor;
    } else if (const uint8_t referenced = ReferencedKind(*field)) {
      info.text = ReferencedName(store, referenced, model::GetInt32Field(*field, record));
    } else {
      info.text = client::FieldValueToText(record, *field);
    }
    return;
  }
  if (!IsTag(object->ref().kind)) return;
  const model::FieldDescriptor* field = type->FindField(column->address_field());
  if (field == nullptr) return;
  const std::string address = model::GetFieldText(*field, record);
  model::RowRef device;
  std::string item;
  // One stored address feeds two columns, the device's path and the item's text. An address that
  // does not parse is shown whole in the item column and leaves the device column empty, so its
  // text stays visible.
  if (model::ParseDeviceItemPath(*store, address, &device, &item)) {
    info.text = column->is_device() ? store->GetObjectTreePath(device.kind, device.id) : item;
  } else {
    info.text = column->is_device() ? std::string() : address;
  }
}

bool ConfigTableView::CanEdit(ui::GridElement*, int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ConfigColumn* c = ColumnAt(column);
  if (c == nullptr || row < 0 || row >= static_cast<int32_t>(rows_.size())) return false;
  const uint8_t kind = rows_[static_cast<size_t>(row)]->ref().kind;
  if (c->is_address()) return IsTag(kind);
  const model::RecordType* type = model::FindRecordType(kind);
  // The id field is never editable: it is the key by which the row, the history and references
  // find the record. SetCellText refuses it again for callers that come without this check.
  return type != nullptr && c->field_id != model::FIELD_ID &&
         type->FindField(static_cast<uint8_t>(c->field_id)) != nullptr;
}

bool ConfigTableView::SetCellText(int32_t row, int32_t column, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ConfigColumn* c = ColumnAt(column);
  model::ConfigStore* store = context().config_store;
  if (c == nullptr || store == nullptr || row < 0 || row >= static_cast<int32_t>(rows_.size()))
    return false;
  const model::ObjectTreeNode* object = rows_[static_cast<size_t>(row)];
  const model::RowRef ref = object->ref();
  const model::ConfigTable* table = store->schema().FindTable(ref.kind);
  const void* current = table != nullptr ? table->FindRow(ref.id) : nullptr;
  if (current == nullptr) return false;
  // All changes go into a copy of the record, so each early return and each exception below leaves
  // the store's row as it was. The history then gets both states, the stored one and the changed
  // one.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(current),
                            static_cast<const uint8_t*>(current) + table->record_size());
  void* record = copy.data();
  const model::RecordType& type = table->type();
  // The field conversions report an unusable text by throwing. Both kinds caught below turn into
  // false, which the callers treat as a refused text.
  try {
    if (!c->is_address()) {
      const model::FieldDescriptor* field = type.FindField(static_cast<uint8_t>(c->field_id));
      if (field == nullptr || field->field_id() == model::FIELD_ID) return false;
      if (IsColorField(*field)) {
        int32_t index = 0;
        // Index 0 is the standard colour, and FindByName also answers 0 for an unknown name. The
        // empty text and the standard name are therefore sorted out first, so that 0 from the
        // lookup can only mean refusal.
        if (!text.empty() && text != kStandardColor) {
          index = app::NamedColor::FindByName(text);
          if (index == 0) return false;
        }
        copy[static_cast<size_t>(field->offset)] = static_cast<uint8_t>(index);
      } else if (const uint8_t referenced = ReferencedKind(*field)) {
        int32_t id = 0;
        if (!text.empty() && text != kNone) {
          const void* target = store->FindRowByName(referenced, text);
          if (target == nullptr) return false;
          // The id is read from the first bytes of the found row; PasteRecords relies on the same
          // layout when it writes a new id at the start of a record.
          std::memcpy(&id, target, sizeof id);
        }
        std::memcpy(copy.data() + field->offset, &id, sizeof id);
      } else if (text.empty()) {
        client::ClearFieldValue(record, *field);
      } else {
        client::ParseFieldValue(record, *field, text);
      }
    } else {
      if (!IsTag(ref.kind)) return false;
      const model::FieldDescriptor* field = type.FindField(c->address_field());
      if (field == nullptr) return false;
      const std::string address = model::GetFieldText(*field, record);
      model::RowRef device;
      std::string item;
      // Treated as in GetCell: an address that does not parse counts as an item text without a
      // device. Choosing a device for it keeps that text as the item.
      if (!model::ParseDeviceItemPath(*store, address, &device, &item)) {
        device = {};
        item = address;
      }
      // Only the part belonging to this column is replaced. The other part stays as parsed, and
      // both are joined again into the one address field.
      if (c->is_device()) {
        device = {};
        if (!text.empty() && text != kNone) {
          model::ObjectTree* equipment = FindCategoryTree(context().config_store, kEquipmentTree);
          if (equipment == nullptr) return false;
          ForEachBelow(equipment->root(), [&](model::ObjectTreeNode* node) {
            if (node->GetPath() != text) return false;
            // If several nodes share a path, the first in pre-order is taken, as returning true
            // ends the walk.
            device = node->ref();
            return true;
          });
          if (device.is_null()) return false;
        }
      } else {
        item = text;
      }
      // A longer address is refused (SetFieldText throws), never cut.
      model::SetFieldText(*field, record, model::FormatItemPath(item, device.kind, device.id));
    }
  } catch (base::StatusCode) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  if (app::EditHistory* history = context().edit_history)
    history->RecordEditRow(ref.kind, current, record);
  return true;
}

template <class Fn>
void ConfigTableView::ForEachSelectedCell(Fn&& fn) {
  // The columns come from the selection's range but the rows from the list of selected rows, so
  // rows that are not adjacent are covered and those between them are left alone.
  const ui::CellRange s = grid()->GetSelection();
  for (const int32_t r : grid()->GetSelectedRows())
    for (int32_t c = s.column; c < s.column + s.column_count; ++c) fn(r, c);
}

bool ConfigTableView::CommitEdit(ui::GridElement*, int32_t row, int32_t column,
                                 const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  bool refused = false;
  bool edited_refused = false;
  bool edited_seen = false;
  // The text goes into every editable cell of the selection. Refusals are gathered so that one
  // warning covers them all, and the cells that took the text keep it.
  ForEachSelectedCell([&](int32_t r, int32_t c) {
    if (!CanEdit(grid(), r, c)) return;
    const bool ok = SetCellText(r, c, text);
    refused |= !ok;
    if (r == row && c == column) {
      edited_seen = true;
      edited_refused = !ok;
    }
  });
  // The edited cell may lie outside the selection; it is then written on its own. The flag keeps
  // it from being written twice when the selection did cover it.
  if (!edited_seen && CanEdit(grid(), row, column)) {
    edited_refused = !SetCellText(row, column, text);
    refused |= edited_refused;
  }
  if (refused) app::ShowWarningBox(kInvalidValue, "");
  // The editor stays open over a text its own cell refused.
  return !edited_refused;
}

ui::Element* ConfigTableView::CreateEditor(ui::GridElement* grid, int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ui::Element* editor = grid->CreateCellEditor(row, column);
  // An editor of another class is returned as the grid made it, without suggestions.
  auto* cell = dynamic_cast<ui::CellEditor*>(editor);
  const ConfigColumn* c = ColumnAt(column);
  model::ConfigStore* store = context().config_store;
  if (cell == nullptr || c == nullptr || store == nullptr || row < 0 ||
      row >= static_cast<int32_t>(rows_.size()))
    return editor;
  const model::RecordType* type = model::FindRecordType(rows_[static_cast<size_t>(row)]->ref().kind);
  if (type == nullptr) return editor;
  if (c->is_device()) {
    cell->SetEditMode(2);
    cell->AddSuggestion(kNone);
    if (model::ObjectTree* equipment = FindCategoryTree(context().config_store, kEquipmentTree)) {
      ForEachBelow(equipment->root(), [&](model::ObjectTreeNode* node) {
        cell->AddSuggestion(node->GetPath());
        // Returning false keeps the walk going, so every device below the root is offered. The
        // paths are the same texts SetCellText compares against, so a suggestion picked unchanged
        // finds its node.
        return false;
      });
    }
    return editor;
  }
  if (c->is_address()) return editor;
  const model::FieldDescriptor* field = type->FindField(static_cast<uint8_t>(c->field_id));
  if (field == nullptr) return editor;
  if (IsColorField(*field)) {
    cell->SetEditMode(2);
    cell->AddSuggestion(kStandardColor);
    // Index 0 is left out because the standard colour, added just above, stands for it.
    for (int32_t i = 1; i <= 8; ++i) cell->AddSuggestion(app::NamedColor::Get(i)->name);
  } else if (const uint8_t referenced = ReferencedKind(*field)) {
    cell->SetEditMode(2);
    cell->AddSuggestion(kNone);
    if (const model::ConfigTable* table = store->schema().FindTable(referenced)) {
      // Names are taken from the same field ReferencedName reads, so the text a cell shows for an
      // existing reference is also among its suggestions.
      const model::FieldDescriptor& name = model::GetNameField(table->type());
      table->ForEachRow([&](int32_t, const void* r) {
        cell->AddSuggestion(model::GetFieldText(name, r));
      });
    }
  }
  return editor;
}

bool ConfigTableView::OnKeyDown(ui::GridElement* grid, uint32_t key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // While a cell is being edited the key belongs to the editor's text, so it is left unhandled
  // here.
  if (key != ui::kKeyDelete || grid->IsEditing()) return false;
  if (grid->GetSelectedRows().empty()) return false;
  bool refused = false;
  ForEachSelectedCell([&](int32_t r, int32_t c) {
    // The empty text clears by the kind of field: colours and references become 0, an address
    // loses the part shown in that column, and other fields go through ClearFieldValue.
    if (CanEdit(grid, r, c)) refused |= !SetCellText(r, c, "");
  });
  if (refused) app::ShowWarningBox(kInvalidValue, "");
  return true;
}

void ConfigTableView::OnFill(ui::GridElement* grid, const ui::CellRange& source,
                             const ui::CellRange& target) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Holding Control repeats the current cell's text instead of continuing a series. A device
  // column on its own is always repeated, because a device path must match an existing node
  // exactly and a stepped text could miss it or name another device.
  const bool copy = ui::IsKeyHeld(ui::kKeyControl) ||
                    (source.column_count == 1 && ColumnAt(source.column) != nullptr &&
                     ColumnAt(source.column)->is_device());
  auto write = [&](int32_t r, int32_t c, const std::string& text) {
    // A refused text is passed over without a warning, and the fill goes on with the next cell.
    if (CanEdit(grid, r, c)) SetCellText(r, c, text);
  };
  if (copy) {
    const std::string text = GetCellText(grid->GetCurrentRow(), grid->GetCurrentColumn());
    for (int32_t r = target.row; r < target.row + target.row_count; ++r)
      for (int32_t c = target.column; c < target.column + target.column_count; ++c)
        if (!source.Contains(r, c)) write(r, c, text);
  } else {
    // Each planned cell names the source cell it continues and how many steps away it lies; the
    // text is made from the two.
    for (const FillCell& cell : PlanFill(source, target))
      write(cell.row, cell.column,
            FillText(GetCellText(cell.base_row, cell.base_column), cell.step));
  }
  grid->SetSelection(target, false);
}

void ConfigTableView::OnSelectionChanged(ui::GridElement* grid) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::ObjectCommands* commands = object_commands();
  const int32_t row = grid->GetCurrentRow();
  if (commands == nullptr) {
    // Without an object_commands() to pass the new object through, the base class is told
    // directly.
    ViewWindow::OnSelectionChanged();
    return;
  }
  // The setters tell the view in turn.
  if (row >= 0 && row < static_cast<int32_t>(rows_.size()))
    commands->SetObject(rows_[static_cast<size_t>(row)]->ref());
  else
    commands->Clear();
}

void ConfigTableView::DeleteSelected() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The right is checked here because IsCommandEnabled looks only at the cursor row.
  if (!context().HasConfigureRight()) return;
  // The objects by id as the operator chose them (when the menu opened or
  // the key was pressed), kept across the question: the rows move under
  // changes from elsewhere, and a row's node goes with its object.
  const std::vector<model::RowRef> objects = CommandObjects();
  app::EditHistory* history = context().edit_history;
  model::ConfigStore* store = context().config_store;
  if (objects.empty() || history == nullptr || store == nullptr) return;
  // Named as the "Имя" column shows them.
  const auto name_of = [store](model::RowRef object) {
    const model::ConfigTable* table = store->schema().FindTable(object.kind);
    const void* row = table != nullptr ? table->FindRow(object.id) : nullptr;
    const model::FieldDescriptor* name =
        row != nullptr ? table->type().FindField(model::FIELD_NAME) : nullptr;
    // A record that is gone, or whose type has no name field, is named by its path so that the
    // question still has something to show.
    return name != nullptr ? model::GetFieldText(*name, row)
                           : store->FormatObjectPath(object.kind, object.id, false);
  };
  if (!app::AskToDeleteChosen(store, objects, name_of, kDeleteCaption)) return;
  app::DeleteChosenObjects(*history, store, objects, app::DeleteScope::kSubtree, kDeleteCaption);
}

std::vector<model::RowRef> ConfigTableView::ChosenObjects() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<model::RowRef> objects;
  for (const int32_t r : grid()->GetSelectedRows())
    objects.push_back(rows_[static_cast<size_t>(r)]->ref());
  return objects;
}

model::RowRef ConfigTableView::CurrentObject() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t row = grid()->GetCurrentRow();
  return row >= 0 && row < static_cast<int32_t>(rows_.size()) ? rows_[static_cast<size_t>(row)]->ref()
                                                              : model::RowRef{};
}

void ConfigTableView::CopyRecords() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::ConfigStore* store = context().config_store;
  if (store == nullptr) return;
  // The records of the rows chosen, found again by id: one gone meanwhile
  // is left out.
  std::map<uint8_t, std::vector<const void*>> tables;
  std::set<const void*> seen;
  for (const model::RowRef& object : CommandObjects()) {
    const model::ConfigTable* table = store->schema().FindTable(object.kind);
    const void* row = table != nullptr ? table->FindRow(object.id) : nullptr;
    // An object chosen twice resolves to the same row pointer and is copied once.
    if (row == nullptr || !seen.insert(row).second) continue;
    tables[object.kind].push_back(row);
  }
  if (tables.empty()) return;
  std::vector<uint8_t> block;
  try {
    block = BuildRecordClip(tables);
  } catch (const std::exception& e) {
    app::LogPrintf("%s", e.what());
    return;
  }
  if (!app::WriteClipboard(ui::kRecordClipFormat, block))
    base::LogMessage(2).Append("Can't set clipboard data");
}

bool ConfigTableView::PasteRecords() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto fail = [](const std::string& why) {
    base::LogMessage(2).Append("Paste records error: ").Append(why);
    return false;
  };
  if (!context().HasConfigureRight()) return fail("no right");
  model::ConfigStore* store = context().config_store;
  if (store == nullptr || node_ == nullptr) return fail("no table");
  std::vector<uint8_t> block;
  if (!app::ReadClipboard(ui::kRecordClipFormat, &block, kMaxRecordClipBytes))
    return fail("no data");
  std::vector<ClipRecord> records;
  std::string error;
  if (!ParseRecordClip(block, &records, &error)) return fail(error);
  // All records are checked before any is prepared, so one type that does not fit refuses the
  // whole block and not just its own records.
  for (const ClipRecord& record : records) {
    if (store->schema().FindTable(record.kind) == nullptr) return fail("Table doesn't exist");
    if (!node_->CanContain(record.kind)) return fail("the table cannot hold this type");
  }
  // Every record gets its id and parent before the first is recorded, so a
  // failure records nothing.
  const int32_t parent = node_->is_root() ? 0 : node_->ref().id;
  for (ClipRecord& record : records) {
    model::ConfigTable& table = store->schema().GetTable(record.kind);
    int32_t id = 0;
    try {
      id = table.NextFreeId();
    } catch (...) {
      return fail("no free id");
    }
    // The id that came with the block is overwritten, so a pasted record does not claim the id of
    // the one it was copied from.
    std::memcpy(record.bytes.data(), &id, sizeof id);
    if (const model::FieldDescriptor* field = table.type().FindField(model::FIELD_PARENT))
      std::memcpy(record.bytes.data() + field->offset, &parent, sizeof parent);
  }
  if (app::EditHistory* history = context().edit_history) {
    for (const ClipRecord& record : records)
      history->RecordInsert(static_cast<model::TableKind>(record.kind), record.bytes.data());
  }
  return true;
}

}  // namespace views
