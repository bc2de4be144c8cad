#include "common/base/code_page.h"

#include <array>
#include <cstdint>

#include "common/base/secure_wipe.h"
#include "common/base/string_util.h"

namespace base {
namespace {

// Code points of the bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F
// in order, and 0x00 to 0x7F are ASCII.
constexpr char16_t kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    kReplacementCharacter, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

char16_t ByteToUnit(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return static_cast<char16_t>(0x0410 + (byte - 0xC0));
  return kHighHalf[byte - 0x80];
}

// The byte of a code unit, or nothing.
std::optional<char> UnitToByte(char16_t unit) {
  if (unit < 0x80) return static_cast<char>(unit);
  if (unit >= 0x0410 && unit <= 0x044F) return static_cast<char>(0xC0 + (unit - 0x0410));
  if (unit == kReplacementCharacter) return std::nullopt;
  for (int i = 0; i < 64; ++i)
    if (kHighHalf[i] == unit) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

// The UTF-8 bytes of a code unit of the code page (all in the BMP, none a
// surrogate).
size_t Utf8Length(char16_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

char16_t FoldCase(char16_t unit) {
  if (unit >= u'A' && unit <= u'Z') return unit + (u'a' - u'A');
  if (unit >= 0x0410 && unit <= 0x042F) return unit + 0x20;  // А-Я
  if (unit >= 0x0400 && unit <= 0x040F) return unit + 0x50;  // Ѐ-Џ, Ё among them
  if (unit == 0x0490) return 0x0491;                         // Ґ
  return unit;
}

}  // namespace

// Converts straight into a string of the exact size, so that no copy of the
// text (a password, say) is left behind in a freed buffer.
std::string Cp1251ToUtf8(std::string_view bytes) {
  size_t size = 0;
  for (char byte : bytes) size += Utf8Length(ByteToUnit(static_cast<unsigned char>(byte)));
  std::string utf8(size, '\0');
  char* out = utf8.data();
  for (char byte : bytes) {
    const char16_t unit = ByteToUnit(static_cast<unsigned char>(byte));
    if (unit < 0x80) {
      *out++ = static_cast<char>(unit);
    } else if (unit < 0x800) {
      *out++ = static_cast<char>(0xC0 | (unit >> 6));
      *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      *out++ = static_cast<char>(0xE0 | (unit >> 12));
      *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return utf8;
}

std::optional<std::string> Cp1251ToUtf8Strict(std::string_view bytes) {
  if (bytes.find('\x98') != std::string_view::npos) return std::nullopt;
  return Cp1251ToUtf8(bytes);
}

std::optional<std::string> Utf8ToCp1251(std::string_view utf8) {
  std::u16string wide = NarrowToWide(utf8.data(), utf8.size());
  // One byte per unit at most: reserved once, never moved.
  std::string bytes;
  bytes.reserve(wide.size());
  std::optional<std::string> result;
  for (char16_t unit : wide) {
    std::optional<char> byte = UnitToByte(unit);
    if (!byte) break;
    bytes.push_back(*byte);
  }
  // Copied, not moved: a moved short string keeps its characters.
  if (bytes.size() == wide.size()) result = bytes;
  // The intermediate copies may hold a password.
  SecureWipe(&wide);
  SecureWipe(&bytes);
  return result;
}

int CompareIgnoreCase(std::string_view a, std::string_view b) {
  const std::u16string wa = NarrowToWide(a.data(), a.size());
  const std::u16string wb = NarrowToWide(b.data(), b.size());
  const size_t common = wa.size() < wb.size() ? wa.size() : wb.size();
  for (size_t i = 0; i < common; ++i) {
    const char16_t fa = FoldCase(wa[i]);
    const char16_t fb = FoldCase(wb[i]);
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  if (wa.size() == wb.size()) return 0;
  return wa.size() < wb.size() ? -1 : 1;
}

bool EqualsIgnoreCaseCp1251(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is one code unit of the UTF-16 form that CompareIgnoreCase
  // folds.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldCase(ByteToUnit(static_cast<unsigned char>(a[i]))) !=
                            FoldCase(ByteToUnit(static_cast<unsigned char>(b[i]))))
      return false;
  return true;
}

namespace {

// The byte of a folded code unit: U+FFFD is the unassigned byte's, which
// folds to itself.
std::optional<char> FoldedUnitToByte(char16_t unit) {
  const char16_t folded = FoldCase(unit);
  if (folded == kReplacementCharacter) return '\x98';
  return UnitToByte(folded);
}

}  // namespace

std::string CaseKeyCp1251(std::string_view bytes) {
  // Folding keeps a letter of the code page in it: every byte has a key byte.
  static const std::array<char, 256> kKeys = [] {
    std::array<char, 256> keys{};
    for (int byte = 0; byte < 256; ++byte)
      keys[byte] = *FoldedUnitToByte(ByteToUnit(static_cast<unsigned char>(byte)));
    return keys;
  }();
  std::string key(bytes.size(), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) key[i] = kKeys[static_cast<unsigned char>(bytes[i])];
  return key;
}

std::optional<std::string> CaseKeyUtf8(std::string_view utf8) {
  const std::u16string wide = NarrowToWide(utf8.data(), utf8.size());
  std::string key;
  key.reserve(wide.size());
  for (char16_t unit : wide) {
    const std::optional<char> byte = FoldedUnitToByte(unit);
    if (!byte) return std::nullopt;
    key.push_back(*byte);
  }
  return key;
}

}  // namespace base
