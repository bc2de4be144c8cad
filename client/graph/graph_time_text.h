// The time texts of the graph: axis labels, marker tags and tooltips show a
// time to the precision of the time axis's tick step, in local time, with
// Russian month abbreviations (from a table of our own, whatever the
// process's locale).
//
// Thread contract: pure functions (apart from reading the time zone).
#pragma once

#include <string>

namespace graph {

// Units of time in days (OLE automation dates count days).
inline constexpr double kDay = 1.0;
inline constexpr double kHour = kDay / 24;
inline constexpr double kMinute = kHour / 60;
inline constexpr double kSecond = kMinute / 60;
inline constexpr double kMillisecond = kSecond / 1000;

// The label of a time (an OLE automation date, UTC) for a tick step in
// days, in local time:
//   step of a day or more       "5 мар"
//   an hour or more             "5-7:05" (day-hour:minute)
//   a minute or more            "7:05"
//   a second or more            "7:05:09"
//   below a second              "05:09.250" (minute:second.millisecond)
// Empty for a time outside the calendar (or NaN). The time is rounded to
// the millisecond once, before it is split.
std::string FormatGraphTime(double time, double step);

}  // namespace graph
