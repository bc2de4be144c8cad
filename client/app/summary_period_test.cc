// The summary's period from the operator's local dates and times: minutes
// since 2001-01-01 00:00 UTC, the step of each choice, and the periods
// refused (before 2001, inverted, outside the calendar).
#include "client/app/summary_period.h"

#include <gtest/gtest.h>

#include "testing/local_zone.h"

namespace app {
namespace {

// The time members are zero; MakeSummaryPeriod takes only year, month and day from this argument.
base::TimeFields Date(uint16_t year, uint16_t month, uint16_t day) {
  return base::TimeFields{year, month, day, 0, 0, 0, 0, 0};
}
base::TimeFields Time(uint16_t hour, uint16_t minute, uint16_t second) {
  return base::TimeFields{0, 0, 0, 0, hour, minute, second, 0};
}

TEST(SummaryPeriodTest, LocalTimesBecomeMinutesSince2001) {
  // Set before any conversion, since the expected minutes hold only for this zone: 10:00 local is
  // 07:00 UTC.
  test_support::LocalZone zone;  // UTC+3
  struct Case {
    const char* name;
    base::TimeFields start_date, start_time, end_date, end_time;
    int32_t choice;
    SummaryPeriodError error;
    SummaryPeriod period;
  };
  // The expected minutes can be checked by hand: 2026-03-01 is 9190 days after the epoch, and 9190
  // * 1440 + 7 * 60 = 13234020 for 10:00 local. In the midnight case both ends fall on 28 February
  // in UTC, and a step of 120 is accepted for a period of 60 minutes, as the step is not compared
  // with the length. 02:59 local on 2001-01-01 is 23:59 UTC the day before, one minute too early.
  // 11:00:10 to 11:00:50 is refused because both ends cut to the same minute.
  const Case kCases[] = {
      {"an hour at 1 minute", Date(2026, 3, 1), Time(10, 0, 0), Date(2026, 3, 1), Time(11, 0, 0),
       0, SummaryPeriodError::kNone, {13234020, 13234080, 1}},
      {"seconds are cut", Date(2026, 3, 1), Time(10, 0, 59), Date(2026, 3, 1), Time(11, 0, 1),
       3, SummaryPeriodError::kNone, {13234020, 13234080, 60}},
      {"across midnight", Date(2026, 2, 28), Time(23, 30, 0), Date(2026, 3, 1), Time(0, 30, 0),
       4, SummaryPeriodError::kNone, {13233390, 13233450, 120}},
      {"the first minute of 2001 UTC", Date(2001, 1, 1), Time(3, 0, 0), Date(2001, 1, 1),
       Time(3, 5, 0), 1, SummaryPeriodError::kNone, {0, 5, 5}},
      {"the last day the pickers offer", Date(2099, 12, 31), Time(23, 0, 0), Date(2099, 12, 31),
       Time(23, 59, 0), 2, SummaryPeriodError::kNone, {52068720, 52068779, 30}},
      {"2001 local is 2000 in UTC", Date(2001, 1, 1), Time(2, 59, 0), Date(2001, 1, 1),
       Time(4, 0, 0), 0, SummaryPeriodError::kBeforeEpoch, {}},
      {"before 2001", Date(2000, 6, 1), Time(12, 0, 0), Date(2026, 3, 1), Time(11, 0, 0), 0,
       SummaryPeriodError::kBeforeEpoch, {}},
      {"start after end", Date(2026, 3, 1), Time(11, 0, 0), Date(2026, 3, 1), Time(10, 0, 0), 0,
       SummaryPeriodError::kInverted, {}},
      {"start equals end", Date(2026, 3, 1), Time(11, 0, 0), Date(2026, 3, 1), Time(11, 0, 0), 0,
       SummaryPeriodError::kInverted, {}},
      {"within one minute", Date(2026, 3, 1), Time(11, 0, 10), Date(2026, 3, 1),
       Time(11, 0, 50), 0, SummaryPeriodError::kInverted, {}},
      {"end before 2001", Date(2026, 3, 1), Time(11, 0, 0), Date(2000, 1, 1), Time(0, 0, 0), 0,
       SummaryPeriodError::kInverted, {}},
      {"no such date", Date(2026, 2, 30), Time(11, 0, 0), Date(2026, 3, 1), Time(12, 0, 0), 0,
       SummaryPeriodError::kBadTime, {}},
      {"no such time", Date(2026, 3, 1), Time(11, 0, 0), Date(2026, 3, 1), Time(24, 0, 0), 0,
       SummaryPeriodError::kBadTime, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Values no case expects, so that a write on a refused period shows up in the comparison
    // below.
    SummaryPeriod period{7, 8, 9};
    EXPECT_EQ(MakeSummaryPeriod(c.start_date, c.start_time, c.end_date, c.end_time, c.choice,
                                &period),
              c.error);
    const SummaryPeriod expected = c.error == SummaryPeriodError::kNone ? c.period
                                                                         : SummaryPeriod{7, 8, 9};
    EXPECT_EQ(period.start, expected.start);
    EXPECT_EQ(period.end, expected.end);
    EXPECT_EQ(period.step, expected.step);
  }
  // Compares the text itself, so a change of the wording has to be made here too.
  EXPECT_STREQ(SummaryPeriodMessage(SummaryPeriodError::kInverted),
               "Время начала больше времени окончания интервала.");
}

// The table repeats the one in SummaryStepOfChoice on purpose of comparison: a choice added there
// needs an entry and a higher loop bound here. The two indexes after the loop are the nearest ones
// outside the range.
TEST(SummaryPeriodTest, StepsOfTheChoices) {
  const uint32_t kSteps[] = {1, 5, 30, 60, 120};
  for (int32_t choice = 0; choice < 5; ++choice) EXPECT_EQ(SummaryStepOfChoice(choice), kSteps[choice]);
  EXPECT_EQ(SummaryStepOfChoice(-1), 1u);
  EXPECT_EQ(SummaryStepOfChoice(5), 1u);
}

// Both sides are UTC, so no LocalZone is needed. 2001 has 365 days, so 60 * 24 * 365 = 525600
// minutes lead exactly to the start of 2002.
TEST(SummaryPeriodTest, TheEpochIsTheFirstMinuteOf2001) {
  EXPECT_EQ(SummaryMinuteToFileTime(0), base::TimeFieldsToFileTime(Date(2001, 1, 1)));
  EXPECT_EQ(SummaryMinuteToFileTime(60 * 24 * 365),
            base::TimeFieldsToFileTime(Date(2002, 1, 1)));
}

// The asker slot is shared by the whole process: the first expectation needs it empty, so a test
// that installs an asker has to remove it again.
TEST(SummaryPeriodTest, WithoutAnAskerNothingIsAsked) {
  SummaryPeriod period{1, 2, 3};
  EXPECT_FALSE(AskSummaryPeriod(&period));
  // Stands in for the dialog: it changes the period in place, moving the end from 2 to 62, and
  // returns true as OK would.
  SetSummaryPeriodAsker([](SummaryPeriod* p) {
    p->end += 60;
    return true;
  });
  EXPECT_TRUE(AskSummaryPeriod(&period));
  EXPECT_EQ(period.end, 62u);
  // A null function empties the slot, which brings back the false answer and leaves nothing behind
  // for later tests.
  SetSummaryPeriodAsker(nullptr);
  EXPECT_FALSE(AskSummaryPeriod(&period));
}

}  // namespace
}  // namespace app
