/*
 * Keeps the tiles in one row-major vector of links and paints their texts on a grid. Typed text,
 * dropped objects and saved sections all fill a tile through SetCellText, which binds the link,
 * stores the text and repaints. Notifications come back with a link, which is matched to its tile
 * by address; a change repaints the tile, a closed source posts its removal. SetSize, called by
 * LoadState, must come before any filling, as the board has no slots until then. A refused text
 * leaves SetCellText as an exception, which CommitEdit shows in a warning box and LoadState and
 * AddObject log.
 */
#include "client/views/sheet/cells_view.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/save_file_prompt.h"
#include "client/app/view_factory.h"
#include "client/link/link_values.h"
#include "client/link/time_text.h"
#include "client/ui/key_codes.h"
#include "client/views/objects/object_windows.h"
#include "common/base/code_page.h"
#include "common/base/message_loop.h"
#include "common/model/config_store.h"
#include "common/model/record_types.h"
#include "common/model/value_text.h"

namespace views {
namespace {

// SaveState writes these keys and LoadState reads them. With a key renamed, tiles saved earlier
// would count as unplaced and be put into the first free cells instead of their own.
constexpr char kCellRowKey[] = "row";
constexpr char kColumnKey[] = "column";
constexpr uint32_t kValueFlags = model::kDisplayBadMark | model::kDisplayUnits;
constexpr uint32_t kTimeFlags =
    client::kTimeTextDate | client::kTimeTextTime | client::kTimeTextMilliseconds;

// The board: rows as high as a tile.
class CellsGridElement : public ui::GridElement {
 public:
  CellsGridElement() { set_row_height(CellsView::kTileHeight); }
};

}  // namespace

CellsView::CellsView(const app::ViewContext& context)
    : GridView(context, std::make_unique<CellsGridElement>()) {
  grid()->SetColumnHeaderVisible(false);
  grid()->SetRowHeaderVisible(false);
}

CellsView::~CellsView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The links have this view as their listener. Clearing them here destroys them while the view's
  // other members still exist.
  cells_.clear();
}

// Null means a position outside the board; a pointer to an empty unique_ptr means a blank tile.
// With 10 columns, row 2 and column 3 give index 23. The pointer is good until the next SetSize.
std::unique_ptr<CellLink>* CellsView::Slot(int32_t row, int32_t column) {
  if (row < 0 || row >= row_count() || column < 0 || column >= column_count_) return nullptr;
  return &cells_[static_cast<size_t>(row) * column_count_ + column];
}

const CellLink* CellsView::cell_at(int32_t row, int32_t column) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (row < 0 || row >= row_count() || column < 0 || column >= column_count_) return nullptr;
  return cells_[static_cast<size_t>(row) * column_count_ + column].get();
}

CellLink* CellsView::FindLink(const model::ItemLink* link) const {
  for (const auto& cell : cells_) {
    if (cell != nullptr && &cell->link == link) return cell.get();
  }
  return nullptr;
}

void CellsView::SetSize(int32_t rows, int32_t columns) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Emptied before the resize, since a flat index means another tile once the column count
  // changes: index 12 is row 1, column 2 with 10 columns, but row 2, column 2 with 5. A kept link
  // would also carry its old row and column.
  cells_.clear();
  cells_.resize(static_cast<size_t>(rows) * columns);
  column_count_ = columns;
  grid()->SetColumnCount(columns, kTileWidth);
  SetRowCount(rows);
}

void CellsView::SetCellText(int32_t row, int32_t column, std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<CellLink>* slot = Slot(row, column);
  if (slot == nullptr) return;
  const bool made = *slot == nullptr;
  // The new link is in its slot and has its listener before Resolve runs, so a notification raised
  // during Resolve would already find its tile through FindLink.
  if (made) {
    *slot = std::make_unique<CellLink>(row, column);
    (*slot)->link.set_listener(this);
  }
  try {
    (*slot)->link.Resolve(context().metrix_data, text);
  } catch (const std::exception&) {
    // Nothing changes: a new tile goes again, a filled one keeps its text
    // and its source.
    if (made) slot->reset();
    throw;
  }
  (*slot)->text = std::string(text);
  grid()->InvalidateCell(row, column);
}

bool CellsView::FindEmptyCell(int32_t& row, int32_t& column) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t r = 0;
  int32_t c = 0;
  // Starting one past the position may overshoot the row: from row 2, column 9 of 10 the inner
  // loop ends at once and the search goes on at row 3, column 0. It does not wrap round to earlier
  // tiles, and on failure the arguments keep their values.
  if (row != -1 && column != -1) {
    r = row;
    c = column + 1;
  }
  for (; r < row_count(); ++r, c = 0) {
    for (; c < column_count_; ++c) {
      if (cell_at(r, c) == nullptr) {
        row = r;
        column = c;
        return true;
      }
    }
  }
  return false;
}

void CellsView::DeleteCell(int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<CellLink>* slot = Slot(row, column);
  if (slot == nullptr || *slot == nullptr) return;
  slot->reset();
  grid()->InvalidateCell(row, column);
}

void CellsView::DeleteSelected() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ui::CellRange selection = grid()->GetSelection();
  if (selection.row_count <= 0 || selection.column_count <= 0) return;
  for (int32_t r = selection.row; r < selection.row + selection.row_count; ++r)
    for (int32_t c = selection.column; c < selection.column + selection.column_count; ++c)
      DeleteCell(r, c);
  // Emptying tiles does not move the selection, so the commands are cleared here rather than left
  // on the object of a deleted tile.
  if (app::ObjectCommands* commands = object_commands()) commands->Clear();
}

std::vector<std::string> CellsView::TileTexts(int32_t row, int32_t column) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const CellLink* cell = cell_at(row, column);
  if (cell == nullptr) return {};
  const model::Item* source = cell->link.source();
  const model::TVQ tvq = cell->link.SourceValue();
  const model::ConfigStore* store = context().config_store;
  const base::FileTime changed = source != nullptr ? source->change_time() : 0;
  // A filled tile gives four strings even where one has nothing to say, so the lines keep their
  // places. A time of 0 means none and becomes an empty line.
  return {
      GetItemName(cell->link),
      store != nullptr ? client::FormatCurrentValue(*store, cell->link, kValueFlags) : "",
      tvq.time != 0 ? client::FileTimeToText(tvq.time, kTimeFlags) : "",
      changed != 0 ? client::FileTimeToText(changed, kTimeFlags) : "",
  };
}

bool CellsView::PaintCell(ui::GridElement* grid, ui::Canvas& canvas, int32_t row, int32_t column,
                          const ui::Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  canvas.FillRectColor(rect, ui::SystemColor(ui::kColorWindow));
  const std::vector<std::string> lines = TileTexts(row, column);
  // Inset by 4 on both sides, with the width held at 0 for very narrow cells. The four lines start
  // 2, 17, 32 and 47 below the top and end at 62, within the tile height of 100.
  ui::Rect line{rect.x + 4, rect.y + 2, std::max(rect.width - 8, 0), kLineHeight};
  constexpr uint32_t kFormat =
      ui::kTextSingleLine | ui::kTextVCenter | ui::kTextEndEllipsis | ui::kTextNoPrefix;
  for (const std::string& text : lines) {
    canvas.DrawText(text, grid->GetFont(), ui::kBlack, line, kFormat);
    line.y += kLineHeight;
  }
  return true;
}

bool CellsView::CanEdit(ui::GridElement*, int32_t, int32_t) { return true; }

void CellsView::OnSelectionChanged(ui::GridElement* grid) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::ObjectCommands* commands = object_commands();
  if (commands == nullptr) {
    app::ViewWindow::OnSelectionChanged();
    return;
  }
  const ui::CellRange selection = grid->GetSelection();
  if (selection.row_count <= 0 || selection.column_count <= 0) {
    commands->Clear();
  } else if (selection.row_count >= 2) {
    commands->SetMultiple();
  } else if (const CellLink* cell = cell_at(selection.row, selection.column)) {
    commands->SetFromRef(cell->link);
  } else {
    commands->Clear();
  }
}

bool CellsView::CommitEdit(ui::GridElement*, int32_t row, int32_t column, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  try {
    SetCellText(row, column, text);
  } catch (const std::exception& e) {
    app::ShowWarningBox(e.what(), kErrorCaption);
    return false;
  }
  grid()->InvalidateCell(row, column);
  return true;
}

bool CellsView::OnKeyDown(ui::GridElement* grid, uint32_t key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // During an edit the key is left to the editor; otherwise deleting a character would empty the
  // tile.
  if (key != ui::kKeyDelete || grid->IsEditing()) return false;
  DeleteSelected();
  return true;
}

void CellsView::OnSourceClosed(model::ItemLink* link) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CellLink* cell = FindLink(link);
  if (cell == nullptr) return;
  // Not inside the source's notification: the link that tells us goes.
  base::IoMessageLoop::Current()->PostTask(
      weak_factory_.GetWeakPtr(), [cell, row = cell->row, column = cell->column](CellsView* view) {
        // By now the tile may have been deleted or refilled. Comparing addresses first makes sure
        // the cell still exists before it is read, and the source check spares a tile that was
        // bound to a new item in the meantime.
        if (view->cell_at(row, column) == cell && cell->link.source() == nullptr)
          view->DeleteCell(row, column);
      });
}

void CellsView::OnChange(model::ItemLink* link, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (const CellLink* cell = FindLink(link)) grid()->InvalidateCell(cell->row, cell->column);
}

void CellsView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetSize(kBoardRows, kBoardColumns);
  // Paths without a full position wait until the placed ones are in, so they cannot take a cell
  // that a later section claims.
  std::vector<std::string> pending;
  for (const app::StateSection& section : descriptor.sections) {
    if (!base::EqualsIgnoreCase(section.name(), kItemSection)) continue;
    int32_t row = -1;
    int32_t column = -1;
    const bool placed = section.GetInt(kCellRowKey, &row) && section.GetInt(kColumnKey, &column);
    const std::string path = section.GetValue(kPathKey, "");
    if (!placed) {
      pending.push_back(path);
      continue;
    }
    if (Slot(row, column) == nullptr) continue;
    try {
      SetCellText(row, column, path);
    } catch (const std::exception& e) {
      app::LogPrintf("Cells: tile %d,%d \"%s\" skipped (%s)", row, column, path.c_str(), e.what());
    }
  }
  int32_t row = -1;
  int32_t column = -1;
  for (const std::string& path : pending) {
    // The search goes on from the last cell tried, even if its text was refused. On an empty
    // board, with the second of three paths refused, the first lands in column 0, the third in
    // column 2, and column 1 stays blank. When no cell is left the remaining paths are dropped.
    if (!FindEmptyCell(row, column)) break;
    try {
      SetCellText(row, column, path);
    } catch (const std::exception& e) {
      app::LogPrintf("Cells: tile \"%s\" skipped (%s)", path.c_str(), e.what());
    }
  }
}

void CellsView::AddObject(model::RowRef object, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (object.kind != model::TABLE_TS && object.kind != model::TABLE_TIT) return;
  const model::ConfigStore* store = context().config_store;
  if (store == nullptr) return;
  int32_t row = grid()->GetCurrentRow();
  int32_t column = grid()->GetCurrentColumn();
  if (!FindEmptyCell(row, column)) return;
  try {
    SetCellText(row, column, store->FormatObjectPath(object.kind, object.id, false));
  } catch (const std::exception& e) {
    app::LogPrintf("Cells: %s not shown (%s)", model::KindName(object.kind), e.what());
    return;
  }
  // Selecting the new tile makes the next dropped object go after it.
  grid()->SelectCell(row, column, true);
}

void CellsView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (int32_t r = 0; r < row_count(); ++r) {
    for (int32_t c = 0; c < column_count_; ++c) {
      const CellLink* cell = cell_at(r, c);
      if (cell == nullptr) continue;
      app::StateSection& section = descriptor.AddSection(kItemSection);
      section.SetInt(kCellRowKey, r);
      section.SetInt(kColumnKey, c);
      // The text as it was entered, not the item's name, so that LoadState can resolve it again.
      // SetCellText stores it only after Resolve accepted it.
      section.SetValue(kPathKey, cell->text);
    }
  }
}

void RegisterCellsView() {
  app::RegisterViewCreator(CellsView::kWindowType, [](const app::ViewContext& context) {
    return std::make_unique<CellsView>(context);
  });
}

}  // namespace views
