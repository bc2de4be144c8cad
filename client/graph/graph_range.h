// The small records of the graph primitives: a range of values or times,
// one point of a series, and the no-value sentinel that marks an unset
// range end, limit or current value.
//
// Times are OLE automation dates in UTC (days since 1899-12-30, the
// fraction the time of day); labels show them in local time.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/model/record_types.h"

namespace graph {

// The shared model's "no value" (the single-precision minimum as a double).
inline constexpr double kNoValue = model::kNoValue;

inline bool IsNoValue(double value) {
  return std::bit_cast<uint64_t>(value) == std::bit_cast<uint64_t>(kNoValue);
}

// A value that can be drawn and counted in a range: set and finite.
inline bool IsDrawable(double value) { return !IsNoValue(value) && std::isfinite(value); }

// A range of values (or times). Empty when it was built from no data. The
// extra word travels with the range unchanged; the graph gives it no
// meaning.
struct GraphRange {
  double min = kNoValue;
  double max = kNoValue;
  bool empty = false;
  uint32_t extra = 0;

  // Same ends (by their bits, so two NaNs are the same) and emptiness; the
  // extra word does not count.
  bool SameAs(const GraphRange& other) const {
    return std::bit_cast<uint64_t>(min) == std::bit_cast<uint64_t>(other.min) &&
           std::bit_cast<uint64_t>(max) == std::bit_cast<uint64_t>(other.max) &&
           empty == other.empty;
  }
};

// One point of a series: its time (days), value and validity. A gap point
// only ends the value before it: the line runs level to its time and
// nothing is drawn from there to the next point.
struct GraphPoint {
  double time = 0;
  double value = 0;
  bool valid = false;
  bool gap = false;

  friend bool operator==(const GraphPoint&, const GraphPoint&) = default;
};

}  // namespace graph
