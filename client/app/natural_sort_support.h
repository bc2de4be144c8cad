// Names whose order the tests of CompareNatural check, the hard ones among
// them: the numbers, letter case, leading zeros and the texts between.
#pragma once

#include <string>
#include <vector>

namespace app {

inline std::vector<std::string> NaturalSortNames() {
  return {"a",       "aa",    "1aa",      "a10",      "a5b",       "a9",     "A10",
          "a010",    "ab1",   "A1",       "a (x)",    "a1",        "",       "0",
          "00",      "10",    "2",        "ТС2",      "тс2",       "ТС10",   "ТС",
          "ТС1",     "ТС0",   "ТС01",     "ТС10 (резерв)", "ТС2 (резерв)", "Ёж", "ёж",
          "ЕЖ",      "b",     "B",        "a.1",      "a_1",       "x99999999999999999999",
          "x100000000000000000000", "x1y2", "x1y10", "x10y1", "Я", "z"};
}

}  // namespace app
