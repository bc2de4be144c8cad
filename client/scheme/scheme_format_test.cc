/*
 * Checks the scheme reader and writer with a table of small texts, with xmllint and the schema,
 * and with a sample file. The table from Cases serves two tests: one runs each text through
 * ParseScheme, the other compares the schema's verdict with the same expected answer. Further
 * tests write the sample and read it back, load paths that hold no usable scheme, and check
 * observers, marks and list access. SCHEME_XSD and SCHEME_SAMPLE must be string literals, as they
 * are joined to the commands around them.
 */
#include "client/scheme/scheme_format.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/base/string_util.h"
#include "testing/test_support.h"

namespace scheme {
namespace {

std::string Nested(int depth) {
  std::string body;
  for (int i = 0; i < depth; ++i)
    body += "<element kind=\"group\">";
  for (int i = 0; i < depth; ++i)
    body += "</element>";
  return body;
}

// Siblings, so the count grows and the depth stays 1. At 22 bytes each, 100001 of them come to
// about 2.2 MB, far below kMaxFileSize, so it is the element count that refuses them.
std::string Many(int count) {
  std::string body;
  for (int i = 0; i < count; ++i)
    body += "<element kind=\"rect\"/>";
  return body;
}

// The text before body is 72 characters long. The "truncated" case cuts at 70, which falls inside
// the root's start tag, just before the closing quote of height.
std::string Wrap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<scheme width=\"100\" height=\"100\">" + body + "</scheme>\n";
}

struct Case {
  const char* name;
  std::string text;
  bool accepted;
  // The schema states everything but the bounds of depth and count and
  // that only a switch has looks.
  bool schema_too = true;
};

// Both bounds are tried from either side: 32 levels and 100000 elements pass, one more of either
// fails. Numbers fail in different ways: "NaN" and "inf" are not finite, "1e300" is finite but
// beyond kMaxCoordinate, and "12px" has characters left over, while "-1.5e2" is plain -150 and
// passes.
std::vector<Case> Cases() {
  return {
      {"depth 32", Wrap(Nested(32)), true},
      {"depth 33", Wrap(Nested(33)), false, false},
      {"100000 elements", Wrap(Many(kMaxElements)), true},
      {"too many elements", Wrap(Many(kMaxElements + 1)), false, false},
      {"NaN", Wrap("<element kind=\"rect\" x=\"NaN\"/>"), false},
      {"nan", Wrap("<element kind=\"rect\" x=\"nan\"/>"), false},
      {"inf", Wrap("<element kind=\"rect\" width=\"inf\"/>"), false},
      {"INF", Wrap("<element kind=\"rect\" width=\"INF\"/>"), false},
      {"huge", Wrap("<element kind=\"rect\" y=\"1e300\"/>"), false},
      {"not a number", Wrap("<element kind=\"rect\" y=\"12px\"/>"), false},
      {"exponent", Wrap("<element kind=\"rect\" y=\"-1.5e2\"/>"), true},
      {"truncated", Wrap("<element kind=\"rect\">").substr(0, 70), false},
      {"unclosed", "<scheme width=\"1\" height=\"1\"><element kind=\"rect\">", false},
      {"bad XML", "<scheme width=\"1\" height=\"1\"><element kind=rect/></scheme>", false},
      {"mismatched end", Wrap("<element kind=\"group\"></binding>"), false},
      {"wrong root", "<schema width=\"1\" height=\"1\"/>", false},
      {"no size", "<scheme title=\"x\"/>", false},
      {"zero width", "<scheme width=\"0\" height=\"1\"/>", false},
      {"empty", "", false},
      {"unknown kind", Wrap("<element kind=\"circle\"/>"), false},
      {"unknown element", Wrap("<element kind=\"rect\"><shape/></element>"), false},
      {"unknown attribute", Wrap("<element kind=\"rect\" radius=\"3\"/>"), false},
      {"text content", Wrap("<element kind=\"rect\">hello</element>"), false},
      {"bad colour", Wrap("<element kind=\"rect\" fill=\"red\"/>"), false},
      {"negative id", Wrap("<element kind=\"rect\" id=\"-1\"/>"), false},
      {"id past int32", Wrap("<element kind=\"rect\" id=\"2147483648\"/>"), false},
      {"binding after child",
       Wrap("<element kind=\"group\"><element kind=\"rect\"/><binding/></element>"), false},
      {"attr without value", Wrap("<element kind=\"rect\"><attr name=\"a\"/></element>"), false},
      {"attr empty name",
       Wrap("<element kind=\"rect\"><attr name=\"\" value=\"1\"/></element>"), false},
      {"look outside a switch",
       Wrap("<element kind=\"rect\"><look state=\"a\"/></element>"), false, false},
      {"look of a switch",
       Wrap("<element kind=\"switch\"><look state=\"a\" fill=\"#00FF00\"/></element>"), true},
      {"second root", "<scheme width=\"1\" height=\"1\"/><scheme width=\"1\" height=\"1\"/>",
       false},
      {"element in attr",
       Wrap("<element kind=\"rect\"><attr name=\"a\" value=\"b\"><element kind=\"rect\"/>"
            "</attr></element>"),
       false},
  };
}

TEST(SchemeFormatTest, KeepsItsRulesAndBounds) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto document = ParseScheme(c.text, &error);
    EXPECT_EQ(document != nullptr, c.accepted) << error;
    if (!c.accepted) {
      EXPECT_FALSE(error.empty());
    }
  }
}

// The loader and the schema agree on every case the schema can state.
TEST(SchemeFormatTest, RefusesWhatTheSchemaRefuses) {
  test_support::ScopedTempDir dir("scheme_schema");
  for (const Case& c : Cases()) {
    if (!c.schema_too)
      continue;
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/case.sde";
    // The stream is a temporary, closed at the end of this statement and so before xmllint opens
    // the file. Opening it drops the text of the case before.
    std::ofstream(path, std::ios::binary) << c.text;
    const std::string command =
        "xmllint --noout --schema " SCHEME_XSD " " + path + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A missing xmllint or schema also gives a status other than 0 and looks like a refusal, so in
    // that event it is the accepted cases that fail.
    EXPECT_EQ(status == 0, c.accepted);
  }
}

TEST(SchemeFormatTest, SampleIsValidAndLoads) {
  const std::string command =
      "xmllint --noout --schema " SCHEME_XSD " " SCHEME_SAMPLE " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  auto document = LoadSchemeFile(SCHEME_SAMPLE);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->Title(), u"Демонстрационная схема");
  const Element* breaker = document->FindById(2);
  ASSERT_TRUE(breaker);
  EXPECT_EQ(breaker->kind(), ElementKind::kSwitch);
  EXPECT_EQ(breaker->Key(), 1);
  ASSERT_TRUE(breaker->Bindings());
  const AttributeSet* set = breaker->Bindings()->Item(0)->Attributes();
  ASSERT_TRUE(set->Find(kAttrKey));
  EXPECT_EQ(set->Find(kAttrKey)->Value(), u"TS.1");
  ASSERT_EQ(breaker->looks().size(), 2u);
  EXPECT_EQ(breaker->looks()[0].fill, 0xD02020u);
  EXPECT_TRUE(breaker->Attributes()->Find(kAttrHyperlink)->IsHyperlink());
  EXPECT_EQ(breaker->Attributes()->Find(kAttrHyperlink)->HyperlinkTarget(1), u"demo.sde");
}

TEST(SchemeFormatTest, LoadSaveLoadGivesTheSameBytes) {
  auto first = LoadSchemeFile(SCHEME_SAMPLE);
  ASSERT_TRUE(first);
  const std::string written = WriteScheme(*first);
  std::string error;
  auto second = ParseScheme(written, &error);
  ASSERT_TRUE(second) << error;
  // The two written texts are compared with each other and not with the sample, because the reader
  // skips comments and the document does not keep them, so the sample's own bytes need not come
  // back.
  EXPECT_EQ(WriteScheme(*second), written);
  // Equal texts alone would not show elements lost in the first writing, as both would then lack
  // them.
  EXPECT_EQ(second->AllElements().size(), first->AllElements().size());

  // The writer's output is valid too.
  test_support::ScopedTempDir dir("scheme_write");
  const std::string path = dir.path() + "/written.sde";
  std::ofstream(path, std::ios::binary) << written;
  EXPECT_EQ(std::system(("xmllint --noout --schema " SCHEME_XSD " " + path +
                         " >/dev/null 2>&1").c_str()),
            0);
}

// A file that is no scheme, or no regular file at all, gives no document
// and the reason, which the caller logs; nothing of it makes the load wait.
TEST(SchemeFormatTest, RefusedFileGivesNoDocumentAndTheReason) {
  test_support::ScopedTempDir dir("scheme_refused");
  const std::string path = dir.path() + "/refused.sde";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  };
  // Opening a FIFO without a writer for reading normally blocks, so a loader that waits would hang
  // on that case instead of failing it.
  const Case kCases[] = {
      {"nested too deep", [&] { std::ofstream(path, std::ios::binary) << Wrap(Nested(33)); },
       "elements nested deeper than 32"},
      {"missing", [] {}, "the file cannot be read: No such file or directory"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "the file is not a regular file"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
       "the file is not a regular file"},
      {"a folder", [&] { std::filesystem::create_directory(path); },
       "the file is not a regular file"},
      // Refused before a byte is read, and never read whole.
      {"past the size bound",
       [&] {
         std::ofstream(path, std::ios::binary) << "<scheme width=\"1\" height=\"1\">";
         std::filesystem::resize_file(path, kMaxFileSize + 1);
       },
       "the file is larger than 16777216 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, be it a file, a FIFO, a link or a folder. A link is
    // removed itself, not its target. For "missing" this is the whole setup.
    std::filesystem::remove_all(path);
    c.make();
    std::string error;
    EXPECT_FALSE(LoadSchemeFile(path, &error));
    // rfind from position 0 can match only at the start, so this asks whether the message begins
    // with the reason. The nesting message goes on with a line and a column.
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
  }
}

class Recorder : public DocumentObserver {
 public:
  void OnElementChanged(const Element& element) override { changed.push_back(&element); }
  void OnMarkChanged(const Element* before, const Element* now) override {
    marks.emplace_back(before, now);
  }
  std::vector<const Element*> changed;
  std::vector<std::pair<const Element*, const Element*>> marks;
};

TEST(SchemeDocumentTest, WritingAnAttributeTellsOfItsElementOnly) {
  auto document = LoadSchemeFile(SCHEME_SAMPLE);
  ASSERT_TRUE(document);
  Recorder recorder;
  document->SetObserver(&recorder);
  // FindById gives a pointer to const, but the element itself was not created const, so changing
  // it through the cast is well defined.
  Element* gauge = const_cast<Element*>(document->FindById(4));
  Attribute* value = gauge->Bindings()->Item(0)->Attributes()->Find(kAttrBaseValue);
  ASSERT_TRUE(value);
  // The sample's value must differ from "50" for the count to hold: the first SetValue records a
  // change, the second none and the Write of the style another, two in all. A change in a
  // binding's attribute is reported as one of the gauge that holds it.
  value->SetValue(u"50");
  value->SetValue(u"50");  // unchanged: nobody hears
  gauge->Attributes()->Write(kAttrCompositeStyle, u"[BadQuality]");
  ASSERT_EQ(recorder.changed.size(), 2u);
  EXPECT_EQ(recorder.changed[0], gauge);
  EXPECT_EQ(recorder.changed[1], gauge);

  EXPECT_TRUE(document->MarkElement(gauge, 0xFF00, 0));
  // The second copy has an element 4 of its own. Marking it through the first document must fail
  // and reach no observer, so an equal id is not enough.
  auto other = LoadSchemeFile(SCHEME_SAMPLE);
  EXPECT_FALSE(document->MarkElement(other->FindById(4), 0xFF00, 0));
  ASSERT_EQ(recorder.marks.size(), 1u);
  EXPECT_EQ(recorder.marks[0].second, gauge);
  EXPECT_EQ(document->mark_color(), 0xFF00u);
}

TEST(SchemeDocumentTest, ListsAnswerNullOutOfRange) {
  auto document = ParseScheme(Wrap("<element kind=\"rect\"/>"));
  ASSERT_TRUE(document);
  const ElementList* list = document->GetPage()->Elements();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Item(1), nullptr);
  EXPECT_EQ(list->Item(-1), nullptr);
  // An element without content answers null for its lists, not an empty list, and -1 for an id or
  // key it was not given.
  EXPECT_EQ(list->Item(0)->Children(), nullptr);
  EXPECT_EQ(list->Item(0)->Bindings(), nullptr);
  EXPECT_EQ(list->Item(0)->Id(), -1);
  EXPECT_EQ(list->Item(0)->Key(), -1);
  EXPECT_EQ(ParseScheme(Wrap(""))->GetPage()->Elements(), nullptr);
}

}  // namespace
}  // namespace scheme
