// The character-level rules that the reader and the writer share, so that
// whatever one accepts the other can write back: names, the characters XML
// allows, entity and character references, UTF-8, and the xml declaration.
// Internal to the library.
//
// Thread contract: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/xml/xml_token.h"

namespace xml {

// By the declared name, without regard to case.
Encoding EncodingFromName(std::u16string_view name);
// "utf-8" for kUtf8; empty for anything else.
std::u16string EncodingName(Encoding encoding);

// The reader's white space: blank, tab, line feed, vertical tab, form feed,
// carriage return.
bool IsSpace(char c);
// A name: an ASCII letter or '_', then letters, digits, '-', ':' and '_'.
bool IsNameStart(char c);
bool IsNameChar(char c);
bool IsValidName(std::string_view name);

// A name quoted for an error message, cut short when long.
std::string QuoteName(std::string_view name);

// Where and why a text could not be decoded or encoded.
struct TextError {
  size_t offset = 0;  // in the bytes decoded
  std::string message;
};

// UTF-8 bytes of the input to UTF-16. With `references`, "&lt;", "&gt;",
// "&amp;", "&quot;", "&apos;", "&#N;" and "&#xH;" are decoded (an '&' with
// no ';' after it stays as it is). Invalid UTF-8, characters XML does not
// allow and bad references fail. Linear in the size of the bytes.
bool DecodeText(std::string_view bytes, bool references, std::u16string* out, TextError* error);

enum class Escape {
  kNone,       // comments, CDATA
  kText,       // & < > and carriage return
  kAttribute,  // & < > " ' and tab, line feed, carriage return
};

// UTF-16 to UTF-8 appended to *out, with the references that `escape` asks
// for; `escape_leading_space` writes a leading white space character as a
// reference (the reader skips white space before a text). Fails on an
// unpaired surrogate or a character XML does not allow, with *out as it was.
bool EncodeText(std::u16string_view text, Escape escape, bool escape_leading_space,
                std::string* out, std::string* error);

// Checks the attributes of an xml declaration: "version" ("1." and digits)
// required, "encoding" (a supported one) and "standalone" ("yes" or "no")
// optional, nothing else. Empty when they are good, else what is wrong.
std::string CheckDeclaration(const Attributes& attributes);

}  // namespace xml
