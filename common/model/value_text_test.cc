/*
 * Checks the value texts from the number outwards: digit layout and rounding first, then the
 * stored and plain forms, then the full text with units and marks. Rounding is compared with the C
 * library on many generated values, the rest with tables of expected texts. Both row tests take
 * their records from MakeTit.
 */
#include "common/model/value_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace model {
namespace {

// The exact decimal rounding of the C library (glibc rounds the binary value
// half to even), trimmed as the display wants it.
std::string Oracle(double value, int decimals) {
  // Callers stay below 1e21 with at most 15 decimals, so the longest text has a sign, 21 integer
  // digits, a point and 15 decimals, far within the buffer.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  // Zeros are trimmed only behind a point: "100" printed without decimals must keep its own.
  // "2.00" shrinks to "2." and then loses the point.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  // A small negative value prints as "-0.00" and is trimmed to "-0"; the display shows zero
  // without a sign.
  if (text == "-0") text = "0";
  return text;
}

// The seed is fixed, so a failing row comes up again on the next run. Exponents from -12 to 20
// cover values that vanish at the chosen decimals as well as ones near the limit of 21 integer
// digits.
TEST(FormatByPatternTest, MatchesExactDecimalRounding) {
  std::mt19937_64 random(20240601);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-12, 20);
  std::uniform_int_distribution<int> places(0, 15);
  for (int i = 0; i < 20000; ++i) {
    double value = mantissa(random) * std::pow(10.0, exponent(random));
    const int decimals = places(random);
    // Every few rows a tie in decimal, most of which are not ties in binary.
    if (i % 4 == 0) {
      // With 2 decimals the scale is 100: 1.237 becomes 123.7, rounds to 124, and (124 + 0.5) /
      // 100 gives 1.245, halfway between two texts in decimal. Whether the double lies above or
      // below that decides the rounding, which a method that scales and rounds in floating point
      // can get wrong.
      const double scale = std::pow(10.0, decimals);
      value = (std::round(value * scale) + 0.5) / scale;
    }
    // From 1e21 on the function answers "######" while the C library writes all the digits, so the
    // two cannot be compared.
    if (std::fabs(value) >= 1e21) continue;
    // Without decimals the pattern has no point at all, which covers the other branch of the
    // decimal count.
    const std::string pattern = decimals == 0 ? "#" : "0." + std::string(decimals, '#');
    SCOPED_TRACE(testing::Message() << value << " by " << pattern);
    ASSERT_EQ(FormatByPattern(value, pattern), Oracle(value, decimals));
  }
}

TEST(FormatByPatternTest, LaysOutTheDigits) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* pattern;
    const char* text;
  };
  // The ties come out even: 0.5 gives "0", 1.5 and 2.5 both give "2", and -42.25 by one decimal
  // gives "-42.2". The rows 1e20 and 1e21 sit on either side of the longest integer part written
  // out.
  const Case kCases[] = {
      {2.5, "0.####", "2.5"},
      {2.0, "0.####", "2"},
      {1234.4, "#", "1234"},
      {2.7, "", "3"},
      {0.5, "0", "0"},  // half to even
      {1.5, "0", "2"},
      {2.5, "0", "2"},
      {0.125, "0.00", "0.12"},  // 0.125 is exact: a tie
      {0.135, "0.00", "0.14"},  // 0.135 lies just above
      {1.005, "0.00", "1"},     // 1.005 lies just below
      {-0.004, "0.00", "0"},    // rounds to zero: no sign
      {-0.0, "0.00", "0"},
      {-0.006, "0.00", "-0.01"},
      {0.000123, "0.000000", "0.000123"},
      {100, "0.00", "100"},
      {-42.25, "0.0", "-42.2"},
      {1e20, "0", "100000000000000000000"},
      {3.14159, "#.ЁЁЁ", "3.142"},  // characters, not bytes, are counted
      {3.14159, "0.0.0", "3.142"},  // whatever follows the first point
      {kNaN, "0.00", "NaN"},
      {kInf, "0.00", "Inf"},
      {-kInf, "0", "-Inf"},
      {1e21, "0", "######"},
      {-1e300, "0.00", "######"},
      {std::numeric_limits<double>::max(), "0.00000000000000", "######"},
      {std::numeric_limits<double>::denorm_min(), "0.00", "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.value << " by " << c.pattern);
    EXPECT_EQ(FormatByPattern(c.value, c.pattern), c.text);
  }
}

// A stored value keeps the pattern's layout unless that would change it;
// a value of no pattern is short and plain.
TEST(FormatStoredValueTest, KeepsTheValueInThePatternsLayout) {
  struct Case {
    double value;
    const char* pattern;
    const char* stored;
  };
  // 0.55 by "0.#" shows the fallback: one decimal cannot read back as 0.55, so the shortest text
  // is taken. 12 by "0.00" keeps the pattern's text, since "12" reads back exactly.
  const Case kCases[] = {
      {0.5, "0.##", "0.5"},     {0.5, "", "0.5"},       {-0.25, "0.#", "-0.25"},
      {0.55, "0.#", "0.55"},    {12, "0.00", "12"},     {100, "#", "100"},
      {1.25, "0.000", "1.25"},  {-3, "0", "-3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.value << " by " << c.pattern);
    EXPECT_EQ(FormatStoredValue(c.value, c.pattern), c.stored);
  }
  struct Plain {
    double value;
    const char* text;
  };
  // Six digits are shared between both sides of the point: 123456.7 has none left for decimals and
  // rounds to "123457". Values below 1 get six decimals, not six significant digits, so
  // -0.000123456 keeps three digits and 1e-9 becomes "0".
  const Plain kPlain[] = {
      {2.58056417, "2.58056"}, {1.9539, "1.9539"},  {1234567.89, "1234568"},
      {-0.000123456, "-0.000123"}, {42, "42"},      {0, "0"},
      {1e-9, "0"},             {123456.7, "123457"},
  };
  for (const Plain& c : kPlain) {
    SCOPED_TRACE(testing::Message() << c.value);
    EXPECT_EQ(FormatPlainValue(c.value), c.text);
  }
}

// The row is zeroed first, so that fields the tests do not set hold no leftover bytes.
TitRecord MakeTit(const char* fmt, const char* units, uint8_t locked) {
  TitRecord row;
  std::memset(&row, 0, sizeof row);
  row.fmt.Set(fmt);
  row.units.Set(units);
  row.tag.locked = locked;
  return row;
}

TEST(FormatItemValueTest, AddsUnitsAndQualityMarks) {
  struct Case {
    const char* name;
    TitRecord row;
    TVQ tvq;
    const char* text;
  };
  // Failed, misconfigured and offline share one place, and the first of them set wins; manual
  // likewise hides backup. 0x2000 and 0x4000 are single bits of the limit mask, and either is
  // enough for "В". An unset value keeps its prefix with the trailing blank, "[С] ", but loses its
  // units.
  const Case kCases[] = {
      {"bad, manual, stale", MakeTit("0.00", "кВ", 0),
       {12.5, QUALITY_BAD | QUALITY_MANUAL | QUALITY_STALE, 1, 0}, "[РУ] 12.5 кВ?"},
      {"offline and failed", MakeTit("0", "", 0), {3, QUALITY_OFFLINE | QUALITY_FAILED, 1, 0},
       "[Н] 3"},
      {"misconfigured and offline", MakeTit("0", "", 0),
       {3, QUALITY_OFFLINE | QUALITY_MISCONFIGURED, 1, 0}, "[К] 3"},
      {"offline without value", MakeTit("0", "A", 0), {kNoValue, QUALITY_OFFLINE, 0, 0}, "[С] "},
      {"backup", MakeTit("0.0", "", 0), {1.25, QUALITY_BACKUP, 1, 0}, "[2] 1.2"},
      {"manual hides backup", MakeTit("0", "", 0), {1, QUALITY_MANUAL | QUALITY_BACKUP, 1, 0},
       "[Р] 1"},
      {"locked and a limit", MakeTit("0", "МВт", 1), {-7, 0x2000, 1, 0}, "[БВ] -7 МВт"},
      {"locked as 255 is not set", MakeTit("0", "", 255), {7, 0, 1, 0}, "7"},
      {"every mark", MakeTit("0", "", 1),
       {1, QUALITY_FAILED | QUALITY_MANUAL | QUALITY_STALE | 0x4000 | QUALITY_BAD, 1, 0},
       "[НРБУВ] 1?"},
      {"nothing at all", MakeTit("0", "A", 0), {kNoValue, 0, 0, 0}, ""},
      {"bad without value", MakeTit("0", "A", 0), {kNoValue, QUALITY_BAD, 0, 0}, "?"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatItemValue(c.row, c.tvq), c.text);
  }
}

TEST(FormatDisplayValueTest, FlagsChooseTheParts) {
  // The row is locked, so each case that asks for the quality prefix gets "Б", even the one whose
  // qualifier is 0.
  const TitRecord row = MakeTit("0.0", "кВ", 1);
  const TVQ bad_stale{12.25, QUALITY_BAD | QUALITY_STALE, 1, 0};
  struct Case {
    uint32_t flags;
    TVQ tvq;
    const char* text;
  };
  // Grey changes only how units are written: without kDisplayUnits it adds nothing. 12.25 is exact
  // in binary, so one decimal is a tie and gives "12.2".
  const Case kCases[] = {
      {0, bad_stale, "12.2"},
      {kDisplayUnits, bad_stale, "12.2 кВ"},
      {kDisplayUnits | kDisplayGreyUnits, bad_stale, "12.2 &color:8355711;кВ"},
      {kDisplayGreyUnits, bad_stale, "12.2"},
      {kDisplayBadMark, bad_stale, "12.2?"},
      {kDisplayQuality, bad_stale, "[БУ] 12.2"},
      {kDisplayBadMark | kDisplayQuality | kDisplayUnits, bad_stale, "[БУ] 12.2 кВ?"},
      // No value: no units either, but the marks stay.
      {kDisplayBadMark | kDisplayUnits, {kNoValue, QUALITY_BAD, 0, 0}, "?"},
      {kDisplayQuality | kDisplayUnits, {kNoValue, 0, 0, 0}, "[Б] "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(FormatDisplayValue(row, c.tvq, c.flags), c.text);
  }
}

}  // namespace
}  // namespace model
