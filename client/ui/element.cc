/*
 * Keeps the tree of elements, paints it, finds the element at a point and carries repaint requests
 * upwards. AddChild and RemoveChild link elements and report the change through OnTreeChanged;
 * WeakRef lets code that calls out see whether the element survived. Painting goes down the tree,
 * clipping to each rectangle and moving the origin to its corner, while invalidation goes up
 * through parent_, cut to each element and moved into its parent's coordinates. Callbacks may
 * change the tree, so the layout and notification walks go over copies of children_ and check the
 * links again.
 */
#include "client/ui/element.h"

#include <algorithm>
#include <cstdlib>

#include "client/ui/data_object.h"
#include "client/ui/focus_tracker.h"
#include "client/ui/native_window.h"
#include "client/ui/theme_painter.h"

namespace ui {

namespace {

int32_t g_half_drag_distance = 2;  // half of the usual 4 pixels

}  // namespace

// A negative distance counts as 0, and the division rounds down: 5 gives 2. With 0 or 1 the half
// is 0, so a single pixel of movement is a drag.
void SetDragDistance(int32_t distance) { g_half_drag_distance = std::max(distance, 0) / 2; }

// The axes are tested apart, not as a diagonal length: with a half of 2, (2, 2) is no drag but (3,
// 0) is.
bool IsDragDistance(int32_t dx, int32_t dy) {
  return std::abs(dx) > g_half_drag_distance || std::abs(dy) > g_half_drag_distance;
}

Size LayoutDelegate::GetPreferredSize(Element*) { return Size{0, 0}; }

void SolidBackground::Paint(Canvas& canvas, const Rect& rect) {
  canvas.FillRectColor(rect, color_);
}

// The colour is looked up at each paint, so the painter holds only the index.
void ThemedBackground::Paint(Canvas& canvas, const Rect& rect) {
  canvas.FillRectColor(rect, ThemePainter::Get()->GetColor(color_index_));
}

// All handles of one element share one Life, made for the first of them; a null element gives an
// empty handle. The shared_ptr keeps the Life readable after the element is gone.
Element::WeakRef::WeakRef(Element* element) {
  if (!element) return;
  if (!element->life_) element->life_ = std::make_shared<Life>(Life{element});
  life_ = element->life_;
}

Element::Element() = default;

Element::~Element() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Cleared before the removal is announced, so a handle tested during those notifications is
  // already null.
  if (life_) life_->element = nullptr;
  // Derived parts are destroyed by now, so this object hears its removal only through the base
  // methods, while its ancestors hear it through their overrides.
  if (parent_) parent_->RemoveChild(this);
  // From the last to the first; a child's destructor finds its parent
  // pointer cleared and so does not come back here.
  while (!children_.empty()) {
    Element* child = children_.back();
    children_.pop_back();
    // Children leave this way without any OnTreeChanged; one that is not owned lives on as the top
    // of its own tree.
    child->parent_ = nullptr;
    if (child->owned_by_parent_) delete child;
  }
}

Size Element::GetPreferredSize() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return layout_ ? layout_->GetPreferredSize(this) : Size{0, 0};
}

NativeWindow* Element::GetNativeWindow() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  HostWindow* host = GetHost();
  return host ? host->GetNativeWindow() : nullptr;
}

void Element::InvalidateRect(const Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!parent_) return;
  // Cut in own coordinates first, then moved. In an element of 30 by 40 at (10, 20), {20, 0, 20,
  // 5} becomes {20, 0, 10, 5} and reaches the parent as {30, 20, 10, 5}.
  Rect cut = Rect::Intersect(rect, Rect{0, 0, width_, height_});
  if (cut.width <= 0 || cut.height <= 0) return;
  cut.x += x_;
  cut.y += y_;
  parent_->InvalidateRect(cut);
}

void Element::Invalidate() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The bounds are already in the parent's coordinates, and the parent does the cutting.
  if (parent_) parent_->InvalidateRect(bounds());
}

Point Element::GetScrollPosition() { return Point{0, 0}; }

void Element::GetScrollMetrics(Size*, Size*, Size*, Size*) {}

void Element::ScrollIntoView(const Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Moved into the parent's coordinates but not cut, unlike an invalidated rectangle.
  if (parent_) parent_->ScrollIntoView(Rect{rect.x + x_, rect.y + y_, rect.width, rect.height});
}

HostWindow* Element::GetHost() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return parent_ ? parent_->GetHost() : nullptr;
}

Element* Element::ChildAt(int32_t x, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Children are painted first to last, so the last one containing the point is on top. The
  // element's own bounds are not tested: a point outside it still answers this.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    Element* child = *it;
    if (child->visible_ && child->Contains(x - child->x_, y - child->y_))
      return child->ChildAt(x - child->x_, y - child->y_);
  }
  return this;
}

bool Element::Contains(int32_t x, int32_t y) {
  return x >= 0 && x < width_ && y >= 0 && y < height_;
}

Cursor Element::GetCursor(int32_t, int32_t) { return Cursor::kDefault; }

void Element::SetFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!CanFocus()) return;
  HostWindow* host = GetHost();
  if (!host) return;
  // Taken before the tracker is called, because afterwards even reading a member needs proof that
  // the element still exists.
  WeakRef self(this);
  host->GetFocusTracker()->SetFocus(this);
  // A focus observer may have removed or deleted the element.
  if (!self || GetHost() != host) return;
  if (NativeWindow* window = GetNativeWindow()) window->Focus();
}

bool Element::CanFocus() { return false; }

std::u16string Element::GetTooltip(Point) { return {}; }

void Element::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The element places its children before they lay out their own. A child whose bounds change
  // here is laid out by SetBounds already; the walk below also reaches those that kept their
  // bounds.
  if (layout_) layout_->Layout(this);
  // A layout may add or remove children: walk a copy, skipping those that
  // left meanwhile.
  std::vector<Element*> children = children_;
  for (Element* child : children) {
    if (std::find(children_.begin(), children_.end(), child) != children_.end()) child->Layout();
  }
}

void Element::Paint(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const Rect rect = bounds();
  if (!canvas.IsVisible(rect)) return;
  canvas.Save();  // A
  // The clip comes before the translation because rect is in the parent's coordinates.
  canvas.IntersectClip(rect);
  canvas.Translate(x_, y_);
  canvas.Save();  // B: what the content changes does not reach the children
  PaintContent(canvas);
  canvas.Restore();
  PaintChildren(canvas);
  canvas.Restore();
}

void Element::PaintContent(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  PaintBackground(canvas);
}

void Element::PaintBackground(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (background_) background_->Paint(canvas, Rect{0, 0, width_, height_});
}

void Element::PaintChildren(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (Element* child : children_) {
    if (child->visible_) child->Paint(canvas);
  }
}

int32_t Element::OnGesture(const GestureEvent&) { return 0; }

bool Element::OnMouseDown(const MouseEvent&) { return false; }

bool Element::OnMouseDrag(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The distance is tested first, so the delegate is not asked about small movements.
  if (!IsDragDistance(event.press_x - event.x, event.press_y - event.y)) return false;
  if (!drag_source_ || !drag_source_->CanDrag(this)) return false;
  // This reference keeps the data alive through the nested loop, whatever happens to the element.
  base::RefPtr<DataObject> data = DataObject::Create();
  WeakRef self(this);
  drag_source_->FillDataObject(this, data.get());
  if (!self) return false;  // the delegate let the element go
  if (HostWindow* host = GetHost()) host->DoDragDrop(data.get());
  // The drag ran a nested loop: this element may be gone by now, so
  // nothing of it is touched here.
  return false;
}

void Element::OnMouseUp(const MouseEvent&) {}
void Element::OnMouseMove(const MouseEvent&) {}
void Element::OnMouseLeave() {}
bool Element::OnMouseWheel(const MouseEvent&) { return false; }
bool Element::OnKeyDown(uint32_t) { return false; }
bool Element::OnChar(uint32_t) { return false; }
void Element::OnFocus() {}
void Element::OnBlur() {}

void Element::OnBoundsChanged(const Rect&, const Rect&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An override that does not call the base leaves the children without a layout after a resize.
  Layout();
}

void Element::OnTreeChanged(bool, Element*, Element*) {}
void Element::OnVisibilityChanged(Element*, bool) {}

// Adding a child that is already here removes it and appends it again, with both sets of
// notifications, so it ends up on top. The parent link is set before anyone is told.
void Element::AddChild(Element* child) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (child->parent_) child->parent_->RemoveChild(child);
  child->parent_ = this;
  children_.push_back(child);
  for (Element* e = this; e; e = e->parent_) e->OnTreeChanged(true, this, child);
  child->NotifyAdded(this, child);
}

// The whole subtree hears the same pair, the new parent and the top of the moved subtree; removal
// instead names each element in turn.
void Element::NotifyAdded(Element* parent, Element* child) {
  OnTreeChanged(true, parent, child);
  std::vector<Element*> children = children_;
  for (Element* c : children) {
    if (c->parent_ == this) c->NotifyAdded(parent, child);
  }
}

void Element::EnsureChild(Element* child) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (child->parent_ != this) AddChild(child);
}

void Element::NotifyRemoved(Element* parent, Element* removed) {
  // Deepest first: each child's subtree before the child itself.
  std::vector<Element*> children = removed->children_;
  for (Element* c : children) {
    if (c->parent_ == removed) NotifyRemoved(parent, c);
  }
  // The walk climbs through the links still in place, so an ancestor hears once for each element
  // of the subtree. RemoveChild must therefore unlink only afterwards.
  for (Element* e = removed; e; e = e->parent_) e->OnTreeChanged(false, parent, removed);
}

void Element::RemoveChild(Element* child) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (child->parent_ != this) return;
  // Needs the parent link, so it comes before the unlinking.
  child->Invalidate();
  NotifyRemoved(this, child);
  // A notification may have moved the child elsewhere already.
  if (child->parent_ != this) return;
  std::erase(children_, child);
  child->parent_ = nullptr;
}

bool Element::HasDescendant(const Element* other) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const Element* e = other ? other->parent_ : nullptr; e; e = e->parent_) {
    if (e == this) return true;
  }
  return false;
}

void Element::SetBounds(const Rect& bounds) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const Rect old_bounds = this->bounds();
  if (Rect::Equals(old_bounds, bounds)) return;
  // Repaints the area being left; the call at the end repaints the new one. Equal bounds return
  // earlier, with neither repaint nor layout.
  Invalidate();
  x_ = bounds.x;
  y_ = bounds.y;
  width_ = bounds.width;
  height_ = bounds.height;
  OnBoundsChanged(old_bounds, bounds);
  Invalidate();
}

void Element::SetVisible(bool visible) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (visible_ == visible) return;
  // Asked for while the flag still says visible, as the call after the change is when showing, so
  // an override of Invalidate sees a visible element both times.
  if (visible_) Invalidate();
  visible_ = visible;
  if (visible_) Invalidate();
  NotifyVisibility(this, visible);
}

// Descendants hear of it although their own flags stay as they are; changed names the element
// whose flag was switched.
void Element::NotifyVisibility(Element* changed, bool visible) {
  OnVisibilityChanged(changed, visible);
  std::vector<Element*> children = children_;
  for (Element* c : children) {
    if (c->parent_ == this) c->NotifyVisibility(changed, visible);
  }
}

bool Element::IsVisibleInTree() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const Element* e = this; e; e = e->parent_) {
    if (!e->visible_) return false;
  }
  return true;
}

// Going down subtracts each offset from to up to from, and going up adds them. With a at (10, 20)
// in the root and b at (1, 2) in a, the root's (100, 100) is (89, 78) in b.
bool Element::MapToAncestor(const Element* from, Point* point, const Element* to) {
  if (from == to) return true;
  if (from && from->HasDescendant(to)) {
    for (const Element* e = to; e != from; e = e->parent_) {
      point->x -= e->x_;
      point->y -= e->y_;
    }
    return true;
  }
  if (to && to->HasDescendant(from)) {
    for (const Element* e = from; e != to; e = e->parent_) {
      point->x += e->x_;
      point->y += e->y_;
    }
    return true;
  }
  return false;
}

Element* Element::GetTopElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Element* top = this;
  while (top->parent_) top = top->parent_;
  return top;
}

Point Element::ClientToScreen(Point point) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Element* top = GetTopElement();
  // The host converts from the top element's coordinates, so the point is brought there first;
  // ScreenToClient takes the two steps in reverse.
  MapToAncestor(this, &point, top);
  HostWindow* host = GetHost();
  return host ? host->HostToScreen(point) : point;
}

Point Element::ScreenToClient(Point point) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (HostWindow* host = GetHost()) point = host->ScreenToHost(point);
  MapToAncestor(GetTopElement(), &point, this);
  return point;
}

void Element::SetLayout(std::unique_ptr<LayoutDelegate> layout) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Nothing is laid out here; the new delegate takes effect at the next Layout.
  if (layout.get() != layout_.get()) layout_ = std::move(layout);
}

void Element::SetBackground(std::unique_ptr<BackgroundPainter> background) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (background.get() == background_.get()) return;
  background_ = std::move(background);
  Invalidate();
}

}  // namespace ui
