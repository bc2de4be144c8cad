// The period an event list asks the history for, by its mode: the day, the
// week (from Monday) or the month up to now, all from local midnight, or the
// operator's interval. An interval left unset is read as the interval
// dialog shows it (the end now, the start a day before the end), so an
// empty "GridRange" asks for the last day, not for everything since 1601.
//
// Thread contract: a pure function of its arguments and the process's time
// zone; any thread.
#pragma once

#include <cstdint>

#include "client/app/event_interval.h"
#include "common/base/file_time.h"

namespace views {

// The values of the UI commands that choose them.
enum JournalMode : int32_t {
  kModeCurrent = 156,
  kModeDay = 157,
  kModeWeek = 158,
  kModeMonth = 159,
  kModeInterval = 166,
};

struct EventPeriod {
  base::FileTime from = 0;
  base::FileTime to = 0;  // 0: no upper bound
};

// The period of `mode` at the moment `now` (UTC). An interval whose start
// is not before its end gives the hour before now. Modes without a period
// give {0, 0}.
EventPeriod QueryPeriod(int32_t mode, const app::EventInterval& interval, base::FileTime now);

}  // namespace views
