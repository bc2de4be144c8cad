// The cells view (window type 106, "Ячейки"): a board of 10 x 10 tiles,
// each watching one item and showing its name, its current value, the time
// stamp of that value and the time the value last changed. A tile is filled
// by typing an item path or expression into it, by dropping a TS or TIT on
// the view (the first free tile after the current one), or from the saved
// "Item" sections; Delete empties the selected tiles, and a tile whose item
// closes empties itself. A saved path that does not compile skips its tile
// with a log line, and the rest loads; a refused typed text changes nothing.
//
// Ownership: the view owns the grid (its content element) and the tiles'
// links; it is the grid's model and delegate and the links' listener.
//
// Thread contract: the user-interface thread, on which the data link
// delivers the links' notifications.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/grid_view.h"
#include "client/ui/canvas.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/item.h"
#include "common/model/row_ref.h"

namespace views {

// The link of one filled tile; its text is the tile's item path or
// expression.
struct CellLink {
  CellLink(int32_t row_index, int32_t column_index) : row(row_index), column(column_index) {}
  model::ItemLink link;
  std::string text;
  int32_t row;
  int32_t column;
};

class CellsView : public app::GridView, public model::ItemLinkListener {
 public:
  static constexpr int32_t kWindowType = 106;
  static constexpr int32_t kBoardRows = 10;
  static constexpr int32_t kBoardColumns = 10;
  static constexpr int32_t kTileWidth = 150;
  static constexpr int32_t kTileHeight = 100;
  static constexpr int32_t kLineHeight = 15;
  static constexpr char kErrorCaption[] = "Ошибка";

  explicit CellsView(const app::ViewContext& context);
  ~CellsView() override;

  // Binds the tile to the text. Throws the link's std::exception for a text
  // that does not compile; the tile is then left as it was.
  void SetCellText(int32_t row, int32_t column, std::string_view text);
  // The first free tile from the start (row or column -1) or after the
  // position, in row-major order; false when none is left.
  bool FindEmptyCell(int32_t& row, int32_t& column) const;
  void DeleteCell(int32_t row, int32_t column);
  void DeleteSelected();
  void SetSize(int32_t rows, int32_t columns);

  // The four lines of a tile (name, value, time, change time); empty for a
  // blank tile.
  std::vector<std::string> TileTexts(int32_t row, int32_t column) const;
  const CellLink* cell_at(int32_t row, int32_t column) const;

  // app::ViewWindow
  using app::GridView::OnSelectionChanged;
  void LoadState(const app::WindowDescriptor& descriptor) override;
  void AddObject(model::RowRef object, uint32_t flags) override;
  void SaveState(app::WindowDescriptor& descriptor) override;

  // ui::GridDelegate
  bool CanEdit(ui::GridElement* grid, int32_t row, int32_t column) override;
  void OnSelectionChanged(ui::GridElement* grid) override;
  bool CommitEdit(ui::GridElement* grid, int32_t row, int32_t column,
                  const std::string& text) override;
  bool PaintCell(ui::GridElement* grid, ui::Canvas& canvas, int32_t row, int32_t column,
                 const ui::Rect& rect) override;
  bool OnKeyDown(ui::GridElement* grid, uint32_t key) override;

  // model::ItemLinkListener
  void OnSourceClosed(model::ItemLink* link) override;
  void OnChange(model::ItemLink* link, uint32_t mask) override;

 private:
  std::unique_ptr<CellLink>* Slot(int32_t row, int32_t column);
  CellLink* FindLink(const model::ItemLink* link) const;

  int32_t column_count_ = 0;
  std::vector<std::unique_ptr<CellLink>> cells_;
  SEQUENCE_CHECKER(sequence_checker_);
  base::WeakPtrFactory<CellsView> weak_factory_{this};
};

// Makes the views of window type 106 through the view factory.
void RegisterCellsView();

}  // namespace views
