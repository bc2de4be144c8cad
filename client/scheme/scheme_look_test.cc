/*
 * Checks the attribute readers without a window, first on a table of list texts, then on three
 * elements of one parsed scheme. The second test rewrites binding attributes in place and reads
 * the element again, so the switch's first text must be checked before it is replaced.
 */
#include "client/scheme/scheme_look.h"

#include <gtest/gtest.h>

#include "client/scheme/scheme_format.h"

namespace scheme {
namespace {

TEST(SchemeLookTest, ReadsCompositeStyleLists) {
  struct Case {
    const char16_t* text;
    bool missing, bad, unacknowledged;
  };
  // Brackets may be missing, blanks around a name are dropped, and an unknown name must not
  // disturb its neighbour.
  const Case kCases[] = {
      {u"[]", false, false, false},
      {u"", false, false, false},
      {u"[НЕСуществующийТС]", true, false, false},
      {u"[BadQuality,НеКвитировано]", false, true, true},
      {u"[НЕСуществующийТС,BadQuality,НеКвитировано]", true, true, true},
      {u"[ BadQuality , Unknown ]", false, true, false},
      {u"BadQuality", false, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)));
    CompositeStyle style = ParseCompositeStyle(c.text);
    EXPECT_EQ(style.missing, c.missing);
    EXPECT_EQ(style.bad_quality, c.bad);
    EXPECT_EQ(style.unacknowledged, c.unacknowledged);
  }
}

TEST(SchemeLookTest, GaugeSwitchAndText) {
  auto document = ParseScheme(
      "<scheme width=\"10\" height=\"10\">"
      "<element kind=\"gauge\" id=\"1\" min=\"-10\" max=\"10\"><binding>"
      "<attr name=\"значение_базовое\" value=\"0\"/></binding></element>"
      "<element kind=\"switch\" id=\"2\"><binding><attr name=\"положение\" value=\"вкл\"/>"
      "</binding><look state=\"вкл\" fill=\"#FF0000\"/></element>"
      "<element kind=\"value\" id=\"3\"><attr name=\"текст\" value=\"own\"/><binding>"
      "<attr name=\"текст\" value=\"12.5\"/></binding></element>"
      "</scheme>");
  ASSERT_TRUE(document);
  // The cast lets the test change values inside the document it holds.
  auto* gauge = const_cast<Element*>(document->FindById(1));
  Attribute* value = gauge->Bindings()->Item(0)->Attributes()->Find(kAttrBaseValue);
  struct Case {
    const char16_t* text;
    double fraction;
  };
  // The minimum is -10 and the span 20, so 5 gives 0.75; -20 and 1e9 clamp to the ends. The last
  // four are refused as numbers, so "inf" gives 0, not the 1 that clamping would.
  const Case kCases[] = {{u"0", 0.5}, {u"5", 0.75}, {u"-20", 0}, {u"1e9", 1},
                         {u"", 0},    {u"nan", 0},  {u"inf", 0}, {u"x", 0}};
  for (const Case& c : kCases) {
    value->SetValue(c.text);
    EXPECT_DOUBLE_EQ(GaugeFraction(*gauge), c.fraction);
  }

  auto* breaker = const_cast<Element*>(document->FindById(2));
  ASSERT_TRUE(CurrentLook(*breaker));
  EXPECT_EQ(CurrentLook(*breaker)->fill, 0xFF0000u);
  // No look has this state, so the result must turn null, not stay at the former look.
  breaker->Bindings()->Item(0)->Attributes()->Find(kAttrPosition)->SetValue(u"откл");
  EXPECT_EQ(CurrentLook(*breaker), nullptr);

  // The binding's text, which the view writes, before the element's own.
  EXPECT_EQ(ShownText(*document->FindById(3)), u"12.5");
}

}  // namespace
}  // namespace scheme
