// For tests: what the sqlite3 command-line tool prints for one statement on
// a file, as an independent reader of the object store's files.
#pragma once

#include <cstdio>
#include <string>

namespace test_support {

// The statement must hold no single quote; the output keeps its line ends
// and includes the tool's error messages.
inline std::string RunSqliteTool(const std::string& file, const std::string& sql) {
  FILE* out = popen(("/usr/bin/sqlite3 -batch '" + file + "' '" + sql + "' 2>&1").c_str(), "r");
  if (!out) return "(no sqlite3)";
  std::string text;
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  pclose(out);
  return text;
}

}  // namespace test_support
