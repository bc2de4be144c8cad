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
};

}  // namespace app
