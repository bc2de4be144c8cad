// The steps and ticks of the time axis. The step is the shortest of a
// table from a millisecond to a year whose ticks stand far enough apart for
// their labels: more than 49 pixels, and at least the room two neighbouring
// labels take plus a gap. Ticks fall on round local times: steps of an hour
// or more on whole local hours, of a day on local midnights, of a week on
// Mondays, of months on the first of a month. Where the year changes between two ticks of a
// day or more, the later one's label shows it (GraphScale::TickLabel).
//
// Thread contract: pure functions (apart from reading the time zone).
#pragma once

#include <cstdint>
#include <functional>

#include "client/graph/graph_time_text.h"

namespace graph {

// A step of the time axis: a fixed length, or calendar months.
struct TimeStep {
  // Days; for months the shortest stretch of that many months (the label
  // format follows it: a day or more shows the date).
  double days = kDay;
  int32_t months = 0;  // 0: a fixed length

  bool operator==(const TimeStep&) const = default;
};

// The least room (pixels) between two neighbouring time labels.
inline constexpr int32_t kTimeLabelGap = 8;

// The room (pixels) two neighbouring labels of a step need between their
// ticks, as the caller measures it: half the sum of their widths, the most
// of any two neighbours (the width of a label when all are as wide).
using TimeLabelWidth = std::function<int32_t(const TimeStep&)>;

// The first step whose ticks lie more than 49 whole pixels apart, and (with
// a measure) at least that room plus kTimeLabelGap apart, allowing for a
// short local day; the longest step when none does. A day for no,
// negative, infinite or NaN pixels per day.
TimeStep ChooseTimeStep(double pixels_per_day, const TimeLabelWidth& widest = {});

// Calls visit with the ticks of the step from the last one at or before
// `low` up to `high`, at most `limit` of them; nothing when `low` or `high`
// is not a finite date or, for steps of a day or more, lies outside the
// calendar.
void ForEachTimeTick(double low, double high, const TimeStep& step, int32_t limit,
                     const std::function<void(double)>& visit);

// The local year of a tick of a step of a day or more when the tick before
// it falls in another year (the tick of months on 1 January); 0 otherwise,
// for shorter steps and outside the calendar.
int32_t YearBegunAt(double tick, const TimeStep& step);

}  // namespace graph
