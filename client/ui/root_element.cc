/*
 * Takes the host window's input and hands it to elements of the tree. Raw pointers remember the
 * pressed and hovered elements and the gesture target, while the focus lives in the host's
 * tracker. Handlers may change the tree, so these pointers are updated before a handler runs, and
 * a removal comes back through OnTreeChanged, which drops them. The climbing loops check a weak
 * reference after a call before they go on to the parent.
 */
#include "client/ui/root_element.h"

#include "client/ui/focus_tracker.h"

namespace ui {

RootElement::RootElement(HostWindow* host) : host_(host) {}

RootElement::~RootElement() = default;

void RootElement::InvalidateRect(const Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  host_->InvalidateHostRect(rect);
}

void RootElement::Invalidate() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  host_->InvalidateHost();
}

void RootElement::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!children().empty()) children().front()->SetBounds(Rect{0, 0, width(), height()});
}

// A live reference alone is not enough: an element can be removed and still exist, so it must also
// be found below the root.
bool RootElement::IsInTree(const WeakRef& element) const {
  Element* e = element.get();
  return e && HasDescendant(e);
}

Point RootElement::ToElement(const Element* element, int32_t x, int32_t y) const {
  Point point{x, y};
  MapToAncestor(this, &point, element);
  return point;
}

MouseEvent RootElement::ToElement(const Element* element, const MouseEvent& event) const {
  MouseEvent mapped = event;
  const Point point = ToElement(element, event.x, event.y);
  mapped.x = point.x;
  mapped.y = point.y;
  if (event.kind == MouseEvent::kDrag) {
    const Point press = ToElement(element, event.press_x, event.press_y);
    mapped.press_x = press.x;
    mapped.press_y = press.y;
  }
  return mapped;
}

// While an element holds the mouse its cursor is used, even with the pointer over something else.
// The root itself is not asked, and kDefault becomes the arrow.
void RootElement::UpdateCursor(int32_t x, int32_t y) {
  Element* element = pressed_ ? pressed_ : ChildAt(x, y);
  Cursor cursor = Cursor::kDefault;
  if (element && element != this) {
    const Point point = ToElement(element, x, y);
    cursor = element->GetCursor(point.x, point.y);
  }
  host_->SetCursorShape(cursor == Cursor::kDefault ? Cursor::kArrow : cursor);
}

bool RootElement::OnMouseDown(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  UpdateCursor(event.x, event.y);
  if (pressed_) {
    // Another button while one holds the mouse: the same element.
    pressed_->OnMouseDown(ToElement(pressed_, event));
    return true;
  }
  Element* candidate = ChildAt(event.x, event.y);
  while (candidate && candidate != this) {
    // Set before the call, so that a removal or ForgetPressed inside the handler shows afterwards
    // as pressed_ differing from the candidate.
    pressed_ = candidate;
    WeakRef alive(candidate);
    const bool took = candidate->OnMouseDown(ToElement(candidate, event));
    // The handler removed or deleted the element (the root forgot it), or
    // the host lost the mouse meanwhile.
    if (pressed_ != candidate || !IsInTree(alive)) {
      if (pressed_ == candidate) pressed_ = nullptr;
      return false;
    }
    if (took) return true;
    candidate = candidate->parent();
  }
  pressed_ = nullptr;
  return false;
}

bool RootElement::OnMouseDrag(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  UpdateCursor(event.x, event.y);
  if (!pressed_) return false;
  return pressed_->OnMouseDrag(ToElement(pressed_, event));
}

void RootElement::OnMouseUp(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (Element* pressed = pressed_) {
    // The mouse is given up and pressed_ cleared before the handler runs, so a handler that
    // deletes its element leaves no stale pointer here.
    host_->ReleaseMouse();
    pressed_ = nullptr;
    pressed->OnMouseUp(ToElement(pressed, event));
  }
  UpdateCursor(event.x, event.y);
}

void RootElement::OnMouseMove(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A held mouse leaves hovered_ as it was; the leave and the new hover come with the first move
  // after the button goes up.
  if (pressed_) {
    pressed_->OnMouseMove(ToElement(pressed_, event));
    return;
  }
  UpdateCursor(event.x, event.y);
  Element* under = ChildAt(event.x, event.y);
  // With the root itself as hovered element, the call below would be this same method again,
  // without end.
  if (under == this) under = nullptr;
  if (hovered_ && hovered_ != under) {
    Element* old = hovered_;
    hovered_ = nullptr;
    WeakRef alive(under);
    old->OnMouseLeave();
    // The leave may have taken the new element away; the next move finds
    // what is under the pointer then.
    if (under && !IsInTree(alive)) return;
  }
  hovered_ = under;
  if (under) under->OnMouseMove(ToElement(under, event));
}

void RootElement::OnMouseLeave() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (Element* hovered = hovered_) {
    hovered_ = nullptr;
    hovered->OnMouseLeave();
  }
}

// The climb follows the parents of the element first offered the event, even if a handler moves
// the focus meanwhile. HasDescendant turns away a focused element outside this tree, and stopping
// at the root keeps it from offering the event to itself.
template <class Fn>
bool RootElement::BubbleFromFocus(Fn&& offer) {
  FocusTracker* tracker = host_->GetFocusTracker();
  Element* element = tracker->focused();
  while (element && element != this && HasDescendant(element)) {
    WeakRef alive(element);
    if (offer(element)) return true;
    // Stop once the handler removed or deleted its element: its former
    // ancestors are none of this event's business any more.
    if (!IsInTree(alive)) return false;
    element = element->parent();
  }
  return false;
}

bool RootElement::OnMouseWheel(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return BubbleFromFocus([&](Element* e) { return e->OnMouseWheel(event); });
}

bool RootElement::OnKeyDown(uint32_t key_code) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return BubbleFromFocus([&](Element* e) { return e->OnKeyDown(key_code); });
}

bool RootElement::OnChar(uint32_t character) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Element* focused = host_->GetFocusTracker()->focused();
  return focused && focused != this && focused->OnChar(character);
}

int32_t RootElement::OnGesture(const GestureEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (Element* target = gesture_target_) {
    const Point point = ToElement(target, event.x, event.y);
    // Dropped before the call, so the last event still reaches the target but its handler may
    // delete it.
    if (event.code == GestureEvent::kEnd) gesture_target_ = nullptr;
    return target->OnGesture(GestureEvent{event.code, point.x, point.y});
  }
  Element* candidate = ChildAt(event.x, event.y);
  while (candidate && candidate != this) {
    gesture_target_ = candidate;
    WeakRef alive(candidate);
    const Point point = ToElement(candidate, event.x, event.y);
    const int32_t answer = candidate->OnGesture(GestureEvent{event.code, point.x, point.y});
    if (gesture_target_ != candidate || !IsInTree(alive)) {
      if (gesture_target_ == candidate) gesture_target_ = nullptr;
      return 0;
    }
    // A non-zero answer ends the climb with this element as the taker, but 1 alone is passed on:
    // an answer of 2 takes the gesture and reports 0.
    if (answer != 0) {
      if (event.code == GestureEvent::kEnd) gesture_target_ = nullptr;
      return answer == 1 ? 1 : 0;
    }
    candidate = candidate->parent();
  }
  gesture_target_ = nullptr;
  return 0;
}

void RootElement::OnFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  FocusTracker* tracker = host_->GetFocusTracker();
  if (tracker->focused()) return;
  tracker->SetFocus(children().empty() ? nullptr : children().front());
}

void RootElement::OnTreeChanged(bool added, Element* parent, Element* element) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Element::OnTreeChanged(added, parent, element);
  if (added) return;
  // The pointers go first, because SetFocus(nullptr) runs the element's OnBlur, and code called
  // from there should find the root already without it. The element must still be usable at this
  // point.
  if (pressed_ == element) pressed_ = nullptr;
  if (hovered_ == element) hovered_ = nullptr;
  if (gesture_target_ == element) gesture_target_ = nullptr;
  FocusTracker* tracker = host_->GetFocusTracker();
  if (tracker->focused() == element) tracker->SetFocus(nullptr);
}

void RootElement::ForgetPressed() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The element gets no OnMouseUp, and hovered_ stays. Called during a press handler, this ends
  // the climb in OnMouseDown.
  pressed_ = nullptr;
  gesture_target_ = nullptr;
}

}  // namespace ui
