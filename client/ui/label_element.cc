/*
 * Keeps one string with its alignment and draws it on a single line, centred vertically in the
 * element's own bounds.
 */
#include "client/ui/label_element.h"

namespace ui {

LabelElement::LabelElement(std::u16string text, int32_t alignment)
    : text_(std::move(text)), alignment_(alignment) {}

void LabelElement::SetText(std::u16string text) {
  if (text != text_) text_ = std::move(text);
}

void LabelElement::PaintContent(Canvas& canvas) {
  // An alignment that is neither kLeft nor kRight centres the text.
  uint32_t format = kTextSingleLine | kTextVCenter;
  // A null font is the message font.
  format |= alignment_ == kLeft ? kTextLeft : alignment_ == kRight ? kTextRight : kTextCenter;
  canvas.DrawTextWide(text_, FontRef(), Rect{0, 0, width(), height()},
                      format);
}

}  // namespace ui
