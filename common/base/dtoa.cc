#include "common/base/dtoa.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace base {

namespace {

// The exact decimal expansion of any double ends within 1074 places after the
// point (2^-1074 is the smallest one), so more places than that change
// nothing. The integer part of the largest double has 309 digits.
constexpr int kMaxFractionPlaces = 1074;
constexpr size_t kFixedBufferSize = 309 + 1 + kMaxFractionPlaces + 8;

// Removes leading zeros (moving the point) and trailing zeros.
void Normalize(std::string* digits, int* point) {
  const size_t first = digits->find_first_not_of('0');
  if (first == std::string::npos) {
    digits->clear();
    return;
  }
  digits->erase(0, first);
  *point -= static_cast<int>(first);
  digits->erase(digits->find_last_not_of('0') + 1);
}

// std::to_chars in scientific form without a precision gives the shortest
// round-trip digits, nearest to the value among those (ties to even): the
// digits of mode 0.
void ShortestDigits(double v, DecimalDigitsResult* out) {
  char buf[32];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) throw std::logic_error("to_chars failed");
  // "d[.ddd]e(+|-)xx"
  const std::string_view text(buf, static_cast<size_t>(end - buf));
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const char* exp_begin = buf + e + 1;
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, end, exponent);
  int point = exponent + 1;
  Normalize(&digits, &point);
  out->digits = std::move(digits);
  out->point = point;
}

// std::to_chars in fixed form with a precision gives the exactly rounded
// digits (ties to even) however many places are asked for.
void FixedDigits(double v, int places, DecimalDigitsResult* out) {
  places = std::clamp(places, 0, kMaxFractionPlaces);
  char buf[kFixedBufferSize];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v,
                                       std::chars_format::fixed, places);
  if (ec != std::errc()) throw std::logic_error("to_chars failed");
  std::string digits;
  int point = 0;
  bool after_point = false;
  for (const char* p = buf; p != end; ++p) {
    if (*p == '.') {
      after_point = true;
      continue;
    }
    digits.push_back(*p);
    if (!after_point) ++point;
  }
  Normalize(&digits, &point);
  if (digits.empty()) point = -places;
  out->digits = std::move(digits);
  out->point = point;
}

}  // namespace

DecimalDigitsResult DecimalDigits(double v, int mode, int ndigits) {
  if (mode != kDigitsShortest && mode != kDigitsFixed) {
    throw std::invalid_argument("DecimalDigits: unsupported mode");
  }
  DecimalDigitsResult out;
  out.negative = std::signbit(v);
  if (std::isinf(v)) {
    out.digits = "Infinity";
    out.point = kDecimalPointInfinityOrNaN;
    return out;
  }
  if (std::isnan(v)) {
    out.digits = "NaN";
    out.point = kDecimalPointInfinityOrNaN;
    return out;
  }
  if (v == 0) {
    out.digits = "0";
    out.point = 1;
    return out;
  }
  v = std::fabs(v);
  if (mode == kDigitsShortest) {
    ShortestDigits(v, &out);
  } else {
    FixedDigits(v, ndigits, &out);
  }
  return out;
}

namespace {

constexpr uint64_t kExactLimit = 1'000'000'000'000'000;  // 10^15

constexpr uint64_t kPowersOfFive[] = {
    1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625,
    48828125, 244140625, 1220703125, 6103515625, 30517578125, 152587890625,
    762939453125, 3814697265625, 19073486328125, 95367431640625, 476837158203125,
};

// The shortest digits of a positive double whose exact decimal has at most
// 15 significant digits (an integer below 10^15, or one of its halves,
// quarters, eighths...): that decimal itself, since no other decimal of 15
// digits or fewer reads back to the same double. Read off the bits without
// a conversion; false for any other double.
bool ExactShortDigits(double v, char* digits, int* n, int* point) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return false;
  uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52;
  int exponent = biased - 1075;  // v = mantissa * 2^exponent
  const int zeros = std::countr_zero(mantissa);
  mantissa >>= zeros;
  exponent += zeros;
  uint64_t m;  // v = m / 10^places
  int places = 0;
  if (exponent >= 0) {
    if (exponent > 49 || mantissa > (kExactLimit - 1) >> exponent) return false;
    m = mantissa << exponent;
  } else {
    places = -exponent;
    if (places >= static_cast<int>(std::size(kPowersOfFive)) ||
        mantissa > (kExactLimit - 1) / kPowersOfFive[places])
      return false;
    m = mantissa * kPowersOfFive[places];
  }
  char* end = std::to_chars(digits, digits + 16, m).ptr;
  *point = static_cast<int>(end - digits) - places;
  while (end - digits > 1 && end[-1] == '0') --end;
  *n = static_cast<int>(end - digits);
  return true;
}

}  // namespace

size_t FormatShortestTo(double v, char* out) {
  char* o = out;
  if (std::signbit(v)) *o++ = '-';
  if (std::isinf(v) || std::isnan(v)) {
    const std::string_view word = std::isinf(v) ? "Infinity" : "NaN";
    o = std::copy(word.begin(), word.end(), o);
    return static_cast<size_t>(o - out);
  }
  if (v == 0) {
    *o++ = '0';
    return static_cast<size_t>(o - out);
  }
  char d[24];
  int n = 0;
  int point = 0;
  if (!ExactShortDigits(std::fabs(v), d, &n, &point)) {
    // The shortest digits, as std::to_chars gives them in scientific form
    // ("d[.ddd]e(+|-)xx"), without a text of their own in between.
    char sci[32];
    const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, std::fabs(v),
                                         std::chars_format::scientific);
    if (ec != std::errc()) throw std::logic_error("to_chars failed");
    const char* p = sci;
    for (; p != end && *p != 'e'; ++p) {
      if (*p != '.') d[n++] = *p;
    }
    int exponent = 0;
    const char* exp_begin = p + 1;
    if (exp_begin != end && *exp_begin == '+') ++exp_begin;
    std::from_chars(exp_begin, end, exponent);
    while (n > 1 && d[n - 1] == '0') --n;
    point = exponent + 1;
  }

  if (point < -3 || point > n + 5) {
    *o++ = d[0];
    if (n > 1) {
      *o++ = '.';
      o = std::copy(d + 1, d + n, o);
    }
    *o++ = 'e';
    int e = point - 1;
    if (e < 0) {
      *o++ = '-';
      e = -e;
    } else {
      *o++ = '+';
    }
    if (e < 10) *o++ = '0';
    o = std::to_chars(o, o + 4, e).ptr;
  } else if (point > 0) {
    if (point >= n) {
      o = std::copy(d, d + n, o);
      o = std::fill_n(o, point - n, '0');
    } else {
      o = std::copy(d, d + point, o);
      *o++ = '.';
      o = std::copy(d + point, d + n, o);
    }
  } else {
    *o++ = '.';
    o = std::fill_n(o, -point, '0');
    o = std::copy(d, d + n, o);
  }
  return static_cast<size_t>(o - out);
}

std::string FormatShortest(double v) {
  char text[kShortestTextMax];
  return std::string(text, FormatShortestTo(v, text));
}

}  // namespace base
