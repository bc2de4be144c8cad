// The one exception of the XML library. The reader throws it for every fault
// of its input (syntax, entity references, invalid UTF-8, characters XML
// does not allow, unclosed elements) with the line and column where the
// fault lies; the writer throws it, without a position, for a tree that
// cannot be written as XML.
#pragma once

#include <stdexcept>
#include <string>

namespace xml {

class Error : public std::runtime_error {
 public:
  // `line` 0 means no position (errors of writing). what() ends with
  // " at line L, column C" when there is one; columns count bytes from 1.
  explicit Error(const std::string& message, int line = 0, int column = 0);

  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

}  // namespace xml
