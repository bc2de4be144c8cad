/*
 * Lays out a content element beside two scroll bars and routes wheel and scroll requests to them.
 * The bars hold the scroll position; the content is not moved but repainted when a bar reports a
 * change. Layout measures the content, feeds the metrics to the bars and shows a bar only when its
 * range is not empty. A derived class must set the content first, since Layout does nothing
 * without it.
 */
#include "client/controls/scroll_view.h"

#include <algorithm>
#include <memory>

namespace ui {

ScrollViewElement::ScrollViewElement() {
  for (Element* part : {static_cast<Element*>(&horizontal_), static_cast<Element*>(&vertical_),
                        &corner_}) {
    // The bars and the corner are members of this object, so the parent must not own and delete
    // them. They stay hidden until Layout finds something to scroll.
    part->set_owned_by_parent(false);
    part->SetVisible(false);
    AddChild(part);
  }
  horizontal_.set_listener(this);
  vertical_.set_listener(this);
  corner_.SetBackground(std::make_unique<SolidBackground>(SystemColor(kColor3DLight)));
}

ScrollViewElement::~ScrollViewElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Members are destroyed before the Element base, so the parts are detached here, while they and
  // the child list are both still alive.
  horizontal_.set_listener(nullptr);
  vertical_.set_listener(nullptr);
  RemoveChild(&corner_);
  RemoveChild(&vertical_);
  RemoveChild(&horizontal_);
}

void ScrollViewElement::OnScroll(ScrollBarElement*, int32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (content_) content_->Invalidate();
}

Point ScrollViewElement::GetScrollPosition() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return Point{horizontal_.position(), vertical_.position()};
}

void ScrollViewElement::ScrollIntoView(const Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto fit = [](ScrollBarElement& bar, int32_t start, int32_t length) {
    const int32_t pos = bar.position();
    // Moves each bar as little as needed, and not at all for a range already in view. With
    // position 0 and page 100, a range of 20 at 150 ends at 170, so the position becomes 70.
    if (start < pos) bar.SetPosition(start);
    else if (start + length > pos + bar.page()) bar.SetPosition(start + length - bar.page());
  };
  fit(horizontal_, rect.x, rect.width);
  fit(vertical_, rect.y, rect.height);
}

void ScrollViewElement::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!content_) return;
  const int32_t t = kBarThickness;
  const int32_t w = width();
  const int32_t h = height();
  // The first round measures with room taken for both bars. In a view of 200 by 100 the content
  // gets 185 by 85, and that size decides which bars are shown.
  content_->SetBounds(Rect{0, 0, std::max(w - t, 0), std::max(h - t, 0)});
  // Pairs {horizontal, vertical} as sizes: content, page, page step, line step.
  Size content, page{content_->width(), content_->height()}, page_step, line_step;
  // The page goes in already filled with the content's size, which stands unless the call changes
  // it.
  GetScrollMetrics(&content, &page, &page_step, &line_step);
  horizontal_.SetMetrics(content.width, page.width, line_step.width, page_step.width);
  vertical_.SetMetrics(content.height, page.height, line_step.height, page_step.height);
  const bool show_h = horizontal_.max_position() > 0;
  const bool show_v = vertical_.max_position() > 0;
  horizontal_.SetVisible(show_h);
  vertical_.SetVisible(show_v);
  // Each bar stops short of the other when both are shown, leaving the square that the corner
  // fills.
  if (show_h) horizontal_.SetBounds(Rect{0, h - t, show_v ? std::max(w - t, 0) : w, t});
  if (show_v) vertical_.SetBounds(Rect{w - t, 0, t, show_h ? std::max(h - t, 0) : h});
  corner_.SetVisible(show_h && show_v);
  if (show_h && show_v) corner_.SetBounds(Rect{w - t, h - t, t, t});
  // With both bars shown this equals the size of the first round, so its metrics still hold.
  content_->SetBounds(
      Rect{0, 0, std::max(show_v ? w - t : w, 0), std::max(show_h ? h - t : h, 0)});
  // A bar that is not shown gives its room to the page: the metrics again
  // for the content's final size (the bars stay as they are).
  if (!show_h || !show_v) {
    // Cleared so that a value the call leaves alone does not carry over from the first round.
    content = Size{};
    page = Size{content_->width(), content_->height()};
    page_step = line_step = Size{};
    GetScrollMetrics(&content, &page, &page_step, &line_step);
    horizontal_.SetMetrics(content.width, page.width, line_step.width, page_step.width);
    vertical_.SetMetrics(content.height, page.height, line_step.height, page_step.height);
  }
}

bool ScrollViewElement::OnMouseWheel(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const bool shift = (event.flags & kWheelShift) != 0;
  // A shown vertical bar takes every unshifted turn, even at its end. The horizontal bar gets
  // turns with Shift, or all of them when no vertical bar is shown.
  if (!shift && vertical_.visible() && vertical_.OnMouseWheel(event)) return true;
  if (horizontal_.visible()) return horizontal_.OnMouseWheel(event);
  return false;
}

int32_t ScrollViewElement::OnGesture(const GestureEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  bool other = false;
  if (vertical_.visible()) other |= vertical_.OnGesture(event) != 1;
  if (horizontal_.visible()) other |= horizontal_.OnGesture(event) != 1;
  return other ? 1 : 0;
}

}  // namespace ui
