#include "client/views/events/event_period.h"

namespace views {
namespace {

constexpr base::FileTime kDay = 86400 * base::kFileTimePerSecond;
constexpr base::FileTime kHour = 3600 * base::kFileTimePerSecond;

// Midnight of the local day `days_back` days before the one holding
// `time`, or of its month's first day. Counted in local calendar fields, so
// a day of 23 or 25 hours (a change of summer time) still starts at its
// midnight.
base::FileTime LocalMidnight(base::FileTime time, int32_t days_back, bool month_start) {
  base::TimeFields local = base::FileTimeToLocalTimeFields(time);
  local.hour = local.minute = local.second = local.millisecond = 0;
  if (month_start) {
    local.day = 1;
  } else if (days_back > 0) {
    // Noon of the day keeps the step back clear of any change of the clock.
    local.hour = 12;
    const base::FileTime noon = base::LocalTimeFieldsToFileTime(local);
    local = base::FileTimeToLocalTimeFields(noon - static_cast<base::FileTime>(days_back) * kDay);
    local.hour = local.minute = local.second = local.millisecond = 0;
  }
  return base::LocalTimeFieldsToFileTime(local);
}

// The next local midnight after the day holding `time`.
base::FileTime NextLocalMidnight(base::FileTime time) {
  base::TimeFields local = base::FileTimeToLocalTimeFields(time);
  local.hour = 12;
  local.minute = local.second = local.millisecond = 0;
  return LocalMidnight(base::LocalTimeFieldsToFileTime(local) + kDay, 0, false);
}

}  // namespace

EventPeriod QueryPeriod(int32_t mode, const app::EventInterval& interval, base::FileTime now) {
  EventPeriod period;
  switch (mode) {
    case kModeDay:
      period.from = LocalMidnight(now, 0, false);
      break;
    case kModeWeek: {
      const base::TimeFields local = base::FileTimeToLocalTimeFields(now);
      period.from = LocalMidnight(now, (local.day_of_week + 6) % 7, false);
      break;
    }
    case kModeMonth:
      period.from = LocalMidnight(now, 0, true);
      break;
    case kModeInterval: {
      // Unset ends as the interval dialog fills them.
      const app::EventInterval filled = interval.Filled(now);
      const base::FileTime to = filled.to;
      const base::FileTime from = filled.from;
      period.from = interval.from_date_only ? LocalMidnight(from, 0, false) : from;
      period.to = interval.to_date_only ? NextLocalMidnight(to) : to;
      if (period.from >= period.to) {
        period.to = now;
        period.from = now - kHour;
      }
      break;
    }
    default:
      break;
  }
  return period;
}

}  // namespace views
