// The element tree: the whole user interface is drawn as one tree of
// windowless elements inside one host window (ElementWindow); only a few
// elements own a child window of their own (WindowElement).
//
// An element keeps its rectangle in its parent's coordinates, its children
// (painted in order, hit from the last), and optional delegates that lay it
// out, paint its background, start drags and take drops. It paints itself
// and its children clipped to its rectangle with the origin moved to its
// corner, answers hit tests, maps coordinates, takes the keyboard focus and
// receives the mouse, wheel, key, character and gesture events that the root
// element routes to it.
//
// Ownership: an element deletes the children whose owned_by_parent flag is
// set (the default) and its layout delegate and background painter; the
// drag-source and drop-target delegates belong to whoever set them.
// Destroying an element removes it from its parent first, with every
// notification; any notification may change the tree.
//
// Thread contract: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/ui/canvas.h"
#include "common/base/sequence_checker.h"

namespace ui {

class DataObject;
class DropTargetDelegate;
class Element;
class FocusTracker;
class HostWindow;
class NativeWindow;

// A mouse event. For kDown and kUp, flags is the button (plus
// kDoubleClick); for kDrag, (press_x, press_y) is the point where the button
// went down; for kWheel, (x, y) is the pointer on the screen, flags holds
// the modifiers and wheel_delta the signed delta (120 per notch). Elements
// receive the points in their own coordinates, except for kWheel.
struct MouseEvent {
  enum Kind : int32_t { kDown = 0, kDrag = 1, kUp = 2, kMove = 4, kLeave = 5, kWheel = 6 };
  int32_t kind = kMove;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t flags = 0;
  int32_t press_x = 0;
  int32_t press_y = 0;
  int32_t wheel_delta = 0;
};

enum MouseFlags : uint32_t {
  kLeftButton = 1,
  kRightButton = 2,
  kMiddleButton = 4,
  kDoubleClick = 8,
  kWheelShift = 0x10,
  kWheelControl = 0x20,
  kWheelExtraButton = 0x40,
};

// A touch gesture (one finger), the point in the receiver's coordinates.
struct GestureEvent {
  enum Code : int32_t {
    kPanBegin = 11,
    kPanEnd = 12,
    kPanMove = 13,  // also during inertia
    kBegin = 16,
    kEnd = 17,
  };
  int32_t code = kBegin;
  int32_t x = 0;
  int32_t y = 0;
};

// Mouse pointer shapes an element can ask for. kDefault means "no wish":
// the arrow. The numbered ones are the client's own pictures.
enum class Cursor : int32_t {
  kDefault = 0,
  kArrow,
  kSizeWestEast,
  kSizeNorthSouth,
  kWait,
  kColumnSelect = 104,  // thick arrow pointing down
  kRowSelect = 105,     // thick arrow pointing right
  kCellSelect = 106,    // thick white cross, black outline
  kFillHandle = 107,    // thin black cross
};

class LayoutDelegate {
 public:
  virtual ~LayoutDelegate() = default;
  // Positions the element's children.
  virtual void Layout(Element* element) = 0;
  virtual Size GetPreferredSize(Element* element);
};

class BackgroundPainter {
 public:
  virtual ~BackgroundPainter() = default;
  virtual void Paint(Canvas& canvas, const Rect& rect) = 0;
};

// Fills its rectangle with one colour.
class SolidBackground : public BackgroundPainter {
 public:
  explicit SolidBackground(Color color) : color_(color) {}
  void Paint(Canvas& canvas, const Rect& rect) override;

 private:
  Color color_;
};

// Fills its rectangle with the theme painter's colour of an index.
class ThemedBackground : public BackgroundPainter {
 public:
  explicit ThemedBackground(int32_t color_index) : color_index_(color_index) {}
  void Paint(Canvas& canvas, const Rect& rect) override;

 private:
  int32_t color_index_;
};

class DragSourceDelegate {
 public:
  virtual ~DragSourceDelegate() = default;
  virtual bool CanDrag(Element* element) = 0;
  virtual void FillDataObject(Element* element, DataObject* data) = 0;
};

// What a tree of elements needs of the window that shows it. ElementWindow
// is the one implementation; elements reach it through GetHost and find it
// null while they are not in a shown tree.
class HostWindow {
 public:
  virtual FocusTracker* GetFocusTracker() = 0;
  // The host's own window (the parent of the window elements' windows).
  virtual NativeWindow* GetNativeWindow() = 0;
  // Repaints a rectangle in host coordinates, later; everything with the
  // second form.
  virtual void InvalidateHostRect(const Rect& rect) = 0;
  virtual void InvalidateHost() = 0;
  // Host coordinates <-> screen.
  virtual Point HostToScreen(Point point) = 0;
  virtual Point ScreenToHost(Point point) = 0;
  virtual void SetCursorShape(Cursor cursor) = 0;
  // Ends the host's hold of the mouse (after the button went up).
  virtual void ReleaseMouse() = 0;
  // Runs a modal drag of the data (move only); returns when it ended.
  virtual void DoDragDrop(DataObject* data) = 0;

 protected:
  ~HostWindow() = default;
};

class Element {
 public:
  Element();
  virtual ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // A handle that turns null when its element is destroyed: for code that
  // calls out and must not touch the element afterwards if it went.
  class WeakRef {
   public:
    WeakRef() = default;
    explicit WeakRef(Element* element);
    Element* get() const { return life_ ? life_->element : nullptr; }
    explicit operator bool() const { return get() != nullptr; }

   private:
    friend class Element;
    struct Life {
      Element* element;
    };
    std::shared_ptr<Life> life_;
  };
  WeakRef GetWeakRef() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return WeakRef(this);
  }

  // --- Virtual operations ---------------------------------------------
  virtual Size GetPreferredSize();
  // The window that takes this element's keyboard focus: the host's window,
  // or the element's own for window elements; null without a host.
  virtual NativeWindow* GetNativeWindow();
  // Repaints a rectangle in own coordinates (cut to the element).
  virtual void InvalidateRect(const Rect& rect);
  virtual void Invalidate();
  virtual Point GetScrollPosition();
  // Content elements of scroll views fill these; the base leaves them.
  virtual void GetScrollMetrics(Size* content, Size* page, Size* line, Size* offset);
  virtual void ScrollIntoView(const Rect& rect);
  virtual HostWindow* GetHost();
  // The deepest visible element at a point in own coordinates; this
  // element when no child contains it.
  virtual Element* ChildAt(int32_t x, int32_t y);
  virtual bool Contains(int32_t x, int32_t y);
  virtual Cursor GetCursor(int32_t x, int32_t y);
  virtual void SetFocus();
  virtual bool CanFocus();
  virtual std::u16string GetTooltip(Point point);
  virtual void Layout();
  // Paints in the parent's coordinates: clipped to the element, origin at
  // its corner; content first, then the visible children.
  virtual void Paint(Canvas& canvas);
  virtual void PaintContent(Canvas& canvas);
  virtual void PaintBackground(Canvas& canvas);
  virtual void PaintChildren(Canvas& canvas);
  // 0 not handled, 1 handled, anything else stops the bubbling without
  // claiming the gesture.
  virtual int32_t OnGesture(const GestureEvent& event);
  // True makes this element the holder of the mouse until the button goes
  // up.
  virtual bool OnMouseDown(const MouseEvent& event);
  // The base starts a drag through the drag-source delegate; always false.
  virtual bool OnMouseDrag(const MouseEvent& event);
  virtual void OnMouseUp(const MouseEvent& event);
  virtual void OnMouseMove(const MouseEvent& event);
  virtual void OnMouseLeave();
  virtual bool OnMouseWheel(const MouseEvent& event);
  virtual bool OnKeyDown(uint32_t key_code);
  // A Unicode code point.
  virtual bool OnChar(uint32_t character);
  virtual void OnFocus();
  virtual void OnBlur();
  // The base lays the element out.
  virtual void OnBoundsChanged(const Rect& old_bounds, const Rect& new_bounds);
  // Told to every ancestor of a change and to the elements of the subtree
  // that moves (see AddChild, RemoveChild).
  virtual void OnTreeChanged(bool added, Element* parent, Element* element);
  virtual void OnVisibilityChanged(Element* element, bool visible);

  // --- Tree -------------------------------------------------------------
  // Moves the child here from any former parent (which hears of the
  // removal first), appends it, then tells this element and its ancestors,
  // and then the child's subtree, parents first.
  void AddChild(Element* child);
  // AddChild unless the child is one already.
  void EnsureChild(Element* child);
  // Tells every element of the child's subtree, deepest first, and its
  // ancestors of the removal, then unlinks the child (not deleted).
  void RemoveChild(Element* child);
  bool HasDescendant(const Element* other) const;

  Element* parent() const { return parent_; }
  const std::vector<Element*>& children() const { return children_; }

  // --- Geometry ---------------------------------------------------------
  void SetBounds(const Rect& bounds);
  Rect bounds() const { return Rect{x_, y_, width_, height_}; }
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  void SetVisible(bool visible);
  bool visible() const { return visible_; }
  // The element and all its ancestors are visible.
  bool IsVisibleInTree() const;

  // Converts a point between an element and one of its ancestors (either
  // way, or the same element); false for unrelated elements, which leave
  // the point unchanged.
  static bool MapToAncestor(const Element* from, Point* point, const Element* to);
  // Element coordinates <-> screen (<-> the top element without a host).
  Point ClientToScreen(Point point);
  Point ScreenToClient(Point point);
  // The top of this element's tree.
  Element* GetTopElement();

  // --- Delegates ----------------------------------------------------------
  void SetLayout(std::unique_ptr<LayoutDelegate> layout);
  LayoutDelegate* layout() const { return layout_.get(); }
  void SetBackground(std::unique_ptr<BackgroundPainter> background);
  void set_drag_source(DragSourceDelegate* source) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    drag_source_ = source;
  }
  DragSourceDelegate* drag_source() const { return drag_source_; }
  void set_drop_target(DropTargetDelegate* target) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    drop_target_ = target;
  }
  DropTargetDelegate* drop_target() const { return drop_target_; }

  // An owner that keeps the element as a member of its own clears it.
  void set_owned_by_parent(bool owned) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    owned_by_parent_ = owned;
  }
  bool owned_by_parent() const { return owned_by_parent_; }

 private:
  void NotifyAdded(Element* parent, Element* child);
  void NotifyRemoved(Element* parent, Element* removed);
  void NotifyVisibility(Element* changed, bool visible);

  int32_t x_ = 0;
  int32_t y_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool visible_ = true;
  bool owned_by_parent_ = true;
  Element* parent_ = nullptr;
  std::vector<Element*> children_;
  std::unique_ptr<LayoutDelegate> layout_;
  std::unique_ptr<BackgroundPainter> background_;
  DragSourceDelegate* drag_source_ = nullptr;
  DropTargetDelegate* drop_target_ = nullptr;
  std::shared_ptr<WeakRef::Life> life_;  // made on first GetWeakRef
  SEQUENCE_CHECKER(sequence_checker_);
};

// A move from the press point counts as a drag once it passes half the
// platform's drag distance in either direction.
bool IsDragDistance(int32_t dx, int32_t dy);
// The platform's drag distance (full, in pixels); the host sets it once at
// start. Tests may set it too.
void SetDragDistance(int32_t distance);

}  // namespace ui
