// An element that scrolls a content element with two scroll bars (15
// pixels thick), shown only while the content is larger than its page, and
// a corner filler between them. The derived class supplies the content
// element and its metrics (GetScrollMetrics); the bars are its children.
//
// Thread contract: the user-interface thread.
#pragma once

#include "client/controls/scroll_bar.h"
#include "client/ui/element.h"
#include "common/base/sequence_checker.h"

namespace ui {

class ScrollViewElement : public Element, public ScrollListener {
 public:
  static constexpr int32_t kBarThickness = 15;

  ScrollViewElement();
  ~ScrollViewElement() override;

  ScrollBarElement* horizontal_bar() { return &horizontal_; }
  ScrollBarElement* vertical_bar() { return &vertical_; }
  Element* content() const { return content_; }

  // ScrollListener: the base repaints the content.
  void OnScroll(ScrollBarElement* bar, int32_t position) override;

  // Element
  Point GetScrollPosition() override;
  void ScrollIntoView(const Rect& rect) override;
  void Layout() override;
  bool OnMouseWheel(const MouseEvent& event) override;
  int32_t OnGesture(const GestureEvent& event) override;

 protected:
  // The content is a child the derived class owns or adds itself.
  void set_content(Element* content) { content_ = content; }

 private:
  ScrollBarElement horizontal_{ScrollBarElement::kHorizontal};
  ScrollBarElement vertical_{ScrollBarElement::kVertical};
  Element corner_;
  Element* content_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
