// The period of the summary view: whole minutes since 2001-01-01 00:00 UTC
// (the summary's epoch) for the start and the end, and the minutes per row.
// The operator picks it in local dates and times; MakeSummaryPeriod turns
// those into minutes and refuses what the minutes cannot hold (a start
// before the epoch would wrap round to thousands of years ahead) or what
// gives no rows (a start at or after the end).
//
// The dialog that asks for a period needs the toolkit layer: it installs
// itself as the asker, and the view asks through AskSummaryPeriod.
//
// Thread contract: the user-interface thread (the asker); the conversions
// read the process's time zone.
#pragma once

#include <cstdint>
#include <functional>

#include "common/base/file_time.h"

namespace app {

// 2001-01-01 00:00 UTC.
inline constexpr base::FileTime kSummaryEpoch = 126227808000000000ULL;
inline constexpr base::FileTime kFileTimePerMinute = 60 * base::kFileTimePerSecond;

struct SummaryPeriod {
  uint32_t start = 0;  // minutes since the epoch
  uint32_t end = 0;
  uint32_t step = 1;   // minutes per row
};

// The steps of the dialog's choices "1 мин." ... "2 часа"; 1 for an index
// outside them.
uint32_t SummaryStepOfChoice(int32_t index);

// The file time of a minute count since the epoch.
inline base::FileTime SummaryMinuteToFileTime(uint64_t minutes) {
  return kSummaryEpoch + minutes * kFileTimePerMinute;
}

enum class SummaryPeriodError {
  kNone,
  kBadTime,        // a date or time outside the calendar
  kBeforeEpoch,    // the start lies before 2001-01-01 00:00 UTC
  kPastLastMinute, // the end lies past what the minutes hold
  kInverted,       // the start is not before the end
};

// The local date (year, month, day) of `start_date` with the time of day
// (hour, minute, second) of `start_time`, and the same for the end, as
// whole minutes since the epoch (truncated), with the step of the choice.
// `period` is written only when the result is kNone.
SummaryPeriodError MakeSummaryPeriod(const base::TimeFields& start_date,
                                     const base::TimeFields& start_time,
                                     const base::TimeFields& end_date,
                                     const base::TimeFields& end_time, int32_t step_choice,
                                     SummaryPeriod* period);

// The warning for a refused period ("" for kNone).
const char* SummaryPeriodMessage(SummaryPeriodError error);

// Shows the period dialog with `*period`; on OK stores the operator's
// period there and returns true. Without an asker installed nothing is
// shown and false is returned.
using SummaryPeriodAsker = std::function<bool(SummaryPeriod* period)>;
void SetSummaryPeriodAsker(SummaryPeriodAsker asker);
bool AskSummaryPeriod(SummaryPeriod* period);

}  // namespace app
