// Puts tokens on an output as UTF-8 XML, indented two blanks per level with
// one tag per line. Texts are written exactly: nothing is added between a
// text and the tags around it (a tag's line end and the next tag's
// indentation are left out there), and a leading white space character is
// written as a reference, since the reader skips white space before a text.
// So what is written, read and written again gives the same bytes.
//
// The writer refuses (xml::Error, nothing of the token written) what would
// not be XML: a bad name, an unpaired surrogate or a character XML does
// not allow, "--" in a comment, "]]>" in a CDATA section, an xml
// declaration that is not first, lacks a version or declares an encoding
// other than UTF-8, an end tag with nothing open, a token of another kind.
// The declaration's attributes go in the order XML requires (version,
// encoding, standalone); other attributes in name order.
//
// Thread contract: one thread; the output must outlive the writer.
#pragma once

#include <string>

#include "client/xml/xml_token.h"
#include "common/base/sequence_checker.h"

namespace xml {

class Writer {
 public:
  // Appends to *output.
  explicit Writer(std::string* output);

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Indentation and line ends; on after construction.
  bool indent() const { return indent_; }
  void set_indent(bool indent) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    indent_ = indent;
  }

  void Write(const Token& token);

 private:
  void WriteText(const Token& token);
  void WriteDeclaration(const Token& token, std::string* piece);
  void WriteAttributes(const Attributes& attributes, std::string* piece);

  std::string* const output_;
  bool indent_ = true;
  int depth_ = 0;
  bool wrote_any_ = false;
  bool after_text_ = false;
  // The line end of the last tag, held back until we know that no text
  // follows it.
  bool line_end_pending_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace xml
