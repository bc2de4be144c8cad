// Text of configuration records and names.
//
// Configuration records hold their texts as Windows-1251 bytes, so that a
// field of N bytes holds N-1 Cyrillic letters; everything else in the
// program is UTF-8. These are the conversions between the two, and the one
// case-insensitive comparison of names that the whole system uses (kind
// names, user names, aliases, server parameters).
//
// Thread contract: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace model {

// Windows-1251 bytes to UTF-8. The one byte that the code page leaves
// unassigned (0x98) becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1251; nothing when the text holds a character with no
// Windows-1251 form (malformed UTF-8 included).
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);

// Compares two UTF-8 texts without regard to the case of Latin and Cyrillic
// letters (all those Windows-1251 has, Ё/ё and the Ukrainian, Belarusian,
// Serbian and Macedonian letters included). Orders by the folded code units;
// <0, 0 or >0. A malformed sequence compares as U+FFFD.
int CompareIgnoreCase(std::string_view a, std::string_view b);

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return CompareIgnoreCase(a, b) == 0;
}

}  // namespace model
