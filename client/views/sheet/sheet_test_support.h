// What the tests of the user table and the cells view share: the log lines
// the views write, a container that takes the views' notices, and what the
// sheet tells the grid of a cell.
//
// Thread contract: the test's thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "client/app/view_window.h"
#include "client/views/sheet/user_table.h"

namespace views::test {

inline std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}
// For app::SetLogLineWriter.
inline void RecordLogLine(const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  LogLines().push_back(line);
}

class NullContainer : public app::ViewContainer {
 public:
  void OnViewTitleChanged(app::ViewWindow*, const std::string&) override {}
  void OnViewSelectionChanged(app::ViewWindow*) override {}
  void OnViewObjectsChanged(app::ViewWindow*, model::RowRef, bool) override {}
};

// The text and colours the grid paints the cell with.
inline ui::GridCellInfo CellInfo(UserTable& view, int32_t row, int32_t column) {
  ui::GridCellInfo info;
  info.row = row;
  info.column = column;
  view.sheet().GetCell(info);
  return info;
}

}  // namespace views::test
