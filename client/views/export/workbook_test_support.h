// Reads a workbook back with openpyxl (/usr/bin/python3) for the tests of
// what the views export: the used range and every cell as [value, data
// type] row by row; a date-time cell's value is its ISO text
// ("2024-03-05T10:00:00.123000"), its type "d".
//
// Thread contract: the test's thread.
#pragma once

#include <stdio.h>

#include <string>

#include "gtest/gtest.h"
#include "nlohmann/json.hpp"

namespace views {

inline nlohmann::json ReadWorkbookBack(const std::string& path) {
  const std::string script =
      "import json, sys, datetime, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "def value(c):\n"
      "    return c.value.isoformat() if isinstance(c.value, datetime.datetime) else c.value\n"
      "rows = [[[value(c), c.data_type] for c in r] for r in ws.iter_rows()]\n"
      "print(json.dumps(dict(range=ws.calculate_dimension(), rows=rows)))\n";
  const std::string command = "/usr/bin/python3 -c '" + script + "' '" + path + "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return {};
  std::string text;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  pclose(out);
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(parsed.is_discarded()) << text;
  return parsed;
}

}  // namespace views
