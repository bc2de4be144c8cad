// A period of time as the interval dialog edits it and the event journal
// and the graph view keep it. Times are UTC file times; 0 means unset. A
// date-only end counts by its local day alone: the start from the
// beginning of its day, the end to the end of its day.
//
// Thread contract: a plain value.
#pragma once

#include "common/base/file_time.h"

namespace app {

struct EventInterval {
  base::FileTime from = 0;
  bool from_date_only = true;
  base::FileTime to = 0;
  bool to_date_only = true;

  bool operator==(const EventInterval&) const = default;

  // The interval with its unset ends filled as the interval dialog shows
  // them: an unset end is `now`, an unset start one day before the end.
  EventInterval Filled(base::FileTime now) const {
    constexpr base::FileTime kDay = base::FileTime{86400} * base::kFileTimePerSecond;
    EventInterval filled = *this;
    if (filled.to == 0) filled.to = now;
    if (filled.from == 0) filled.from = filled.to > kDay ? filled.to - kDay : 0;
    return filled;
  }
};

}  // namespace app
