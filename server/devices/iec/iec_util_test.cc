/*
 * Checks the cause and status mappings, the log texts and the time tag conversions against tables
 * of fixed examples. The time tests set a named time zone for their scope, since the conversions
 * follow the zone of the process, and state the expected moments in UTC, so that the expectation
 * does not pass through the local conversion under test. Reception times are passed in explicitly,
 * which keeps the results independent of the clock. Most effort goes to the borders: hour turns,
 * midnight, summer time and fields just out of range.
 */
#include "server/devices/iec/iec_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "server/devices/iec/iec_test_support.h"
#include "testing/test_support.h"

namespace devices::iec {
namespace {

using test::Cp24;

// Builds the moment without any time zone, so it means the same whichever zone a test has set.
base::FileTime Utc(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                   uint16_t second = 0, uint16_t millisecond = 0) {
  base::TimeFields fields = {};
  fields.year = year;
  fields.month = month;
  fields.day = day;
  fields.hour = hour;
  fields.minute = minute;
  fields.second = second;
  fields.millisecond = millisecond;
  return base::TimeFieldsToFileTime(fields);
}

// Nothing is checked here, so tests can also build impossible dates. The milliseconds include the
// seconds (59999 is 59.999 s), and the day of week stays 0.
TimeTag Cp56(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
             uint16_t milliseconds) {
  TimeTag tag;
  tag.kind = kTimeTagCp56;
  tag.year = year;
  tag.month = month;
  tag.day = day;
  tag.hour = hour;
  tag.minute = minute;
  tag.milliseconds = milliseconds;
  return tag;
}

// The first three rows are cause 44 plain, with P/N, and with P/N and T; all must give the same
// status. 0x47 and 0x4A are causes 7 and 10 with P/N, which have only the general error. 0x87
// shows that the test bit alone is no failure.
TEST(CauseStatusTest, CauseToStatus) {
  const struct {
    uint8_t cause;
    base::StatusCode status;
  } cases[] = {
      {0x2C, base::STATUS_IEC_BAD_TYPE},
      {0x6C, base::STATUS_IEC_BAD_TYPE},
      {0xEC, base::STATUS_IEC_BAD_TYPE},
      {0x6D, base::STATUS_IEC_BAD_CAUSE},
      {0x2E, base::STATUS_IEC_BAD_COMMON_ADDRESS},
      {0x6F, base::STATUS_IEC_BAD_OBJECT_ADDRESS},
      {0x47, base::STATUS_IEC_ERROR},
      {0x4A, base::STATUS_IEC_ERROR},
      {0x07, 0},
      {0x0A, 0},
      {0x87, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CauseToStatus(c.cause), c.status) << int(c.cause);
}

TEST(CauseStatusTest, StatusToCause) {
  EXPECT_EQ(StatusToCause(base::STATUS_IEC_BAD_TYPE, 10), 108);
  EXPECT_EQ(StatusToCause(base::STATUS_IEC_BAD_CAUSE, 10), 109);
  EXPECT_EQ(StatusToCause(base::STATUS_IEC_BAD_COMMON_ADDRESS, 10), 110);
  EXPECT_EQ(StatusToCause(base::STATUS_IEC_BAD_OBJECT_ADDRESS, 10), 111);
  EXPECT_EQ(StatusToCause(base::STATUS_IEC_ERROR, 10), 74);
  // As a signed status this value is negative, so a failure from outside the IEC codes also gets
  // the general negative cause 74.
  EXPECT_EQ(StatusToCause(static_cast<base::StatusCode>(0x80004005u), 10), 74);
  EXPECT_EQ(StatusToCause(0, 7), 7);
  EXPECT_EQ(StatusToCause(base::STATUS_COMMAND_DONE, 10), 10);
  // Every cause the system sends for a status reads back as that status.
  for (base::StatusCode status :
       {base::STATUS_IEC_BAD_TYPE, base::STATUS_IEC_BAD_CAUSE, base::STATUS_IEC_BAD_COMMON_ADDRESS,
        base::STATUS_IEC_BAD_OBJECT_ADDRESS, base::STATUS_IEC_ERROR}) {
    // The positive cause 7 would read back as 0, so a failure wrongly answered as success shows up
    // here.
    EXPECT_EQ(CauseToStatus(StatusToCause(status, 7)), status);
  }
}

// The rows 74 and 0x47 have P/N set but no name of their own. The last row, 44 without P/N, stays
// "UNKNOWN" although CauseToStatus does recognise it.
TEST(IecTextTest, CauseText) {
  const struct {
    uint8_t cause;
    const char* text;
  } cases[] = {
      {0, "UNPROCESSED"},       {3, "SPORADIC"},          {5, "REQUESTED_DATA"},
      {6, "ACTIVATE"},          {7, "ACTIVATED"},         {8, "DEACTIVATE"},
      {9, "DEACTIVATED"},       {10, "TERMINATED"},       {108, "COT_UNKNOWN_TYPE"},
      {109, "COT_UNKNOWN_COT"}, {110, "COT_UNKNOWN_DEVICE"}, {111, "COT_UNKNOWN_ADDRESS"},
      {74, "FAILED"},           {0x47, "FAILED"},         {20, "UNKNOWN"},
      {44, "UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_STREQ(CauseText(c.cause), c.text) << int(c.cause);
}

TEST(IecTextTest, TimeTagText) {
  EXPECT_EQ(TimeTagText(TimeTag{}), "(null)");
  EXPECT_EQ(TimeTagText(Cp24(12, 34567)), "12:34.567");
  EXPECT_EQ(TimeTagText(Cp56(2012, 12, 31, 23, 59, 59999)), "31.12.2012 23:59:59.999");
}

TEST(IecTextTest, ValueText) {
  InfoObject object;
  object.kind = kSinglePoint;
  // The invalid bit is set along with the value bit: the text shows bit 0 alone, whatever the
  // quality says.
  object.quality = 0x81;
  EXPECT_EQ(ValueText(object), "1");
  object.quality = 0x80;
  EXPECT_EQ(ValueText(object), "0");
  object.kind = kSignedInteger;
  object.value = 0xFFFFFFFFu;
  EXPECT_EQ(ValueText(object), "-1");
  // The value is left as it was: the same 32 bits read -1 as signed and 4294967295 as unsigned.
  object.kind = kUnsignedInteger;
  EXPECT_EQ(ValueText(object), "4294967295");
  object.kind = kFloat;
  object.value = std::bit_cast<uint32_t>(1.5f);
  EXPECT_EQ(ValueText(object), "1.5");
  object.kind = 4;
  EXPECT_EQ(ValueText(object), "(invalid)");
}

TEST(IecTimeTest, Cp56IsLocalTimeAcrossSummerTime) {
  const struct {
    const char* zone;
    TimeTag tag;
    base::FileTime utc;
  } cases[] = {
      {"Europe/Berlin", Cp56(2012, 12, 31, 23, 59, 59999), Utc(2012, 12, 31, 22, 59, 59, 999)},
      {"Europe/Berlin", Cp56(2021, 7, 1, 12, 0, 0), Utc(2021, 7, 1, 10, 0)},
      // Moscow kept summer time until 2010, stayed at +4 from 2011 to 2014,
      // and has been at +3 since.
      {"Europe/Moscow", Cp56(2010, 7, 1, 12, 0, 0), Utc(2010, 7, 1, 8, 0)},
      {"Europe/Moscow", Cp56(2010, 1, 15, 12, 0, 0), Utc(2010, 1, 15, 9, 0)},
      {"Europe/Moscow", Cp56(2013, 1, 15, 12, 0, 0), Utc(2013, 1, 15, 8, 0)},
      {"Europe/Moscow", Cp56(2016, 7, 1, 12, 0, 0), Utc(2016, 7, 1, 9, 0)},
  };
  for (const auto& c : cases) {
    // The zone must be in force before both conversions of the row, and it ends with the row so
    // that the next can set its own.
    test_support::ScopedTimeZone zone(c.zone);
    // The reception time 1 is far from every expected moment, so falling back to it cannot pass as
    // a correct conversion.
    EXPECT_EQ(TimeTagToFileTime(c.tag, 1), c.utc) << c.zone << " " << TimeTagText(c.tag);
    // And back: the same local fields, day of week added.
    TimeTag back = FileTimeToTimeTag(c.utc);
    // The table's tags leave the day of week at 0 while the conversion fills it in, and the
    // comparison covers all fields.
    back.day_of_week = 0;
    EXPECT_EQ(back, c.tag) << c.zone << " " << TimeTagText(back);
  }
}

// Noon UTC is 13:00 in Berlin in winter, so the local date and weekday are those written in the
// UTC date.
TEST(IecTimeTest, DayOfWeekCountsFromMonday) {
  test_support::ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(FileTimeToTimeTag(Utc(2024, 1, 1, 12, 0)).day_of_week, 1);   // Monday
  EXPECT_EQ(FileTimeToTimeTag(Utc(2024, 1, 6, 12, 0)).day_of_week, 6);   // Saturday
  EXPECT_EQ(FileTimeToTimeTag(Utc(2023, 12, 31, 12, 0)).day_of_week, 7); // Sunday
}

TEST(IecTimeTest, Cp24TakesTheHourOfReception) {
  test_support::ScopedTimeZone zone("Europe/Berlin");
  // The local hour began at 08:00:00 UTC, and the limit for a tag ahead of the clock is minute 6.
  // The rows below lie on both sides of it.
  const base::FileTime now = Utc(2021, 7, 1, 8, 5, 30);  // 10:05:30 local
  const struct {
    TimeTag tag;
    base::FileTime utc;
  } cases[] = {
      {Cp24(4, 1500), Utc(2021, 7, 1, 8, 4, 1, 500)},
      {Cp24(5, 59999), Utc(2021, 7, 1, 8, 5, 59, 999)},
      // A clock a minute ahead still belongs to this hour.
      {Cp24(6, 0), Utc(2021, 7, 1, 8, 6)},
      // Further ahead: stamped late in the previous hour.
      {Cp24(7, 0), Utc(2021, 7, 1, 7, 7)},
      {Cp24(59, 59000), Utc(2021, 7, 1, 7, 59, 59)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeTagToFileTime(c.tag, now), c.utc) << TimeTagText(c.tag);

  // Just after local midnight the previous hour is on the previous day.
  const base::FileTime after_midnight = Utc(2021, 6, 30, 22, 0, 10);  // 00:00:10 local
  // The hour began at 22:00:00 UTC; one hour back plus 59:58 gives 21:59:58, which is 23:59:58
  // local on the day before.
  EXPECT_EQ(TimeTagToFileTime(Cp24(59, 58000), after_midnight), Utc(2021, 6, 30, 21, 59, 58));
}

TEST(IecTimeTest, Cp24AcrossTheEndOfSummerTime) {
  test_support::ScopedTimeZone zone("Europe/Berlin");
  // 2021-10-31: 03:00 CEST became 02:00 CET at 01:00 UTC. At 02:00:20 CET
  // (01:00:20 UTC) a tag of minute 59 was stamped a minute earlier.
  const base::FileTime now = Utc(2021, 10, 31, 1, 0, 20);
  // The current hour starts at 01:00 UTC, and one absolute hour back plus 59:40 gives 00:59:40.
  // Stepping back on the wall clock would give 01:59:40 CEST, which is 23:59:40 UTC and an hour
  // too early.
  EXPECT_EQ(TimeTagToFileTime(Cp24(59, 40000), now), Utc(2021, 10, 31, 0, 59, 40));
}

TEST(IecTimeTest, OutOfRangeFieldsGiveTheReceptionTime) {
  test_support::ScopedTimeZone zone("Europe/Berlin");
  const base::FileTime now = Utc(2021, 7, 1, 8, 5, 30);
  // Each row breaks one field only, so each range check is exercised alone. 2021 has no 29
  // February; the same day in 2020 is accepted below.
  const TimeTag bad[] = {
      Cp24(60, 0),
      Cp24(5, 60000),
      Cp56(2021, 2, 29, 12, 0, 0),
      Cp56(2021, 13, 1, 12, 0, 0),
      Cp56(2021, 0, 1, 12, 0, 0),
      Cp56(2021, 7, 0, 12, 0, 0),
      Cp56(2021, 7, 1, 24, 0, 0),
      Cp56(0, 7, 1, 12, 0, 0),
  };
  for (const TimeTag& tag : bad) {
    EXPECT_FALSE(TimeTagFieldsValid(tag)) << TimeTagText(tag);
    EXPECT_EQ(TimeTagToFileTime(tag, now), now) << TimeTagText(tag);
  }
  EXPECT_TRUE(TimeTagFieldsValid(Cp56(2020, 2, 29, 12, 0, 0)));
  EXPECT_EQ(TimeTagToFileTime(TimeTag{}, now), now);
  TimeTag odd;
  // 5 lies between the two known kinds; an unknown kind must throw and not fall back to now as a
  // bad field does.
  odd.kind = 5;
  EXPECT_THROW(TimeTagToFileTime(odd, now), std::invalid_argument);
}

}  // namespace
}  // namespace devices::iec
