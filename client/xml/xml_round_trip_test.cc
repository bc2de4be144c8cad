// What the writer puts out reads back to the same tree and writes again to
// the same bytes, and xmllint, an independent parser, takes every file.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/xml/xml_error.h"
#include "client/xml/xml_test_support.h"

namespace xml {
namespace {

// Takes the text as it should read after decoding; escaping it is left to the writer.
void Text(Node* parent, std::u16string value) {
  parent->AppendChild(Kind::kText)->set_value(std::move(value));
}

// `build` fills an empty document and is called anew for each indent mode and by both tests, so it
// must give the same tree every time. `name` only labels failures.
struct Tree {
  const char* name;
  std::function<void(Document*)> build;
};

const Tree kTrees[] = {
    {"profile",
     [](Document* d) {
       d->SetEncoding(Encoding::kUtf8);
       d->SetVersion(u"1.1");
       Node* root = d->AppendElement("config");
       Node* page = root->AppendElement("page");
       // Holds all five characters that XML has predefined entities for, next to letters outside
       // ASCII.
       page->SetAttribute("title", u"Главная \"схема\" & 'план' <1>");
       // An XML parser reads literal tabs and line breaks in an attribute as blanks, so these
       // characters survive other programs only as references.
       page->SetAttribute("layout", u"line1\nline2\tcol\r");
       page->AppendElement("view")->SetAttributeA("file", "public/схема.sde");
       root->AppendElement("favourites");
     }},
    {"texts that touch their tags",
     [](Document* d) {
       d->SetVersion(u"1.0");
       Node* root = d->AppendElement("r");
       Text(root->AppendElement("trailing"), u"x  ");
       // The reader skips literal white space before a token, so leading blanks come back only
       // when the first is written as a reference. The text of blanks alone is the extreme case:
       // written literally, it would give no token at all.
       Text(root->AppendElement("leading"), u"  x");
       Text(root->AppendElement("only_blanks"), u" \t ");
       Text(root->AppendElement("line_ends"), u"\r\n\nx\r\n");
       // XML forbids "]]>" in plain text, so the '>' here needs escaping even though the reader
       // takes a bare one elsewhere.
       Text(root->AppendElement("specials"), u"a<b>&c ]]> \"'");
       Text(root->AppendElement("wide"), u"Ёжик \U0001F600 \uFFFD");
       Text(root->AppendElement("one"), u"1");
     }},
    {"mixed content",
     [](Document* d) {
       Node* p = d->AppendElement("p");
       Text(p, u"Hello ");
       Text(p->AppendElement("b"), u"world");
       // Text runs to the next '<' with its trailing blanks, so a line break added for indentation
       // after any of these texts would become part of it. Indented output must leave such content
       // alone.
       Text(p, u" and ");
       p->AppendChild(Kind::kComment)->set_value(u" note ");
       Text(p, u"\n more ");
       p->AppendChild(Kind::kCData)->set_value(u"  <raw>  ");
       Text(p, u"end");
       p->AppendElement("br");
     }},
    {"comments, instructions and CDATA",
     [](Document* d) {
       d->SetVersion(u"1.0");
       // A single '-' is allowed in a comment; only "--" is not.
       d->AppendChild(Kind::kComment)->set_value(u" before - root ");
       d->AppendChild(Kind::kDeclaration, "app-pi")->SetAttribute("k", u"v&<>");
       Node* root = d->AppendElement("root");
       // An empty comment and an empty CDATA section still are tokens, so both must come back as
       // nodes with an empty value.
       root->AppendChild(Kind::kComment)->set_value(u"");
       root->AppendChild(Kind::kCData)->set_value(u"");
       // The blank in "]] >" keeps this from ending the section.
       root->AppendChild(Kind::kCData)->set_value(u"\n  keep ]] > this\n");
       d->AppendChild(Kind::kComment)->set_value(u"after");
     }},
    {"deep",
     [](Document* d) {
       Node* node = d->AppendElement("n");
       // Counts from 1 because the first element is already one level deep; the result is exactly
       // kMaxDepth levels, the most that Load takes.
       for (int i = 1; i < kMaxDepth; ++i)
         node = node->AppendElement("n");
       Text(node, u" bottom ");
     }},
    {"wide",
     [](Document* d) {
       Node* root = d->AppendElement("list");
       for (int i = 0; i < 500; ++i) {
         Node* item = root->AppendElement("item");
         // Both temporary strings live until the whole call ends, so the pointer stays valid while
         // it is converted.
         item->SetAttribute("id", base::NarrowToWide(std::to_string(i).data(),
                                                     std::to_string(i).size()));
         // Items 0, 3, 6 and so on up to 498 get a text, 167 of the 500, so elements with and
         // without content alternate in the list.
         if (i % 3 == 0)
           Text(item, u"v");
       }
     }},
};

TEST(XmlRoundTripTest, SaveLoadSaveGivesTheSameBytes) {
  for (const Tree& tree : kTrees) {
    for (bool indent : {true, false}) {
      SCOPED_TRACE(std::string(tree.name) + (indent ? " indented" : " flat"));
      Document built;
      tree.build(&built);
      const std::string first = SaveString(built, indent);

      Document loaded;
      LoadString(&loaded, first);
      // Compared with the built tree, because equal bytes alone would not show a loss on the first
      // save: both files would lack the same thing.
      EXPECT_EQ(Describe(loaded), Describe(built));
      EXPECT_EQ(SaveString(loaded, indent), first);

      // And once more, from the reloaded tree: nothing creeps in.
      Document again;
      LoadString(&again, SaveString(loaded, indent));
      EXPECT_EQ(SaveString(again, indent), first);
    }
  }
}

TEST(XmlRoundTripTest, XmllintTakesEveryFileWritten) {
  if (!HaveXmllint())
    GTEST_SKIP() << kXmllint << " is not installed (package libxml2-utils)";
  for (const Tree& tree : kTrees) {
    for (bool indent : {true, false}) {
      SCOPED_TRACE(std::string(tree.name) + (indent ? " indented" : " flat"));
      Document built;
      tree.build(&built);
      const std::string bytes = SaveString(built, indent);
      std::string said;
      EXPECT_TRUE(XmllintAccepts(bytes, &said)) << said << "\n" << bytes;
    }
  }
}

// Files as others may write them: other quotes, other attribute order in the
// declaration, blank lines, CRLF. Each loads, and what it is saved as is
// stable and taken by xmllint.
TEST(XmlRoundTripTest, ForeignFilesSaveToStableXml) {
  // The files are not expected to come back byte for byte, as quotes, attribute order and spacing
  // may change; the saved form is what must be stable. In the second, the blanks before "text" are
  // dropped on reading but those after it, with the line break, belong to the value. The third has
  // no declaration and puts a blank and a line break into its text as references.
  const char* const kFiles[] = {
      "<?xml encoding='UTF-8' version='1.1'?>\r\n<config>\r\n  <page title='a &quot;b&quot;'/>\r\n"
      "</config>\r\n",
      "<?xml version=\"1.0\" encoding=\"utf8\" standalone=\"yes\"?>\n\n<a>\n  text  \n</a>\n\n",
      "<a b = \"1\"\n   c='2'><!--x--><![CDATA[y]]>&#x20;z&#10;</a>",
  };
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    Document document;
    LoadString(&document, file);
    const std::string saved = SaveString(document);
    Document again;
    LoadString(&again, saved);
    EXPECT_EQ(SaveString(again), saved);
    EXPECT_EQ(Describe(again), Describe(document));
    if (HaveXmllint()) {
      std::string said;
      EXPECT_TRUE(XmllintAccepts(saved, &said)) << said << "\n" << saved;
    }
  }
}

}  // namespace
}  // namespace xml
