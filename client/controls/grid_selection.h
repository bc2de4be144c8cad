// GridSelection, what the grid holds as chosen: the rows by their ids
// (GridModel::GetRowId), the columns by their span, and the cursor (the
// current cell) by its row's id and its column. Like the persistent
// indexes of a selection model it stays on the objects the operator chose,
// whatever the rows do meanwhile: after the model's rows changed, Follow
// finds each chosen row again by its id, so that a row removed leaves the
// selection, a row added never enters it, and a sort or a rebuild of the
// rows keeps it on the same objects. Its rows may so come to have gaps.
//
// The cursor follows its row the same way. When its row goes, it moves to
// the nearest chosen row left after it (else the last one); with none left,
// nowhere: the selection is empty, never moved onto a row nobody chose.
//
// Rows that are places rather than objects (a model without row ids, whose
// ids are the positions) keep their positions; rows gone from the end
// leave the selection. Such a selection is held as runs of positions, so
// that choosing everything in a grid of millions of rows costs nothing.
//
// Kinds (CellRange): a block of cells, whole rows, whole columns or
// everything; every kind holds its rows as the ids of the rows it covered
// when it was set.
//
// Thread contract: the user-interface thread, as the grid.
#pragma once

#include <cstdint>
#include <vector>

#include "client/ui/cell_range.h"

namespace ui {

class GridModel;

class GridSelection {
 public:
  // What Follow found.
  struct Change {
    // A chosen row, or the cursor's, stands at another position now.
    bool moved = false;
    // The chosen rows or the cursor's row are others now (rows gone).
    bool chosen = false;
    // The cursor's own row went.
    bool cursor_lost = false;
  };

  // Takes the rows of the range by their ids. The range was checked
  // against the model's rows and the columns; the current cell lies inside
  // it (-1, -1 with the empty range, which clears the selection).
  void Set(GridModel* model, const CellRange& range, int32_t current_row, int32_t current_column);
  void Clear();
  // Finds the rows and the cursor again by their ids after the model's
  // rows changed.
  Change Follow(GridModel* model);

  bool empty() const { return runs_.empty(); }
  // The kind and the columns as set; a block's or whole rows' rows as the
  // span from the first chosen row to the last; whole columns and
  // everything keep their rows 0 and 0.
  const CellRange& shape() const { return shape_; }
  // The shape with every extent given: the span of the rows, and the
  // columns of whole rows and everything.
  CellRange Bounds(int32_t column_count) const;
  bool Contains(int32_t row, int32_t column) const;
  bool ContainsRow(int32_t row) const;
  // The chosen rows are one run, without gaps.
  bool IsBlock() const { return runs_.size() == 1; }
  // The chosen rows' positions now, ascending.
  std::vector<int32_t> Rows() const;
  // Each run of adjacent chosen rows as a block of cells of the shape's
  // columns, top down; one for a selection without gaps.
  std::vector<CellRange> Runs(int32_t column_count) const;
  int32_t current_row() const { return current_row_; }
  int32_t current_column() const { return current_column_; }

 private:
  struct Run {
    int32_t row;
    int32_t count;
  };
  // Runs of the positions, ascending, and the shape's rows from them.
  void SetRows(const std::vector<int32_t>& rows);
  void Reshape();
  // Follow for rows that are places.
  Change FollowPlaces(int32_t count);
  // The cursor's row, at `was`, went: puts it on the nearest chosen row
  // left. False when no chosen row is left.
  bool PlaceLostCursor(int32_t was);

  CellRange shape_;
  std::vector<Run> runs_;
  // Rows with ids: the chosen rows' ids, in the order of their positions.
  bool by_id_ = false;
  std::vector<uint64_t> ids_;
  uint64_t current_id_ = 0;
  int32_t current_row_ = -1;
  int32_t current_column_ = -1;
};

}  // namespace ui
