/*
 * Tests the file time conversions against fixed dates and against each other. The UTC cases run
 * both ways through one table, while the local cases set a time zone first, since the C library's
 * answer depends on it. Zones are given as rule strings that spell out their offsets and changes.
 * The converter for runs of times is compared with the plain local conversion, which serves as its
 * reference.
 */
#include "common/base/file_time.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "testing/test_support.h"

namespace base {
namespace {

using test_support::ScopedTimeZone;

// Compares the weekday too, so it suits fields that came out of a conversion; input fields may
// carry any weekday.
bool SameFields(const TimeFields& a, const TimeFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day &&
         a.day_of_week == b.day_of_week && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second &&
         a.millisecond == b.millisecond;
}

// Shows the fields in a failure message, unpadded and with the weekday, which FormatFileTime
// leaves out.
std::string Text(const TimeFields& t) {
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" +
         std::to_string(t.day) + " dow " + std::to_string(t.day_of_week) + " " +
         std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
         std::to_string(t.second) + "." + std::to_string(t.millisecond);
}

TEST(FileTimeTest, FieldsAndFileTimesRoundTrip) {
  struct Case { TimeFields fields; FileTime time; };
  // The dates sit at the edges of the calendar rules: the first file time, the day after 28
  // February in 1900, which had no leap day, and the leap days of 1904 and 2000. A result of 0 is
  // correct for the first entry.
  const Case kCases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1601, 1, 1, 1, 0, 0, 0, 1}, 10'000},
      {{1900, 3, 1, 4, 0, 0, 0, 0}, 94'405'824'000'000'000},
      {{1904, 2, 29, 1, 23, 59, 59, 999}, 95'668'127'999'990'000},
      {{1970, 1, 1, 4, 0, 0, 0, 0}, platform::kUnixEpochFileTime},
      {{2000, 2, 29, 2, 12, 34, 56, 789}, 125'963'012'967'890'000},
      {{2012, 3, 5, 1, 4, 8, 9, 10}, 129'753'940'890'100'000},
      {{9999, 12, 31, 5, 23, 59, 59, 999}, 2'650'467'743'999'990'000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Text(c.fields));
    EXPECT_EQ(TimeFieldsToFileTime(c.fields), c.time);
    const TimeFields back = FileTimeToTimeFields(c.time);
    EXPECT_TRUE(SameFields(back, c.fields)) << Text(back);

    // The day of week is output only.
    TimeFields wrong_day = c.fields;
    // Adding 3 modulo 7 gives a different weekday for each of the seven, so the input is wrong in
    // every case.
    wrong_day.day_of_week = (c.fields.day_of_week + 3) % 7;
    EXPECT_EQ(TimeFieldsToFileTime(wrong_day), c.time);
  }

  // Below a millisecond is dropped; the largest file time still converts.
  EXPECT_TRUE(SameFields(FileTimeToTimeFields(129'753'940'890'109'999),
                         {2012, 3, 5, 1, 4, 8, 9, 10}));
  // The way out reaches further than the way in: TimeFieldsToFileTime refuses years after 30827,
  // yet larger file times still give fields.
  EXPECT_GT(FileTimeToTimeFields(UINT64_MAX).year, 30827);
}

TEST(FileTimeTest, InvalidFieldsGiveZero) {
  struct Case { const char* name; TimeFields fields; };
  // Each entry breaks a single limit, mostly by one step: the second is the last millisecond
  // before 1601. The two February dates cover a century year without a leap day and a leap year
  // with one day too many.
  const Case kCases[] = {
      {"year 0", {0, 1, 1, 0, 0, 0, 0, 0}},
      {"before 1601", {1600, 12, 31, 0, 23, 59, 59, 999}},
      {"after 30827", {30828, 1, 1, 0, 0, 0, 0, 0}},
      {"month 0", {2012, 0, 1, 0, 0, 0, 0, 0}},
      {"month 13", {2012, 13, 1, 0, 0, 0, 0, 0}},
      {"day 0", {2012, 1, 0, 0, 0, 0, 0, 0}},
      {"31 April", {2012, 4, 31, 0, 0, 0, 0, 0}},
      {"29 February 1900", {1900, 2, 29, 0, 0, 0, 0, 0}},
      {"30 February 2000", {2000, 2, 30, 0, 0, 0, 0, 0}},
      {"hour 24", {2012, 1, 1, 0, 24, 0, 0, 0}},
      {"minute 60", {2012, 1, 1, 0, 0, 60, 0, 0}},
      {"second 60", {2012, 1, 1, 0, 0, 0, 60, 0}},
      {"millisecond 1000", {2012, 1, 1, 0, 0, 0, 0, 1000}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TimeFieldsToFileTime(c.fields), 0u);
  }
}

TEST(FileTimeTest, LocalTimeFollowsTimeZone) {
  const FileTime instant = TimeFieldsToFileTime({2012, 3, 5, 0, 4, 8, 9, 10});
  struct Case { const char* tz; FileTime time; const char* text; uint16_t day_of_week; };
  // The sign in a zone string is the opposite of the usual notation: "MSK-3" is three hours ahead
  // of UTC and "EST5" five behind. The same instant is therefore Monday 07:08 in one and still
  // Sunday 23:08 in the other.
  const Case kCases[] = {
      {"MSK-3", instant, "05.03.2012 07:08:09.010", 1},
      {"EST5", instant, "04.03.2012 23:08:09.010", 0},
      {"UTC0", instant, "05.03.2012 04:08:09.010", 1},
      // Before the Unix epoch, down to the first file time.
      {"MSK-3", TimeFieldsToFileTime({1965, 7, 1, 0, 22, 30, 0, 5}),
       "02.07.1965 01:30:00.005", 5},
      {"MSK-3", 1, "01.01.1601 03:00:00.000", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.text);
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(FormatFileTime(c.time), c.text);
    EXPECT_EQ(FileTimeToLocalTimeFields(c.time).day_of_week, c.day_of_week);
  }

  ScopedTimeZone zone("MSK-3");
  // Only 0 itself is empty; file time 1, in the table above, is printed as a date.
  EXPECT_EQ(FormatFileTime(0), "");
}

// A run of times converted together gives what each gives alone: the
// milliseconds of every time, and the new fields of every new second, also
// across the end of summer time.
TEST(FileTimeTest, ConverterOfARunMatchesEachConversion) {
  // Summer time runs from the last Sunday of March to the last Sunday of October, ending at 03:00
  // local time.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 27.10.2024 01:00:00 UTC: summer time ends, 03:00 local becomes 02:00.
  const FileTime change = TimeFieldsToFileTime({2024, 10, 27, 0, 1, 0, 0, 0});
  const FileTime ms = kFileTimePerMillisecond;
  const FileTime s = kFileTimePerSecond;
  // The order matters, as the converter remembers one second. The run stays within a second,
  // repeats a time, steps back over the change, and ends with a jump to 1601, so both reuse and
  // replacement of the remembered fields occur.
  const FileTime kRun[] = {
      change - s + 5 * ms, change - s + 999 * ms, change, change + 1, change + 250 * ms,
      change + 250 * ms,  change - s,            change + 3600 * s,  1,
  };
  LocalTimeConverter convert;
  for (FileTime time : kRun) {
    SCOPED_TRACE(time);
    const TimeFields alone = FileTimeToLocalTimeFields(time);
    EXPECT_TRUE(SameFields(convert(time), alone)) << Text(alone);
  }
  // Both sides of the change show hour 2: 00:59:59 UTC is 02:59:59 in summer time and 01:00:00 UTC
  // is 02:00:00 in winter time. Only the minute tells them apart, and returning to the earlier
  // second must bring back 59.
  EXPECT_EQ(convert(change - s).hour, 2);
  EXPECT_EQ(convert(change).hour, 2);
  EXPECT_EQ(convert(change - s).minute, 59);
}

TEST(FileTimeTest, LocalFieldsToFileTime) {
  struct Case { const char* tz; TimeFields local; FileTime utc; };
  // The weekday is given as 0 throughout, though 5 March 2012 was a Monday, because it is ignored
  // on input. The "EST5" case crosses midnight: 23:08:09 on the 4th is 04:08:09 UTC on the 5th.
  const Case kCases[] = {
      {"MSK-3", {2012, 3, 5, 0, 7, 8, 9, 10}, TimeFieldsToFileTime({2012, 3, 5, 0, 4, 8, 9, 10})},
      {"EST5", {2012, 3, 4, 0, 23, 8, 9, 0}, TimeFieldsToFileTime({2012, 3, 5, 0, 4, 8, 9, 0})},
      // Outside the calendar.
      {"MSK-3", {2012, 2, 30, 0, 0, 0, 0, 0}, 0},
      {"MSK-3", {2012, 1, 1, 0, 24, 0, 0, 0}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + Text(c.local));
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(LocalTimeFieldsToFileTime(c.local), c.utc);
  }
}

}  // namespace
}  // namespace base
