/*
 * Checks printf-style formatting, number and byte texts, and the conversions between UTF-8 and
 * UTF-16, mostly from tables of input and expected text. Formatting is tried on both sides of the
 * length where AppendFormatted goes from one pass to two. Well-formed text is converted both ways
 * and must come back the same. Malformed text is checked one way only, since a replacement
 * character does not tell which units it stood for.
 */
#include "common/base/string_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <vector>

namespace base {
namespace {

// StringAppendV takes a va_list, so this wrapper lets a test pass plain arguments. The attribute
// makes the compiler check them against the format; it sits on a separate declaration because GCC
// does not accept it after the declarator of a definition.
void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  StringAppendV(out, format, args);
  va_end(args);
}

TEST(StringUtilTest, PrintfFormatsAnyLength) {
  EXPECT_EQ(StringPrintf("%s=%d (%.2f) 100%%", "value", -42, 1.5),
            "value=-42 (1.50) 100%");
  EXPECT_EQ(StringPrintf("%s", ""), "");

  // Longer than any buffer a formatter might start with.
  const std::string long_text(100000, 'x');
  const std::string result = StringPrintf("[%s|%5000d]", long_text.c_str(), 7);
  // One bracket, 100000 letters, the bar, the 7 padded to 5000 columns and the closing bracket
  // make 105003. ASSERT stops here on a wrong size, as the substr calls below rely on a long
  // enough result.
  ASSERT_EQ(result.size(), 1 + long_text.size() + 1 + 5000 + 1);
  EXPECT_EQ(result.substr(0, 3), "[xx");
  EXPECT_EQ(result.substr(result.size() - 3), " 7]");

  EXPECT_EQ(WStringPrintf("%s: %d", "Давление", 5), u"Давление: 5");
  EXPECT_EQ(WStringPrintf("%s", long_text.c_str()).size(), long_text.size());

  // Around the length that one formatting pass holds, and appended.
  for (size_t size : {510u, 511u, 512u, 513u, 2000u}) {
    SCOPED_TRACE(size);
    const std::string text(size, 'y');
    EXPECT_EQ(StringPrintf("%s", text.c_str()), text);
    std::string out = "head ";
    Append(&out, "%s|%d", text.c_str(), 7);
    EXPECT_EQ(out, "head " + text + "|7");
  }
}

TEST(StringUtilTest, NumberAndByteTexts) {
  struct IntCase { int value; const char* text; };
  const IntCase kInts[] = {
      {0, "0"}, {-1, "-1"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const IntCase& c : kInts) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IntToString(c.value), c.text);
  }

  struct HexCase { std::vector<uint8_t> bytes; const char* text; };
  const HexCase kHex[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x01, 0xAB, 0xFF}, "01 AB FF"},
      {{0x68, 0x04, 0x07, 0x00, 0x00, 0x00}, "68 04 07 00 00 00"},
  };
  for (const HexCase& c : kHex) {
    SCOPED_TRACE(c.text);
    // An empty vector may give a null data pointer; size 0 returns before it is read.
    EXPECT_EQ(HexDump(c.bytes.data(), c.bytes.size()), c.text);
  }
  // Every octet's digits from the table, against printf's, appended after
  // text already there.
  std::vector<uint8_t> all(256);
  std::string expected = "$TX: ";
  for (int i = 0; i < 256; ++i) {
    all[i] = static_cast<uint8_t>(i);
    expected += StringPrintf(i == 0 ? "%02X" : " %02X", i);
  }
  std::string appended = "$TX: ";
  // The 256 octets take 767 characters: the string first grows by 769, then loses the last blank
  // and the spare byte. Left in place, either would fail the comparison.
  AppendHexDump(all.data(), all.size(), &appended);
  EXPECT_EQ(appended, expected);
  AppendHexDump(all.data(), 0, &appended);
  EXPECT_EQ(appended, expected);

  EXPECT_EQ(QuoteString("a\"b c"), "\"a\"b c\"");
  EXPECT_EQ(QuoteString(""), "\"\"");

  // The shortest form has no zero before the point. The sum needs all 17 digits, as .3 reads back
  // to a different double.
  EXPECT_EQ(DoubleToString(0.1 + 0.2), ".30000000000000004");
  EXPECT_EQ(DoubleToString(-123.25), "-123.25");
}

TEST(StringUtilTest, Utf8AndUtf16RoundTrip) {
  struct Case { std::string narrow; std::u16string wide; };
  // For U+1F600, taking off 0x10000 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower
  // ten 0x200 give DE00. The last row has a NUL inside, so its strings are built with a count.
  const Case kCases[] = {
      {"", u""},
      {"plain ASCII %d", u"plain ASCII %d"},
      {"Давление в норме", u"Давление в норме"},
      {"\xC2\xA9 \xE2\x82\xAC", u"\u00A9 \u20AC"},
      // U+1F600 needs a surrogate pair in UTF-16.
      {"x\xF0\x9F\x98\x80y", u"x\xD83D\xDE00y"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.narrow);
    EXPECT_EQ(NarrowToWide(c.narrow.data(), c.narrow.size()), c.wide);
    EXPECT_EQ(WideToNarrow(c.wide), c.narrow);
  }
}

TEST(StringUtilTest, MalformedTextBecomesReplacementCharacters) {
  struct Case { const char* name; std::string narrow; std::u16string wide; };
  // A broken sequence costs one U+FFFD, however many bytes it had collected: E2 82 before "z"
  // gives one. E0 80 AF gives three, because E0 accepts only A0 to BF next, so it ends alone and
  // the other two bytes are strays.
  const Case kCases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"invalid byte", "\xFF\xFE", u"\uFFFD\uFFFD"},
      {"truncated at end", "a\xD0", u"a\uFFFD"},
      {"truncated before ASCII", "\xE2\x82z", u"\uFFFDz"},
      {"truncated before lead", "\xE2\xD0\x94", u"\uFFFD\u0414"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NarrowToWide(c.narrow.data(), c.narrow.size()), c.wide);
  }

  // Only the given count is read: no terminator is needed.
  const char unterminated[] = {'o', 'k', '\xD0'};
  // Reading the third byte would add a U+FFFD for the cut-off 0xD0.
  EXPECT_EQ(NarrowToWide(unterminated, 2), u"ok");

  struct WideCase { const char* name; std::u16string wide; std::string narrow; };
  // EF BF BD is U+FFFD in UTF-8. A reversed pair gives two of them: a low surrogate cannot open a
  // pair, and the high one has nothing after it.
  const WideCase kWideCases[] = {
      {"lone high", u"\xD83Dx", "\xEF\xBF\xBDx"},
      {"lone low", u"x\xDE00", "x\xEF\xBF\xBD"},
      {"high at end", u"\xD83D", "\xEF\xBF\xBD"},
      {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const WideCase& c : kWideCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideToNarrow(c.wide), c.narrow);
  }
}

}  // namespace
}  // namespace base
