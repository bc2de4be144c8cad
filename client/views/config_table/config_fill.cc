/*
 * PlanFill works only on cell positions and FillText only on text; a fill joins them by passing
 * the base cell's text and the planned step to FillText.
 */
#include "client/views/config_table/config_fill.h"

#include <charconv>

namespace views {

std::vector<FillCell> PlanFill(const ui::CellRange& s, const ui::CellRange& t) {
  std::vector<FillCell> cells;
  const int32_t s_bottom = s.row + s.row_count;
  const int32_t s_right = s.column + s.column_count;
  const int32_t t_bottom = t.row + t.row_count;
  const int32_t t_right = t.column + t.column_count;
  // Width is tested first, so a target that grows both ways is filled horizontally.
  if (t.column < s.column || t_right > s_right) {
    const int64_t n = s.column_count;
    for (int32_t r = t.row; r < t_bottom; ++r) {
      for (int32_t c = s_right, k = 1; c < t_right; ++c, ++k)
        cells.push_back({r, c, r, s.column, n - 1 + k});
      for (int32_t c = s.column - 1, k = 1; c >= t.column; --c, ++k)
        cells.push_back({r, c, r, s_right - 1, -(n - 1 + k)});
    }
    return cells;
  }
  const int64_t n = s.row_count;
  for (int32_t c = t.column; c < t_right; ++c) {
    // With source rows 2 and 3 holding 1 and 2, row 4 gets step 2 from row 2, giving 3, and row 5
    // gets step 3, giving 4.
    for (int32_t r = s_bottom, k = 1; r < t_bottom; ++r, ++k)
      cells.push_back({r, c, s.row, c, n - 1 + k});
    // In the same example row 1 gets step -2 from row 3, giving 0.
    for (int32_t r = s.row - 1, k = 1; r >= t.row; --r, ++k)
      cells.push_back({r, c, s_bottom - 1, c, -(n - 1 + k)});
  }
  return cells;
}

std::string FillText(std::string_view base, int64_t step) {
  // Ends as the byte index of the first trailing digit. UTF-8 letters contain no ASCII digit
  // bytes, so "ТС09" stops at 4.
  size_t digits = base.size();
  while (digits > 0 && base[digits - 1] >= '0' && base[digits - 1] <= '9') --digits;
  if (digits == base.size()) return std::string(base);
  int64_t number = 0;
  const char* first = base.data() + digits;
  const char* last = base.data() + base.size();
  if (std::from_chars(first, last, number).ec != std::errc()) return std::string(base);
  int64_t result = 0;
  // Signed overflow is undefined in C++, hence the checked addition.
  if (__builtin_add_overflow(number, step, &result)) return std::string(base);
  return std::string(base.substr(0, digits)) + std::to_string(result);
}

}  // namespace views
