// Correctly rounded conversion of doubles to decimal digits, and the
// shortest text of a double.
//
// Texts that must read back exactly (stored expressions, values on the wire
// and in files) use FormatShortest; value texts with a fixed number of
// decimals use DecimalDigits in mode 3 and lay the digits out themselves.
// The runtime's printf conversions are not used for these texts: they depend
// on the locale and do not give the shortest form.
//
// Thread contract: every function here is pure and may be called from any
// thread at the same time.
#pragma once

#include <cstddef>
#include <string>

namespace base {

// Decimal digits of a double: value = 0.d1d2d3... * 10^point.
struct DecimalDigitsResult {
  // No leading or trailing zeros; "0" for zero; "Infinity" or "NaN".
  std::string digits;
  // Digits before the decimal point (may be 0 or negative); 9999 for
  // Infinity and NaN.
  int point = 0;
  // The sign bit: also set for -0.0 and for a NaN that carries it.
  bool negative = false;
};

inline constexpr int kDecimalPointInfinityOrNaN = 9999;

// Modes of DecimalDigits.
inline constexpr int kDigitsShortest = 0;
inline constexpr int kDigitsFixed = 3;

// mode 0: the shortest digits that read back (round to nearest) to the same
//   double; of several such strings the one nearest the value. ndigits is
//   ignored.
// mode 3: the value correctly rounded to ndigits places after the decimal
//   point (an exact tie goes to an even last digit), trailing zeros removed.
//   A nonzero value that rounds to zero gives empty digits with
//   point = -ndigits. Zero itself gives "0" with point 1, as in mode 0, so a
//   caller tells "is zero" from "too small for these places". A negative
//   ndigits counts as 0.
// Zero gives "0" with point 1 in both modes. Any other mode throws
// std::invalid_argument.
DecimalDigitsResult DecimalDigits(double v, int mode, int ndigits);

// The shortest text that reads back to the same double: mode 0 digits laid
// out as "123.25", ".5" (no leading zero), "100000", "1e+06", "1.5e-07"
// (the exponential form when the point is more than three places left of
// the first digit or more than five right of the last; the exponent has at
// least two digits). Also "0", "-0", "Infinity", "-Infinity", "NaN" (and
// "-NaN" for a NaN with the sign bit). Never longer than 24 characters.
std::string FormatShortest(double v);

// The same text written into `out`, which has room for kShortestTextMax
// characters (no terminating NUL is written); returns its length. For texts
// put together in a buffer without a string of their own.
inline constexpr size_t kShortestTextMax = 24;
size_t FormatShortestTo(double v, char* out);

}  // namespace base
