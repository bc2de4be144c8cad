#include "common/model/formula_item.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"

namespace model {
namespace {

using Log = std::vector<std::string>;
using History = std::map<base::FileTime, double>;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

History ValuesOf(const Item& item) {
  History values;
  for (const auto& [time, tvq] : item.history()) {
    EXPECT_EQ(tvq.time, time);  // entries carry their own time
    values[time] = tvq.value;
  }
  return values;
}

class FormulaItemTest : public ::testing::Test {
 protected:
  // A follower of the formula (resolved on `link_`), listening.
  FormulaItem* Follow(const char* text) {
    link_.set_listener(&listener_);
    link_.Resolve(data_.get(), text);
    return static_cast<FormulaItem*>(link_.source());
  }
  TestItem* Source(const char* name) { return data_->Get(name); }
  // Follows a formula over a and b and gives them these current values.
  FormulaItem* FollowOver(const char* text, const TVQ& a, const TVQ& b) {
    FormulaItem* formula = Follow(text);
    a_ = Source("a");
    b_ = Source("b");
    a_->Emit(a);
    b_->Emit(b);
    return formula;
  }
  // Fresh sources for the next case.
  void Reset() {
    link_.SetSource(nullptr);
    data_.reset();
    data_ = std::make_unique<TestMetrixData>(std::set<std::string>{"a", "b"});
  }
  // Gives a source the history a load would bring, complete from `from`.
  void Load(TestItem* source, base::FileTime from, const History& values) {
    for (const auto& [time, value] : values)
      source->history_for_testing()[time] = TVQ{value, 0, time, 0};
    source->SetHistoryCompleteFrom(from);
  }

  base::MessagePumpLoop loop_;
  std::unique_ptr<TestMetrixData> data_ =
      std::make_unique<TestMetrixData>(std::set<std::string>{"a", "b"});
  RecordingListener listener_;
  ItemLink link_;
  TestItem* a_ = nullptr;
  TestItem* b_ = nullptr;
};

TEST_F(FormulaItemTest, CurrentValueFollowsTheSources) {
  struct Given {
    bool set;
    TVQ tvq;
  };
  struct Case {
    const char* name;
    const char* formula;
    Given a, b;
    std::optional<double> value;  // nothing: no value
    uint32_t qualifier;
    base::FileTime time;
  };
  const Case kCases[] = {
      {"sum at the later time", "a+b", {true, {1, 0, 100, 0}}, {true, {2, 0, 200, 0}}, 3, 0, 200},
      {"a source without value", "a+b", {true, {1, 0, 100, 0}}, {false}, {}, 0, 100},
      {"a bad source", "a*b", {true, {3, QUALITY_BAD, 300, 0}}, {true, {2, 0, 50, 0}}, 6,
       QUALITY_BAD, 300},
      {"a bad source without time", "a+b", {true, {1, 0, 100, 0}},
       {true, {kNoValue, QUALITY_BAD, 0, 0}}, {}, 0, 100},
      {"an evaluation error", "a+\"x\"", {true, {1, 0, 100, 0}}, {false}, {}, 0, 100},
      {"too few arguments", "Max(a)+b", {true, {1, 0, 100, 0}}, {true, {2, 0, 200, 0}}, {}, 0,
       200},
      // Results that are no finite number are bad, whatever the sources.
      {"a division by zero", "a/b", {true, {1, 0, 100, 0}}, {true, {0, 0, 200, 0}}, kInfinity,
       QUALITY_BAD, 200},
      {"zero by zero", "a/b", {true, {0, 0, 100, 0}}, {true, {0, 0, 200, 0}}, kNan, QUALITY_BAD,
       200},
      {"a negative infinity", "-1/(a-b)", {true, {2, 0, 100, 0}}, {true, {2, 0, 200, 0}},
       -kInfinity, QUALITY_BAD, 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Reset();
    FormulaItem* formula = Follow(c.formula);
    if (c.a.set) Source("a")->Emit(c.a.tvq);
    if (c.b.set) Source("b")->Emit(c.b.tvq);
    const TVQ& current = formula->current();
    if (c.value && std::isnan(*c.value))
      EXPECT_TRUE(std::isnan(current.value)) << current.value;
    else if (c.value)
      EXPECT_EQ(current.value, *c.value);
    else
      EXPECT_TRUE(IsNoValue(current.value));
    EXPECT_EQ(current.qualifier, c.qualifier);
    EXPECT_EQ(current.time, c.time);
    EXPECT_EQ(current.collection_time, 0u);
  }
}

TEST_F(FormulaItemTest, AFormulaOfConstantsTakesThePresentTime) {
  const base::FileTime before = base::FileTimeNow();
  FormulaItem* formula = Follow("2*3");
  EXPECT_EQ(formula->current().value, 6);
  EXPECT_GE(formula->current().time, before);
  EXPECT_LE(formula->current().time, base::FileTimeNow());
  EXPECT_EQ(formula->GetDisplayText(), "2*3");
}

TEST_F(FormulaItemTest, FollowersHearOnlyValueChangesThatStoredSomething) {
  FormulaItem* formula = FollowOver("a-b", {5, 0, 100, 0}, {1, 0, 100, 0});
  // a alone gives no value yet, but a time.
  EXPECT_EQ(listener_.log(), (Log{"change 4", "change 4"}));
  listener_.log().clear();

  // A change that is not of the value is not recomputed.
  a_->SetValue({9, 0, 200, 0});
  a_->NotifyChange(0x1);
  EXPECT_EQ(formula->current().value, 4);
  EXPECT_TRUE(listener_.log().empty());
  a_->NotifyChange(kChangeValue);
  EXPECT_EQ(formula->current().value, 8);
  // Nothing new: nothing stored, nobody told.
  a_->NotifyChange(kChangeValue);
  EXPECT_EQ(listener_.log(), (Log{"change 4"}));
}

TEST_F(FormulaItemTest, HistoryIsAMergeOfTheSourcesInTimeOrder) {
  FormulaItem* formula = FollowOver("a+b", {3, 0, 300, 0}, {40, 0, 400, 0});
  // The sources load at once what they have.
  Load(a_, kNever, {{100, 1}, {300, 3}});
  Load(b_, kNever, {{200, 10}, {400, 40}});
  a_->complete_on_load = b_->complete_on_load = true;

  link_.SetFromTime(0);
  EXPECT_EQ(a_->history_from(), 0u);
  EXPECT_EQ(b_->history_from(), 0u);
  // At 100 only a has a value; every later result is stamped with the
  // latest source time it used.
  EXPECT_EQ(ValuesOf(*formula), (History{{200, 11}, {300, 13}, {400, 43}}));
  EXPECT_EQ(formula->history_complete_from(), 0u);
  EXPECT_EQ(formula->history_from(), 0u);

  // Late values rebuild the stretch they change, and only that.
  struct Late {
    const char* name;
    TestItem* source;
    TVQ value;
    const char* heard;
    History history;
  };
  const Late kLate[] = {
      {"a at 250", a_, {2, 0, 250, 0}, "values 250",
       {{200, 11}, {250, 12}, {300, 13}, {400, 43}}},
      {"b at 350", b_, {30, 0, 350, 0}, "values 350",
       {{200, 11}, {250, 12}, {300, 13}, {350, 33}, {400, 43}}},
      {"a again at 100", a_, {5, 0, 100, 0}, "values 200",
       {{200, 15}, {250, 12}, {300, 13}, {350, 33}, {400, 43}}},
  };
  for (const Late& late : kLate) {
    SCOPED_TRACE(late.name);
    listener_.log().clear();
    late.source->EmitLate({&late.value, 1});
    EXPECT_EQ(listener_.log(), (Log{late.heard}));
    EXPECT_EQ(ValuesOf(*formula), late.history);
  }
  EXPECT_EQ(formula->current().value, 43);  // late values leave the current one
}

TEST_F(FormulaItemTest, RebuiltHistoryMarksResultsThatAreNoFiniteNumberBad) {
  FormulaItem* formula = FollowOver("a/b", {4, 0, 300, 0}, {2, 0, 300, 0});
  Load(a_, kNever, {{100, 1}, {200, 0}, {300, 4}});
  Load(b_, kNever, {{100, 0}, {300, 2}});
  a_->complete_on_load = b_->complete_on_load = true;
  link_.SetFromTime(0);
  std::map<base::FileTime, uint32_t> qualifiers;
  for (const auto& [time, tvq] : formula->history()) qualifiers[time] = tvq.qualifier;
  // 1/0 at 100 and 0/0 at 200 are bad, 4/2 at 300 good.
  EXPECT_EQ(qualifiers, (std::map<base::FileTime, uint32_t>{
                            {100, QUALITY_BAD}, {200, QUALITY_BAD}, {300, 0}}));
}

TEST_F(FormulaItemTest, HistoryWaitsForEverySourceAndKeepsEntriesOfCurrentValues) {
  FormulaItem* formula = FollowOver("a*b", {2, 0, 100, 0}, {5, 0, 100, 0});
  link_.SetFromTime(0);
  // Neither source has loaded: the formula keeps only its current value.
  EXPECT_EQ(formula->history_complete_from(), kNever);
  EXPECT_EQ(ValuesOf(*formula), (History{{100, 10}}));
  b_->Emit({6, 0, 200, 0});
  EXPECT_EQ(ValuesOf(*formula), (History{{100, 10}, {200, 12}}));
  // A late value cannot be rebuilt on an incomplete history yet.
  const TVQ late{1.5, 0, 150, 0};
  a_->EmitLate({&late, 1});
  EXPECT_EQ(ValuesOf(*formula), (History{{100, 10}, {200, 12}}));

  // a's history arrives; b's is still missing.
  Load(a_, 0, {{50, 1}, {100, 2}});
  a_->NotifyHistoryReset();
  EXPECT_EQ(listener_.log(), (Log{"change 4", "change 4", "change 4"}));
  EXPECT_EQ(formula->history_complete_from(), kNever);

  // b's history says 7 at 200, though the formula stored 12 there when it
  // was current: that entry stays.
  Load(b_, 0, {{50, 3}, {100, 5}, {200, 7}});
  listener_.log().clear();
  b_->NotifyHistoryReset();
  EXPECT_EQ(listener_.log(), (Log{"reset"}));
  EXPECT_EQ(ValuesOf(*formula), (History{{50, 3}, {100, 10}, {150, 7.5}, {200, 12}}));
  EXPECT_EQ(formula->history_complete_from(), 0u);
}

// The sources keep history from the time the follower asks, earlier or
// later, and none once it asks for none.
TEST_F(FormulaItemTest, SourcesKeepHistoryFromTheTimeTheFollowerAsks) {
  FormulaItem* formula = Follow("a+b");
  Source("a")->Emit({1, 0, 3000, 0});
  struct Step {
    base::FileTime from;
    int loads;  // of each source
  };
  const Step kSteps[] = {{5000, 1}, {5000, 1}, {6000, 2}, {4000, 3}, {kNever, 4}};
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.from);
    link_.SetFromTime(step.from);
    EXPECT_EQ(formula->history_from(), step.from);
    for (const char* name : {"a", "b"}) {
      EXPECT_EQ(Source(name)->history_from(), step.from) << name;
      EXPECT_EQ(Source(name)->load_count, step.loads) << name;
    }
    // a's value in force at the time asked, while one is asked.
    EXPECT_EQ(Source("a")->history().size(), step.from == kNever ? 0u : 1u);
  }
}

}  // namespace
}  // namespace model
