/*
 * Builds the display texts in layers. FormatByPattern rounds a double to decimal digits and lays
 * them out, the stored and plain forms choose between its text and the shortest one, and the
 * display form puts units, bad mark and quality prefix around it.
 */
#include "common/model/value_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/base/dtoa.h"
#include "common/base/string_util.h"

namespace model {
namespace {

// Characters (not UTF-8 bytes) after the first '.'.
int PatternDecimals(std::string_view pattern) {
  const size_t point = pattern.find('.');
  if (point == std::string_view::npos) return 0;
  int count = 0;
  // A UTF-8 continuation byte has the form 10xxxxxx; skipping those counts each character once, so
  // "#.ЁЁЁ" asks for 3 decimals although six bytes follow the point.
  for (char c : pattern.substr(point + 1))
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

std::string FormatByPattern(double value, std::string_view pattern) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";

  const base::DecimalDigitsResult r =
      base::DecimalDigits(value, base::kDigitsFixed, PatternDecimals(pattern));
  // Empty digits: a value too small for these decimals; "0": zero itself.
  if (r.digits.empty() || r.digits == "0") return "0";
  // The point is the number of integer digits: 1e20 has 21 and is written out, 1e21 has 22 and is
  // not.
  if (r.point > kMaxIntegerDigits) return "######";

  const std::string& d = r.digits;
  const int n = static_cast<int>(d.size());
  std::string text;
  if (r.negative) text.push_back('-');
  // 12.5 is "125" with point 2; 100 is "1" with point 3 and gets two zeros; 0.000123 is "123" with
  // point -3 and gets three zeros behind the '.'. Nothing here trims, so the digits must come
  // without trailing zeros.
  if (r.point > 0) {
    text.append(d, 0, static_cast<size_t>(std::min(r.point, n)));
    if (r.point > n) text.append(static_cast<size_t>(r.point - n), '0');
  } else {
    text.push_back('0');
  }
  if (n > r.point) {
    text.push_back('.');
    if (r.point < 0) text.append(static_cast<size_t>(-r.point), '0');
    text.append(d, static_cast<size_t>(std::max(r.point, 0)));
  }
  return text;
}

std::string FormatStoredValue(double value, std::string_view pattern) {
  std::string text = FormatByPattern(value, pattern);
  // "######" reads back as 0 and so never matches the huge value it stands for.
  if (std::isfinite(value) && std::strtod(text.c_str(), nullptr) == value) return text;
  text = base::DoubleToString(value);
  // The shortest text may begin with the point; the zero goes behind a sign, so "-.25" becomes
  // "-0.25".
  const size_t point = text.front() == '-' ? 1 : 0;
  if (point < text.size() && text[point] == '.') text.insert(point, 1, '0');
  return text;
}

std::string FormatPlainValue(double value) {
  constexpr int kSignificantDigits = 6;
  const double magnitude = std::fabs(value);
  // Below 1 the count is 0, which also keeps log10 away from zero. 1234567.89 has 7 integer digits
  // and gets no decimals, 2.58056417 has 1 and gets 5.
  const int integer_digits =
      std::isfinite(magnitude) && magnitude >= 1
          ? static_cast<int>(std::floor(std::log10(magnitude))) + 1
          : 0;
  if (integer_digits > kMaxIntegerDigits) return base::DoubleToString(value);
  const int decimals = std::max(kSignificantDigits - integer_digits, 0);
  return FormatByPattern(value, "0." + std::string(static_cast<size_t>(decimals), '#'));
}

std::string FormatDisplayValue(const TitRecord& row, const TVQ& tvq, uint32_t flags) {
  std::string text;
  // Units belong to the number and vanish with it; the marks below depend on the qualifier and the
  // lock alone.
  if (!IsNoValue(tvq.value)) {
    text = FormatByPattern(tvq.value, row.fmt.Get());
    if ((flags & kDisplayUnits) && !row.units.empty()) {
      text.push_back(' ');
      if (flags & kDisplayGreyUnits) text += "&color:8355711;";
      text += row.units.Get();
    }
  }
  if ((flags & kDisplayBadMark) && (tvq.qualifier & QUALITY_BAD)) text.push_back('?');
  if (flags & kDisplayQuality) text = QualityPrefix(tvq.qualifier, row.tag.locked) + text;
  return text;
}

std::string FormatItemValue(const TitRecord& row, const TVQ& tvq) {
  return FormatDisplayValue(row, tvq, kDisplayBadMark | kDisplayQuality | kDisplayUnits);
}

std::string QualityPrefix(uint32_t q, uint8_t locked) {
  std::string marks;
  if (q & QUALITY_FAILED)
    marks += "Н";
  else if (q & QUALITY_MISCONFIGURED)
    marks += "К";
  else if (q & QUALITY_OFFLINE)
    marks += "С";
  if (q & QUALITY_MANUAL)
    marks += "Р";
  else if (q & QUALITY_BACKUP)
    marks += "2";
  // LOCKED is a byte flag; 255 counts as not set.
  if (locked != 0 && locked != 255) marks += "Б";
  if (q & QUALITY_STALE) marks += "У";
  if (q & QUALITY_LIMIT_MASK) marks += "В";
  return marks.empty() ? std::string() : "[" + marks + "] ";
}

}  // namespace model
