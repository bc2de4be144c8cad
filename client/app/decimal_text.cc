/*
 * Both readers share one scan that yields a sign and a 64-bit magnitude within the caller's limit,
 * then apply the sign in their own type. `*value` is written only on success, but `*end` may
 * already be set when ScanInt refuses a number.
 */
#include "client/app/decimal_text.h"

#include <string>

#include "client/xml/xml_node.h"

namespace app {
namespace {

// The sign and the magnitude, up to `limit`; false when there is no digit
// or the magnitude passes the limit.
bool ScanMagnitude(std::string_view text, uint64_t limit, bool* negative, uint64_t* magnitude,
                   size_t* end) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) *negative = text[i++] == '-';
  const size_t first_digit = i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after every digit, so `value` never exceeds the limit before the next
    // multiplication; with 32-bit limits no run of digits can overflow 64 bits.
    if (value > limit) return false;
  }
  if (i == first_digit) return false;
  *magnitude = value;
  *end = i;
  return true;
}

}  // namespace

bool ScanInt(std::string_view text, int32_t* value) {
  size_t end;
  return ScanInt(text, value, &end);
}

bool ScanInt(std::string_view text, int32_t* value, size_t* end) {
  bool negative;
  uint64_t magnitude;
  // One above INT32_MAX lets "-2147483648" through; the next test refuses that magnitude without
  // the minus.
  if (!ScanMagnitude(text, uint64_t{INT32_MAX} + 1, &negative, &magnitude, end)) return false;
  if (!negative && magnitude > INT32_MAX) return false;
  *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
  return true;
}

bool ScanUInt(std::string_view text, uint32_t* value) {
  bool negative;
  uint64_t magnitude;
  size_t end;
  // The limit applies before the sign: "-1" gives 4294967295, while "-4294967296" fails.
  if (!ScanMagnitude(text, UINT32_MAX, &negative, &magnitude, &end)) return false;
  *value = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude))
                    : static_cast<uint32_t>(magnitude);
  return true;
}

void SetIntAttribute(xml::Node* element, std::string_view name, int32_t value) {
  element->SetAttributeA(name, std::to_string(value));
}

}  // namespace app
