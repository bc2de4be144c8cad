// The value record of the whole system: a value with its quality bits, the
// time it was valid at its source and the time the system received or
// computed it (TVQ). Also the quality bits, the "no value" marker and the
// time that means "never".
//
// Thread contract: plain values and pure functions.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/base/file_time.h"
#include "common/model/record_types.h"

namespace model {

// Quality bits of a qualifier.
inline constexpr uint32_t QUALITY_BAD = 0x1;
inline constexpr uint32_t QUALITY_MANUAL = 0x2;
inline constexpr uint32_t QUALITY_BACKUP = 0x8;
inline constexpr uint32_t QUALITY_OFFLINE = 0x20;
inline constexpr uint32_t QUALITY_FAILED = 0x40;
inline constexpr uint32_t QUALITY_STALE = 0x80;
inline constexpr uint32_t QUALITY_SIMULATED = 0x100;
inline constexpr uint32_t QUALITY_MISCONFIGURED = 0x200;
inline constexpr uint32_t QUALITY_SPORADIC = 0x400;
// Bits 12-14: the limit state.
inline constexpr uint32_t QUALITY_LIMIT_MASK = 0x7000;
// Any of these makes a value unusable.
inline constexpr uint32_t QUALITY_UNUSABLE_MASK =
    QUALITY_BAD | QUALITY_OFFLINE | QUALITY_FAILED | QUALITY_STALE | QUALITY_MISCONFIGURED;

// The time that marks "not set" for history bounds and link from-times: the
// largest signed 64-bit number.
inline constexpr base::FileTime kNever = 0x7FFFFFFFFFFFFFFF;

struct TVQ {
  double value = kNoValue;
  uint32_t qualifier = 0;
  base::FileTime time = 0;  // 0: never set
  base::FileTime collection_time = 0;
};

// Whether the value is the "no value" marker (by its bits).
inline bool IsNoValue(double value) {
  return std::bit_cast<uint64_t>(value) == std::bit_cast<uint64_t>(kNoValue);
}

// Whether two values count as the same: equal as numbers, or both NaN (a NaN
// never differs from another, so a NaN source does not flood history).
inline bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace model
