// A log line put together in place from texts and numbers, for the lines a
// device writes per value or per request, where running a printf format
// costs more than the rest of the value's work. The texts come out as
// "%s", "%u", "%d" and "%0*X" would give them.
//
// The line holds at most kCapacity - 1 characters; what goes beyond is cut.
// Meant for short lines of known shape, built on the stack.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace devices {

class LogLine {
 public:
  static constexpr size_t kCapacity = 160;

  LogLine& Add(std::string_view text) {
    const size_t n = std::min(text.size(), kCapacity - 1 - size_);
    std::memcpy(text_ + size_, text.data(), n);
    size_ += n;
    return *this;
  }
  // "%u" of an unsigned, "%d" of a signed number.
  template <class Int>
  LogLine& Decimal(Int value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return Add(std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  // "%0<width>X": upper-case hexadecimal, zero-padded to width digits.
  LogLine& Hex(uint32_t value, int width) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[8];
    int count = 0;
    do {
      digits[sizeof digits - 1 - count++] = kDigits[value & 0xF];
      value >>= 4;
    } while (value != 0);
    for (; count < width && count < static_cast<int>(sizeof digits); ++count)
      digits[sizeof digits - 1 - count] = '0';
    return Add(std::string_view(digits + sizeof digits - count, static_cast<size_t>(count)));
  }

  const char* c_str() {
    text_[size_] = '\0';
    return text_;
  }
  std::string_view view() const { return std::string_view(text_, size_); }

 private:
  char text_[kCapacity];
  size_t size_ = 0;
};

}  // namespace devices
