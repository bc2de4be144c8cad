// A pull reader of XML files: each Next gives the next token (declaration or
// other instruction, comment, start tag, end tag, text, CDATA section).
// White space before a token is skipped, so the indentation between tags
// gives no text; a text runs to the next '<' and keeps its trailing blanks.
//
// Files come from outside: the reader takes UTF-8 only (and refuses any
// other declared encoding), decodes the five entities and character
// references, and throws xml::Error with the line and column for anything
// it does not take — there is no partial result to trust. No DTDs, so no
// entity expansion. Every token costs time linear in its size.
//
// It does not check that tags pair up; Node::Load does that.
//
// Thread contract: one thread at a time. The input is not copied and must
// outlive the reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/xml/xml_token.h"
#include "common/base/sequence_checker.h"

namespace xml {

class Reader : public TokenSource {
 public:
  explicit Reader(std::string_view input);

  // After a throw the reader is failed and every further call throws.
  bool Next(Token* token) override;

 private:
  bool ReadToken(Token* token);
  void ReadMarkup(size_t start, Token* token);  // after "<!"
  void ReadName(std::string* name);
  void ReadAttribute(Token* token);
  void Decode(size_t offset, size_t size, bool references, std::u16string* out);
  void SkipSpace();
  void Expect(char c, const char* what);
  [[noreturn]] void Fail(size_t offset, const std::string& message);
  // Line and column (1-based) of an offset; linear over a run of calls with
  // growing offsets.
  void Locate(size_t offset, int* line, int* column);

  const std::string_view input_;
  size_t pos_ = 0;
  bool failed_ = false;
  bool any_token_ = false;

  size_t located_offset_ = 0;
  size_t line_start_ = 0;
  int line_ = 1;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace xml
