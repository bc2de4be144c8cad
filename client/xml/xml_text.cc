/*
 * Converts between the UTF-8 bytes of a file and UTF-16 texts one character at a time, and checks
 * names and declaration attributes. Both directions put each character through IsXmlChar.
 * DecodeText hands what stands between '&' and ';' to DecodeReference, while EncodeText asks
 * ReferenceFor which characters must be written as references. Failures come back as messages, not
 * exceptions, with names made printable by QuoteName.
 */
#include "client/xml/xml_text.h"

#include "common/base/code_page.h"
#include "common/base/string_util.h"

namespace xml {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// The gaps are the control characters below blank except tab, line feed and carriage return, the
// surrogates, and U+FFFE and U+FFFF.
bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= kMaxCodePoint);
}

std::string CharNotAllowed(char32_t c) {
  return base::StringPrintf("character U+%04X is not allowed in XML", static_cast<unsigned>(c));
}

// The character that the reference "&name;" stands for; the names of the
// table match exactly.
bool DecodeReference(std::string_view name, char32_t* c, std::string* error) {
  static constexpr struct {
    std::string_view name;
    char32_t c;
  } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& entity : kEntities) {
    if (name == entity.name) {
      *c = entity.c;
      return true;
    }
  }
  // Unknown names such as "nbsp" end here, and so does the empty name of "&;".
  if (name.empty() || name[0] != '#') {
    *error = "bad xml string tag " + QuoteName(std::string("&") + std::string(name) + ";");
    return false;
  }
  // Only a small 'x' marks hexadecimal: "#X41" is taken as decimal and fails at the 'X'.
  const bool hex = name.size() > 1 && name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  char32_t value = 0;
  bool valid = !digits.empty();
  for (size_t i = 0; valid && i < digits.size(); ++i) {
    const char d = digits[i];
    int digit = -1;
    if (d >= '0' && d <= '9')
      digit = d - '0';
    else if (hex && d >= 'a' && d <= 'f')
      digit = d - 'a' + 10;
    else if (hex && d >= 'A' && d <= 'F')
      digit = d - 'A' + 10;
    valid = digit >= 0;
    // "#x41" gives 4, then 4 * 16 + 1 = 65, 'A'. The value before each step is at most 0x10FFFF,
    // so the product fits in 32 bits. After a bad digit the result is meaningless, but `valid` is
    // already false.
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    if (value > kMaxCodePoint)
      valid = false;  // and stops before the value can overflow
  }
  // A reference may not bring in what is refused as a plain character: "&#0;" and "&#xD800;" fail
  // here.
  if (!valid || !IsXmlChar(value)) {
    *error = "bad character reference " + QuoteName(std::string("&") + std::string(name) + ";");
    return false;
  }
  *c = value;
  return true;
}

// Shorter than IsSpace: vertical tab and form feed are missing because EncodeText has refused them
// by the time it asks.
bool IsLeadingSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The reference that `escape` writes for the character, or nothing.
const char* ReferenceFor(char32_t c, Escape escape) {
  // References are not recognized inside comments and CDATA, so "&amp;" there would be read back
  // as five characters.
  if (escape == Escape::kNone)
    return nullptr;
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    // XML parsers turn a raw carriage return into a line feed; only a reference keeps it.
    case '\r':
      return "&#13;";
    default:
      break;
  }
  if (escape != Escape::kAttribute)
    return nullptr;
  // Parsers turn these into blanks inside attribute values unless written as
  // references.
  switch (c) {
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    default:
      return nullptr;
  }
}

}  // namespace

Encoding EncodingFromName(std::u16string_view name) {
  const std::string narrow = base::WideToNarrow(name);
  if (base::EqualsIgnoreCase(narrow, "utf-8") || base::EqualsIgnoreCase(narrow, "utf8"))
    return Encoding::kUtf8;
  return Encoding::kUnsupported;
}

std::u16string EncodingName(Encoding encoding) {
  return encoding == Encoding::kUtf8 ? u"utf-8" : u"";
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

// Narrower than XML's own rule: "a:b" passes, but ":a", "a.b" and names with non-ASCII letters do
// not.
bool IsValidName(std::string_view name) {
  if (name.empty() || !IsNameStart(name[0]))
    return false;
  for (char c : name) {
    if (!IsNameChar(c))
      return false;
  }
  return true;
}

std::string QuoteName(std::string_view name) {
  constexpr size_t kShown = 40;
  std::string quoted = "'";
  for (char c : name.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    quoted += byte >= 0x20 && byte < 0x7F ? c : '?';  // never raw bytes in a log line
  }
  if (name.size() > kShown)
    quoted += "...";
  return quoted + "'";
}

bool DecodeText(std::string_view bytes, bool references, std::u16string* out, TextError* error) {
  out->clear();
  // Enough for the whole result: no character or reference takes more UTF-16 units than it has
  // bytes.
  out->reserve(bytes.size());
  // The next ';' at or after the scan, found once per reference, so that a
  // text full of '&' stays linear.
  size_t semicolon = 0;
  bool searched = false;
  size_t i = 0;
  while (i < bytes.size()) {
    if (references && bytes[i] == '&') {
      // In "a&b;c&d;" the first '&' finds the ';' at 3; at the second, 3 lies behind the scan, so
      // a new search finds 7. A search that found nothing is not repeated, since nothing can
      // follow later either.
      if (!searched || (semicolon != std::string_view::npos && semicolon < i)) {
        semicolon = bytes.find(';', i);
        searched = true;
      }
      if (semicolon != std::string_view::npos) {
        const std::string_view name = bytes.substr(i + 1, semicolon - i - 1);
        // In "a & b &amp;" the first '&' pairs with the only ';', and the '&' at offset 6 falls
        // inside the name. That is an error, so a bare '&' survives only when no ';' follows
        // anywhere.
        if (const size_t amp = name.find('&'); amp != std::string_view::npos) {
          *error = {i + 1 + amp, "bad xml string: '&' inside a reference"};
          return false;
        }
        char32_t c = 0;
        std::string message;
        if (!DecodeReference(name, &c, &message)) {
          *error = {i, std::move(message)};
          return false;
        }
        base::AppendUtf16(c, out);
        // The decoded character is not scanned again, so "&amp;lt;" yields the text "&lt;".
        i = semicolon + 1;
        continue;
      }
      // No ';' follows: the '&' stays as it is.
    }
    char32_t c = 0;
    size_t length = 0;
    if (!base::DecodeUtf8Char(bytes, i, &c, &length)) {
      *error = {i, "invalid UTF-8"};
      return false;
    }
    if (!IsXmlChar(c)) {
      *error = {i, CharNotAllowed(c)};
      return false;
    }
    base::AppendUtf16(c, out);
    i += length;
  }
  return true;
}

bool EncodeText(std::u16string_view text, Escape escape, bool escape_leading_space,
                std::string* out, std::string* error) {
  // Collected aside, so that a failure halfway leaves *out untouched.
  std::string encoded;
  encoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A pair becomes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
    // second unit is skipped.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      *error = "unpaired surrogate in a text";
      return false;
    }
    if (!IsXmlChar(c)) {
      *error = CharNotAllowed(c);
      return false;
    }
    // Comes before ReferenceFor, which would leave a blank alone: " a" becomes "&#32;a" when asked
    // for.
    if (i == 0 && escape_leading_space && IsLeadingSpace(c)) {
      encoded += base::StringPrintf("&#%u;", static_cast<unsigned>(c));
    } else if (const char* reference = ReferenceFor(c, escape)) {
      encoded += reference;
    } else {
      base::AppendUtf8(c, &encoded);
    }
  }
  out->append(encoded);
  return true;
}

std::string CheckDeclaration(const Attributes& attributes) {
  // Goes in name order, so a bad encoding is reported before a bad version, and a missing version
  // only when the rest is good.
  for (const auto& [name, value] : attributes) {
    if (name == "version") {
      // "1.1" passes; "1." is too short and "2.0" has the wrong start.
      bool valid = value.size() > 2 && value.compare(0, 2, u"1.") == 0;
      for (size_t i = 2; valid && i < value.size(); ++i)
        valid = value[i] >= '0' && value[i] <= '9';
      if (!valid)
        return "bad version in the xml declaration";
    } else if (name == "encoding") {
      if (EncodingFromName(value) != Encoding::kUtf8)
        return "unsupported encoding " + QuoteName(base::WideToNarrow(value)) +
               " in the xml declaration (files are UTF-8)";
    } else if (name == "standalone") {
      if (value != u"yes" && value != u"no")
        return "bad standalone in the xml declaration";
    } else {
      return "unexpected attribute " + QuoteName(name) + " in the xml declaration";
    }
  }
  if (!attributes.contains("version"))
    return "xml declaration without a version";
  return {};
}

}  // namespace xml
