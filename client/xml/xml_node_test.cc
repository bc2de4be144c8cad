/*
 * Exercises Node and Document through their public calls: attribute lookup and replacement, child
 * links, the xml declaration and its encoding, very large trees, and copying. Trees are built by
 * hand or with LoadString, then checked through pointers, through Describe or as saved text. For a
 * copy, a TreeWalker over one tree stands in for the Reader as the token source of Load, so the
 * checks made while loading apply to it too.
 */
#include "client/xml/xml_node.h"

#include <gtest/gtest.h>

#include <string>

#include "client/xml/xml_error.h"
#include "client/xml/xml_test_support.h"

namespace xml {
namespace {

TEST(XmlNodeTest, Attributes) {
  Node node(Kind::kElement, "a");
  std::u16string wide;
  // Preset so that the check after the failed lookup can tell an output left alone from one
  // cleared to "".
  std::string narrow = "untouched";
  EXPECT_EQ(node.GetAttribute("x"), u"");
  EXPECT_FALSE(node.FindAttribute("x", &wide));
  EXPECT_FALSE(node.GetAttributeA("x", &narrow));
  EXPECT_EQ(narrow, "untouched");

  node.SetAttributeA("x", "Дом");
  node.SetAttribute("b", u"2");
  EXPECT_EQ(node.GetAttribute("x"), u"Дом");
  ASSERT_TRUE(node.GetAttributeA("x", &narrow));
  EXPECT_EQ(narrow, "Дом");
  node.SetAttribute("x", u"");  // replaces
  // GetAttribute gives u"" both for an empty value and for a missing attribute; only the result of
  // FindAttribute tells the two apart.
  ASSERT_TRUE(node.FindAttribute("x", &wide));
  EXPECT_EQ(wide, u"");
  EXPECT_EQ(node.attributes().begin()->first, "b");  // in name order
  node.RemoveAttribute("x");
  EXPECT_FALSE(node.FindAttribute("x", &wide));
  EXPECT_EQ(node.attributes().size(), 1u);
}

TEST(XmlNodeTest, ChildrenAndLinks) {
  Document document;
  document.AppendChild(Kind::kComment)->set_value(u"c");
  Node* first = document.AppendElement("first");
  Node* second = document.AppendElement("second");
  EXPECT_EQ(document.FirstElement(), first);
  EXPECT_EQ(first->next_sibling(), second);
  EXPECT_EQ(document.last_child(), second);
  EXPECT_EQ(second->parent(), &document);
  // A comment that carries the searched name stands before the elements, so a FindElement that
  // compared names but not kinds would return it instead of `named`.
  first->AppendChild(Kind::kComment, "child");
  first->AppendElement("other");
  Node* named = first->AppendElement("child");
  first->AppendElement("child");
  EXPECT_EQ(first->FindElement("child"), named);  // the first element of the name
  EXPECT_EQ(first->FindElement("Child"), nullptr);
  first->Clear();
  EXPECT_EQ(first->FindElement("child"), nullptr);
  // Appending after Clear shows that last_child was reset along with the children; a stale link
  // would hang the new node on a deleted one.
  Node* child = first->AppendElement("child");
  EXPECT_EQ(first->first_child(), child);
  EXPECT_EQ(first->last_child(), child);
  document.Clear();
  EXPECT_EQ(document.first_child(), nullptr);
  EXPECT_EQ(document.last_child(), nullptr);
  EXPECT_EQ(document.FirstElement(), nullptr);
}

TEST(XmlNodeTest, DeclarationAndEncoding) {
  Document document;
  EXPECT_EQ(document.GetDeclaration(false), nullptr);
  EXPECT_EQ(document.GetEncoding(), Encoding::kUtf8);  // nothing declared
  document.AppendElement("root");
  Node* declaration = document.GetDeclaration(true);
  EXPECT_EQ(document.first_child(), declaration);  // first, not after the root
  EXPECT_EQ(document.GetDeclaration(true), declaration);
  document.SetEncoding(Encoding::kUtf8);
  document.SetVersion(u"1.1");
  EXPECT_EQ(declaration->GetAttribute("encoding"), u"utf-8");
  EXPECT_EQ(declaration->GetAttribute("version"), u"1.1");
  EXPECT_EQ(document.GetEncoding(), Encoding::kUtf8);
  // The encoding was set before the version and also sorts before it by name, yet XML wants the
  // version first, so the expected text pins the writer's own order.
  EXPECT_EQ(SaveString(document), "<?xml version=\"1.1\" encoding=\"utf-8\"?>\n<root />\n");

  struct Case {
    std::u16string name;
    Encoding encoding;
  } const kCases[] = {{u"UTF-8", Encoding::kUtf8},
                      {u"utf8", Encoding::kUtf8},
                      {u"Utf8", Encoding::kUtf8},
                      {u"utf-7", Encoding::kUnsupported},
                      {u"windows-1251", Encoding::kUnsupported},
                      {u"utf-8 ", Encoding::kUnsupported}};
  // Case does not matter and "utf8" counts as "utf-8", but nothing is trimmed: the trailing blank
  // makes the last name unsupported.
  for (const Case& c : kCases) {
    declaration->SetAttribute("encoding", c.name);
    EXPECT_EQ(document.GetEncoding(), c.encoding) << base::WideToNarrow(c.name);
  }
  document.SetEncoding(Encoding::kUnsupported);
  EXPECT_FALSE(declaration->attributes().contains("encoding"));
  EXPECT_EQ(document.GetEncoding(), Encoding::kUtf8);
}

// Neither a deep tree nor a long row of siblings may recurse when it goes,
// nor when it is walked or copied.
TEST(XmlNodeTest, HugeTreesNeedNoStack) {
  constexpr int kCount = 300000;
  auto deep = std::make_unique<Document>();
  Node* node = deep->AppendElement("n");
  for (int i = 0; i < kCount; ++i)
    node = node->AppendElement("n");
  TreeWalker walker(*deep);
  Node copy(Kind::kElement, "copy");
  // The walker itself has no depth limit here; Load stops the copy, so only the source tree is
  // really this deep.
  EXPECT_THROW(copy.Load(walker), Error);  // deeper than kMaxDepth
  // Frees 300001 elements nested in one another, which would exhaust the stack if each destructor
  // ran its child's.
  deep.reset();

  Document wide;
  Node* root = wide.AppendElement("r");
  for (int i = 0; i < kCount; ++i)
    root->AppendElement("n");
  TreeWalker wide_walker(wide);
  Document wide_copy;
  // Siblings do not add depth, so this load succeeds where the deep one is refused.
  wide_copy.Load(wide_walker);
  EXPECT_EQ(wide_copy.FirstElement()->last_child()->name(), "n");
  wide.Clear();
}

TEST(XmlNodeTest, LoadFromAWalkerCopiesATree) {
  Document document;
  LoadString(&document, "<?xml version='1.0'?><a x='1'><b>t</b><!--c--><c/></a>");
  TreeWalker walker(document);
  Document copy;
  copy.Load(walker);
  EXPECT_EQ(Describe(copy), Describe(document));
  EXPECT_EQ(SaveString(copy), SaveString(document));
}

}  // namespace
}  // namespace xml
