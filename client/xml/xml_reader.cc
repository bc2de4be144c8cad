/*
 * Splits the input into tokens in one forward pass over pos_. Next guards ReadToken, which skips
 * white space, records the position and then takes a text, a "<!" construct or a tag with its
 * attributes. Contents go through Decode, which maps an error inside a slice back to an offset in
 * the whole input. Faults found on the way end in Fail, which has Locate turn the offset into a
 * line and column and throws. The state kept between calls is the position, the failed flag,
 * whether a token was already given, and Locate's cached line start.
 */
#include "client/xml/xml_reader.h"

#include "client/xml/xml_error.h"
#include "client/xml/xml_text.h"
#include "common/base/code_page.h"

namespace xml {

Reader::Reader(std::string_view input) : input_(input) {}

bool Reader::Next(Token* token) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (failed_)
    throw Error("the XML reader failed before");
  try {
    return ReadToken(token);
  } catch (...) {
    // The throw may have left pos_ in the middle of a token, so reading on from there would give
    // tokens that are not in the file.
    failed_ = true;
    throw;
  }
}

bool Reader::ReadToken(Token* token) {
  // Callers reuse one Token for the whole input; an attribute left from the previous tag would
  // make ReadAttribute report a duplicate.
  token->name.clear();
  token->value.clear();
  token->attributes.clear();
  token->kind = Kind::kText;
  token->empty = true;
  SkipSpace();
  Locate(pos_, &token->line, &token->column);
  if (pos_ == input_.size())
    return false;

  const size_t start = pos_;
  if (input_[pos_] != '<') {
    size_t end = input_.find('<', pos_);
    if (end == std::string_view::npos)
      end = input_.size();
    // The text holds at least one byte, since blanks were skipped and the current byte is not '<'.
    // A '>' in it is ordinary text.
    Decode(pos_, end - pos_, true, &token->value);
    pos_ = end;
    any_token_ = true;
    return true;
  }

  ++pos_;
  if (pos_ < input_.size() && input_[pos_] == '!') {
    ++pos_;
    ReadMarkup(start, token);
    any_token_ = true;
    return true;
  }
  token->kind = Kind::kElement;
  if (pos_ < input_.size() && input_[pos_] == '/') {
    token->kind = Kind::kEndTag;
    ++pos_;
  } else if (pos_ < input_.size() && input_[pos_] == '?') {
    token->kind = Kind::kDeclaration;
    ++pos_;
  }
  ReadName(&token->name);
  // Only the exact lower-case name is the declaration, with its place and attributes checked.
  // Another spelling such as "XML" is refused below, and other names pass as plain instructions of
  // the same kind.
  const bool declaration = token->kind == Kind::kDeclaration && token->name == "xml";
  if (token->kind == Kind::kDeclaration) {
    if (!declaration && base::EqualsIgnoreCase(token->name, "xml"))
      Fail(start, "reserved instruction name " + QuoteName(token->name));
    if (declaration && any_token_)
      Fail(start, "the xml declaration is allowed only at the start");
  }

  for (;;) {
    SkipSpace();
    if (pos_ == input_.size())
      Fail(pos_, "unexpected end of input in tag " + QuoteName(token->name));
    // pos_ is now past c, which is why the errors below point to pos_ - 1; a byte that ends no tag
    // is put back before it is read as the start of an attribute.
    const char c = input_[pos_++];
    if (c == '/') {
      if (token->kind != Kind::kElement)
        Fail(pos_ - 1, "unexpected '/' in tag " + QuoteName(token->name));
      Expect('>', "'>' after '/'");
      break;
    }
    if (c == '?') {
      if (token->kind != Kind::kDeclaration)
        Fail(pos_ - 1, "unexpected '?' in tag " + QuoteName(token->name));
      Expect('>', "'>' after '?'");
      break;
    }
    if (c == '>') {
      if (token->kind == Kind::kDeclaration)
        Fail(pos_ - 1, "expected '?>' to end instruction " + QuoteName(token->name));
      // Only a start tag closed by a plain '>' is not empty; "<a/>" leaves the loop earlier with
      // the initial true, and an end tag sets true here.
      token->empty = token->kind != Kind::kElement;
      break;
    }
    --pos_;
    if (token->kind == Kind::kEndTag)
      Fail(pos_, "unexpected content in end tag " + QuoteName(token->name));
    ReadAttribute(token);
  }
  if (declaration) {
    if (const std::string problem = CheckDeclaration(token->attributes); !problem.empty())
      Fail(start, problem);
  }
  any_token_ = true;
  return true;
}

void Reader::ReadMarkup(size_t start, Token* token) {
  const std::string_view rest = input_.substr(pos_);
  if (rest.starts_with("--")) {
    token->kind = Kind::kComment;
    pos_ += 2;
    // XML allows no "--" inside a comment, which is also what lets the
    // writer put every comment read back.
    const size_t dashes = input_.find("--", pos_);
    // With "--" as the last two bytes there is no third byte to look at, so this counts as a
    // cut-off comment, and it keeps the index below in range.
    if (dashes == std::string_view::npos || dashes + 2 == input_.size())
      Fail(input_.size(), "unexpected end of input in a comment");
    if (input_[dashes + 2] != '>')
      Fail(dashes, "'--' inside a comment");
    Decode(pos_, dashes - pos_, false, &token->value);
    pos_ = dashes + 3;
    return;
  }
  constexpr std::string_view kCData = "[CDATA[";
  if (rest.starts_with(kCData)) {
    token->kind = Kind::kCData;
    pos_ += kCData.size();
    const size_t end = input_.find("]]>", pos_);
    if (end == std::string_view::npos)
      Fail(input_.size(), "unexpected end of input in a CDATA section");
    // References stay as written in CDATA and comments: "&lt;" remains four characters.
    Decode(pos_, end - pos_, false, &token->value);
    pos_ = end + 3;
    return;
  }
  // Tells a cut-off file from unknown markup: "<![CD" at the end is a beginning of "[CDATA[", and
  // "<!-" one of "--". "<!DOCTYPE" matches neither and falls through.
  if (kCData.starts_with(rest.substr(0, kCData.size())) || std::string_view("--").starts_with(rest))
    Fail(input_.size(), "unexpected end of input after '<!'");
  Fail(start, "unsupported markup after '<!' (document types are not read)");
}

void Reader::ReadName(std::string* name) {
  if (pos_ == input_.size())
    Fail(pos_, "unexpected end of input where a name was expected");
  if (!IsNameStart(input_[pos_]))
    Fail(pos_, "expected a name");
  const size_t begin = pos_;
  while (pos_ < input_.size() && IsNameChar(input_[pos_]))
    ++pos_;
  name->assign(input_.substr(begin, pos_ - begin));
}

void Reader::ReadAttribute(Token* token) {
  const size_t name_offset = pos_;
  std::string name;
  ReadName(&name);
  SkipSpace();
  Expect('=', "'=' after attribute name");
  SkipSpace();
  if (pos_ == input_.size())
    Fail(pos_, "unexpected end of input where an attribute value was expected");
  const char quote = input_[pos_];
  if (quote != '"' && quote != '\'')
    Fail(pos_, "expected a quoted value of attribute " + QuoteName(name));
  ++pos_;
  // Looks for the same quote that opened the value, so the other kind may stand inside, as in
  // b="it's".
  const size_t end = input_.find(quote, pos_);
  if (end == std::string_view::npos)
    Fail(input_.size(), "unexpected end of input in the value of attribute " + QuoteName(name));
  // A '<' here most likely means a lost quote; XML does not allow it either.
  if (const size_t less = input_.substr(pos_, end - pos_).find('<'); less != std::string_view::npos)
    Fail(pos_ + less, "'<' in the value of attribute " + QuoteName(name));
  std::u16string value;
  Decode(pos_, end - pos_, true, &value);
  pos_ = end + 1;
  // emplace refuses a name already present. The message gives the tag rather than the attribute,
  // because `name` may have been moved from by then; the position is that of the second name.
  if (!token->attributes.emplace(std::move(name), std::move(value)).second)
    Fail(name_offset, "attribute given twice in tag " + QuoteName(token->name));
}

void Reader::Decode(size_t offset, size_t size, bool references, std::u16string* out) {
  TextError error;
  if (!DecodeText(input_.substr(offset, size), references, out, &error))
    Fail(offset + error.offset, error.message);
}

void Reader::SkipSpace() {
  while (pos_ < input_.size() && IsSpace(input_[pos_]))
    ++pos_;
}

// Skips no white space itself, so "<a/ >" fails at the blank; callers that allow blanks call
// SkipSpace first.
void Reader::Expect(char c, const char* what) {
  if (pos_ == input_.size())
    Fail(pos_, std::string("unexpected end of input where ") + what + " was expected");
  if (input_[pos_] != c)
    Fail(pos_, std::string("expected ") + what);
  ++pos_;
}

void Reader::Fail(size_t offset, const std::string& message) {
  int line = 0, column = 0;
  Locate(offset, &line, &column);
  throw Error(message, line, column);
}

void Reader::Locate(size_t offset, int* line, int* column) {
  // A smaller offset than last time starts the count over; otherwise it goes on from the cached
  // place, so the positions of all tokens together cost one pass.
  if (offset < located_offset_) {
    located_offset_ = 0;
    line_start_ = 0;
    line_ = 1;
  }
  for (; located_offset_ < offset && located_offset_ < input_.size(); ++located_offset_) {
    if (input_[located_offset_] == '\n') {
      ++line_;
      line_start_ = located_offset_ + 1;
    }
  }
  *line = line_;
  *column = static_cast<int>(offset - line_start_ + 1);
}

}  // namespace xml
