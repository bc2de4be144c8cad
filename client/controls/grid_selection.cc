/*
 * Keeps which rows of a grid are chosen and where the cursor stands, and finds both again after
 * the model's rows change. The chosen rows are held as ascending runs; when the model has row ids,
 * a parallel list holds one id per chosen row in the same order. Set fills this state from a
 * requested range, Follow rebuilds it from the ids or, without ids, cuts it to the new row count.
 * The queries read only the runs and the shape, so Follow has to run after a model change before
 * their answers fit the new rows. Empty runs mean that nothing is selected.
 */
#include "client/controls/grid_selection.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "client/controls/grid.h"

namespace ui {

namespace {

// Subtracting avoids the sum first + count, which could overflow for a huge count; a count of zero
// or less matches nothing.
bool InSpan(int32_t value, int32_t first, int32_t count) {
  return value >= first && value - first < count;
}

}  // namespace

void GridSelection::Clear() {
  shape_ = CellRange{};
  runs_.clear();
  by_id_ = false;
  ids_.clear();
  current_id_ = 0;
  current_row_ = current_column_ = -1;
}

// Starts from a cleared state, so a range without rows in the model, or a cursor row outside the
// clamped range, leaves nothing selected.
void GridSelection::Set(GridModel* model, const CellRange& range, int32_t current_row,
                        int32_t current_column) {
  Clear();
  const int32_t count = model != nullptr ? model->row_count() : 0;
  int32_t first = range.row;
  int32_t rows = range.row_count;
  if (range.kind == CellRange::kAll || range.kind == CellRange::kColumns) first = 0, rows = count;
  if (range.kind == CellRange::kCells && range.column_count <= 0) rows = 0;
  first = std::max(first, 0);
  // The sum is taken in 64 bits: row 5 with a count of INT32_MAX ends at the model's row count
  // instead of wrapping.
  const auto end = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(first) + std::max(rows, 0), count));
  // A null model counts as zero rows and so returns here, before the model is used below.
  if (first >= end || current_row < first || current_row >= end) return;
  shape_ = range;
  current_row_ = current_row;
  current_column_ = current_column;
  by_id_ = model->HasRowIds();
  if (!by_id_) {
    runs_.push_back(Run{first, end - first});
    Reshape();
    return;
  }
  std::vector<int32_t> positions;
  std::unordered_set<uint64_t> seen;
  for (int32_t row = first; row < end; ++row) {
    const uint64_t id = model->GetRowId(row);
    // Two rows with one id are one object: the first stands for it.
    if (!seen.insert(id).second) continue;
    positions.push_back(row);
    ids_.push_back(id);
  }
  current_id_ = model->GetRowId(current_row);
  SetRows(positions);
}

// Reports in Change what happened: chosen when rows dropped out, cursor_lost when the cursor's own
// row went, moved when positions differ.
GridSelection::Change GridSelection::Follow(GridModel* model) {
  if (runs_.empty()) return Change{};
  const int32_t count = model != nullptr ? model->row_count() : 0;
  if (!by_id_) return FollowPlaces(count);
  // One walk over the rows finds every chosen one.
  std::unordered_map<uint64_t, int32_t> found;
  found.reserve(ids_.size());
  for (const uint64_t id : ids_) found.emplace(id, -1);
  size_t missing = found.size();
  for (int32_t row = 0; row < count && missing > 0; ++row) {
    const auto it = found.find(model->GetRowId(row));
    // The first row with an id wins, and skipping repeats keeps missing from being counted down
    // twice.
    if (it == found.end() || it->second >= 0) continue;
    it->second = row;
    --missing;
  }
  std::vector<std::pair<int32_t, uint64_t>> kept;
  for (const uint64_t id : ids_)
    if (const int32_t row = found[id]; row >= 0) kept.emplace_back(row, id);
  // SetRows needs ascending rows; sorting the pairs keeps each id beside its row.
  std::sort(kept.begin(), kept.end());
  Change change;
  change.chosen = kept.size() != ids_.size();
  const std::vector<int32_t> old_rows = Rows();
  const int32_t was = current_row_;
  std::vector<int32_t> positions;
  ids_.clear();
  for (const auto& [row, id] : kept) {
    positions.push_back(row);
    ids_.push_back(id);
  }
  SetRows(positions);
  // The cursor's id must be among ids_: for an unknown key, operator[] would insert 0, which would
  // read as row 0.
  if (const int32_t current = found[current_id_]; current >= 0) {
    current_row_ = current;
  } else {
    change.cursor_lost = change.chosen = true;
    if (!PlaceLostCursor(was)) {
      Clear();
      change.moved = true;
      return change;
    }
  }
  change.moved = current_row_ != was || Rows() != old_rows;
  return change;
}

// With rows 3 to 7 chosen and the cursor on 6, a count of 5 leaves rows 3 and 4 and puts the
// cursor on 4. A larger count changes nothing.
GridSelection::Change GridSelection::FollowPlaces(int32_t count) {
  Change change;
  // Places past the rows are gone; the others stay as they are.
  while (!runs_.empty() && runs_.back().row >= count) {
    runs_.pop_back();
    change.chosen = true;
  }
  if (!runs_.empty() && runs_.back().row + runs_.back().count > count) {
    runs_.back().count = count - runs_.back().row;
    change.chosen = true;
  }
  if (current_row_ >= count) {
    change.cursor_lost = true;
    if (!PlaceLostCursor(current_row_)) {
      Clear();
      change.moved = true;
      return change;
    }
  }
  if (change.chosen) Reshape();
  change.moved = change.chosen;
  return change;
}

// Needs the runs, and the ids if used, already rebuilt. False means that no chosen row is left.
bool GridSelection::PlaceLostCursor(int32_t was) {
  if (runs_.empty()) return false;
  // The nearest chosen row at or after the cursor's place, else the last.
  size_t index = 0;
  // index counts the chosen rows before the cursor, which is its place in ids_. With rows 2, 3, 6,
  // 7, 8 chosen and the cursor lost at 5, it lands on row 6 with index 2.
  for (const Run& run : runs_) {
    if (run.row + run.count > was) {
      const int32_t row = std::max(run.row, was);
      current_row_ = row;
      index += static_cast<size_t>(row - run.row);
      if (by_id_) current_id_ = ids_[index];
      return true;
    }
    index += static_cast<size_t>(run.count);
  }
  current_row_ = runs_.back().row + runs_.back().count - 1;
  if (by_id_) current_id_ = ids_.back();
  return true;
}

// Joins neighbours into runs: 2, 3, 6 become a run of two at 2 and a run of one at 6. Rows must
// come ascending and without repeats.
void GridSelection::SetRows(const std::vector<int32_t>& rows) {
  runs_.clear();
  for (const int32_t row : rows) {
    if (!runs_.empty() && runs_.back().row + runs_.back().count == row) ++runs_.back().count;
    else runs_.push_back(Run{row, 1});
  }
  Reshape();
}

// Whole columns and everything keep the row extents they were set with; Bounds works out theirs
// from the runs.
void GridSelection::Reshape() {
  if (runs_.empty()) return;
  if (shape_.kind == CellRange::kCells || shape_.kind == CellRange::kRows) {
    shape_.row = runs_.front().row;
    shape_.row_count = runs_.back().row + runs_.back().count - runs_.front().row;
  }
}

// The span includes gaps: chosen rows 2, 3 and 6 give row 2 with a count of 5.
CellRange GridSelection::Bounds(int32_t column_count) const {
  if (runs_.empty()) return CellRange{};
  CellRange bounds = shape_;
  bounds.row = runs_.front().row;
  bounds.row_count = runs_.back().row + runs_.back().count - runs_.front().row;
  if (shape_.kind == CellRange::kAll || shape_.kind == CellRange::kRows) {
    bounds.column = 0;
    bounds.column_count = column_count;
  }
  return bounds;
}

bool GridSelection::ContainsRow(int32_t row) const {
  // Finds the first run starting after the row; as runs are ascending and disjoint, only the one
  // before it can hold the row.
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), row,
                                      [](int32_t r, const Run& run) { return r < run.row; });
  return after != runs_.begin() && InSpan(row, (after - 1)->row, (after - 1)->count);
}

bool GridSelection::Contains(int32_t row, int32_t column) const {
  if (!ContainsRow(row)) return false;
  if (shape_.kind == CellRange::kCells || shape_.kind == CellRange::kColumns)
    return InSpan(column, shape_.column, shape_.column_count);
  return true;
}

std::vector<int32_t> GridSelection::Rows() const {
  std::vector<int32_t> rows;
  for (const Run& run : runs_)
    for (int32_t i = 0; i < run.count; ++i) rows.push_back(run.row + i);
  return rows;
}

// One block of cells per run, so gaps stay out, unlike in Bounds.
std::vector<CellRange> GridSelection::Runs(int32_t column_count) const {
  std::vector<CellRange> runs;
  const CellRange bounds = Bounds(column_count);
  for (const Run& run : runs_)
    runs.push_back(
        CellRange{CellRange::kCells, run.row, bounds.column, run.count, bounds.column_count});
  return runs;
}

}  // namespace ui
