/*
 * Pins the exact bytes written for small trees, and the tokens that are refused. Trees are saved
 * through SaveString, with indentation on or off; the table of refusals hands single tokens
 * straight to a Writer. Nothing is read back here, so the expected strings alone carry the layout
 * and escaping rules.
 */
#include "client/xml/xml_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "client/xml/xml_error.h"
#include "client/xml/xml_test_support.h"

namespace xml {
namespace {

// A profile-like document with one of everything.
void BuildSample(Document* document) {
  // Set before the version, yet expected after it: the writer puts the declaration's attributes in
  // a fixed order.
  document->SetEncoding(Encoding::kUtf8);
  document->SetVersion(u"1.1");
  document->AppendChild(Kind::kComment)->set_value(u" profile ");
  Node* root = document->AppendElement("config");
  Node* page = root->AppendElement("page");
  // Set before "id" but expected after it, since attributes go out in name order. The value needs
  // both '&' and quotes escaped.
  page->SetAttribute("title", u"Схема & \"план\"");
  page->SetAttributeA("id", "7");
  Node* view = page->AppendElement("view");
  view->SetAttribute("type", u"1");
  // The trailing blanks must survive, and no line end may come between this text and its tags.
  page->AppendElement("note")->AppendChild(Kind::kText)->set_value(u"x  ");
  root->AppendChild(Kind::kCData)->set_value(u" raw <data> ");
  // The same kind as the xml declaration, but another name makes it an ordinary instruction,
  // allowed anywhere.
  root->AppendChild(Kind::kDeclaration, "pi")->SetAttribute("k", u"v");
  root->AppendElement("empty");
}

TEST(XmlWriterTest, WritesIndentedLines) {
  Document document;
  BuildSample(&document);
  EXPECT_EQ(SaveString(document),
            "<?xml version=\"1.1\" encoding=\"utf-8\"?>\n"
            "<!-- profile -->\n"
            "<config>\n"
            "  <page id=\"7\" title=\"Схема &amp; &quot;план&quot;\">\n"
            "    <view type=\"1\" />\n"
            "    <note>x  </note>\n"
            "  </page>\n"
            "  <![CDATA[ raw <data> ]]>\n"
            "  <?pi k=\"v\"?>\n"
            "  <empty />\n"
            "</config>\n");
  // Without indentation even the line end after the last tag is gone.
  EXPECT_EQ(SaveString(document, false),
            "<?xml version=\"1.1\" encoding=\"utf-8\"?><!-- profile --><config>"
            "<page id=\"7\" title=\"Схема &amp; &quot;план&quot;\"><view type=\"1\" />"
            "<note>x  </note></page><![CDATA[ raw <data> ]]><?pi k=\"v\"?><empty /></config>");
}

TEST(XmlWriterTest, WritesMixedContentAsItStands) {
  Document document;
  Node* p = document.AppendElement("p");
  p->AppendChild(Kind::kText)->set_value(u"Hello ");
  p->AppendElement("b")->AppendChild(Kind::kText)->set_value(u"world");
  p->AppendChild(Kind::kText)->set_value(u"! ");
  p->AppendElement("br");
  p->AppendChild(Kind::kText)->set_value(u"");  // carries nothing
  // FirstElement is the "p" above, so "q" becomes its last child.
  Node* q = document.FirstElement()->AppendElement("q");
  // The walker passes over this text, so "q" has no content and is written as "<q />", not as a
  // pair of tags.
  q->AppendChild(Kind::kText)->set_value(u"");
  // "<br />" touches the text before it. The empty text after it does not cancel the pending line
  // end, so "<q />" starts a line of its own, indented by two blanks.
  EXPECT_EQ(SaveString(document), "<p>Hello <b>world</b>! <br />\n  <q />\n</p>\n");
}

TEST(XmlWriterTest, EscapesTexts) {
  // Each value is tried in both places because the rules differ: quotes are escaped only in
  // attributes, a leading blank only in a text. A line feed inside a text stays raw, while in an
  // attribute it becomes "&#10;".
  struct Case {
    std::u16string value;
    const char* text;       // as the content of an element
    const char* attribute;  // as an attribute value
  } const kCases[] = {
      {u"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
      {u"\"it's\"", "\"it's\"", "&quot;it&apos;s&quot;"},
      {u" lead", "&#32;lead", " lead"},
      {u"\tx", "&#9;x", "&#9;x"},
      {u"\nx\n", "&#10;x\n", "&#10;x&#10;"},
      {u"a\r\nb", "a&#13;\nb", "a&#13;&#10;b"},
      {u"trail  ", "trail  ", "trail  "},
      {u"]]>", "]]&gt;", "]]&gt;"},
      {u"дом \U0001F600", "дом \U0001F600", "дом \U0001F600"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(base::WideToNarrow(c.value));
    Document document;
    Node* a = document.AppendElement("a");
    a->AppendChild(Kind::kText)->set_value(c.value);
    a->SetAttribute("v", c.value);
    // Indentation is off, so the expected string is just the element, with no line end.
    EXPECT_EQ(SaveString(document, false),
              std::string("<a v=\"") + c.attribute + "\">" + c.text + "</a>");
  }
}

TEST(XmlWriterTest, RefusesWhatIsNotXml) {
  struct Case {
    const char* name;
    Token token;
    const char* message;
  };
  auto make = [](Kind kind, std::string name, std::u16string value = {},
                 Attributes attributes = {}) {
    // `empty` keeps its default of true, so the element tokens here stand for tags without
    // content.
    Token token;
    token.kind = kind;
    token.name = std::move(name);
    token.value = std::move(value);
    token.attributes = std::move(attributes);
    return token;
  };
  // Messages are matched in part, enough to tell which rule refused the token. Several values go
  // wrong only after a good character, such as the 'a' before the lone surrogate, so part of the
  // token is already encoded when the error comes.
  const Case kCases[] = {
      {"bad element name", make(Kind::kElement, "1a"), "bad name '1a'"},
      {"empty element name", make(Kind::kElement, ""), "bad name ''"},
      {"blank in name", make(Kind::kElement, "a b"), "bad name 'a b'"},
      {"bad attribute name", make(Kind::kElement, "a", {}, {{"x y", u"1"}}), "bad name 'x y'"},
      {"lone surrogate", make(Kind::kText, "", u"a\xD800"), "unpaired surrogate"},
      {"lone low surrogate", make(Kind::kElement, "a", {}, {{"v", u"\xDC00"}}),
       "unpaired surrogate"},
      {"control character", make(Kind::kText, "", u"a\x01"), "U+0001 is not allowed"},
      {"nul", make(Kind::kText, "", std::u16string(1, u'\0')), "U+0000 is not allowed"},
      {"U+FFFF", make(Kind::kComment, "", u"\xFFFF"), "U+FFFF is not allowed"},
      {"dashes in comment", make(Kind::kComment, "", u"a--b"), "comment"},
      {"comment ending in dash", make(Kind::kComment, "", u"a-"), "comment"},
      {"CDATA end in CDATA", make(Kind::kCData, "", u"a]]>b"), "CDATA"},
      {"declaration without version", make(Kind::kDeclaration, "xml", {}, {{"encoding", u"utf-8"}}),
       "without a version"},
      {"declaration of another encoding",
       make(Kind::kDeclaration, "xml", {}, {{"version", u"1.0"}, {"encoding", u"koi8-r"}}),
       "unsupported encoding 'koi8-r'"},
      {"reserved instruction", make(Kind::kDeclaration, "Xml"), "reserved instruction name"},
      {"end tag with nothing open", make(Kind::kEndTag, "a"), "no element open"},
      {"document token", make(Kind::kDocument, ""), "kind 0"},
      {"unused kind", make(static_cast<Kind>(5), "a"), "kind 5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = "before";
    // A new writer for each case, so that nothing is open and no earlier token can cause the
    // refusal.
    Writer writer(&out);
    try {
      writer.Write(c.token);
      ADD_FAILURE() << "written: " << out;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.line(), 0);
    }
    // The earlier content must still be there, with no part of the refused token behind it.
    EXPECT_EQ(out, "before");
  }
}

TEST(XmlWriterTest, DeclarationOnlyFirst) {
  Document document;
  document.AppendElement("a");
  Node* late = document.AppendChild(Kind::kDeclaration, "xml");
  late->SetAttribute("version", u"1.0");
  // By the time the declaration comes, "<a />" has been written, and the writer takes an xml
  // declaration only as the very first token.
  EXPECT_THROW(SaveString(document), Error);
  // The one that GetDeclaration makes goes first, whenever it is made.
  Document made_late;
  made_late.AppendElement("a");
  made_late.SetVersion(u"1.0");
  // No encoding was set, so the declaration shows the version alone.
  EXPECT_EQ(SaveString(made_late), "<?xml version=\"1.0\"?>\n<a />\n");
}

}  // namespace
}  // namespace xml
