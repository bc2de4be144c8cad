/*
 * Turns a UTC date into local calendar fields and prints those the tick step calls for; the step
 * only picks the format and does not round the time.
 */
#include "client/graph/graph_time_text.h"

#include "client/link/time_text.h"
#include "common/base/file_time.h"
#include "common/base/string_util.h"

namespace graph {
namespace {

const char* const kMonths[12] = {"янв", "фев", "мар", "апр", "мая", "июн",
                                 "июл", "авг", "сен", "окт", "ноя", "дек"};

}  // namespace

std::string FormatGraphTime(double time, double step) {
  const base::FileTime utc = client::FileTimeFromVariantDate(time);
  if (utc == 0) return {};
  const base::TimeFields t = base::FileTimeToLocalTimeFields(utc);
  // Keeps the month index within 0 to 11; month 0 would read kMonths[-1].
  if (t.month < 1 || t.month > 12) return {};
  // Tested from the longest unit down, so the first match wins: a step of 0.25 fails kDay and
  // passes kHour.
  if (step >= kDay) return base::StringPrintf("%d %s", t.day, kMonths[t.month - 1]);
  if (step >= kHour) return base::StringPrintf("%d-%d:%02d", t.day, t.hour, t.minute);
  if (step >= kMinute) return base::StringPrintf("%d:%02d", t.hour, t.minute);
  if (step >= kSecond) return base::StringPrintf("%d:%02d:%02d", t.hour, t.minute, t.second);
  return base::StringPrintf("%02d:%02d.%03d", t.minute, t.second, t.millisecond);
}

}  // namespace graph
