#include "common/base/code_page.h"

#include <iconv.h>

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

// The C library's own Windows-1251 decoder, as an independent reference.
std::optional<std::string> IconvFromCp1251(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in = bytes;
  std::string out(16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

TEST(CodePageTest, EveryByteConvertsAsTheCLibrarySaysAndBack) {
  ASSERT_TRUE(IconvFromCp1251("A").has_value()) << "no CP1251 in this C library";
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string bytes(1, static_cast<char>(byte));
    const std::optional<std::string> expected = IconvFromCp1251(bytes);
    const std::string utf8 = Cp1251ToUtf8(bytes);
    if (!expected) {  // 0x98: unassigned
      EXPECT_EQ(byte, 0x98);
      EXPECT_EQ(utf8, "\uFFFD");
      EXPECT_FALSE(Cp1251ToUtf8Strict(bytes).has_value());
      EXPECT_FALSE(Cp1251ToUtf8Strict("ok" + bytes + "ok").has_value());
      EXPECT_FALSE(Utf8ToCp1251(utf8).has_value());
      continue;
    }
    EXPECT_EQ(utf8, *expected);
    EXPECT_EQ(Cp1251ToUtf8Strict(bytes), utf8);
    EXPECT_EQ(Utf8ToCp1251(utf8), bytes);
  }
}

TEST(CodePageTest, TextsWithoutAWindows1251FormAreRefused) {
  struct Case { const char* utf8; const char* cp1251; };
  const Case kCases[] = {
      {"", ""},
      {"Клиент 1", "\xCA\xEB\xE8\xE5\xED\xF2 1"},
      {"Ёё №5 €", "\xA8\xB8 \xB9" "5 \x88"},
      {"日本", nullptr},          // no Windows-1251 form
      {"a\xF0\x9F\x98\x80", nullptr},  // outside the BMP
      {"\xC3\xA9", nullptr},       // é is not in the code page
      {"bad \xFF utf8", nullptr},  // malformed
      {"\xEF\xBF\xBD", nullptr},   // U+FFFD itself
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.utf8);
    const std::optional<std::string> bytes = Utf8ToCp1251(c.utf8);
    if (c.cp1251) {
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(*bytes, c.cp1251);
    } else {
      EXPECT_FALSE(bytes.has_value());
    }
  }
}

TEST(CodePageTest, ComparesLatinAndCyrillicWithoutRegardToCase) {
  struct Case { const char* a; const char* b; int sign; };
  const Case kCases[] = {
      {"клиент 1", "Клиент 1", 0},
      {"КЛИЕНТ", "клиент", 0},
      {"Root", "rOOT", 0},
      {"Ёлка", "ёЛКА", 0},
      {"ЃЄЅІЇЈЉЊЋЌЎЏҐ", "ѓєѕіїјљњћќўџґ", 0},
      {"абв", "абг", -1},
      {"Б", "а", 1},
      {"abc", "abcd", -1},
      {"abcd", "ABC", 1},
      {"", "", 0},
      {"клиент 1", "клиент 2", -1},
      {"e", "é", -1},  // letters outside the code pages are compared as they are
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    const int result = CompareIgnoreCase(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.sign == 0);
    // The same answer from the stored forms, where both have one.
    const std::optional<std::string> a = Utf8ToCp1251(c.a), b = Utf8ToCp1251(c.b);
    if (a && b) {
      EXPECT_EQ(EqualsIgnoreCaseCp1251(*a, *b), c.sign == 0);
    }
  }
}

// The keys file texts exactly as the comparison matches them: every pair of
// bytes (each text of one byte, which is one code unit), stored or asked
// for in UTF-8.
TEST(CodePageTest, CaseKeysAreEqualExactlyWhenTheTextsAre) {
  for (int a = 0; a < 256; ++a) {
    const std::string a_bytes(1, static_cast<char>(a));
    const std::string a_key = CaseKeyCp1251(a_bytes);
    ASSERT_EQ(a_key.size(), 1u);
    EXPECT_EQ(CaseKeyUtf8(Cp1251ToUtf8(a_bytes)), a_key) << a;
    for (int b = 0; b < 256; ++b) {
      const std::string b_bytes(1, static_cast<char>(b));
      ASSERT_EQ(CaseKeyCp1251(b_bytes) == a_key, EqualsIgnoreCaseCp1251(a_bytes, b_bytes))
          << a << " " << b;
    }
  }
}

TEST(CodePageTest, CaseKeysOfTextsAskedFor) {
  struct Case { const char* utf8; const char* stored; bool equal; };
  const Case kCases[] = {
      {"Ячейка 12, ТОК", "\xFF\xF7\xE5\xE9\xEA\xE0 12, \xF2\xEE\xEA", true},
      {"ЁЛКА", "\xB8\xEB\xEA\xE0", true},
      {"ҐЃ", "\xB4\x83", true},
      {"ток", "\xD2\xCE\xCA\xC0", false},  // stored longer
      {"", "", true},
      // U+FFFD, and malformed UTF-8 that compares as it, is what the
      // unassigned byte reads as.
      {"a\xEF\xBF\xBD", "A\x98", true},
      {"a\xFF", "A\x98", true},
      {"\xC3\xA9", nullptr, false},  // é: the code page has it not
      {"\xD0\x80", nullptr, false},  // Ѐ, whose small letter it has not either
      {"日本", nullptr, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.utf8);
    const std::optional<std::string> key = CaseKeyUtf8(c.utf8);
    if (!c.stored) {
      EXPECT_FALSE(key.has_value());
      continue;
    }
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key == CaseKeyCp1251(c.stored), c.equal);
    EXPECT_EQ(EqualsIgnoreCase(c.utf8, Cp1251ToUtf8(c.stored)), c.equal);
  }
}

}  // namespace
}  // namespace base
