#include "common/model/value_text.h"

#include <algorithm>
#include <cmath>

#include "common/base/dtoa.h"

namespace model {
namespace {

// Characters (not UTF-8 bytes) after the first '.'.
int PatternDecimals(std::string_view pattern) {
  const size_t point = pattern.find('.');
  if (point == std::string_view::npos) return 0;
  int count = 0;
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
  if (r.point > kMaxIntegerDigits) return "######";

  const std::string& d = r.digits;
  const int n = static_cast<int>(d.size());
  std::string text;
  if (r.negative) text.push_back('-');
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

std::string FormatItemValue(const TitRecord& row, const TVQ& tvq) {
  std::string text;
  if (!IsNoValue(tvq.value)) {
    text = FormatByPattern(tvq.value, row.fmt.Get());
    if (!row.units.empty()) {
      text.push_back(' ');
      text += row.units.Get();
    }
  }
  const uint32_t q = tvq.qualifier;
  if (q & QUALITY_BAD) text.push_back('?');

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
  if (row.tag.locked != 0 && row.tag.locked != 255) marks += "Б";
  if (q & QUALITY_STALE) marks += "У";
  if (q & QUALITY_LIMIT_MASK) marks += "В";
  if (!marks.empty()) text = "[" + marks + "] " + text;
  return text;
}

}  // namespace model
