/*
 * Checks what the reader accepts, how it decodes and what it refuses. Some cases pull tokens
 * straight from a Reader; others load a Document, so that the errors Load raises for unpaired
 * tags, a missing root and too deep nesting are covered by the same means as the reader's own. The
 * refusals compare line and column as well as the message, and the last test checks that a failed
 * load changes nothing in the tree.
 */
#include "client/xml/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/xml/xml_error.h"
#include "client/xml/xml_test_support.h"

namespace xml {
namespace {

// Every token of the input in Describe's form.
std::string Tokens(std::string_view input) {
  // Writes one line per token: the kind as a number, the name, the attributes, the value in
  // brackets and "empty" where set. A token without a name keeps both separators, so a text "x"
  // reads "6  [x] empty" with two blanks. An error in the input leaves as an exception.
  Reader reader(input);
  std::string text;
  Token token;
  while (reader.Next(&token)) {
    text += std::to_string(static_cast<int>(token.kind)) + " " + token.name;
    for (const auto& [name, value] : token.attributes)
      text += " " + name + "=[" + base::WideToNarrow(value) + "]";
    text += " [" + base::WideToNarrow(token.value) + "]" + (token.empty ? " empty" : "") + "\n";
  }
  return text;
}

// The leading digits in the expected strings are the numeric values of Kind, so reordering that
// enum breaks this table without any change in the reader.
TEST(XmlReaderTest, ReadsTokens) {
  struct Case {
    const char* input;
    const char* tokens;
  } const kCases[] = {
      // Leading white space of a text is skipped, trailing kept.
      {"<a>  x  </a>", "3 a []\n6  [x  ] empty\n4 a [] empty\n"},
      {"<a b='1' c=\"2\" />", "3 a b=[1] c=[2] [] empty\n"},
      {"<a\n b = '1'\t/>", "3 a b=[1] [] empty\n"},
      {"<?xml version='1.0'?><a/>", "1 xml version=[1.0] [] empty\n3 a [] empty\n"},
      {"<?pi x=\"1\"?>", "1 pi x=[1] [] empty\n"},
      {"<!-- c -->", "2  [ c ] empty\n"},
      {"<!---->", "2  [] empty\n"},
      {"<![CDATA[ <&> ]]>", "7  [ <&> ] empty\n"},
      {"<a>\n</a>\n", "3 a []\n4 a [] empty\n"},
      {"\n \t\r\n", ""},
      {"", ""},
      {"<a:b-c_d1/>", "3 a:b-c_d1 [] empty\n"},
      {"<a>x > y</a>", "3 a []\n6  [x > y] empty\n4 a [] empty\n"},
      {"<a b=\"it's\" c='say \"hi\"'/>", "3 a b=[it's] c=[say \"hi\"] [] empty\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Tokens(c.input), c.tokens);
  }
}

// Each raw string is tried both as element text and as a single-quoted attribute value, so a new
// case must contain no literal "'" or '<'. It must not begin with a literal blank either, as the
// reader skips that in text but not in an attribute. "&#32; x" keeps its first blank because
// skipping looks at the raw bytes, before references are decoded.
TEST(XmlReaderTest, DecodesReferencesAndUtf8) {
  struct Case {
    const char* raw;
    std::u16string text;
  } const kCases[] = {
      {"&lt;", u"<"},
      {"&gt;", u">"},
      {"&amp;", u"&"},
      {"&quot;", u"\""},
      {"&apos;", u"'"},
      {"&#65;", u"A"},
      {"&#x41;&#x4a;&#X4A", u"AJ&#X4A"},  // no ';' after the last '&': kept
      {"&#1076;&#x43E;&#x43c;", u"дом"},
      {"&#x1F600;", u"\U0001F600"},
      {"&#9;&#10;&#13;", u"\t\n\r"},
      {"a & b", u"a & b"},
      {"a &amp;amp; b", u"a &amp; b"},
      {"\xD0\xB4\xD0\xBE\xD0\xBC \xF0\x9F\x98\x80", u"дом \U0001F600"},
      {"&#32; x", u"  x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.raw);
    Document text_doc;
    LoadString(&text_doc, std::string("<a>") + c.raw + "</a>");
    // Stops the test before the next line would follow a null pointer, should the text give no
    // node.
    ASSERT_NE(text_doc.FirstElement()->first_child(), nullptr);
    EXPECT_EQ(text_doc.FirstElement()->first_child()->value(), c.text);

    Document attribute_doc;
    LoadString(&attribute_doc, std::string("<a v='") + c.raw + "'/>");
    EXPECT_EQ(attribute_doc.FirstElement()->GetAttribute("v"), c.text);
  }
}

// The position is that of the byte at fault, not always of the token: in "<a>&a&b;</a>" the second
// '&' is at offset 5, hence column 6. Input that ends too early is reported one past its last
// byte, so "<a" gives column 3. Tags that do not pair are reported at the start of the end tag,
// and a bad declaration at its '<'.
TEST(XmlReaderTest, RefusesBadInputWithPosition) {
  struct Case {
    // A std::string rather than a pointer, because one case contains a zero byte, at which a C
    // string would end.
    std::string input;
    const char* message;  // what the error text contains
    int line;
    int column;
  } const kCases[] = {
      // Truncated files.
      {"", "no root element", 1, 1},
      {"<?xml version=\"1.0\"?>\n", "no root element", 2, 1},
      {"<a><b></b>", "element 'a' is not closed", 1, 11},
      {"<a>\n<b>text", "element 'b' is not closed", 2, 8},
      {"<a", "unexpected end of input in tag 'a'", 1, 3},
      {"<a b=\"x", "unexpected end of input in the value of attribute 'b'", 1, 8},
      {"<a b=", "unexpected end of input where an attribute value", 1, 6},
      {"<a/", "unexpected end of input where '>' after '/'", 1, 4},
      {"<", "unexpected end of input where a name", 1, 2},
      {"<a><!-- x", "unexpected end of input in a comment", 1, 10},
      {"<a><!-- x -", "unexpected end of input in a comment", 1, 12},
      {"<a><![CDATA[x]]", "unexpected end of input in a CDATA section", 1, 16},
      {"<a><![CD", "unexpected end of input after '<!'", 1, 9},
      {"<?xml version=\"1.0\"", "unexpected end of input in tag 'xml'", 1, 20},
      // Tags that do not pair up.
      {"<a></b>", "end tag 'b' does not match start tag 'a'", 1, 4},
      {"<a><b></a></b>", "end tag 'a' does not match start tag 'b'", 1, 7},
      {"</a>", "end tag 'a' without a start tag", 1, 1},
      {"<a></A>", "end tag 'A' does not match", 1, 4},
      {"<a></a x='1'>", "unexpected content in end tag 'a'", 1, 8},
      // References.
      {"<a>&foo;</a>", "bad xml string tag '&foo;'", 1, 4},
      {"<a>&l;</a>", "bad xml string tag '&l;'", 1, 4},
      {"<a>&;</a>", "bad xml string tag '&;'", 1, 4},
      {"<a>&LT;</a>", "bad xml string tag", 1, 4},
      {"<a>&ltx;</a>", "bad xml string tag", 1, 4},
      {"<a>&a&b;</a>", "bad xml string: '&' inside a reference", 1, 6},
      {"<a v='&x;'/>", "bad xml string tag '&x;'", 1, 7},
      {"<a>&#;</a>", "bad character reference", 1, 4},
      {"<a>&#x;</a>", "bad character reference", 1, 4},
      {"<a>&#1;</a>", "bad character reference", 1, 4},
      {"<a>&#0;</a>", "bad character reference", 1, 4},
      {"<a>&#xD800;</a>", "bad character reference", 1, 4},
      {"<a>&#xFFFE;</a>", "bad character reference", 1, 4},
      {"<a>&#x110000;</a>", "bad character reference", 1, 4},
      {"<a>&#99999999999999999999;</a>", "bad character reference", 1, 4},
      {"<a>&#12a;</a>", "bad character reference", 1, 4},
      // Invalid UTF-8 and characters XML does not allow.
      {"<a>\xFF</a>", "invalid UTF-8", 1, 4},
      {"<a>ok\n\xD0</a>", "invalid UTF-8", 2, 1},
      {"<a v='\xC0\xAF'/>", "invalid UTF-8", 1, 7},
      {"<a>\xED\xA0\x80</a>", "invalid UTF-8", 1, 4},
      {"<a>\xF4\x90\x80\x80</a>", "invalid UTF-8", 1, 4},
      {"<a><!--\xFE--></a>", "invalid UTF-8", 1, 8},
      {"<a><![CDATA[\x80]]></a>", "invalid UTF-8", 1, 13},
      {"<a>x\x01</a>", "character U+0001 is not allowed", 1, 5},
      {std::string("<a>x\0</a>", 8), "character U+0000 is not allowed", 1, 5},
      {"<a>\xEF\xBF\xBF</a>", "character U+FFFF is not allowed", 1, 4},
      // Declarations.
      {"<?xml encoding=\"utf-8\"?><a/>", "xml declaration without a version", 1, 1},
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>",
       "unsupported encoding 'windows-1251'", 1, 1},
      {"<?xml version=\"1.1\" encoding=\"utf-7\"?><a/>", "unsupported encoding 'utf-7'", 1, 1},
      {"<?xml version=\"abc\"?><a/>", "bad version", 1, 1},
      {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", "bad standalone", 1, 1},
      {"<?xml version=\"1.0\" foo=\"x\"?><a/>", "unexpected attribute 'foo'", 1, 1},
      {"<a/>\n<?xml version=\"1.0\"?>", "allowed only at the start", 2, 1},
      {"<!-- c --><?xml version=\"1.0\"?><a/>", "allowed only at the start", 1, 11},
      {"<?XML version=\"1.0\"?><a/>", "reserved instruction name 'XML'", 1, 1},
      {"<?xml version=\"1.0\"><a/>", "expected '?>'", 1, 20},
      {"<?xml version=\"1.0\"/><a/>", "unexpected '/'", 1, 20},
      {"<a?>", "unexpected '?'", 1, 3},
      // Other syntax.
      {"<!DOCTYPE a><a/>", "unsupported markup", 1, 1},
      {"<a><!-x--></a>", "unsupported markup", 1, 4},
      {"<a><!-- a -- b --></a>", "'--' inside a comment", 1, 11},
      {"<a><!-- a ---></a>", "'--' inside a comment", 1, 11},
      {"<1a/>", "expected a name", 1, 2},
      {"<a 1='x'/>", "expected a name", 1, 4},
      {"<a b\"1\"/>", "expected '=' after attribute name", 1, 5},
      {"<a b=1/>", "expected a quoted value of attribute 'b'", 1, 6},
      {"<a b='1' b=\"2\"/>", "attribute given twice in tag 'a'", 1, 10},
      {"<a b='x/>\n<c d='y'/>", "'<' in the value of attribute 'b'", 2, 1},
      {"<a/ >", "expected '>' after '/'", 1, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    // A new document for each case, so nothing loaded or left by an earlier one can affect the
    // result.
    Document document;
    try {
      LoadString(&document, c.input);
      // Reached only when the load did not throw; the failure is recorded and the remaining cases
      // still run.
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      // Looks for a fragment only, so a case need not spell out the whole error text.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_EQ(e.column(), c.column) << e.what();
    }
  }
}

TEST(XmlReaderTest, StaysFailedAfterAnError) {
  Reader reader("<a b='1' b='2'/><c/>");
  Token token;
  EXPECT_THROW(reader.Next(&token), Error);
  // The first call throws just after the second value, with "/>" still ahead. Without the failed
  // state this call would return "/>" as a text.
  EXPECT_THROW(reader.Next(&token), Error);
}

TEST(XmlReaderTest, LimitsNesting) {
  // For depth 2 this gives "<a><a></a></a>".
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
      text += "<a>";
    for (int i = 0; i < depth; ++i)
      text += "</a>";
    return text;
  };
  Document document;
  // The limit itself is allowed; one level more is the first to be refused.
  LoadString(&document, nested(kMaxDepth));
  Document too_deep;
  try {
    LoadString(&too_deep, nested(kMaxDepth + 1));
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("nested more than"), std::string::npos) << e.what();
    // Each "<a>" takes three bytes, so the first tag over the limit starts at offset kMaxDepth *
    // 3, and columns count from 1.
    EXPECT_EQ(e.column(), kMaxDepth * 3 + 1);
  }
  // Empty elements do not nest.
  std::string flat = "<a>";
  for (int i = 0; i < 10000; ++i)
    flat += "<b/>";
  // Each "<b/>" closes itself, so the depth is back at that of "<a>" before the next one, however
  // many there are. The document already holds the nested tree, which this load replaces.
  LoadString(&document, flat + "</a>");
}

TEST(XmlReaderTest, FailedLoadLeavesTheTreeAsItWas) {
  Document document;
  LoadString(&document, "<?xml version='1.0'?><old a='1'>x</old>");
  const std::string before = Describe(document);
  // The faults show up at different moments: the missing end tag only when the input ends, after
  // new nodes were read, the bad reference and the bad byte inside the content, and the empty
  // input with no element at all. In each case the old tree must still be whole.
  for (const char* bad : {"<new><b></b>", "<new>&bad;</new>", "<new>\xFF</new>", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(LoadString(&document, bad), Error);
    // The same document goes through all four loads and is compared with the one description taken
    // at the start, so harm done by an earlier failure would show up later too.
    EXPECT_EQ(Describe(document), before);
  }
}

}  // namespace
}  // namespace xml
