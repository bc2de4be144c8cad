// Built with _GLIBCXX_DEBUG: libstdc++'s std::sort then checks its ranges
// and that the comparison is irreflexive; the order is sorted from every
// rotation of the names.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/app/natural_compare.h"
#include "client/app/natural_sort_support.h"

namespace app {
namespace {

TEST(NaturalSortDebugTest, SortsUnderTheCheckedLibrary) {
  std::vector<std::string> names = NaturalSortNames();
  for (int round = 0; round < static_cast<int>(names.size()); ++round) {
    std::rotate(names.begin(), names.begin() + 1, names.end());
    std::vector<std::string> copy = names;
    std::sort(copy.begin(), copy.end(), NaturalLess());
    EXPECT_TRUE(std::is_sorted(copy.begin(), copy.end(), NaturalLess()));
  }
}

}  // namespace
}  // namespace app
