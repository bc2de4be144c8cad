// How an element's attributes translate into what the renderer draws,
// without Qt: the state flags of "композитный_стиль", the look of a switch
// for the text of "положение", a gauge's filled fraction from
// "значение_базовое", the text a value or text element shows.
//
// Thread contract: pure functions; the thread of the document.
#pragma once

#include <string>

#include "client/scheme/scheme_document.h"

namespace scheme {

// The states a "композитный_стиль" list names ("[НЕСуществующийТС,
// BadQuality,НеКвитировано]"); names it does not know are ignored.
struct CompositeStyle {
  bool missing = false;         // НЕСуществующийТС: crossed out in grey
  bool bad_quality = false;     // BadQuality: dimmed
  bool unacknowledged = false;  // НеКвитировано: a blinking frame
};
CompositeStyle ParseCompositeStyle(std::u16string_view text);
CompositeStyle ElementStyle(const Element& element);

// The switch's look for the state text its "положение" shows; null when the
// text has none (then the element's own colours are drawn).
const SwitchLook* CurrentLook(const Element& element);

// A gauge's value from "значение_базовое" within its range, as a fraction
// 0..1; 0 when there is no value or it is not a finite number.
double GaugeFraction(const Element& element);

// What a text or value element shows: its "текст" (empty when none).
std::u16string ShownText(const Element& element);

}  // namespace scheme
