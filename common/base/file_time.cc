/*
 * Converts between file times and date and time fields. The UTC conversions go through a day
 * count: a date becomes days since 1970, is shifted to 1601 and joined with the time of day, and
 * the way back undoes these steps. The local ones rely on the C library for the zone rules and add
 * the milliseconds themselves, since its structure has none. A result of 0 marks fields that
 * cannot be converted, and it is also the first instant of 1601.
 */
#include "common/base/file_time.h"

#include <time.h>

#include "common/base/string_util.h"
#include "platform/clock.h"

namespace base {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr uint64_t kFileTimePerDay = kSecondsPerDay * kFileTimePerSecond;

// Days between 1601-01-01 and 1970-01-01, the epoch of the civil-date
// arithmetic below.
constexpr int64_t kDaysFrom1601To1970 = 134'774;

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; callers check it first.
int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil); exact for years far on both sides of the epoch.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  year -= month <= 2;
  // Division truncates towards zero, so negative years are moved down first: year -1 gives era -1,
  // not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // Five months from March on have 153 days, which the formula spreads in the right pattern: for 1
  // May, (153 * 2 + 2) / 5 = 61, the days of March and April.
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01 the counted year is 1969: era 4, year 369 of it, day 306. That makes 4 *
  // 146,097 + 135,080 - 719,468 = 0.
  return era * 146'097 + day_of_era - 719'468;
}

// The inverse of DaysFromCivil, with the same eras of 400 years and years that begin in March.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719'468;
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const int64_t day_of_era = days - era * 146'097;
  // Takes out the leap days before dividing by 365. Day 1460 is the leap day that ends the fourth
  // year: 1459 / 365 gives year 3, where 1460 / 365 would already give 4.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months since March: 0 to 9 are March to December, while 10 and 11 are January and February of
  // the next calendar year, hence the year added at the end.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  *day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = year_of_era + era * 400 + (*month <= 2);
}

}  // namespace

FileTime FileTimeNow() {
  // The pointer is read once, so resetting it between the check and the call cannot lead to a call
  // through null.
  auto source = file_time_source_for_testing.load(std::memory_order_relaxed);
  return source ? source() : platform::RealtimeFileTime();
}

FileTime TimeFieldsToFileTime(const TimeFields& fields) {
  // The month is checked before DaysInMonth uses it as an index; the evaluation stops at the first
  // condition that holds.
  if (fields.year < 1601 || fields.year > 30827 || fields.month < 1 ||
      fields.month > 12 || fields.day < 1 ||
      fields.day > DaysInMonth(fields.year, fields.month) || fields.hour > 23 ||
      fields.minute > 59 || fields.second > 59 || fields.millisecond > 999) {
    return 0;
  }
  const int64_t days =
      DaysFromCivil(fields.year, fields.month, fields.day) + kDaysFrom1601To1970;
  const uint64_t seconds =
      uint64_t(fields.hour) * 3600 + uint64_t(fields.minute) * 60 + fields.second;
  return uint64_t(days) * kFileTimePerDay + seconds * kFileTimePerSecond +
         uint64_t(fields.millisecond) * kFileTimePerMillisecond;
}

TimeFields FileTimeToTimeFields(FileTime time) {
  // For example, 129,753,940,890,100,000 is 150,178 days and a rest of 14,889.01 seconds, which is
  // 04:08:09.010. The weekday is 150,179 % 7 = 1, a Monday.
  const uint64_t days = time / kFileTimePerDay;
  const uint64_t rest = time % kFileTimePerDay;
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(int64_t(days) - kDaysFrom1601To1970, &year, &month, &day);
  const uint64_t seconds = rest / kFileTimePerSecond;
  TimeFields fields{};
  // Even the largest file time falls in year 60056, inside uint16_t.
  fields.year = static_cast<uint16_t>(year);
  fields.month = static_cast<uint16_t>(month);
  fields.day = static_cast<uint16_t>(day);
  // 1601-01-01 was a Monday.
  fields.day_of_week = static_cast<uint16_t>((days + 1) % 7);
  fields.hour = static_cast<uint16_t>(seconds / 3600);
  fields.minute = static_cast<uint16_t>(seconds / 60 % 60);
  fields.second = static_cast<uint16_t>(seconds % 60);
  fields.millisecond =
      static_cast<uint16_t>(rest % kFileTimePerSecond / kFileTimePerMillisecond);
  return fields;
}

TimeFields FileTimeToLocalTimeFields(FileTime time) {
  // Both sides are signed before the subtraction because times before 1970 give negative seconds:
  // file time 1 gives -11,644,473,600.
  const time_t seconds = static_cast<time_t>(
      int64_t(time / kFileTimePerSecond) -
      int64_t(platform::kUnixEpochFileTime / kFileTimePerSecond));
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr || local.tm_year + 1900 < 0 ||
      local.tm_year + 1900 > 65535) {
    // Beyond what the C library can convert: UTC is the best we have.
    return FileTimeToTimeFields(time);
  }
  TimeFields fields{};
  fields.year = static_cast<uint16_t>(local.tm_year + 1900);
  fields.month = static_cast<uint16_t>(local.tm_mon + 1);
  fields.day = static_cast<uint16_t>(local.tm_mday);
  fields.day_of_week = static_cast<uint16_t>(local.tm_wday);
  fields.hour = static_cast<uint16_t>(local.tm_hour);
  fields.minute = static_cast<uint16_t>(local.tm_min);
  fields.second = static_cast<uint16_t>(local.tm_sec);
  fields.millisecond =
      static_cast<uint16_t>(time % kFileTimePerSecond / kFileTimePerMillisecond);
  return fields;
}

TimeFields LocalTimeConverter::operator()(FileTime time) {
  const FileTime second = time / kFileTimePerSecond;
  // The initial second_ is larger than any file time divided into seconds, so the first call
  // always converts.
  if (second != second_) {
    fields_ = FileTimeToLocalTimeFields(time);
    second_ = second;
  }
  // The millisecond goes into the copy, not into fields_ first: a copy of
  // fields that were just stored would wait for the stores to land.
  TimeFields fields = fields_;
  fields.millisecond = static_cast<uint16_t>(time % kFileTimePerSecond / kFileTimePerMillisecond);
  return fields;
}

FileTime LocalTimeFieldsToFileTime(const TimeFields& fields) {
  // mktime would carry 30 February over into March instead of refusing it, so the calendar check
  // comes first.
  if (TimeFieldsToFileTime(fields) == 0) return 0;  // not a calendar time
  tm local{};
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  local.tm_isdst = -1;  // let the zone's rules decide
  local.tm_wday = -1;   // mktime fills it only when it succeeds
  const time_t seconds = mktime(&local);
  // The return value cannot show failure: -1 is also the valid time one second before 1970.
  if (local.tm_wday < 0) return 0;
  const int64_t since_1601 =
      int64_t(seconds) + int64_t(platform::kUnixEpochFileTime / kFileTimePerSecond);
  // Early on 1601-01-01 in a zone east of UTC the instant lies before the first file time: 02:00
  // at three hours east is -3600, which would wrap when made unsigned.
  if (since_1601 < 0) return 0;
  return FileTime(since_1601) * kFileTimePerSecond +
         FileTime(fields.millisecond) * kFileTimePerMillisecond;
}

std::string FormatFileTime(FileTime time) {
  if (time == 0)
    return std::string();
  const TimeFields t = FileTimeToLocalTimeFields(time);
  return StringPrintf("%02d.%02d.%04d %02d:%02d:%02d.%03d", t.day, t.month,
                      t.year, t.hour, t.minute, t.second, t.millisecond);
}

}  // namespace base
