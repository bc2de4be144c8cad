/*
 * Turns an element's attribute text into what is drawn: flags, a look, a fraction or a string.
 * Each call reads the element afresh and keeps nothing, so a changed attribute shows at the next
 * call. A missing attribute or unusable text gives a neutral result instead of an error.
 */
#include "client/scheme/scheme_look.h"

#include "client/scheme/scheme_format.h"
#include "common/base/string_util.h"

namespace scheme {

CompositeStyle ParseCompositeStyle(std::u16string_view text) {
  CompositeStyle style;
  if (!text.empty() && text.front() == u'[')
    text.remove_prefix(1);
  if (!text.empty() && text.back() == u']')
    text.remove_suffix(1);
  while (!text.empty()) {
    const size_t comma = text.find(u',');
    std::u16string_view name = text.substr(0, comma);
    while (!name.empty() && name.front() == u' ')
      name.remove_prefix(1);
    while (!name.empty() && name.back() == u' ')
      name.remove_suffix(1);
    if (name == u"НЕСуществующийТС")
      style.missing = true;
    else if (name == u"BadQuality")
      style.bad_quality = true;
    else if (name == u"НеКвитировано")
      style.unacknowledged = true;
    // Must come before the cut below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (comma == std::u16string_view::npos)
      break;
    text.remove_prefix(comma + 1);
  }
  return style;
}

CompositeStyle ElementStyle(const Element& element) {
  const Attribute* style = element.Attributes()->Find(kAttrCompositeStyle);
  // Reads the element's own list, not the ShownAttribute lookup the functions below use.
  return style ? ParseCompositeStyle(style->Value()) : CompositeStyle{};
}

const SwitchLook* CurrentLook(const Element& element) {
  const Attribute* position = element.ShownAttribute(kAttrPosition);
  if (!position)
    return nullptr;
  for (const SwitchLook& look : element.looks()) {
    if (look.state == position->Value())
      return &look;
  }
  return nullptr;
}

double GaugeFraction(const Element& element) {
  const Attribute* attribute = element.ShownAttribute(kAttrBaseValue);
  if (!attribute)
    return 0;
  double value = 0;
  if (!ParseSchemeNumber(base::WideToNarrow(attribute->Value()), &value))
    return 0;
  const double span = element.maximum() - element.minimum();
  // Negated so that a NaN span is refused along with a zero or reversed range.
  if (!(span > 0))
    return 0;
  const double fraction = (value - element.minimum()) / span;
  // In the range -10..10, 5 gives 15 / 20 = 0.75, and -20 gives -0.5, clamped to 0.
  return fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
}

std::u16string ShownText(const Element& element) {
  const Attribute* text = element.ShownAttribute(kAttrText);
  return text ? text->Value() : std::u16string();
}

}  // namespace scheme
