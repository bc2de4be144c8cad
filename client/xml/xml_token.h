// What the reader and the tree walker produce and the writer and
// Node::Load consume: one piece of a document at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace xml {

// Node and token kinds; the numbers are those the profile code has always
// used (5 is not used).
enum class Kind : int32_t {
  kDocument = 0,
  kDeclaration = 1,  // "<?name ...?>": the xml declaration or another instruction
  kComment = 2,
  kElement = 3,
  kEndTag = 4,  // tokens only, never a node of a tree
  kText = 6,
  kCData = 7,
};

// Encodings a document may declare. Files are UTF-8 throughout.
enum class Encoding : int32_t {
  kUtf8 = 0,          // "utf-8" (alias "utf8"), and what an undeclared file is
  kUnsupported = -1,  // any other declared name
};

// Attribute names (ASCII) to values, ordered by the bytes of the names.
using Attributes = std::map<std::string, std::u16string, std::less<>>;

// The deepest nesting of elements that Node::Load accepts: files come from
// outside, and a tree this deep is far beyond anything the program writes.
inline constexpr int kMaxDepth = 256;

struct Token {
  std::string name;
  std::u16string value;  // text, comment or CDATA content, entities decoded
  Kind kind = Kind::kText;
  bool empty = true;  // a start tag with no content ("/>"), or any other token
  Attributes attributes;
  // Where the token began in the input (1-based); 0 for the tokens of a
  // tree. After the last token: where the input ended.
  int line = 0;
  int column = 0;
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;

  // Fills *token with the next token; false (and no token) at the end.
  // Throws xml::Error for bad input.
  virtual bool Next(Token* token) = 0;
};

}  // namespace xml
