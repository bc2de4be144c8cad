// Moments as file times (100 ns units since 1601-01-01 UTC, unsigned) and
// their broken-down form. UTC conversions are pure arithmetic; the local ones
// follow the process's time zone (TZ) and serve log prefixes and texts.
//
// Thread contract: every function may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace base {

using FileTime = uint64_t;

inline constexpr FileTime kFileTimePerMillisecond = 10'000;
inline constexpr FileTime kFileTimePerSecond = 10'000'000;

// Date and time fields; the day of week (0 = Sunday) is filled on output and
// ignored on input.
struct TimeFields {
  uint16_t year;
  uint16_t month;  // 1-12
  uint16_t day;    // 1-31
  uint16_t day_of_week;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
};

// The wall clock now.
FileTime FileTimeNow();

// Tests replace the wall clock with one they set by hand; null restores it.
inline std::atomic<FileTime (*)()> file_time_source_for_testing{nullptr};

// UTC fields to a file time. Fields outside the calendar (month 13, 30
// February, hour 24, a year before 1601 or after 30827...) give 0.
FileTime TimeFieldsToFileTime(const TimeFields& fields);

// A file time to UTC fields, day of week included.
TimeFields FileTimeToTimeFields(FileTime time);

// A file time to the fields of the local time.
TimeFields FileTimeToLocalTimeFields(FileTime time);

// FileTimeToLocalTimeFields for a run of times converted together (the
// objects of one answer, say), which often share their second: the C
// library converts each second once, the milliseconds are put in per time.
// Made for one run and dropped after it, so that a later run sees a changed
// time zone.
class LocalTimeConverter {
 public:
  TimeFields operator()(FileTime time);

 private:
  FileTime second_ = ~FileTime{0};  // the second of fields_, none yet
  TimeFields fields_{};
};

// Local date and time fields (day of week ignored) to a UTC file time; 0
// when the fields are outside the calendar. A local time that occurs twice
// (the hour when summer time ends) is resolved as the C library decides.
FileTime LocalTimeFieldsToFileTime(const TimeFields& fields);

// "dd.mm.yyyy hh:mm:ss.mmm" in local time; empty for 0.
std::string FormatFileTime(FileTime time);

}  // namespace base
