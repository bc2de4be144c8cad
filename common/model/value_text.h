// Display texts of telemeasurement values: a number laid out with the
// decimals a pattern asks for, and the full text with units and quality
// marks as event texts and value views show it.
//
// Texts are UTF-8 (the quality marks are Cyrillic letters) and use '.' as
// the decimal point whatever the locale.
//
// Thread contract: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/model/record_types.h"
#include "common/model/tvq.h"

namespace model {

// Integer parts longer than this are not written out (see FormatByPattern).
inline constexpr int kMaxIntegerDigits = 21;

// The value rounded, half to even on its exact binary value, to as many
// decimals as the pattern has characters after its first '.' (none without
// one; "0.####" asks for 4), trailing zeros dropped: "2.5", "2", "-0.01".
// A value that rounds to zero is "0", without sign. NaN gives "NaN",
// infinities "Inf" and "-Inf", and a value whose integer part needs more
// than kMaxIntegerDigits digits "######".
std::string FormatByPattern(double value, std::string_view pattern);

// A value stored as it stands, in the layout of a pattern: the pattern's
// text when it reads back to the same double, otherwise the shortest text
// that does, with a digit before the point ("0.5", "-0.25"). A limit shown
// for editing this way keeps its place when the operator changes nothing.
std::string FormatStoredValue(double value, std::string_view pattern);

// A short plain text of a value that has no pattern of its own (an
// expression's): six significant digits at most, fewer decimals for a
// larger integer part, trailing zeros dropped ("2.58056", "1234568",
// "0.000123"), by FormatByPattern otherwise.
std::string FormatPlainValue(double value);

// The quality marks of a value as the operator sees them in front of its
// text: "[" + letters + "] ", the letters in this order: Н (failed), else К
// (misconfigured), else С (offline); Р (manual), else 2 (backup source); Б
// (the object is locked: LOCKED neither 0 nor 255); У (stale); В (a limit
// state). Empty without marks.
std::string QualityPrefix(uint32_t qualifier, uint8_t locked);

// What a display text of a value holds besides the value.
enum DisplayFlags : uint32_t {
  kDisplayBadMark = 1,    // "?" behind the text of a bad value
  kDisplayQuality = 2,    // the quality prefix in front
  kDisplayUnits = 4,      // the units behind the number
  kDisplayGreyUnits = 8,  // the units in grey: the markup "&color:8355711;"
};

// The display text of a value of a TIT row: the number by the row's FMT
// (nothing when the value is not set); with kDisplayUnits and UNITS set, a
// blank and the units; "?" for a bad value with kDisplayBadMark; the
// quality prefix with kDisplayQuality.
std::string FormatDisplayValue(const TitRecord& row, const TVQ& tvq, uint32_t flags);

// The text of a value of a TIT row: the number by the row's FMT and the
// row's UNITS after a blank (when the value is set), "?" for a bad value,
// and the quality marks in brackets in front, such as "[РУ] 12.5 кВ?".
// Empty for an unset value without marks.
std::string FormatItemValue(const TitRecord& row, const TVQ& tvq);

}  // namespace model
