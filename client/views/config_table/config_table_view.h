// The configuration table views: the direct children of one node of a
// category tree of the configuration store as the rows of a grid, one
// column per record field or per part of an item address. One class serves
// the formats (105), simulated signals (107), users (109), databases (2017)
// and the table of an object's children (153, whose "Item" section names
// the object).
//
// An operator with the configure right changes cells (a text per cell,
// chosen from suggestions for colours, references and devices), edits the
// whole selection at once, fills ranges by the fill handle, clears cells
// with Delete, deletes objects (129, after asking), and copies and pastes
// whole records (32887, 32889) through the clipboard. Every change goes
// through the edit history; the view never changes the store, it repaints
// when the store reports the change.
//
// Rows are sorted once when built and take their sorted place when they
// come in later: by record type, rows without a record first, TS and TIT
// rows by the natural order of C1_ITEM, then by id; a row whose key changes
// keeps its place. The grid holds the selection and the cursor by the
// rows' objects: they stay on them when rows come in or go, and an object
// deleted leaves them (a cursor left without its object goes on to the
// next one chosen, or to the row that takes its place). 129 asks first,
// naming how many of the chosen objects there are and the first of them.
//
// A text that cannot be stored is refused and the cell stays as it was:
// a colour that is no colour name, a value the field does not take, a
// device path or reference name that matches nothing ("<Нет>" and the
// empty text clear them), an item address longer than its field.
//
// Ownership: the view owns its grid (its content element) and is its model
// and delegate; the node belongs to the program's store.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/app/command_ids.h"
#include "client/app/grid_view.h"
#include "client/views/config_table/config_columns.h"
#include "common/base/sequence_checker.h"
#include "common/model/object_tree.h"

namespace views {

class ConfigTableView : public app::GridView, private model::ObjectTreeObserver {
 public:
  static constexpr int32_t kFormatsType = 105;
  static constexpr int32_t kSimulationItemsType = 107;
  static constexpr int32_t kUsersType = 109;
  static constexpr int32_t kDatabasesType = 2017;
  static constexpr int32_t kTableEditorType = 153;
  static constexpr int32_t kContextMenu = 215;
  // The row header's least width; it grows to its titles.
  static constexpr int32_t kRowHeaderWidth = 70;
  static constexpr int32_t kRowHeaderPadding = 10;
  static constexpr char kNone[] = "<Нет>";
  static constexpr char kStandardColor[] = "<Стандартный>";
  static constexpr char kDeleteCaption[] = "Удаление";
  // Item addresses hold at most this many Windows-1251 bytes.
  static constexpr size_t kMaxItemAddress = 50;

  // The node is the tree's root; null for the table editor, whose node
  // comes from its "Item" section.
  ConfigTableView(const app::ViewContext& context, model::ObjectTree* tree);
  ~ConfigTableView() override;

  // ViewWindow
  CommandTarget* FindCommandTarget(int32_t command_id) override;
  bool IsCommandEnabled(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  void LoadState(const app::WindowDescriptor& descriptor) override;
  // The table editor keeps its object ("Item": path).
  void SaveState(app::WindowDescriptor& descriptor) override;
  model::ObjectTreeNode* GetCurrentNode() override { return node_; }
  // The object of the cursor's row.
  model::RowRef CurrentObject() override;
  // The objects of the selected rows, in their order.
  std::vector<model::RowRef> ChosenObjects() override;

  // GridModel: a row's id is its object's.
  bool HasRowIds() const override { return true; }
  uint64_t GetRowId(int32_t row) override;
  std::string GetRowTitle(int32_t row) override;
  void GetCell(ui::GridCellInfo& info) override;

  // GridDelegate
  bool CanEdit(ui::GridElement* grid, int32_t row, int32_t column) override;
  void OnSelectionChanged(ui::GridElement* grid) override;
  void OnFill(ui::GridElement* grid, const ui::CellRange& source,
              const ui::CellRange& target) override;
  bool CommitEdit(ui::GridElement* grid, int32_t row, int32_t column,
                  const std::string& text) override;
  ui::Element* CreateEditor(ui::GridElement* grid, int32_t row, int32_t column) override;
  bool OnKeyDown(ui::GridElement* grid, uint32_t key) override;

  // Turns one cell text into one change request; false, sending nothing,
  // when the text cannot be stored. True also when nothing differs.
  bool SetCellText(int32_t row, int32_t column, const std::string& text);
  // 129, after asking: every object of the rows chosen (CommandObjects)
  // with what lies below it; those gone meanwhile are told, and nothing
  // else is touched.
  void DeleteSelected();
  // 32887 and 32889; the copy takes the records of the rows chosen.
  void CopyRecords();
  // False, recording nothing, when the block or the right is missing, the
  // block is bad, or the view's node cannot hold one of its types.
  bool PasteRecords();

  // True when a goes before b: type, rows without a record first, C1_ITEM
  // of TS and TIT rows in natural order, id. A strict weak order.
  static bool CompareRows(const model::ObjectTreeNode* a, const model::ObjectTreeNode* b);

  model::ObjectTreeNode* node() const { return node_; }
  const std::vector<model::ObjectTreeNode*>& rows() const { return rows_; }
  std::span<const ConfigColumn> columns() const { return columns_; }

 private:
  void Rebuild();
  void AddRow(model::ObjectTreeNode* object);
  void RemoveRow(model::ObjectTreeNode* object);
  void RepaintRow(model::ObjectTreeNode* object);
  void SortRows();
  // Widens the row header to show the title whole.
  void FitRowHeader(const std::string& title);
  int32_t IndexOf(const model::ObjectTreeNode* object) const;
  // Writes the positions of the rows from `from` on into the index.
  void Reindex(size_t from);
  // Watches the node (null: none).
  void SetNode(model::ObjectTreeNode* node);
  // fn(row, column) for every cell of the selection, row by row.
  template <class Fn>
  void ForEachSelectedCell(Fn&& fn);
  const ConfigColumn* ColumnAt(int32_t column) const;

  // model::ObjectTreeObserver
  void OnObjectAdded(model::ObjectTreeNode* node) override;
  void OnObjectRemoved(model::ObjectTreeNode* node) override;
  void OnObjectMoved(model::ObjectTreeNode* node) override;
  void OnObjectChanged(model::ObjectTreeNode* node) override;
  void OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange& change) override;

  model::ObjectTreeNode* node_ = nullptr;
  std::vector<model::ObjectTreeNode*> rows_;
  std::unordered_map<const model::ObjectTreeNode*, int32_t> index_;  // row of each object
  std::span<const ConfigColumn> columns_;
  bool sorting_suspended_ = false;
  int32_t row_header_width_ = kRowHeaderWidth;
  bool from_item_ = false;  // the node came from an "Item" section
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views
