#include "common/base/string_util.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/base/dtoa.h"

namespace base {

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

bool DecodeUtf8Char(std::string_view text, size_t i, char32_t* c, size_t* length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  *length = 1;
  if (lead < 0x80) {
    *c = lead;
    return true;
  }
  // Sequence length and the allowed range of the second byte, which is
  // what rules out overlong forms, surrogates and values past U+10FFFF.
  size_t needed = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3;
    value = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    else if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4;
    value = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    else if (lead == 0xF4)
      high = 0x8F;
  } else {
    return false;
  }
  // A broken sequence ends before the first byte that cannot continue it;
  // that byte starts over.
  while (*length < needed) {
    if (i + *length >= text.size())
      return false;
    const auto next = static_cast<unsigned char>(text[i + *length]);
    if (next < low || next > high)
      return false;
    value = (value << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++*length;
  }
  *c = value;
  return true;
}

namespace {

// Appends the formatted text to *out; false (and *out as it was) when the
// format cannot be formatted. Most texts fit a buffer on the stack and are
// formatted once; a longer one is formatted again straight into *out, from
// a fresh copy of the list, so it reads the arguments from the start.
bool AppendFormatted(std::string* out, const char* format, va_list args) {
  char buffer[512];
  va_list first;
  va_copy(first, args);
  const int length = vsnprintf(buffer, sizeof buffer, format, first);
  va_end(first);
  if (length < 0)
    return false;
  if (static_cast<size_t>(length) < sizeof buffer) {
    out->append(buffer, static_cast<size_t>(length));
    return true;
  }
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(length));
  va_list write;
  va_copy(write, args);
  const int written = vsnprintf(out->data() + at, static_cast<size_t>(length) + 1, format, write);
  va_end(write);
  if (written != length) {
    out->resize(at);
    throw std::runtime_error("format error");
  }
  return true;
}

}  // namespace

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result;
  try {
    result = StringPrintfV(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return result;
}

std::string StringPrintfV(const char* format, va_list args) {
  std::string result;
  AppendFormatted(&result, format, args);
  return result;
}

void StringAppendV(std::string* out, const char* format, va_list args) {
  AppendFormatted(out, format, args);
}

std::u16string WStringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string result;
  try {
    result = WStringPrintfV(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return result;
}

std::u16string WStringPrintfV(const char* format, va_list args) {
  std::string narrow;
  if (!AppendFormatted(&narrow, format, args))
    throw std::runtime_error("format error");
  return NarrowToWide(narrow.data(), narrow.size());
}

std::string IntToString(int value) {
  return StringPrintf("%d", value);
}

std::string QuoteString(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result.push_back('"');
  result.append(text);
  result.push_back('"');
  return result;
}

namespace {

// The two digits of every octet, "00" to "FF", followed by the space that
// parts them from the next octet's (and a fourth character, so that each
// goes out in one 4-octet store).
struct HexDigits {
  char spaced[256][4];
  constexpr HexDigits() : spaced() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      spaced[i][0] = kDigits[i >> 4];
      spaced[i][1] = kDigits[i & 0x0F];
      spaced[i][2] = spaced[i][3] = ' ';
    }
  }
};
constexpr HexDigits kHexDigits;

}  // namespace

char* PutHexDump(const uint8_t* data, size_t size, char* out) {
  if (size == 0)
    return out;
  // Each octet stores four characters and moves on by three; the last
  // one's space and the spare character after it are no part of the text.
  for (size_t i = 0; i < size; ++i, out += 3)
    std::memcpy(out, kHexDigits.spaced[data[i]], 4);
  return out - 1;
}

void AppendHexDump(const uint8_t* data, size_t size, std::string* out) {
  if (size == 0)
    return;
  const size_t at = out->size();
  out->resize(at + HexDumpRoom(size));
  out->resize(static_cast<size_t>(PutHexDump(data, size, out->data() + at) - out->data()));
}

std::string HexDump(const uint8_t* data, size_t size) {
  std::string result;
  AppendHexDump(data, size, &result);
  return result;
}

std::string DoubleToString(double value) {
  return FormatShortest(value);
}

std::string WideToNarrow(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const char32_t c =
          0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(c, &result);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(kReplacementCharacter, &result);
    } else {
      AppendUtf8(unit, &result);
    }
  }
  return result;
}

std::u16string NarrowToWide(const char* text, size_t size) {
  std::u16string result;
  result.reserve(size);
  const std::string_view bytes(text, size);
  size_t i = 0;
  while (i < size) {
    char32_t c = 0;
    size_t length = 0;
    AppendUtf16(DecodeUtf8Char(bytes, i, &c, &length) ? c : kReplacementCharacter, &result);
    i += length;
  }
  return result;
}

}  // namespace base
