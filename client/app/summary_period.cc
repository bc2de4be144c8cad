/*
 * Turns four picked local date and time fields plus a step index into a SummaryPeriod, and holds
 * the function that asks the operator for one. MakeSummaryPeriod joins each date with its time,
 * converts both ends to UTC file times, refuses bad ones, and writes the result last, so a refusal
 * leaves the caller's period untouched. The asker lives in one process-wide slot that starts
 * empty; AskSummaryPeriod answers false until something is installed there.
 */
#include "client/app/summary_period.h"

#include <iterator>
#include <limits>
#include <utility>

namespace app {
namespace {

// Returned by reference so that the setter can replace the function in place.
SummaryPeriodAsker& AskerSlot() {
  static SummaryPeriodAsker asker;
  return asker;
}

// The UTC file time of a local date and time of day; 0 outside the calendar.
base::FileTime LocalMoment(const base::TimeFields& date, const base::TimeFields& time) {
  // Members not copied below stay zero, and whatever time of day `date` carries or date `time`
  // carries is ignored.
  base::TimeFields fields{};
  fields.year = date.year;
  fields.month = date.month;
  fields.day = date.day;
  fields.hour = time.hour;
  fields.minute = time.minute;
  fields.second = time.second;
  return base::LocalTimeFieldsToFileTime(fields);
}

}  // namespace

uint32_t SummaryStepOfChoice(int32_t index) {
  static constexpr uint32_t kSteps[] = {1, 5, 30, 60, 120};
  // The signed test comes first, so -1 is caught before it could index the array; index 3 gives
  // 60, index 5 falls back to 1.
  if (index < 0 || index >= static_cast<int32_t>(std::size(kSteps))) return 1;
  return kSteps[index];
}

SummaryPeriodError MakeSummaryPeriod(const base::TimeFields& start_date,
                                     const base::TimeFields& start_time,
                                     const base::TimeFields& end_date,
                                     const base::TimeFields& end_time, int32_t step_choice,
                                     SummaryPeriod* period) {
  const base::FileTime start = LocalMoment(start_date, start_time);
  const base::FileTime end = LocalMoment(end_date, end_time);
  // LocalMoment reports failure as 0, so this must come before the epoch tests, which would report
  // 0 as a start that is too early.
  if (start == 0 || end == 0) return SummaryPeriodError::kBadTime;
  if (start < kSummaryEpoch) return SummaryPeriodError::kBeforeEpoch;
  // The start is already known to be at or after the epoch, so such an end lies before it. Without
  // this test the unsigned subtraction below would wrap to a huge minute count.
  if (end < kSummaryEpoch) return SummaryPeriodError::kInverted;
  // Division drops the seconds: 10:00:59 counts as 10:00.
  const uint64_t start_minutes = (start - kSummaryEpoch) / kFileTimePerMinute;
  const uint64_t end_minutes = (end - kSummaryEpoch) / kFileTimePerMinute;
  // Only the end needs the range test: the next one makes the start smaller than the end, so both
  // casts below keep their value.
  if (end_minutes > std::numeric_limits<uint32_t>::max())
    return SummaryPeriodError::kPastLastMinute;
  // Compared as minutes, as the view counts its rows.
  if (start_minutes >= end_minutes) return SummaryPeriodError::kInverted;
  period->start = static_cast<uint32_t>(start_minutes);
  period->end = static_cast<uint32_t>(end_minutes);
  period->step = SummaryStepOfChoice(step_choice);
  return SummaryPeriodError::kNone;
}

const char* SummaryPeriodMessage(SummaryPeriodError error) {
  switch (error) {
    case SummaryPeriodError::kNone:
      return "";
    case SummaryPeriodError::kBadTime:
      return "Неверная дата или время.";
    case SummaryPeriodError::kBeforeEpoch:
      return "Время начала не может быть раньше 01.01.2001 00:00 UTC.";
    case SummaryPeriodError::kPastLastMinute:
      return "Время окончания интервала слишком велико.";
    case SummaryPeriodError::kInverted:
      return "Время начала больше времени окончания интервала.";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

void SetSummaryPeriodAsker(SummaryPeriodAsker asker) { AskerSlot() = std::move(asker); }

bool AskSummaryPeriod(SummaryPeriod* period) {
  const SummaryPeriodAsker& asker = AskerSlot();
  // Calling an empty std::function throws, so the slot is tested first.
  return asker && asker(period);
}

}  // namespace app
