// A line of text in Black with the message font; no background of its own.
#pragma once

#include <string>

#include "client/ui/element.h"

namespace ui {

class LabelElement : public Element {
 public:
  enum Alignment : int32_t { kLeft = 0, kRight = 1, kCenter = 2 };

  explicit LabelElement(std::u16string text = {}, int32_t alignment = kLeft);

  // Stores the text; asks for no repaint (callers set the text before the
  // label shows, or invalidate it themselves).
  void SetText(std::u16string text);
  const std::u16string& text() const { return text_; }

  void Layout() override {}
  void PaintContent(Canvas& canvas) override;

 private:
  std::u16string text_;
  int32_t alignment_;
};

}  // namespace ui
