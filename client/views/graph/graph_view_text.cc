#include "client/views/graph/graph_view_text.h"

#include <cmath>
#include <cstdint>

#include "client/graph/graph_time_text.h"
#include "client/link/time_text.h"
#include "common/base/string_util.h"

namespace views {
namespace {

// Reads what "%d" reads: blanks, a sign, then decimal digits (at most
// `width` of them when width is not 0); false without a digit or past the
// 32-bit range.
bool ReadNumber(std::string_view text, size_t* at, int width, int64_t* value) {
  size_t i = *at;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t number = 0;
  int digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && (width == 0 || digits < width)) {
    number = number * 10 + (text[i++] - '0');
    if (number > INT32_MAX) return false;
    ++digits;
  }
  if (digits == 0) return false;
  *value = negative ? -number : number;
  *at = i;
  return true;
}

bool ReadLiteral(std::string_view text, size_t* at, char c) {
  if (c == ' ') {
    // A blank of the form matches any run of blanks, none included.
    while (*at < text.size() && (text[*at] == ' ' || text[*at] == '\t')) ++*at;
    return true;
  }
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

// The local midnight `days` days after the start of the local day holding
// `utc`, as a UTC file time; 0 when the calendar does not hold it.
base::FileTime LocalMidnight(base::FileTime utc, int days) {
  const base::TimeFields local = base::FileTimeToLocalTimeFields(utc);
  // Count whole days on the civil calendar (UTC arithmetic has no summer
  // time), then ask for that day's local midnight.
  base::TimeFields day{local.year, local.month, local.day, 0, 0, 0, 0, 0};
  const base::FileTime civil = base::TimeFieldsToFileTime(day);
  if (civil == 0) return 0;
  const int64_t shift = int64_t{days} * 86400 * int64_t{base::kFileTimePerSecond};
  const base::TimeFields moved =
      base::FileTimeToTimeFields(static_cast<base::FileTime>(static_cast<int64_t>(civil) + shift));
  return base::LocalTimeFieldsToFileTime(
      base::TimeFields{moved.year, moved.month, moved.day, 0, 0, 0, 0, 0});
}

}  // namespace

std::string FormatGraphSpan(double days) {
  const double rounded = std::round(days * 86400);
  const int64_t seconds = std::isfinite(rounded) && std::fabs(rounded) < 9e15
                              ? static_cast<int64_t>(rounded) : 0;
  const int64_t magnitude = seconds < 0 ? -seconds : seconds;
  return base::StringPrintf("%s%lld:%02d:%02d", seconds < 0 ? "-" : "",
                            static_cast<long long>(magnitude / 3600),
                            static_cast<int>(magnitude / 60 % 60), static_cast<int>(magnitude % 60));
}

bool ParseGraphSpan(std::string_view text, double* days) {
  size_t at = 0;
  int64_t hours = 0, minutes = 0, seconds = 0;
  if (!ReadNumber(text, &at, 0, &hours) || !ReadLiteral(text, &at, ':') ||
      !ReadNumber(text, &at, 0, &minutes) || !ReadLiteral(text, &at, ':') ||
      !ReadNumber(text, &at, 0, &seconds)) {
    return false;
  }
  const double span = hours * graph::kHour + minutes * graph::kMinute + seconds * graph::kSecond;
  if (!(span > 0)) return false;
  *days = span;
  return true;
}

std::string FormatGraphDate(double date) {
  const base::FileTime time = client::FileTimeFromVariantDate(date);
  if (time == 0) return {};
  const base::TimeFields t = base::FileTimeToTimeFields(time);
  return base::StringPrintf("%02d-%02d-%04d %02d:%02d:%02d.%03d", t.day, t.month, t.year, t.hour,
                            t.minute, t.second, t.millisecond);
}

bool ParseGraphDate(std::string_view text, double* date) {
  // Day, month, year, hour, minute, second, millisecond with the form's
  // separators; each number at most as wide as its field.
  static constexpr int kWidths[7] = {2, 2, 4, 2, 2, 2, 3};
  static constexpr char kAfter[6] = {'-', '-', ' ', ':', ':', '.'};
  int64_t n[7];
  size_t at = 0;
  for (int i = 0; i < 7; ++i) {
    if (!ReadNumber(text, &at, kWidths[i], &n[i])) return false;
    if (i < 6 && !ReadLiteral(text, &at, kAfter[i])) return false;
  }
  for (const int64_t value : n) {
    if (value < 0 || value > 65535) return false;
  }
  if (n[6] > 999) return false;
  const base::TimeFields fields{static_cast<uint16_t>(n[2]), static_cast<uint16_t>(n[1]),
                                static_cast<uint16_t>(n[0]), 0,
                                static_cast<uint16_t>(n[3]), static_cast<uint16_t>(n[4]),
                                static_cast<uint16_t>(n[5]), 0};
  const base::FileTime whole = base::TimeFieldsToFileTime(fields);
  if (whole == 0) return false;
  *date = client::FileTimeToVariantDate(whole) + static_cast<double>(n[6]) * graph::kMillisecond;
  return true;
}

GraphAxisPeriod AxisOfInterval(const app::EventInterval& interval) {
  GraphAxisPeriod axis;
  if (interval.from != 0) {
    const base::FileTime from =
        interval.from_date_only ? LocalMidnight(interval.from, -1) : interval.from;
    axis.from = client::FileTimeToVariantDate(from);
  }
  if (interval.to != 0) {
    const base::FileTime to = interval.to_date_only ? LocalMidnight(interval.to, 1) : interval.to;
    axis.to = client::FileTimeToVariantDate(to);
  }
  return axis;
}

}  // namespace views
