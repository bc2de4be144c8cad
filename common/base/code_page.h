// Windows-1251, the code page of the texts that leave the program: the
// fixed-size text fields of configuration records and every narrow text on
// the wire. Everything inside the program is UTF-8; these are the
// conversions between the two, and the one case-insensitive comparison of
// names that the whole system uses (kind names, user names, aliases,
// server parameters).
//
// Thread contract: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Windows-1251 bytes to UTF-8. The one byte that the code page leaves
// unassigned (0x98) becomes U+FFFD: for texts the program keeps itself.
std::string Cp1251ToUtf8(std::string_view bytes);

// The same for bytes from outside (the wire): nothing when they hold 0x98.
std::optional<std::string> Cp1251ToUtf8Strict(std::string_view bytes);

// UTF-8 to Windows-1251; nothing when the text holds a character with no
// Windows-1251 form (malformed UTF-8 and U+FFFD included).
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);

// Compares two UTF-8 texts without regard to the case of Latin and Cyrillic
// letters (all those Windows-1251 has, Ё/ё and the Ukrainian, Belarusian,
// Serbian and Macedonian letters included). Orders by the folded code units;
// <0, 0 or >0. A malformed sequence compares as U+FFFD.
int CompareIgnoreCase(std::string_view a, std::string_view b);

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return CompareIgnoreCase(a, b) == 0;
}

// Whether two Windows-1251 texts are equal as EqualsIgnoreCase finds their
// UTF-8 forms, without converting them: for a search through many stored
// texts.
bool EqualsIgnoreCaseCp1251(std::string_view a, std::string_view b);

// The key under which a Windows-1251 text is filed for a search without
// regard to case: two texts have one key exactly when
// EqualsIgnoreCaseCp1251 finds them equal. Its bytes are the folded
// text's, one per byte.
std::string CaseKeyCp1251(std::string_view bytes);

// The key of a UTF-8 text among those of Windows-1251 texts: a stored text
// has it exactly when EqualsIgnoreCase finds the two equal. Nothing when no
// Windows-1251 text can equal it (it holds a character the code page has
// not; U+FFFD, which the unassigned byte reads as, is no such character).
std::optional<std::string> CaseKeyUtf8(std::string_view utf8);

}  // namespace base
