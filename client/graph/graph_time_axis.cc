#include "client/graph/graph_time_axis.h"

#include <cmath>
#include <cstdint>

#include "client/link/time_text.h"
#include "common/base/file_time.h"

namespace graph {
namespace {

constexpr double kFileTimePerDay = 864'000'000'000.0;

constexpr TimeStep kSteps[] = {
    {kMillisecond},      {5 * kMillisecond}, {10 * kMillisecond}, {50 * kMillisecond},
    {100 * kMillisecond}, {500 * kMillisecond}, {kSecond},        {5 * kSecond},
    {15 * kSecond},      {30 * kSecond},     {kMinute},           {5 * kMinute},
    {15 * kMinute},      {30 * kMinute},     {kHour},             {2 * kHour},
    {3 * kHour},         {4 * kHour},        {6 * kHour},         {12 * kHour},
    {kDay},              {2 * kDay},         {7 * kDay},          {14 * kDay},
    {28 * kDay, 1},      {59 * kDay, 2},     {89 * kDay, 3},      {181 * kDay, 6},
    {365 * kDay, 12},
};

// The smallest spacing of a step's ticks in days: a local day may be an
// hour short when summer time begins.
double ShortestSpacing(const TimeStep& step) {
  return step.days >= kDay ? step.days - kHour : step.days;
}

int64_t FloorMod(int64_t value, int64_t divisor) {
  const int64_t rest = value % divisor;
  return rest < 0 ? rest + divisor : rest;
}

// The local offset from UTC at a date, in days (0 outside the calendar).
double LocalOffset(double date) {
  const base::FileTime utc = client::FileTimeFromVariantDate(date);
  if (utc == 0) return 0;
  const base::FileTime local = client::FileTimeToLocal(utc);
  if (local == 0) return 0;
  return (static_cast<double>(local) - static_cast<double>(utc)) / kFileTimePerDay;
}

// The UTC date of a local midnight (0 when it cannot be converted).
double LocalMidnight(int32_t year, int32_t month, int32_t day) {
  if (year < 1601 || year > 30827) return 0;
  const base::FileTime utc = base::LocalTimeFieldsToFileTime(
      {static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), 0, 0,
       0, 0, 0});
  return utc == 0 ? 0 : client::FileTimeToVariantDate(utc);
}

// Fixed steps below a day: multiples of the step in local time, with the
// offset at `low` (whole local hours for steps of an hour or more).
void WalkFixed(double low, double high, double step, int32_t limit,
               const std::function<void(double)>& visit) {
  const double offset = LocalOffset(low);
  const double local = low + offset;
  double tick = local - std::fmod(local, step) - offset;
  for (int32_t n = 0; n < limit && tick <= high; ++n) {
    visit(tick);
    const double next = tick + step;
    // A step too small to move the date ends the walk.
    if (!(next > tick)) break;
    tick = next;
  }
}

// Steps of days: local midnights, every other day on even day numbers,
// weeks from Monday.
void WalkDays(const base::TimeFields& first, double high, int32_t days, int32_t limit,
              const std::function<void(double)>& visit) {
  const base::FileTime midnight = base::TimeFieldsToFileTime({first.year, first.month, first.day,
                                                              0, 0, 0, 0, 0});
  if (midnight == 0) return;
  // Day numbers of automation dates: day 0 (30 December 1899) was a
  // Saturday, so Mondays are 2 modulo 7.
  auto number = static_cast<int64_t>(std::floor(client::FileTimeToVariantDate(midnight)));
  number -= days >= 7 ? FloorMod(number - 2, days) : FloorMod(number, days);
  for (int32_t n = 0; n < limit; ++n, number += days) {
    const base::FileTime day = client::FileTimeFromVariantDate(static_cast<double>(number));
    if (day == 0) return;
    const base::TimeFields fields = base::FileTimeToTimeFields(day);
    const double tick = LocalMidnight(fields.year, fields.month, fields.day);
    if (tick == 0 || tick > high) return;
    visit(tick);
  }
}

// Steps of months: the first of a month whose number (counted from the
// year 0) is a multiple of the step.
void WalkMonths(const base::TimeFields& first, double high, int32_t months, int32_t limit,
                const std::function<void(double)>& visit) {
  int64_t month = int64_t{first.year} * 12 + (first.month - 1);
  month -= FloorMod(month, months);
  for (int32_t n = 0; n < limit; ++n, month += months) {
    const double tick =
        LocalMidnight(static_cast<int32_t>(month / 12), static_cast<int32_t>(month % 12) + 1, 1);
    if (tick == 0 || tick > high) return;
    visit(tick);
  }
}

}  // namespace

TimeStep ChooseTimeStep(double pixels_per_day, const TimeLabelWidth& widest) {
  if (!(pixels_per_day > 0) || !std::isfinite(pixels_per_day)) return TimeStep{};
  for (const TimeStep& step : kSteps) {
    const double spacing = std::min(pixels_per_day * ShortestSpacing(step), 1e9);
    const auto whole = static_cast<int64_t>(spacing);
    if (whole <= 49) continue;
    // Two labels centred on ticks that far apart leave the spacing less
    // the wider one between them (less a pixel of rounding).
    if (!widest || whole - 1 >= int64_t{widest(step)} + kTimeLabelGap) return step;
  }
  return kSteps[std::size(kSteps) - 1];
}

void ForEachTimeTick(double low, double high, const TimeStep& step, int32_t limit,
                     const std::function<void(double)>& visit) {
  if (!std::isfinite(low) || !std::isfinite(high) || !(step.days > 0) || limit <= 0) return;
  if (step.days < kDay) {
    WalkFixed(low, high, step.days, limit, visit);
    return;
  }
  const base::FileTime utc = client::FileTimeFromVariantDate(low);
  if (utc == 0) return;
  const base::TimeFields first = base::FileTimeToLocalTimeFields(utc);
  if (step.months > 0) {
    WalkMonths(first, high, step.months, limit, visit);
  } else {
    WalkDays(first, high, static_cast<int32_t>(std::lround(step.days)), limit, visit);
  }
}

int32_t YearBegunAt(double tick, const TimeStep& step) {
  if (!(step.days >= kDay) || !std::isfinite(tick)) return 0;
  const base::FileTime utc = client::FileTimeFromVariantDate(tick);
  if (utc == 0) return 0;
  const base::TimeFields fields = base::FileTimeToLocalTimeFields(utc);
  if (step.months > 0) return fields.month == 1 ? fields.year : 0;
  // The tick before lies a whole number of local days back; two hours in
  // hand for a shift of the clocks between them.
  const base::FileTime before = client::FileTimeFromVariantDate(tick - step.days + 2 * kHour);
  if (before == 0) return fields.year;
  return base::FileTimeToLocalTimeFields(before).year != fields.year ? fields.year : 0;
}

}  // namespace graph
