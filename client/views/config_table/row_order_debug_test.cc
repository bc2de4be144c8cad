// Built with _GLIBCXX_DEBUG: libstdc++'s std::sort then checks that the
// rows' order is a strict weak order. The keys mix kinds, rows with and
// without a record, C1_ITEM texts (the natural order's hard cases, among
// them a "z" / no record / "a" triple that a per-pair rule would cycle on)
// and ids past 2^31, sorted from every rotation.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/app/natural_sort_support.h"
#include "client/views/config_table/row_order.h"

namespace views {
namespace {

TEST(RowOrderDebugTest, SortsUnderTheCheckedLibrary) {
  const std::vector<std::string> names = app::NaturalSortNames();
  std::vector<RowOrderKey> keys;
  int32_t id = 1;
  for (uint8_t kind : {uint8_t{1}, uint8_t{2}, uint8_t{4}}) {
    for (const std::string& name : names) keys.push_back({kind, true, name, id++});
    keys.push_back({kind, false, {}, id++});
    keys.push_back({kind, false, {}, -id});
    keys.push_back({kind, true, "ТС2", id++});  // equal items: by id
  }
  for (size_t round = 0; round < keys.size(); ++round) {
    std::rotate(keys.begin(), keys.begin() + 1, keys.end());
    std::vector<RowOrderKey> copy = keys;
    std::sort(copy.begin(), copy.end(), RowOrderLess);
    ASSERT_TRUE(std::is_sorted(copy.begin(), copy.end(), RowOrderLess));
  }
}

TEST(RowOrderDebugTest, TheTripleThatCycledIsOrdered) {
  const RowOrderKey z{1, true, "z", 1};
  const RowOrderKey none{1, false, {}, 2};
  const RowOrderKey a{1, true, "a", 3};
  std::vector<RowOrderKey> keys = {z, none, a};
  std::sort(keys.begin(), keys.end(), RowOrderLess);
  EXPECT_EQ(keys[0].id, 2);
  EXPECT_EQ(keys[1].id, 3);
  EXPECT_EQ(keys[2].id, 1);
  // ТС2 before ТС10, ids as unsigned numbers, kinds first.
  EXPECT_TRUE(RowOrderLess({1, true, "ТС2", 9}, {1, true, "ТС10", 1}));
  EXPECT_TRUE(RowOrderLess({4, true, "", 1}, {4, true, "", -1}));
  EXPECT_TRUE(RowOrderLess({1, true, "я", 9}, {2, false, {}, 1}));
}

}  // namespace
}  // namespace views
