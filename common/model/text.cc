/*
 * Converts text between Windows-1251 and UTF-8 and compares UTF-8 strings without regard to case.
 * All of it goes through UTF-16: the base helpers translate to and from UTF-8, and the functions
 * here work on one code unit at a time. Decoding accepts every byte, while encoding fails as a
 * whole when one unit has no byte.
 */
#include "common/model/text.h"

#include <cstdint>

#include "common/base/string_util.h"

namespace model {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Code points of the bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F
// in order, and 0x00 to 0x7F are ASCII.
constexpr char16_t kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    kReplacement, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// For example 0xE0 gives 0x0410 + 0x20 = U+0430, and 0xB9 gives entry 57 of the table, U+2116.
char16_t ByteToUnit(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return static_cast<char16_t>(0x0410 + (byte - 0xC0));
  return kHighHalf[byte - 0x80];
}

// The byte of a code unit, or nothing.
std::optional<char> UnitToByte(char16_t unit) {
  if (unit < 0x80) return static_cast<char>(unit);
  if (unit >= 0x0410 && unit <= 0x044F) return static_cast<char>(0xC0 + (unit - 0x0410));
  // Must precede the search: the table holds this value at entry 24, which would turn it into byte
  // 0x98.
  if (unit == kReplacement) return std::nullopt;
  for (int i = 0; i < 64; ++i)
    if (kHighHalf[i] == unit) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

// Covers the capitals of ASCII and of the Cyrillic ranges below; other units compare as they are.
char16_t FoldCase(char16_t unit) {
  if (unit >= u'A' && unit <= u'Z') return unit + (u'a' - u'A');
  if (unit >= 0x0410 && unit <= 0x042F) return unit + 0x20;  // А-Я
  if (unit >= 0x0400 && unit <= 0x040F) return unit + 0x50;  // Ѐ-Џ, Ё among them
  if (unit == 0x0490) return 0x0491;                         // Ґ
  return unit;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  for (char byte : bytes) wide.push_back(ByteToUnit(static_cast<unsigned char>(byte)));
  return base::WideToNarrow(wide);
}

// An empty input gives an empty string, not nullopt. Text decoded from a byte 0x98 does not
// convert back.
std::optional<std::string> Utf8ToCp1251(std::string_view utf8) {
  const std::u16string wide = base::NarrowToWide(utf8.data(), utf8.size());
  std::string bytes;
  bytes.reserve(wide.size());
  for (char16_t unit : wide) {
    std::optional<char> byte = UnitToByte(unit);
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

// The order is that of folded code units, not alphabetical: U+0451 sorts after U+044F.
int CompareIgnoreCase(std::string_view a, std::string_view b) {
  const std::u16string wa = base::NarrowToWide(a.data(), a.size());
  const std::u16string wb = base::NarrowToWide(b.data(), b.size());
  const size_t common = wa.size() < wb.size() ? wa.size() : wb.size();
  for (size_t i = 0; i < common; ++i) {
    const char16_t fa = FoldCase(wa[i]);
    const char16_t fb = FoldCase(wb[i]);
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  // With equal beginnings the shorter string comes first: "ab" against "ABC" gives -1.
  if (wa.size() == wb.size()) return 0;
  return wa.size() < wb.size() ? -1 : 1;
}

}  // namespace model
