/*
 * Turns tokens into bytes, laying each one out by what came before it. Write builds a tag,
 * comment, CDATA section or instruction aside and appends it whole; texts go through WriteText.
 * Depth, the held-back line end and whether a text came last carry over between tokens, so these
 * must arrive in document order. A failed check throws an Error before any of that state changes.
 */
#include "client/xml/xml_writer.h"

#include "client/xml/xml_error.h"
#include "client/xml/xml_text.h"
#include "common/base/code_page.h"
#include "common/base/string_util.h"

namespace xml {
namespace {

void Encode(std::u16string_view text, Escape escape, bool escape_leading_space,
            std::string* piece) {
  std::string error;
  if (!EncodeText(text, escape, escape_leading_space, piece, &error))
    throw Error(error);
}

void CheckName(const std::string& name) {
  if (!IsValidName(name))
    throw Error("bad name " + QuoteName(name));
}

}  // namespace

Writer::Writer(std::string* output) : output_(output) {}

void Writer::Write(const Token& token) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (token.kind == Kind::kText) {
    WriteText(token);
    return;
  }
  int depth = depth_;
  if (token.kind == Kind::kEndTag) {
    if (depth == 0)
      throw Error("end tag " + QuoteName(token.name) + " with no element open");
    // Lowered before the indentation is made, so an end tag lines up with its start tag.
    --depth;
  }

  // Built aside, so that a refused token leaves the output as it was.
  std::string piece;
  if (indent_ && line_end_pending_)
    piece += '\n';
  // Blanks after a text would become part of the content when read back.
  if (indent_ && !after_text_)
    piece.append(static_cast<size_t>(depth) * 2, ' ');
  switch (token.kind) {
    case Kind::kDeclaration:
      WriteDeclaration(token, &piece);
      break;
    case Kind::kComment: {
      piece += "<!--";
      const size_t begin = piece.size();
      Encode(token.value, Escape::kNone, false, &piece);
      // Looks only behind the opener, whose own "--" would match. A final '-' is refused because
      // it would run into the closing "-->".
      const std::string_view content = std::string_view(piece).substr(begin);
      if (content.find("--") != std::string_view::npos || content.ends_with('-'))
        throw Error("a comment cannot hold \"--\" or end with '-'");
      piece += "-->";
      break;
    }
    case Kind::kElement:
      CheckName(token.name);
      piece += '<';
      piece += token.name;
      WriteAttributes(token.attributes, &piece);
      piece += token.empty ? " />" : ">";
      if (!token.empty)
        ++depth;
      break;
    case Kind::kEndTag:
      CheckName(token.name);
      piece += "</";
      piece += token.name;
      piece += '>';
      break;
    case Kind::kCData: {
      piece += "<![CDATA[";
      const size_t begin = piece.size();
      Encode(token.value, Escape::kNone, false, &piece);
      if (std::string_view(piece).substr(begin).find("]]>") != std::string_view::npos)
        throw Error("a CDATA section cannot hold \"]]>\"");
      piece += "]]>";
      break;
    }
    default:
      throw Error(base::StringPrintf("cannot write a token of kind %d",
                                     static_cast<int>(token.kind)));
  }
  // Inside an element a text may follow, which must touch the tag; at the
  // top level none does.
  line_end_pending_ = indent_ && depth > 0;
  if (indent_ && depth == 0)
    piece += '\n';
  output_->append(piece);
  // Committed only now, after everything that can throw.
  depth_ = depth;
  wrote_any_ = true;
  after_text_ = false;
}

void Writer::WriteText(const Token& token) {
  // Leaves the flags alone too, so the next tag still gets its line end and indentation.
  if (token.value.empty())
    return;
  // A text that continues another needs no guard: the reader skips white
  // space only before a token.
  Encode(token.value, Escape::kText, !after_text_, output_);
  line_end_pending_ = false;
  wrote_any_ = true;
  after_text_ = true;
}

void Writer::WriteDeclaration(const Token& token, std::string* piece) {
  CheckName(token.name);
  if (token.name != "xml") {
    // XML reserves this name in any mix of cases, so "Xml" cannot name an instruction.
    if (base::EqualsIgnoreCase(token.name, "xml"))
      throw Error("reserved instruction name " + QuoteName(token.name));
    *piece += "<?";
    *piece += token.name;
    WriteAttributes(token.attributes, piece);
    *piece += "?>";
    return;
  }
  if (wrote_any_)
    throw Error("the xml declaration must come first");
  if (const std::string problem = CheckDeclaration(token.attributes); !problem.empty())
    throw Error(problem);
  *piece += "<?xml";
  // The map would put "encoding" before "version", hence the fixed list. CheckDeclaration lets no
  // other name through, so nothing is dropped.
  for (const char* name : {"version", "encoding", "standalone"}) {
    const auto it = token.attributes.find(std::string_view(name));
    if (it == token.attributes.end())
      continue;
    *piece += ' ';
    *piece += name;
    *piece += "=\"";
    Encode(it->second, Escape::kAttribute, false, piece);
    *piece += '"';
  }
  *piece += "?>";
}

void Writer::WriteAttributes(const Attributes& attributes, std::string* piece) {
  for (const auto& [name, value] : attributes) {
    CheckName(name);
    *piece += ' ';
    *piece += name;
    *piece += "=\"";
    // A leading blank needs no guard inside quotes; tab and line ends become references anyway.
    Encode(value, Escape::kAttribute, false, piece);
    *piece += '"';
  }
}

}  // namespace xml
