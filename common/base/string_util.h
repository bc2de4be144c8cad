// Small text helpers shared by the whole system: printf-style formatting into
// owned strings, number and byte texts for log lines, and the conversions
// between narrow text (UTF-8) and wide text (UTF-16 in std::u16string).
//
// Thread contract: every function may be called from any thread; none keeps
// state.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// U+FFFD, which stands in for text that does not decode.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// '0' to '9' only, whatever the locale.
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Formats like printf into a new string. A format that the C library cannot
// format (it reports a negative length) gives an empty string; a failure of
// the second, writing pass of a long text throws std::runtime_error.
std::string StringPrintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
std::string StringPrintfV(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));
// The same, appended to *out (which a format that cannot be formatted
// leaves as it was).
void StringAppendV(std::string* out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Formats like printf (the format and every %s argument are UTF-8) and
// returns the result as UTF-16. Throws std::runtime_error when the text
// cannot be formatted.
std::u16string WStringPrintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
std::u16string WStringPrintfV(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));

// "%d" text of the value.
std::string IntToString(int value);

// The text between two '"' characters; quotes inside are not escaped.
std::string QuoteString(std::string_view text);

// "%02X" per byte, separated by single blanks ("01 AB FF"); empty for size 0.
std::string HexDump(const uint8_t* data, size_t size);
// The same text appended to *out, from a table of the 256 octets' digits.
void AppendHexDump(const uint8_t* data, size_t size, std::string* out);
// The same text written at `out`, which has room for HexDumpRoom(size)
// bytes (one more than the text takes); returns the end of the text.
char* PutHexDump(const uint8_t* data, size_t size, char* out);
constexpr size_t HexDumpRoom(size_t size) { return size * 3 + 1; }

// Shortest text that reads back to the same double.
std::string DoubleToString(double value);

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string WideToNarrow(std::u16string_view text);

// The UTF-8 sequence at text[i] (i < text.size()): true with its code
// point, or false when it is malformed (a stray continuation byte, a
// truncated, overlong or surrogate sequence, a code point past U+10FFFF).
// Either way *length is the bytes it takes: a broken sequence ends before
// the first byte that cannot continue it.
bool DecodeUtf8Char(std::string_view text, size_t i, char32_t* c, size_t* length);

// Append one code point (at most U+10FFFF, not a surrogate).
void AppendUtf8(char32_t c, std::string* out);
void AppendUtf16(char32_t c, std::u16string* out);

// UTF-8 (size bytes, no terminator needed) to UTF-16. Every malformed
// sequence (a stray continuation byte, a truncated, overlong or surrogate
// sequence, a code point past U+10FFFF) becomes U+FFFD; never throws on input.
std::u16string NarrowToWide(const char* text, size_t size);
inline std::u16string NarrowToWide(std::string_view text) {
  return NarrowToWide(text.data(), text.size());
}

}  // namespace base
