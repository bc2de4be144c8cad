#include "common/model/item.h"

#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/formula_item.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"

namespace model {
namespace {

using Log = std::vector<std::string>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ItemTest, SetValueStoresOnlyWhatChanged) {
  // The item starts at {start, 0, time 100, collection 7}; with history kept
  // that value is its one history entry.
  struct Case {
    const char* name;
    double start;
    bool keep_history;
    TVQ input;
    bool stored;
    base::FileTime change_time;
    size_t history_size;
  };
  const Case kCases[] = {
      {"all equal but the collection time", 10, true, {10, 0, 100, 99}, false, 100, 1},
      {"a new time alone", 10, true, {10, 0, 200, 99}, true, 100, 1},
      {"a new value", 10, true, {11, 0, 200, 99}, true, 200, 2},
      {"a new qualifier", 10, true, {10, QUALITY_BAD, 200, 99}, true, 200, 2},
      {"a new value at time 0", 10, true, {11, 0, 0, 99}, true, 0, 1},
      {"a new value without history", 10, false, {11, 0, 200, 99}, true, 200, 0},
      {"minus zero after zero", 0, true, {-0.0, 0, 100, 99}, false, 100, 1},
      {"NaN after NaN at the same time", kNaN, true, {-kNaN, 0, 100, 99}, false, 100, 1},
      {"NaN after NaN at a new time", kNaN, true, {kNaN, 0, 200, 99}, true, 100, 1},
      {"NaN after a number", 10, true, {kNaN, 0, 200, 99}, true, 200, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto* item = new TestItem("x");
    ItemLink link(item);
    item->SetValue({c.start, 0, 100, 7});
    if (c.keep_history) link.SetFromTime(0);

    EXPECT_EQ(item->SetValue(c.input), c.stored);
    const TVQ expected = c.stored ? c.input : TVQ{c.start, 0, 100, 7};
    EXPECT_EQ(std::bit_cast<uint64_t>(item->current().value),
              std::bit_cast<uint64_t>(expected.value));
    EXPECT_EQ(item->current().time, expected.time);
    EXPECT_EQ(item->current().collection_time, expected.collection_time);
    EXPECT_EQ(item->change_time(), c.change_time);
    EXPECT_EQ(item->history().size(), c.history_size);
  }
}

TEST(ItemTest, AppendHistoryKeepsAnEntryWithALaterOwnTime) {
  auto* item = new TestItem("x");
  ItemLink link(item);
  EXPECT_TRUE(item->AppendHistory({1, 0, 50, 0}));
  EXPECT_TRUE(item->AppendHistory({2, 0, 50, 0}));  // the same time replaces
  EXPECT_EQ(item->history().at(50).value, 2);
  item->history_for_testing()[60] = TVQ{3, 0, 70, 0};
  EXPECT_FALSE(item->AppendHistory({4, 0, 60, 0}));
  EXPECT_EQ(item->history().at(60).value, 3);
}

// The links own their from-times; the item keeps history back to the
// earliest of them, and before it only the value in force then. A link that
// moves on or goes lets go of what no other link asks for; with none
// asking, nothing is kept, and nothing recorded.
TEST(ItemTest, KeepsHistoryBackToTheEarliestLinkAndNoFurther) {
  auto* item = new TestItem("x");
  ItemLink plain(item);  // asks for no history; keeps the item
  item->SetValue({0, 0, 100, 0});
  auto early = std::make_unique<ItemLink>(item);
  auto late = std::make_unique<ItemLink>(item);
  // A value every 100 up to `until`, each a change.
  base::FileTime next = 1100;
  auto values_until = [&](base::FileTime until) {
    for (; next <= until; next += 100) item->SetValue({double(next), 0, next, 0});
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    base::FileTime history_from;
    base::FileTime first_kept;  // 0: nothing kept
    size_t kept;
    int loads;  // LoadHistory runs so far
  };
  const Step kSteps[] = {
      // The first request takes the current value in (in force at 1050).
      {"the earlier link asks", [&] { early->SetFromTime(1050); }, 1050, 100, 1, 1},
      {"the later link asks", [&] { late->SetFromTime(2050); }, 1050, 100, 1, 1},
      {"values past both", [&] { values_until(3000); }, 1050, 100, 21, 1},
      // From the value in force at 1550 on.
      {"the earlier link moves on", [&] { early->SetFromTime(1550); }, 1550, 1500, 16, 2},
      {"asking the same again", [&] { early->SetFromTime(1550); }, 1550, 1500, 16, 2},
      {"the earlier link goes", [&] { early.reset(); }, 2050, 2000, 11, 3},
      {"values past it", [&] { values_until(3500); }, 2050, 2000, 16, 3},
      {"the later link asks for none", [&] { late->SetFromTime(kNever); }, kNever, 0, 0, 4},
      {"values while none asks", [&] { values_until(4000); }, kNever, 0, 0, 4},
      // Nothing was recorded meanwhile: only the current value is known
      // (what came before it is for LoadHistory to bring).
      {"a link asks again", [&] { late->SetFromTime(3950); }, 3950, 4000, 1, 5},
      {"a value past it", [&] { values_until(4100); }, 3950, 4000, 2, 5},
      {"the link goes", [&] { late.reset(); }, kNever, 0, 0, 6},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(item->history_from(), step.history_from);
    ASSERT_EQ(item->history().size(), step.kept);
    if (step.kept != 0) {
      EXPECT_EQ(item->history().begin()->first, step.first_kept);
    }
    EXPECT_EQ(item->load_count, step.loads);
  }
}

// A value before the earliest time asked for (a link that asks from a
// time later than its source's values) stays the one value kept before it.
TEST(ItemTest, ValuesBeforeTheTimeAskedForKeepOnlyTheLastOne) {
  auto* item = new TestItem("x");
  ItemLink link(item);
  link.SetFromTime(10'000);
  for (base::FileTime t = 100; t <= 900; t += 100) item->SetValue({double(t), 0, t, 0});
  ASSERT_EQ(item->history().size(), 1u);
  EXPECT_EQ(item->history().begin()->first, 900u);
}

// History loaded from elsewhere: only what the links ask for is taken in,
// and the history counts as complete from the first entry kept at most.
TEST(ItemTest, TakesInOnlyTheHistoryTheLinksAskFor) {
  struct Case {
    const char* name;
    base::FileTime link_from;  // kNever: no link asks
    base::FileTime answer_from;
    std::vector<base::FileTime> records;  // in any order
    std::vector<base::FileTime> kept;
    base::FileTime complete_from;
    bool earlier;
  };
  const Case kCases[] = {
      {"all asked", 1000, 1000, {1000, 1200, 1100}, {1000, 1100, 1200}, 1000, true},
      {"the value in force and after", 1150, 1000, {1200, 1000, 1100}, {1100, 1200}, 1100,
       true},
      {"a record older than the time answered from", 1000, 1000, {900, 1100}, {900, 1100}, 900,
       true},
      {"none before", 1150, 1150, {1200}, {1200}, 1150, true},
      {"no link asks", kNever, 1000, {1000, 1100}, {}, kNever, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto* item = new TestItem("x");
    ItemLink link(item);
    link.SetFromTime(c.link_from);
    std::vector<TVQ> records;
    for (base::FileTime t : c.records) records.push_back({double(t), 0, t, t});
    EXPECT_EQ(item->Take(c.answer_from, records), c.earlier);
    std::vector<base::FileTime> kept;
    for (const auto& [time, tvq] : item->history()) kept.push_back(time);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(item->history_complete_from(), c.complete_from);
  }
}

TEST(ItemTest, NotifyValuesPassesEachLinkTheTailFromItsFromTime) {
  auto* item = new TestItem("x");
  ItemLink keeper(item);
  struct Case {
    base::FileTime from;
    bool listener;
    const char* heard;  // empty: nothing
  };
  const Case kCases[] = {
      {kNever, true, ""},
      {0, true, "values 100 200 300"},
      {150, true, "values 200 300"},
      {200, true, "values 200 300"},
      {400, true, ""},
      {0, false, ""},
  };
  std::vector<std::unique_ptr<RecordingListener>> listeners;
  std::vector<std::unique_ptr<ItemLink>> links;
  for (const Case& c : kCases) {
    listeners.push_back(std::make_unique<RecordingListener>());
    links.push_back(std::make_unique<ItemLink>(item));
    links.back()->SetFromTime(c.from);
    if (c.listener) links.back()->set_listener(listeners.back().get());
  }
  const TVQ values[] = {{1, 0, 100, 0}, {2, 0, 200, 0}, {3, 0, 300, 0}};
  item->NotifyValues(values);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    const Log expected = *kCases[i].heard ? Log{kCases[i].heard} : Log{};
    EXPECT_EQ(listeners[i]->log(), expected);
  }
}

enum class Walk { kChange, kValues, kHistoryReset, kState };

void RunWalk(Item* item, Walk walk) {
  const TVQ value{1, 0, 100, 0};
  switch (walk) {
    case Walk::kChange:
      return item->NotifyChange(kChangeValue);
    case Walk::kValues:
      return item->NotifyValues({&value, 1});
    case Walk::kHistoryReset:
      return item->NotifyHistoryReset();
    case Walk::kState:
      return item->NotifyState(nullptr);
  }
}

TEST(ItemTest, WalksTolerateListenersThatRemoveLinksOrTheItem) {
  struct Case {
    const char* name;
    Walk walk;
    const char* line;
  };
  const Case kCases[] = {
      {"change", Walk::kChange, "change 4"},
      {"values", Walk::kValues, "values 100"},
      {"history reset", Walk::kHistoryReset, "reset"},
      {"state", Walk::kState, "state"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Log log;
    auto* item = new TestItem("x", &log);
    // Links are walked in the order they joined: a, b, c, d.
    const char* kNames[] = {"a", "b", "c", "d"};
    std::vector<std::unique_ptr<RecordingListener>> listeners;
    std::vector<std::unique_ptr<ItemLink>> links;
    for (const char* name : kNames) {
      listeners.push_back(std::make_unique<RecordingListener>(name, &log));
      links.push_back(std::make_unique<ItemLink>(item));
      links.back()->SetFromTime(0);
      links.back()->set_listener(listeners.back().get());
    }
    log.clear();

    // a drops c (not yet told) and then its own link.
    listeners[0]->hook = [&](ItemLink*) {
      links[2].reset();
      links[0].reset();
    };
    RunWalk(item, c.walk);
    const std::string line = c.line;
    EXPECT_EQ(log, (Log{"a " + line, "b " + line, "d " + line}));
    EXPECT_EQ(item->link_count(), 2u);
    listeners[0]->hook = nullptr;
    log.clear();

    // b drops both links left: the item goes, but only after the walk.
    listeners[1]->hook = [&](ItemLink*) {
      links[3].reset();
      links[1].reset();
    };
    RunWalk(item, c.walk);
    EXPECT_EQ(log, (Log{"b " + line, "deleted x"}));
  }
}

TEST(ItemTest, WalksReachTheListenerALinkHasNow) {
  Log log;
  auto* item = new TestItem("x", &log);
  auto* other = new TestItem("other", &log);
  ItemLink keep_other(other);
  RecordingListener a("a", &log), b("b", &log), c("c", &log);
  ItemLink first(item), second(item);
  // Set after attaching, and replaced.
  first.set_listener(&a);
  second.set_listener(&a);
  second.set_listener(&b);
  // A link that brings its listener from another item.
  ItemLink moved(other);
  moved.set_listener(&c);
  moved.SetSource(item);
  log.clear();
  item->NotifyChange(kChangeValue);
  EXPECT_EQ(log, (Log{"a change 4", "b change 4", "c change 4"}));

  // A listener cleared, and one changed during the walk by an earlier one.
  log.clear();
  first.set_listener(nullptr);
  b.hook = [&](ItemLink*) { moved.set_listener(&a); };
  item->NotifyChange(kChangeValue);
  EXPECT_EQ(log, (Log{"b change 4", "a change 4"}));

  // The item the link left no longer calls it.
  log.clear();
  b.hook = nullptr;
  other->NotifyChange(kChangeValue);
  EXPECT_TRUE(log.empty());
}

// A follower's listener of one of its links, carrying the link's number (a
// row of a table the follower keeps): many links' changes reach the
// follower by their numbers.
class NumberedListener : public ItemLinkListener {
 public:
  NumberedListener(uint32_t number, Log* log) : number_(number), log_(log) {}
  void OnChange(ItemLink*, uint32_t mask) override {
    log_->push_back("sink " + std::to_string(number_) + " change " + std::to_string(mask));
  }
  void OnState(ItemLink*, EventState*) override {
    log_->push_back("sink " + std::to_string(number_) + " state");
  }

 private:
  uint32_t number_;
  Log* log_;
};

TEST(ItemTest, ChangesOfALinkGoToItsOwnListenerCarryingItsNumber) {
  Log log;
  auto* item = new TestItem("x", &log);
  auto* other = new TestItem("other", &log);
  ItemLink keep_other(other);
  RecordingListener a("a", &log), b("b", &log);
  NumberedListener seven(7, &log), nine(9, &log);
  ItemLink plain(item), routed(item);
  plain.set_listener(&a);
  routed.set_listener(&seven);
  // Set before attaching: the link brings it.
  ItemLink moved(other);
  moved.set_listener(&nine);
  moved.SetSource(item);
  log.clear();
  item->NotifyChange(kChangeValue);
  EXPECT_EQ(log, (Log{"a change 4", "sink 7 change 4", "sink 9 change 4"}));

  // Other notifications reach the same listeners; a copy of the link has
  // no listener; a listener replaced takes the changes from then on.
  log.clear();
  item->NotifyState(nullptr);
  EXPECT_EQ(log, (Log{"a state", "sink 7 state", "sink 9 state"}));
  log.clear();
  ItemLink copy(routed);
  copy.set_listener(&a);
  routed.set_listener(&b);
  item->NotifyChange(kChangeValue);
  EXPECT_EQ(log, (Log{"a change 4", "b change 4", "sink 9 change 4", "a change 4"}));
}

TEST(ItemTest, CloseDuringAWalkDetachesEveryLinkAndDeletesTheItemAfterIt) {
  Log log;
  auto* item = new TestItem("x", &log);
  RecordingListener a("a", &log), b("b", &log), c("c", &log);
  ItemLink la(item), lb(item);
  auto lc = std::make_unique<ItemLink>(item);
  la.set_listener(&a);
  lb.set_listener(&b);
  lc->set_listener(&c);
  a.hook = [&](ItemLink*) {
    if (!item->closing()) item->Close();
  };
  c.hook = [&](ItemLink*) { lc.reset(); };  // a listener may drop its link when told
  log.clear();

  item->NotifyChange(kChangeValue);
  EXPECT_EQ(log, (Log{"a change 4", "a closed", "b closed", "c closed", "deleted x"}));
  EXPECT_EQ(la.source(), nullptr);
  EXPECT_EQ(lb.source(), nullptr);
}

TEST(ItemTest, ACachedItemLeavesItsCacheWhenClosed) {
  base::MessagePumpLoop loop;
  Log log;
  ExpiringCache cache;
  Item* item = cache.Lookup("x", [&] { return new TestItem("x", &log); });
  RecordingListener listener;
  ItemLink link(item);
  link.set_listener(&listener);
  item->Close();
  EXPECT_EQ(cache.Find("x"), nullptr);
  EXPECT_EQ(log, (Log{"deleted x"}));
  EXPECT_EQ(listener.log(), (Log{"closed"}));
}

TEST(ItemTest, LinksRegisterCopyAndMove) {
  Log log;
  auto* first = new TestItem("first", &log);
  auto* second = new TestItem("second", &log);
  ItemLink holder(second);

  ItemLink link(first);
  link.SetFromTime(300);
  EXPECT_EQ(first->load_count, 1);
  RecordingListener listener;
  link.set_listener(&listener);

  {
    // A copy follows the same item with the same from-time, but listens to
    // nothing and asks for no history.
    ItemLink copy(link);
    EXPECT_EQ(copy.source(), first);
    EXPECT_EQ(copy.from_time(), 300u);
    EXPECT_EQ(copy.listener(), nullptr);
    EXPECT_EQ(first->link_count(), 2u);
    EXPECT_EQ(first->load_count, 1);
  }
  EXPECT_EQ(first->link_count(), 1u);

  link.SetSource(first);  // the same item: nothing
  EXPECT_EQ(first->load_count, 1);
  // Moving on asks the new item for history and lets the old one go.
  link.SetSource(second);
  EXPECT_EQ(second->history_from(), 300u);
  EXPECT_EQ(second->load_count, 1);
  EXPECT_EQ(log, (Log{"deleted first"}));
  link.SetSource(nullptr);
  EXPECT_EQ(second->link_count(), 1u);
}

class ResolveTest : public ::testing::Test {
 protected:
  base::MessagePumpLoop loop_;
  TestMetrixData data_{{"TIT.1", "TIT.2"}};
};

TEST_F(ResolveTest, ANameOpensTheItemAndAFormulaMakesAFormulaItem) {
  ItemLink link;
  link.SetFromTime(1000);
  link.Resolve(&data_, "TIT.1");
  EXPECT_EQ(link.name(), "TIT.1");
  ASSERT_NE(data_.Get("TIT.1"), nullptr);
  EXPECT_EQ(link.source(), data_.Get("TIT.1"));
  EXPECT_EQ(data_.Get("TIT.1")->history_from(), 1000u);

  link.Resolve(&data_, "TIT.1 + TIT.2 * 2");
  ASSERT_NE(dynamic_cast<FormulaItem*>(link.source()), nullptr);
  EXPECT_EQ(link.source()->GetText(false), "TIT.1+TIT.2*2");
  EXPECT_EQ(link.name(), "TIT.1 + TIT.2 * 2");
  EXPECT_EQ(data_.Get("TIT.2")->link_count(), 1u);
}

TEST_F(ResolveTest, AFailedResolveLeavesTheLinkAsItWas) {
  ItemLink link;
  link.Resolve(&data_, "TIT.1");
  struct Case {
    const char* text;
  };
  const Case kCases[] = {{"TIT.1 +"}, {"TIT.9"}, {"TIT.2 + TIT.9"}, {"Nope(TIT.1)"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_THROW(link.Resolve(&data_, c.text), std::runtime_error);
    EXPECT_EQ(link.name(), "TIT.1");
    EXPECT_EQ(link.source(), data_.Get("TIT.1"));
  }
  // The formula that failed half way let go of what it had opened.
  EXPECT_EQ(data_.Get("TIT.2")->link_count(), 0u);
}

TEST(ItemLinkTest, ResolvingANameWithoutMetrixDataThrows) {
  // A name alone, and a name inside a formula.
  for (const char* text : {"TIT.1", "TIT.1 * 2"}) {
    SCOPED_TRACE(text);
    ItemLink link;
    EXPECT_THROW(link.Resolve(nullptr, text), std::runtime_error);
    EXPECT_EQ(link.source(), nullptr);
  }
}

TEST_F(ResolveTest, WriteGoesToMetrixDataForItemsWithARow) {
  auto* item = new TestItem("x");
  ItemLink link(item);
  EXPECT_THROW(item->Write(&data_, nullptr, 1.5, 0x2), std::runtime_error);
  item->row = {TABLE_TIT, 12};
  EXPECT_THROW(item->Write(nullptr, nullptr, 1.5, 0x2), std::runtime_error);
  EXPECT_TRUE(data_.controls.empty());
  const ItemSubscriptionSet::Key key = item->Write(&data_, nullptr, 1.5, 0x2);
  EXPECT_EQ(key.id, 1u);
  ASSERT_EQ(data_.controls.size(), 1u);
  const TestMetrixData::ControlCall& call = data_.controls[0];
  EXPECT_EQ(call.kind, TABLE_TIT);
  EXPECT_EQ(call.id, 12);
  EXPECT_EQ(call.value, 1.5);
  EXPECT_EQ(call.user_id, 0);
  EXPECT_EQ(call.flags, 0x2u);
}

TEST(MetrixDataTest, TheBaseSupportsNothing) {
  test_support::LogRecorder logger;
  MetrixData data(&logger);
  EXPECT_EQ(logger.lines(), (Log{"[MetrixData] Create"}));
  EXPECT_THROW(data.OpenItem("TIT.1"), std::runtime_error);
  EXPECT_THROW(data.Control(nullptr, TABLE_TIT, 1, 0, 0, 0), std::runtime_error);
  const base::StatusCode code = [] {
    try {
      ThrowNotImplemented();
    } catch (base::StatusCode thrown) {
      return thrown;
    }
  }();
  EXPECT_EQ(code, base::kResultNotImplemented);
}

}  // namespace
}  // namespace model
