/*
 * Checks the link helpers against a small in-memory store and hand-made items. The fixture ties
 * each link but one to a source, and the tests then compare display texts, row references, units
 * and history state for these links. Values are passed in directly or emitted by an item, so no
 * server connection is involved.
 */
#include "client/link/link_values.h"

#include <string>

#include "common/model/value_text.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"

namespace client {
namespace {

using model::MakeRecord;
using model::TestItem;
using model::TVQ;

// A store with one TS and one TIT row, and links to items that name them,
// to a row the store lacks, and to none.
class LinkValuesTest : public ::testing::Test {
 protected:
  LinkValuesTest() {
    model::TsRecord ts = MakeRecord<model::TsRecord>(1);
    ts.params = 0;
    ts.tag.locked = 0;
    store_.schema().GetTable(model::TABLE_TS).InsertRow(&ts);
    model::TitRecord tit = MakeRecord<model::TitRecord>(2);
    tit.tag.locked = 0;
    tit.units.Set("kV");
    // This pattern keeps at most two decimals, which is how the cases below tell a formatted value
    // from a plain one: 2.58056417 shows as 2.58 with it, while 1.95391234 without it shows as
    // 1.95391.
    tit.fmt.Set("0.##");
    store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
    // The rows are assigned by hand and not parsed from the item names. The formula and constant
    // items get none, so their links yield a null reference.
    ts_item_->row = {model::TABLE_TS, 1};
    tit_item_->row = {model::TABLE_TIT, 2};
    gone_item_->row = {model::TABLE_TIT, 99};
    ts_.SetSource(ts_item_);
    tit_.SetSource(tit_item_);
    gone_.SetSource(gone_item_);
    formula_.SetSource(formula_item_);
    constant_.SetSource(constant_item_);
  }

  model::TestConfigStore store_;
  TestItem* ts_item_ = new TestItem("TS.1");
  TestItem* tit_item_ = new TestItem("TIT.2");
  TestItem* gone_item_ = new TestItem("TIT.99");
  TestItem* formula_item_ = new TestItem("TIT.2 + 1");
  TestItem* constant_item_ = new TestItem("1 / 3");
  model::ItemLink ts_, tit_, gone_, formula_, constant_, none_;
};

TEST_F(LinkValuesTest, ValuesShowAsTheirRowsOrAsNumbers) {
  struct Case {
    const char* name;
    const model::ItemLink* link;
    TVQ tvq;
    uint32_t flags;
    const char* text;
  };
  // The cases cover both outcomes of the row lookup, then the formula and plain-number fallbacks.
  // The two that ask for units without a stored row expect the bare number.
  const Case kCases[] = {
      {"TS by its state", &ts_, {1, 0, 1, 0}, 0, "Вкл"},
      {"TIT with units", &tit_, {2.5, 0, 1, 0}, model::kDisplayUnits, "2.5 kV"},
      {"row the store lacks: the number", &gone_, {2.5, 0, 1, 0}, model::kDisplayUnits, "2.5"},
      {"formula: the number", &formula_, {-2.5, 0, 1, 0}, model::kDisplayUnits, "-2.5"},
      {"formula: by its TIT's format", &formula_, {2.58056417, 0, 1, 0}, 0, "2.58"},
      {"formula of no object: short", &constant_, {1.0 / 3, 0, 1, 0}, 0, "0.333333"},
      {"row the store lacks: short", &gone_, {1.95391234, 0, 1, 0}, 0, "1.95391"},
      {"formula without value", &formula_, {model::kNoValue, 0, 0, 0}, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatValue(store_, *c.link, c.tvq, c.flags), c.text);
  }
  // Both sides format the same record, so this checks that the emitted value is the one used,
  // whatever its text is.
  tit_item_->Emit({7, 0, 5, 5});
  EXPECT_EQ(FormatCurrentValue(store_, tit_, 0), FormatValue(store_, tit_, {7, 0, 5, 5}, 0));
  // Without a source there is neither a row nor a value, which must give an empty text and not a
  // zero.
  EXPECT_EQ(FormatCurrentValue(store_, none_, 0), "");
}

TEST_F(LinkValuesTest, RowsKindsAndHistory) {
  EXPECT_EQ(GetItemRowRef(tit_), (model::RowRef{model::TABLE_TIT, 2}));
  EXPECT_TRUE(GetItemRowRef(formula_).is_null());
  EXPECT_TRUE(GetItemRowRef(none_).is_null());
  EXPECT_TRUE(IsDiscrete(ts_));
  EXPECT_FALSE(IsDiscrete(tit_));
  EXPECT_FALSE(IsDiscrete(none_));

  EXPECT_EQ(GetItemUnits(store_, tit_), "kV");
  // These links leave GetItemUnits at different points: the TS link and the two with a null
  // reference fail the kind check, while the missing TIT row passes it and fails the lookup.
  for (const model::ItemLink* link : {&ts_, &gone_, &formula_, &none_})
    EXPECT_EQ(GetItemUnits(store_, *link), "");

  EXPECT_TRUE(IsUpToDate(none_));
  EXPECT_TRUE(IsUpToDate(tit_));  // nothing asked for, nothing loaded
  tit_.SetFromTime(1000);
  // Asking for history from 1000 makes the link out of date until the item's complete-from time
  // comes down to 1000; the equal case counts as complete.
  EXPECT_FALSE(IsUpToDate(tit_));
  tit_item_->SetHistoryCompleteFrom(2000);
  EXPECT_FALSE(IsUpToDate(tit_));
  tit_item_->SetHistoryCompleteFrom(1000);
  EXPECT_TRUE(IsUpToDate(tit_));
}

}  // namespace
}  // namespace client
