/*
 * Checks how a record travels from a ValueCell through a MirrorItem to the listeners on its
 * ItemLinks, and how a QualityItem turns its source's qualifier into 1 or 0. The tests push
 * records in at the cell or the source, then compare the item's current record, its history and
 * the logged events. The closing tests follow that path to its end, where the items are deleted
 * and the links lose their source.
 */
#include "common/model/mirror_item.h"

#include <memory>
#include <string>
#include <vector>

#include "common/model/quality_item.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"

namespace model {
namespace {

using Log = std::vector<std::string>;

class CellListener : public ValueListener {
 public:
  void OnValue(ValueCell*, const TVQ& record) override { times.push_back(record.time); }
  void OnClosed(ValueCell*) override { closed = true; }
  std::vector<base::FileTime> times;
  bool closed = false;
};

TEST(ValueCellTest, KeepsTheNewestButPassesEveryRecordOn) {
  struct Case {
    base::FileTime time;
    double kept;  // the cell's value afterwards
  };
  // The values are 1, 2, 3, 4 in turn. The record at 100 is older than 200, so 1 stays; the next
  // has the same time 200 and replaces it with 3.
  const Case kCases[] = {{200, 1}, {100, 1}, {200, 3}, {300, 4}};
  ValueCell cell;
  CellListener listener;
  cell.set_listener(&listener);
  double value = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.time);
    cell.Update({++value, 0, c.time, 0});
    EXPECT_EQ(cell.record().value, c.kept);
  }
  EXPECT_EQ(listener.times, (std::vector<base::FileTime>{200, 100, 200, 300}));
  cell.NotifyClosed();
  EXPECT_TRUE(listener.closed);
}

// The cell gets its record before the item is made, so the item has to take it over without
// waiting for an update. The item owns the cell afterwards, and both raw pointers dangle once the
// cell is closed. `listener_` is declared before `link_` and so outlives the link that points at
// it.
class MirrorItemTest : public ::testing::Test {
 protected:
  MirrorItemTest() {
    auto cell = std::make_unique<ValueCell>();
    cell->Update({7, QUALITY_OFFLINE, 100, 0});
    cell_ = cell.get();
    item_ = new MirrorItem(std::move(cell));
    link_.SetSource(item_);
    link_.set_listener(&listener_);
  }

  ValueCell* cell_;
  MirrorItem* item_;
  RecordingListener listener_;
  ItemLink link_;
};

TEST_F(MirrorItemTest, TakesTheCellsValueAndFollowsIt) {
  const base::FileTime before = base::FileTimeNow();
  EXPECT_EQ(item_->current().value, 7);
  EXPECT_EQ(item_->current().qualifier, QUALITY_OFFLINE);
  EXPECT_EQ(item_->current().time, 100u);
  EXPECT_GT(item_->current().collection_time, 0u);
  EXPECT_EQ(item_->GetText(false), "");
  EXPECT_TRUE(item_->GetRowRef().is_null());

  cell_->Update({8, 0, 200, 0});
  EXPECT_EQ(item_->current().value, 8);
  EXPECT_GE(item_->current().collection_time, before);
  cell_->Update({8, 0, 200, 0});  // the same again: stored nothing
  EXPECT_EQ(listener_.log(), (Log{"change 4"}));
}

TEST_F(MirrorItemTest, ALateValueGoesToHistoryAndTheCurrentStaysTheNewest) {
  cell_->Update({8, 0, 300, 0});
  cell_->Update({5, 0, 150, 0});  // nobody keeps history: dropped
  EXPECT_EQ(item_->current().value, 8);
  EXPECT_TRUE(item_->history().empty());

  // From here history is kept from 120 on: of the late records 250 is stored, 110 is too old, and
  // the one with time 0 raises no event either.
  link_.SetFromTime(120);
  listener_.log().clear();
  const TVQ kLate[] = {{6, 0, 250, 0}, {4, 0, 110, 0}, {3, 0, 0, 0}};
  for (const TVQ& late : kLate) cell_->Update(late);
  EXPECT_EQ(item_->current().value, 8);
  EXPECT_EQ(item_->current().time, 300u);
  EXPECT_EQ(listener_.log(), (Log{"values 250"}));
  EXPECT_EQ(item_->history().count(250), 1u);
  EXPECT_EQ(item_->history().count(110), 0u);  // older than history is kept from
  EXPECT_EQ(cell_->record().value, 8);
}

TEST_F(MirrorItemTest, ACellThatEndsClosesTheItem) {
  RecordingListener other;
  auto other_link = std::make_unique<ItemLink>(item_);
  other_link->set_listener(&other);
  other.hook = [&](ItemLink*) { other_link.reset(); };
  cell_->NotifyClosed();  // the item and its cell are gone now
  EXPECT_EQ(listener_.log(), (Log{"closed"}));
  EXPECT_EQ(other.log(), (Log{"closed"}));
  EXPECT_EQ(link_.source(), nullptr);
}

TEST(QualityItemTest, ShowsWhetherTheSourceIsUsable) {
  struct Case {
    uint32_t qualifier;
    double value;
  };
  const Case kCases[] = {
      {0, 1},
      {QUALITY_SPORADIC, 1},
      {QUALITY_MANUAL | QUALITY_BACKUP | QUALITY_SIMULATED | QUALITY_LIMIT_MASK, 1},
      {QUALITY_OFFLINE, 0},
      {QUALITY_BAD, 0},
      {QUALITY_FAILED, 0},
      {QUALITY_STALE, 0},
      {QUALITY_MISCONFIGURED, 0},
  };
  // Source and listener write to one log, so it also shows that the close is reported before the
  // source is deleted.
  Log log;
  auto* source = new TestItem("src", &log);
  auto* quality = new QualityItem(source);
  RecordingListener listener("", &log);
  ItemLink link(quality);
  link.set_listener(&listener);
  EXPECT_EQ(quality->GetDisplayText(), "display src");
  EXPECT_EQ(quality->GetText(false), "");

  base::FileTime time = 100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.qualifier);
    // The source's 42 must not show through: only its two times are carried over, and the
    // qualifier stays 0.
    source->Emit({42, c.qualifier, ++time, 77});
    EXPECT_EQ(quality->current().value, c.value);
    EXPECT_EQ(quality->current().qualifier, 0u);
    EXPECT_EQ(quality->current().time, time);
    EXPECT_EQ(quality->current().collection_time, 77u);
  }
  log.clear();
  source->Close();
  EXPECT_EQ(log, (Log{"closed", "deleted src"}));
  EXPECT_EQ(link.source(), nullptr);
}

TEST(QualityItemTest, WithoutSourceItHasNoName) {
  auto* quality = new QualityItem(nullptr);
  ItemLink link(quality);
  EXPECT_EQ(quality->GetDisplayText(), "#ИМЯ?");
  EXPECT_EQ(quality->current().value, 1);
  EXPECT_EQ(quality->current().time, 0u);
}

}  // namespace
}  // namespace model
