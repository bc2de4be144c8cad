// The top of an element tree shown in a host window. It routes the host's
// input to the elements: mouse presses to the element under the pointer,
// climbing to its ancestors until one takes the mouse, which then holds it
// (drags, moves and the button-up go to it) until the button goes up or the
// host loses the mouse; moves to the deepest element under the pointer
// (leave before move); wheel and keys to the focused element and then its
// ancestors until one takes them; characters to the focused element only;
// gestures to the element under the touch point or its ancestors, which
// then keeps the gesture. Points arrive in root (= host) coordinates and
// reach each element in its own.
//
// A handler may remove or delete its element, or any other: the root
// forgets every element that leaves the tree (pressed, hovered, gesture
// target, focus), and a climb stops once the element it is at has left the
// tree or gone.
//
// Thread contract: the user-interface thread.
#pragma once

#include "client/ui/element.h"
#include "common/base/sequence_checker.h"

namespace ui {

class RootElement : public Element {
 public:
  // The host outlives the root.
  explicit RootElement(HostWindow* host);
  ~RootElement() override;

  void InvalidateRect(const Rect& rect) override;
  void Invalidate() override;
  HostWindow* GetHost() override { return host_; }
  // Sizes the first child to the root; the others are left as they are.
  void Layout() override;

  bool OnMouseDown(const MouseEvent& event) override;
  bool OnMouseDrag(const MouseEvent& event) override;
  void OnMouseUp(const MouseEvent& event) override;
  void OnMouseMove(const MouseEvent& event) override;
  void OnMouseLeave() override;
  bool OnMouseWheel(const MouseEvent& event) override;
  bool OnKeyDown(uint32_t key_code) override;
  bool OnChar(uint32_t character) override;
  int32_t OnGesture(const GestureEvent& event) override;
  // The host window got the keyboard focus: without a focused element the
  // first child takes it (whether it can take the focus or not).
  void OnFocus() override;
  void OnTreeChanged(bool added, Element* parent, Element* element) override;

  // The host lost the mouse: no element holds it, no gesture goes on.
  void ForgetPressed();

  Element* pressed() const { return pressed_; }
  Element* hovered() const { return hovered_; }
  Element* gesture_target() const { return gesture_target_; }

 private:
  void UpdateCursor(int32_t x, int32_t y);
  // The element is still in this tree (not removed, not deleted).
  bool IsInTree(const WeakRef& element) const;
  // The point (root coordinates) in the element's coordinates.
  Point ToElement(const Element* element, int32_t x, int32_t y) const;
  MouseEvent ToElement(const Element* element, const MouseEvent& event) const;
  // Offers an event to the focused element and its ancestors below the
  // root until one takes it.
  template <class Fn>
  bool BubbleFromFocus(Fn&& offer);

  HostWindow* host_;
  Element* pressed_ = nullptr;
  Element* hovered_ = nullptr;
  Element* gesture_target_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
