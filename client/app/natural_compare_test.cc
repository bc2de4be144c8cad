#include "client/app/natural_compare.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/app/natural_sort_support.h"

namespace app {
namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

TEST(NaturalCompareTest, Cases) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign
  } cases[] = {
      {"ТС2", "ТС10", -1},                    // numbers by value
      {"ТС2 (резерв)", "ТС10 (резерв)", -1},  // the common tail does not matter
      {"A1", "AB1", -1},
      {"ТС", "ТС0", -1},  // no number before any number
      {"ТС", "ТС1", -1},
      {"a", "aa", -1},  // the cycles of comparing only the last number
      {"aa", "1aa", 1},
      {"1aa", "a", -1},
      {"a10", "a5b", 1},
      {"a5b", "a9", -1},
      {"a9", "a10", -1},
      {"2", "10", -1},
      {"a (x)", "a1", -1},  // a blank comes before a number, a letter after
      {"a1", "ab", -1},
      {"x99999999999999999999", "x100000000000000000000", -1},  // any length
      {"x1y10", "x1y2", 1},
      {"x10y1", "x1y10", 1},
      // Equal but for leading zeros or case: the text without case, then
      // the bytes, decide.
      {"a010", "a10", -1},
      {"ТС01", "ТС1", -1},
      {"ТС2", "тс2", -1},
      {"Ёж", "ёж", -1},
      {"ЕЖ", "Ёж", -1},
      {"same", "same", 0},
      {"", "", 0},
      {"", "0", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CompareNatural(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareNatural(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(NaturalCompareTest, LetterCaseAloneOnlyBreaksTies) {
  // Names differing only in case, Cyrillic included, stand in the same place
  // against every other name.
  const std::pair<const char*, const char*> pairs[] = {
      {"ТС2", "тс2"}, {"Ёж", "ёж"}, {"b", "B"}, {"a10", "A10"}};
  for (const auto& [x, y] : pairs) {
    for (const std::string& other : NaturalSortNames()) {
      if (other == x || other == y) continue;
      EXPECT_EQ(Sign(CompareNatural(x, other)), Sign(CompareNatural(y, other)))
          << x << " / " << y << " vs " << other;
    }
  }
}

TEST(NaturalCompareTest, IsAStrictTotalOrder) {
  const std::vector<std::string> names = NaturalSortNames();
  for (const std::string& a : names) {
    EXPECT_EQ(CompareNatural(a, a), 0) << a;
    for (const std::string& b : names) {
      if (a != b) {
        EXPECT_NE(CompareNatural(a, b), 0) << a << " vs " << b;
      }
      EXPECT_EQ(Sign(CompareNatural(a, b)), -Sign(CompareNatural(b, a))) << a << " vs " << b;
      for (const std::string& c : names) {
        if (CompareNatural(a, b) < 0 && CompareNatural(b, c) < 0) {
          EXPECT_LT(CompareNatural(a, c), 0) << a << " < " << b << " < " << c;
        }
      }
    }
  }
}

TEST(NaturalCompareTest, SortsTheSameWhateverTheStartingOrder) {
  std::vector<std::string> names = NaturalSortNames();
  std::sort(names.begin(), names.end(), NaturalLess());
  const std::vector<std::string> sorted = names;
  std::reverse(names.begin(), names.end());
  std::sort(names.begin(), names.end(), NaturalLess());
  EXPECT_EQ(names, sorted);
  std::rotate(names.begin(), names.begin() + 7, names.end());
  std::stable_sort(names.begin(), names.end(), NaturalLess());
  EXPECT_EQ(names, sorted);

  auto position = [&](const char* name) {
    return std::find(sorted.begin(), sorted.end(), name) - sorted.begin();
  };
  EXPECT_LT(position("2"), position("10"));
  EXPECT_LT(position("a5b"), position("a9"));
  EXPECT_LT(position("a9"), position("a10"));
  EXPECT_LT(position("1aa"), position("a"));
  EXPECT_LT(position("a"), position("aa"));
  EXPECT_LT(position("ТС2 (резерв)"), position("ТС10 (резерв)"));
}

}  // namespace
}  // namespace app
