/*
 * Checks the conversions between file times, display text, time spans and variant dates against
 * results written out as numbers. Tables of cases go through each conversion, and SCOPED_TRACE
 * names the row that failed. The tests of text and local time run in a fixed zone because their
 * results depend on it; the span and variant date tests set none. The last test sweeps round trips
 * over several thousand years instead of listing dates.
 */
#include "client/link/time_text.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "gtest/gtest.h"
#include "testing/local_zone.h"

namespace client {
namespace {

// The time of day defaults to midnight, so Time(1899, 12, 30) is the start of that day. The result
// carries no zone: each test decides whether it stands for UTC or local time.
base::FileTime Time(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0,
                    uint16_t minute = 0, uint16_t second = 0, uint16_t millisecond = 0) {
  return base::TimeFieldsToFileTime({year, month, day, 0, hour, minute, second, millisecond});
}

// Local time is fixed to three hours east of UTC for the length of a test.
class LocalZone : public ::testing::Test {
 private:
  test_support::LocalZone zone_;
};

using TimeTextTest = LocalZone;

TEST_F(TimeTextTest, FileTimeToTextWritesWhatTheFlagsAsk) {
  const base::FileTime utc = Time(2024, 2, 29, 21, 5, 7, 45);
  struct Case {
    base::FileTime time;
    uint32_t flags;
    const char* text;
  };
  // As the rows show, 0x100 writes the date, 0x200 the time, 0x400 adds milliseconds to a time,
  // and 0x800 takes the input as local. A time of 0 gives no text.
  const Case kCases[] = {
      {utc, 0x700, "01.03.2024 00:05:07.045"},  // local, past midnight
      {utc, 0x100, "01.03.2024"},
      {utc, 0x200, "00:05:07"},
      {utc, 0x600, "00:05:07.045"},
      {utc, 0x300, "01.03.2024 00:05:07"},
      {utc, 0x500, "01.03.2024"},  // milliseconds only with the time
      {utc, 0x400, ""},
      {utc, 0x000, ""},
      {utc, 0xF00, "29.02.2024 21:05:07.045"},  // local already
      {utc, 0x900, "29.02.2024"},
      {0, 0x700, ""},
      {0, 0xF00, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << c.time);
    EXPECT_EQ(FileTimeToText(c.time, c.flags), c.text);
  }
}

TEST_F(TimeTextTest, LocalFileTimesAreShiftedByTheZone) {
  // Three hours on from 22:30 is 01:30 the next day, so the shift must carry into the date, and
  // the half second must survive both ways.
  const base::FileTime utc = Time(2024, 6, 1, 22, 30, 0, 500);
  const base::FileTime local = Time(2024, 6, 2, 1, 30, 0, 500);
  EXPECT_EQ(FileTimeToLocal(utc), local);
  EXPECT_EQ(LocalFileTimeToUtc(local), utc);
}

TEST(TimeSpanTest, ConvertsUnits) {
  struct Case {
    TimeSpan span;
    int64_t value;
    int64_t seconds;
  };
  // A span counts 100 ns units, 10'000'000 to the second. The negative row tells truncation from
  // rounding down: -1.5 seconds must give -1, not -2.
  const Case kCases[] = {
      {TimeSpan::FromDays(1), 864'000'000'000, 86'400},
      {TimeSpan::FromHours(-2), -72'000'000'000, -7'200},
      {TimeSpan::FromMinutes(3), 1'800'000'000, 180},
      {TimeSpan::FromSeconds(1), 10'000'000, 1},
      {TimeSpan::FromDays(100'000), 86'400'000'000'000'000, 8'640'000'000},
      {TimeSpan(15'000'000), 15'000'000, 1},  // whole seconds, truncated
      {TimeSpan(-15'000'000), -15'000'000, -1},
      {TimeSpan(9'999'999), 9'999'999, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.span.value(), c.value);
    EXPECT_EQ(c.span.TotalSeconds(), c.seconds);
  }
}

TEST(VariantDateTest, ConvertsBothWays) {
  struct Case {
    double date;
    base::FileTime time;
  };
  // Day 0 is 1899-12-30. For -1.25 the whole part picks 29 December and the quarter day adds six
  // hours. 45'296'789 ms of a day's 86'400'000 is 12:34:56.789.
  const Case kCases[] = {
      {0.0, Time(1899, 12, 30)},
      {1.0, Time(1899, 12, 31)},
      {2.5, Time(1900, 1, 1, 12)},
      {-1.25, Time(1899, 12, 29, 6)},  // the fraction counts forward on both sides
      {-1.0, Time(1899, 12, 29)},
      {-109'205.0, Time(1601, 1, 1)},
      {45'351.75, Time(2024, 2, 29, 18)},
      {45'351.0 + 45'296'789.0 / 86'400'000.0, Time(2024, 2, 29, 12, 34, 56, 789)},
      {2'958'465.5, Time(9999, 12, 31, 12)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(FileTimeFromVariantDate(c.date), c.time);
    // The tolerance of 1e-9 day is 0.0864 ms, well below the millisecond; the way back must then
    // be exact.
    EXPECT_NEAR(FileTimeToVariantDate(c.time), c.date, 1e-9);
    EXPECT_EQ(FileTimeFromVariantDate(FileTimeToVariantDate(c.time)), c.time);
  }
}

TEST(VariantDateTest, DatesNoFileTimeHoldsGiveZero) {
  // The finite rows lie just outside the range: 2'958'465.5 and -109'205.0 still convert in the
  // test above.
  const double kDates[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           2'958'466.0,   // 10000-01-01
                           -657'435.0,    // before 0100-01-01
                           -109'206.0,    // 1600-12-31
                           -109'206.5};   // 1600-12-30 12:00
  for (double date : kDates) {
    SCOPED_TRACE(date);
    EXPECT_EQ(FileTimeFromVariantDate(date), 0u);
  }
}

TEST(VariantDateTest, RoundTripsKeepMilliseconds) {
  // Tripling covers short and long times in few steps, and the odd addend varies the digits. The
  // second time is 10'000 * 3 + 1'234'567'891 = 1'234'597'891, cut to 1'234'590'000 below. The
  // last product stays within 64 bits.
  for (base::FileTime time = Time(1601, 1, 1, 0, 0, 0, 1); time < Time(9000, 1, 1);
       time = time * 3 + 1'234'567'891) {
    const base::FileTime whole = time - time % 10'000;  // the milliseconds it can hold
    SCOPED_TRACE(whole);
    EXPECT_EQ(FileTimeFromVariantDate(FileTimeToVariantDate(whole)), whole);
  }
}

}  // namespace
}  // namespace client
