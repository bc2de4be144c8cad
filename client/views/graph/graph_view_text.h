// The texts a graph view saves its time axis with, and the axis a period
// gives, without sscanf or the process's locale:
//   span  total hours, minutes and seconds, "26:00:00" for 26 hours (read
//         as "%d:%d:%d"; a span of 0 or less does not read);
//   end   "dd-mm-yyyy hh:mm:ss.mmm" of the date's own calendar value (UTC),
//         the milliseconds the rest after the whole second.
// Dates are OLE automation dates (days) in UTC, as on the graph's axis.
//
// Thread contract: pure functions (the axis of a period reads the time
// zone).
#pragma once

#include <string>
#include <string_view>

#include "client/app/event_interval.h"
#include "common/base/file_time.h"

namespace views {

// A width of the axis (days), rounded to the nearest second.
std::string FormatGraphSpan(double days);
// False (and *days untouched) for a text that is not three numbers with ':'
// between them, or that makes no positive span.
bool ParseGraphSpan(std::string_view text, double* days);

// Empty for a date outside the calendar.
std::string FormatGraphDate(double date);
// False for a text that is not seven numbers in that form, or that names
// no moment of the calendar.
bool ParseGraphDate(std::string_view text, double* date);

// The axis of a period: its start (the local midnight before the start's
// day for a date-only start) and its end (0 for none: the axis follows
// the newest value; the local midnight after a date-only end's day).
struct GraphAxisPeriod {
  double from = 0;
  double to = 0;
};
GraphAxisPeriod AxisOfInterval(const app::EventInterval& interval);

}  // namespace views
