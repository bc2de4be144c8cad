#include "common/base/dtoa.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Hex(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

bool SameDouble(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// glibc's printf conversions are exact and round ties to even; they serve as
// the independent reference for the digits.
std::string Printf(const char* format, int precision, double v) {
  char buf[1600];
  std::snprintf(buf, sizeof buf, format, precision, v);
  return buf;
}

// Splits a "%.*f" text into digits without leading and trailing zeros and
// the count of digits before the point.
DecimalDigitsResult SplitFixed(const std::string& text, int places) {
  DecimalDigitsResult r;
  int integer_digits = 0;
  bool after_point = false;
  for (char c : text) {
    if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      r.digits.push_back(c);
      if (!after_point) ++integer_digits;
    }
  }
  size_t lead = 0;
  while (lead < r.digits.size() && r.digits[lead] == '0') ++lead;
  r.digits.erase(0, lead);
  while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
  r.point = r.digits.empty() ? -places : integer_digits - static_cast<int>(lead);
  return r;
}

TEST(DtoaTest, FormatShortestLayout) {
  struct Case {
    double v;
    const char* text;
  };
  const Case kCases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.5, ".5"},
      {-0.001, "-.001"},
      {0.0001, ".0001"},
      {0.00001, "1e-05"},
      {123.25, "123.25"},
      {-1.5, "-1.5"},
      {100000, "100000"},
      {1000000, "1e+06"},
      {123456, "123456"},
      {12345670000.0, "12345670000"},
      {123456700000.0, "123456700000"},
      {1234567000000.0, "1.234567e+12"},
      {1.23456e12, "1.23456e+12"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {1.5e-7, "1.5e-07"},
      {1.2345678901234567e19, "12345678901234567000"},
      {0.1 + 0.2, ".30000000000000004"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {-DBL_MIN, "-2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {kNaN, "NaN"},
      {-kNaN, "-NaN"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string text = FormatShortest(c.v);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), 24u);
  }
}

TEST(DtoaTest, DecimalDigitsShortest) {
  struct Case {
    double v;
    const char* digits;
    int point;
    bool negative;
  };
  const Case kCases[] = {
      {0.0, "0", 1, false},
      {-0.0, "0", 1, true},
      {0.1 + 0.2, "30000000000000004", 0, false},
      {123456, "123456", 6, false},
      {1.23456e12, "123456", 13, false},
      {-0.00001, "1", -4, true},
      {std::numeric_limits<double>::denorm_min(), "5", -323, false},
      {kInf, "Infinity", 9999, false},
      {-kInf, "Infinity", 9999, true},
      {kNaN, "NaN", 9999, false},
      {-kNaN, "NaN", 9999, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Hex(c.v));
    const DecimalDigitsResult r = DecimalDigits(c.v, kDigitsShortest, 5);
    EXPECT_EQ(r.digits, c.digits);
    EXPECT_EQ(r.point, c.point);
    EXPECT_EQ(r.negative, c.negative);
  }
}

TEST(DtoaTest, DecimalDigitsFixed) {
  struct Case {
    double v;
    int places;
    const char* digits;
    int point;
    bool negative;
  };
  const Case kCases[] = {
      {0.125, 2, "12", 0, false},  // exact tie: to even
      {0.375, 2, "38", 0, false},  // exact tie: to even
      {-0.125, 2, "12", 0, true},
      {0.004, 2, "", -2, false},  // rounds to zero
      {-0.004, 2, "", -2, true},
      {0.5, 0, "", 0, false},  // exact tie: zero is even
      {1.5, 0, "2", 1, false},
      {2.5, 0, "2", 1, false},
      {0.006, 2, "1", -1, false},  // rounds up to .01
      {9.996, 2, "1", 2, false},   // carries into a new digit
      {2.0, 4, "2", 1, false},
      {2.5, 4, "25", 1, false},
      {1234.4, 0, "1234", 4, false},
      {123.456, -1, "123", 3, false},  // a negative count is 0 places
      {0.1, 20, "10000000000000000555", 0, false},
      {1e21, 2, "1", 22, false},
      {0.0, 2, "0", 1, false},
      {-0.0, 3, "0", 1, true},
      {kInf, 2, "Infinity", 9999, false},
      {-kNaN, 2, "NaN", 9999, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << Hex(c.v) << " places " << c.places);
    const DecimalDigitsResult r = DecimalDigits(c.v, kDigitsFixed, c.places);
    EXPECT_EQ(r.digits, c.digits);
    EXPECT_EQ(r.point, c.point);
    EXPECT_EQ(r.negative, c.negative);
  }
}

TEST(DtoaTest, UnsupportedModeThrows) {
  EXPECT_THROW(DecimalDigits(1.0, 2, 3), std::invalid_argument);
  EXPECT_THROW(DecimalDigits(1.0, -1, 0), std::invalid_argument);
}

// Every finite double: the text reads back to the same double, is at most
// 24 characters, no shorter digit string reads back, and of the strings of
// its length it is the one nearest the value.
TEST(DtoaTest, ShortestRoundTripsAndIsMinimal) {
  std::mt19937_64 rng(20240517);
  int checked = 0;
  while (checked < 200000) {
    const double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    ++checked;

    const std::string text = FormatShortest(v);
    ASSERT_LE(text.size(), 24u) << Hex(v) << " " << text;
    ASSERT_TRUE(SameDouble(std::strtod(text.c_str(), nullptr), v))
        << Hex(v) << " " << text;

    const DecimalDigitsResult r = DecimalDigits(v, kDigitsShortest, 0);
    const int n = static_cast<int>(r.digits.size());
    ASSERT_GE(n, 1) << Hex(v);
    ASSERT_LE(n, 17) << Hex(v);

    // The correctly rounded n-digit form, when it reads back, must be ours.
    const std::string nearest = Printf("%.*e", n - 1, std::fabs(v));
    if (SameDouble(std::strtod(nearest.c_str(), nullptr), std::fabs(v))) {
      std::string digits;
      for (char c : nearest.substr(0, nearest.find('e'))) {
        if (c != '.') digits.push_back(c);
      }
      ASSERT_EQ(digits, r.digits) << Hex(v);
    }

    // Minimal: neither the nearest (n-1)-digit decimal nor its neighbours
    // read back (near a power of two the nearest one may lie outside the
    // narrower lower half of the interval while a neighbour lies inside).
    if (n >= 2) {
      const std::string shorter = Printf("%.*e", n - 2, std::fabs(v));
      const size_t e = shorter.find('e');
      std::string mantissa;
      for (char c : shorter.substr(0, e)) {
        if (c != '.') mantissa.push_back(c);
      }
      const long long m = std::stoll(mantissa);
      const int exponent = std::stoi(shorter.substr(e + 1)) - (n - 2);
      for (long long candidate : {m - 1, m, m + 1}) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%llde%d", candidate, exponent);
        ASSERT_FALSE(SameDouble(std::strtod(buf, nullptr), std::fabs(v)))
            << Hex(v) << " " << text << " also reads back from " << buf;
      }
    }
  }
}

// Doubles with few significant bits (integers, halves, quarters..., the
// values of floats) have texts read off their bits: the same text as the
// general conversion gives, about the boundary of 15 significant digits too.
TEST(DtoaTest, ShortTextsOfFewBitsMatchTheGeneralDigits) {
  std::vector<double> values = {
      1, 7, 10, 100, 1e6, 4056.25, 4056.75, 0.5, 0.25, 0.125, 0.0078125, 1.0 / 1024,
      999999999999999.0, 1e15, 1e15 + 2, 999999999999999.5, 99999999999999.5,
      std::ldexp(1.0, -21), std::ldexp(1.0, -22), std::ldexp(1.0, -23),
      std::ldexp(1.0, 49), std::ldexp(1.0, 50), std::ldexp(1.0, 53), 3 * std::ldexp(1.0, 48),
      0.1, 220.37, static_cast<double>(220.37f), static_cast<double>(0.1f),
  };
  std::mt19937_64 rng(51);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t r = rng();
    switch (i % 4) {
      case 0:  // an integer of up to 16 digits
        values.push_back(static_cast<double>(r % 10'000'000'000'000'000));
        break;
      case 1:  // a fraction of few bits
        values.push_back(std::ldexp(static_cast<double>(r >> (r % 64)), -static_cast<int>(r % 70)));
        break;
      case 2:  // a float's value
        values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(r))));
        break;
      default:  // a half, quarter... of a small integer
        values.push_back((static_cast<double>(r % 100000) + 0.25 * static_cast<double>(r >> 62)) /
                         static_cast<double>(1 << (r >> 40 & 7)));
        break;
    }
  }
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    for (double signed_v : {v, -v}) {
      const std::string text = FormatShortest(signed_v);
      ASSERT_TRUE(SameDouble(std::strtod(text.c_str(), nullptr), signed_v))
          << Hex(signed_v) << " " << text;
      // The text's digits without sign, point, exponent and outer zeros.
      std::string digits;
      for (char c : text.substr(0, text.find('e')))
        if (c >= '0' && c <= '9') digits.push_back(c);
      digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
      while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
      ASSERT_EQ(digits, DecimalDigits(signed_v, kDigitsShortest, 0).digits)
          << Hex(signed_v) << " " << text;
    }
  }
}

// Fixed digits against glibc's "%.*f" for ordinary magnitudes, with plenty of
// exact ties (k / 2^m has exact ties at fewer than m places).
TEST(DtoaTest, FixedDigitsMatchPrintf) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<uint64_t> mantissa(1ull << 52, (1ull << 53) - 1);
  std::uniform_int_distribution<int> binary_exponent(-95, 4);
  std::uniform_int_distribution<int> tie_numerator(0, 1 << 20);
  std::uniform_int_distribution<int> tie_shift(1, 12);
  std::uniform_int_distribution<int> places_of(0, 10);
  for (int i = 0; i < 200000; ++i) {
    double v = (i % 2 == 0)
                   ? std::ldexp(static_cast<double>(mantissa(rng)),
                                binary_exponent(rng))
                   : std::ldexp(tie_numerator(rng), -tie_shift(rng));
    if (rng() & 1) v = -v;
    const int places = places_of(rng);
    const DecimalDigitsResult want =
        SplitFixed(Printf("%.*f", places, std::fabs(v)), places);
    const DecimalDigitsResult got = DecimalDigits(v, kDigitsFixed, places);
    if (v == 0) {
      ASSERT_EQ(got.digits, "0");
      ASSERT_EQ(got.point, 1);
      continue;
    }
    ASSERT_EQ(got.digits, want.digits) << Hex(v) << " places " << places;
    ASSERT_EQ(got.point, want.point) << Hex(v) << " places " << places;
    ASSERT_EQ(got.negative, std::signbit(v)) << Hex(v);
  }
}

// The whole range of doubles and of places, up to the exact expansion of the
// smallest denormal and beyond.
TEST(DtoaTest, FixedDigitsMatchPrintfOverWholeRange) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> places_of(0, 1080);
  int checked = 0;
  while (checked < 3000) {
    const double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v) || v == 0) continue;
    ++checked;
    const int places = places_of(rng);
    const DecimalDigitsResult want =
        SplitFixed(Printf("%.*f", places, std::fabs(v)), places);
    const DecimalDigitsResult got = DecimalDigits(v, kDigitsFixed, places);
    ASSERT_EQ(got.digits, want.digits) << Hex(v) << " places " << places;
    ASSERT_EQ(got.point, want.point) << Hex(v) << " places " << places;
  }
}

// The conversion keeps no shared state, so threads may convert at once.
TEST(DtoaTest, ConcurrentConversions) {
  std::vector<double> values;
  std::mt19937_64 rng(3);
  while (values.size() < 2000) {
    const double v = std::bit_cast<double>(rng());
    if (std::isfinite(v)) values.push_back(v);
  }
  std::vector<std::string> expected;
  for (double v : values) expected.push_back(FormatShortest(v));

  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < values.size(); ++i) {
          if (FormatShortest(values[i]) != expected[i]) ++mismatches[t];
          DecimalDigits(values[i], kDigitsFixed, 6);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace base
