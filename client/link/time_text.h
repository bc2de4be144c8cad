// Time texts and time conversions of the client: a file time as a date
// and/or time text, spans of 100 ns units, the shift between UTC and local
// file times, and the OLE automation date (days since 1899-12-30 as a
// double, the fraction the time of day; before that day the fraction still
// counts forward from the start of the day, so -1.25 is 1899-12-29 06:00).
//
// File times are base::FileTime (100 ns since 1601-01-01 UTC unless a name
// says local). Local time follows the process's time zone (TZ).
//
// Thread contract: pure functions (apart from reading the time zone).
#pragma once

#include <cstdint>
#include <string>

#include "common/base/file_time.h"

namespace client {

// Flags of FileTimeToText.
inline constexpr uint32_t kTimeTextDate = 0x100;          // "dd.mm.yyyy"
inline constexpr uint32_t kTimeTextTime = 0x200;          // "hh:mm:ss"
inline constexpr uint32_t kTimeTextMilliseconds = 0x400;  // ".mmm", only with the time
inline constexpr uint32_t kTimeTextIsLocal = 0x800;       // the time is local already

// The text of a file time: empty for 0; otherwise (in local time unless
// kTimeTextIsLocal says it is local already) the date, the time after a
// blank when the date was written, and the milliseconds when asked with the
// time. Flags 0x700 give "dd.mm.yyyy hh:mm:ss.mmm".
std::string FileTimeToText(base::FileTime time, uint32_t flags);

// A signed span of 100 ns units. Products past the 64-bit range wrap.
class TimeSpan {
 public:
  static constexpr int64_t kPerSecond = 10'000'000;
  static constexpr int64_t kPerMinute = 60 * kPerSecond;
  static constexpr int64_t kPerHour = 60 * kPerMinute;
  static constexpr int64_t kPerDay = 24 * kPerHour;

  constexpr TimeSpan() = default;
  constexpr explicit TimeSpan(int64_t value) : value_(value) {}

  static constexpr TimeSpan FromDays(int64_t n) { return TimeSpan(Times(n, kPerDay)); }
  static constexpr TimeSpan FromHours(int64_t n) { return TimeSpan(Times(n, kPerHour)); }
  static constexpr TimeSpan FromMinutes(int64_t n) { return TimeSpan(Times(n, kPerMinute)); }
  static constexpr TimeSpan FromSeconds(int64_t n) { return TimeSpan(Times(n, kPerSecond)); }

  constexpr int64_t value() const { return value_; }
  // Whole seconds, truncated toward zero.
  constexpr int64_t TotalSeconds() const { return value_ / kPerSecond; }

 private:
  static constexpr int64_t Times(int64_t n, int64_t unit) {
    return static_cast<int64_t>(static_cast<uint64_t>(n) * static_cast<uint64_t>(unit));
  }
  int64_t value_ = 0;
};

// UTC to the local file time, and back (the zone's rules at that moment
// decide; 0 when the local time cannot be converted).
base::FileTime FileTimeToLocal(base::FileTime utc);
base::FileTime LocalFileTimeToUtc(base::FileTime local);

// An OLE automation date to a file time, to the nearest millisecond; 0 for
// NaN, for dates outside 0100-01-01 to 9999-12-31 and for dates before
// 1601-01-01, which no file time holds.
base::FileTime FileTimeFromVariantDate(double date);
// A file time to an OLE automation date, milliseconds included.
double FileTimeToVariantDate(base::FileTime time);
// A UTC file time as the automation date of its local time, as a sheet
// shows it; 0 (no date) for the time 0.
double LocalVariantDate(base::FileTime utc);

}  // namespace client
