#include "client/app/natural_compare.h"

#include "common/base/code_page.h"

namespace app {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t DigitRunEnd(std::string_view s, size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

size_t TextRunEnd(std::string_view s, size_t i) {
  while (i < s.size() && !IsDigit(s[i])) ++i;
  return i;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// Two runs of digits by value, whatever their length.
int CompareNumbers(std::string_view x, std::string_view y) {
  while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
  while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return Sign(x.compare(y));
}

// The names as sequences of elements, a number or one character (folded),
// compared element by element; a number stands where '0' would.
int CompareElements(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digit_a = IsDigit(a[i]);
    const bool digit_b = IsDigit(b[j]);
    if (digit_a && digit_b) {
      const size_t end_a = DigitRunEnd(a, i);
      const size_t end_b = DigitRunEnd(b, j);
      if (int r = CompareNumbers(a.substr(i, end_a - i), b.substr(j, end_b - j))) return r;
      i = end_a;
      j = end_b;
      continue;
    }
    if (digit_a != digit_b) {
      // The character facing the number: below '0' (blank, punctuation) it
      // goes first, above it (letters) after.
      const unsigned char c = static_cast<unsigned char>(digit_a ? b[j] : a[i]);
      const int number_side = c < '0' ? 1 : -1;
      return digit_a ? number_side : -number_side;
    }
    const std::string_view x = a.substr(i, TextRunEnd(a, i) - i);
    const std::string_view y = b.substr(j, TextRunEnd(b, j) - j);
    const int r = base::CompareIgnoreCase(x, y);
    if (r == 0) {
      i += x.size();
      j += y.size();
      continue;
    }
    // One run a beginning of the other: the shorter one's name goes on with
    // a number or ends, which the next turn compares. Letters and their
    // other case have UTF-8 forms of one length, so the byte counts agree.
    if (x.size() < y.size() && base::EqualsIgnoreCase(x, y.substr(0, x.size()))) {
      i += x.size();
      j += x.size();
      continue;
    }
    if (y.size() < x.size() && base::EqualsIgnoreCase(y, x.substr(0, y.size()))) {
      i += y.size();
      j += y.size();
      continue;
    }
    return Sign(r);
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

int CompareNatural(std::string_view a, std::string_view b) {
  if (int r = CompareElements(a, b)) return r;
  if (int r = base::CompareIgnoreCase(a, b)) return Sign(r);
  return Sign(a.compare(b));
}

}  // namespace app
