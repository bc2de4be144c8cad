/*
 * Converts file times to text and to and from OLE dates, counting in whole milliseconds and
 * bridging the two epochs with a fixed number of days. Shifts between UTC and local time go
 * through calendar fields. Zero doubles as "no time" in FileTimeToText and LocalVariantDate, and
 * as the failure result of FileTimeFromVariantDate.
 */
#include "client/link/time_text.h"

#include <cmath>

#include "common/base/string_util.h"

namespace client {
namespace {

constexpr int64_t kMillisecondsPerDay = 86'400'000;
constexpr int64_t kFileTimePerMillisecond = 10'000;
// Days from 1601-01-01 (file time 0) to 1899-12-30 (OLE date 0).
constexpr int64_t kDaysTo1899_12_30 = 109'205;
// The OLE date range: 0100-01-01 up to the end of 9999-12-31.
constexpr double kFirstVariantDate = -657'434.0;
// Exclusive: day 2'958'465 is 9999-12-31, so times during that day still pass.
constexpr double kEndOfVariantDates = 2'958'466.0;

}  // namespace

std::string FileTimeToText(base::FileTime time, uint32_t flags) {
  if (time == 0) return std::string();
  const base::TimeFields t = (flags & kTimeTextIsLocal) ? base::FileTimeToTimeFields(time)
                                                        : base::FileTimeToLocalTimeFields(time);
  std::string text;
  if (flags & kTimeTextDate) text = base::StringPrintf("%02d.%02d.%04d", t.day, t.month, t.year);
  if (flags & kTimeTextTime) {
    if (!text.empty()) text += ' ';
    text += base::StringPrintf("%02d:%02d:%02d", t.hour, t.minute, t.second);
    if (flags & kTimeTextMilliseconds) text += base::StringPrintf(".%03d", t.millisecond);
  }
  return text;
}

base::FileTime FileTimeToLocal(base::FileTime utc) {
  // Splits with the zone but joins without it, which leaves the shift in the result;
  // LocalFileTimeToUtc does the reverse.
  return base::TimeFieldsToFileTime(base::FileTimeToLocalTimeFields(utc));
}

base::FileTime LocalFileTimeToUtc(base::FileTime local) {
  return base::LocalTimeFieldsToFileTime(base::FileTimeToTimeFields(local));
}

base::FileTime FileTimeFromVariantDate(double date) {
  if (!(date >= kFirstVariantDate && date < kEndOfVariantDates)) return 0;  // NaN too
  const double days = std::trunc(date);
  // The fraction counts forward from the start of the day on both sides of
  // day 0.
  const int64_t time_of_day = std::llround(std::fabs(date - days) * kMillisecondsPerDay);
  // For -1.25, days is -1 and the time of day 21'600'000 ms, giving 109'204 whole days plus six
  // hours.
  const int64_t milliseconds =
      (static_cast<int64_t>(days) + kDaysTo1899_12_30) * kMillisecondsPerDay + time_of_day;
  if (milliseconds < 0) return 0;
  return static_cast<base::FileTime>(milliseconds) * kFileTimePerMillisecond;
}

double FileTimeToVariantDate(base::FileTime time) {
  // Anything below a millisecond is cut off, not rounded.
  const int64_t milliseconds = static_cast<int64_t>(time / kFileTimePerMillisecond);
  const int64_t days = milliseconds / kMillisecondsPerDay - kDaysTo1899_12_30;
  const double fraction =
      static_cast<double>(milliseconds % kMillisecondsPerDay) / kMillisecondsPerDay;
  // Before day 0 the fraction is subtracted: 06:00 on day -1 becomes -1 - 0.25 = -1.25, which
  // FileTimeFromVariantDate reads back.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

double LocalVariantDate(base::FileTime utc) {
  // Without the test, time 0 would come out as a date around -109'205.
  return utc == 0 ? 0 : FileTimeToVariantDate(FileTimeToLocal(utc));
}

}  // namespace client
