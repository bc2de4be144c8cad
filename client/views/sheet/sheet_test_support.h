// What the tests of the user table and the cells view share: the log lines
// the views write, and a container that takes the views' notices.
//
// Thread contract: the test's thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "client/app/view_window.h"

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

}  // namespace views::test
