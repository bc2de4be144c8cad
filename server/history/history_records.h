// The records history storage hands around: the last value of an item, and
// the 64-bit item key under which the stores keep an item (kind in the high
// 32 bits, row id in the low 32 bits); and the archive test of a value
// against its item's last value.
//
// Thread contract: plain values and pure functions.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/base/file_time.h"
#include "common/model/tvq.h"

namespace history {

struct LastValueRecord {
  uint8_t kind = 0;  // TS (1) or TIT (2)
  uint32_t id = 0;
  model::TVQ value;
  base::FileTime change_time = 0;  // the last change of value or quality
};

inline constexpr uint64_t ItemKey(uint8_t kind, uint32_t id) {
  return uint64_t{kind} << 32 | id;
}
inline constexpr uint8_t ItemKeyKind(uint64_t key) { return static_cast<uint8_t>(key >> 32); }
inline constexpr uint32_t ItemKeyId(uint64_t key) { return static_cast<uint32_t>(key); }

// Whether two doubles are the very same bits.
inline bool SameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Whether a value is the same as the last one for archiving: numbers
// compare as numbers (0.0 and -0.0 are one value); a NaN, which equals
// nothing as a number, compares by its bits, so a NaN repeated is no change
// and a NaN against a number is one.
inline bool SameArchivedValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return SameBits(a, b);
  return a == b;
}

// The archive test of a value against its item's last value. A value that
// is not late becomes the last value (its change time too when changed);
// a late one leaves the last value as it was. An unchanged repeat is
// archived only when it is sporadic; a value without time or without value
// never is.
struct ArchiveTest {
  bool changed = false;   // in value or quality
  bool late = false;      // older than the last value
  bool archived = false;  // to be written to the store
};

inline ArchiveTest TestForArchive(const model::TVQ& last, const model::TVQ& value) {
  ArchiveTest test;
  test.changed = !SameArchivedValue(value.value, last.value) || value.qualifier != last.qualifier;
  test.late = last.time != 0 && value.time < last.time;
  test.archived = value.time != 0 && !model::IsNoValue(value.value) &&
                  (test.changed || (value.qualifier & model::QUALITY_SPORADIC) != 0);
  return test;
}

}  // namespace history
