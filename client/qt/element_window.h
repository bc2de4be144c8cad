// The window that shows an element tree: one Qt widget (the host) with a
// back buffer that the tree paints into, the tree's focus tracker and its
// root element. The host turns Qt's input into the toolkit's events and
// hands them to the input operations below, which the root routes to the
// elements; it shows the elements' tooltips and cursors, takes drops for
// the elements' drop targets and runs the elements' drags.
//
// From the platform:
//  - The mouse: an element that takes a button-down holds the mouse (Qt's
//    implicit grab) until the button goes up; when a modal window or a
//    pop-up opens while it holds it, or the button turns out to be up, the
//    hold is lost (OnCaptureLost).
//  - A one-finger touch is a pan gesture: codes 16, 11 at the start, 13 as
//    it moves, 12 and 17 at the end. When no element takes the start (both
//    answers 0), the touch becomes mouse input: a tap is a click.
//  - Keys: a press is OnKey {7, key code}, then {9, code point} for each
//    character it types; the key code is the same on every keyboard layout
//    (client/qt/key_message.h). Keys no element takes, and system keys
//    (Alt+letter, F10), which no element sees, go on to the parent widget.
//  - Drags: Qt's drag (move only) with the data object's formats under
//    their MIME types; drops coming from another process carry only the
//    client's formats, each within kMaxDataObjectBytes.
//
// Ownership: the window owns the host widget, the focus tracker and the
// root with its tree. Destroying the window destroys the tree first (window
// elements take their widgets along), then the host widget (by deleteLater
// when the window is destroyed from one of the host's own handlers).
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "client/ui/element.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"

class QWidget;
class QImage;

namespace ui {

class ElementDropTarget;
class FocusTracker;
class RootElement;
class WidgetWindow;

class ElementWindow : public HostWindow {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual bool OnCommand(int32_t command_id) = 0;
    virtual void OnClose() = 0;
  };

  struct KeyEvent {
    enum Kind : int32_t { kKeyDown = 7, kChar = 9 };
    int32_t kind = kKeyDown;
    uint32_t code = 0;
  };

  ElementWindow();
  virtual ~ElementWindow();
  ElementWindow(const ElementWindow&) = delete;
  ElementWindow& operator=(const ElementWindow&) = delete;

  // Makes the host widget, a child of parent (null: a top-level window),
  // at position and size 0.
  void Create(QWidget* parent);
  // The host widget; null before Create.
  QWidget* widget() const;
  // Makes the element a child of the root (unless it is one) and lays the
  // root out; the root sizes its first child to itself.
  void SetContent(Element* element);

  RootElement* root() const { return root_.get(); }
  void set_listener(Listener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listener_ = listener;
  }
  bool captured() const { return captured_; }
  // The host's back buffer as last painted (for tests and screenshots).
  const QImage& back_buffer() const;
  // Moves and sizes the host widget (in its parent, or on the screen) and
  // shows it.
  void Place(const Rect& bounds);
  // Sizes the host widget where it stands, gives a top-level window its
  // title (UTF-8) and shows it.
  void Show(const Size& size, std::string_view title);
  // Paints an area (host coordinates) of the tree into the back buffer now,
  // as a paint of the host does, without showing it: for pictures and
  // measurements.
  void PaintBackBuffer(const Rect& area);

  // Input operations, called by the host widget.
  virtual void OnCreate() {}
  virtual void OnDestroy() {}
  virtual void OnSize(Size size);
  virtual void OnSetFocus();
  virtual void OnKillFocus() {}
  virtual bool OnMouse(const MouseEvent& event);
  virtual int32_t OnGesture(const GestureEvent& event);
  virtual void OnCaptureLost();
  virtual bool OnKey(const KeyEvent& event);
  virtual void OnPaint(Canvas& canvas);
  virtual void OnClose();
  virtual bool OnCommand(int32_t command_id);

  // HostWindow
  FocusTracker* GetFocusTracker() override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return focus_tracker_.get();
  }
  NativeWindow* GetNativeWindow() override;
  void InvalidateHostRect(const Rect& rect) override;
  void InvalidateHost() override;
  Point HostToScreen(Point point) override;
  Point ScreenToHost(Point point) override;
  void SetCursorShape(Cursor cursor) override;
  void ReleaseMouse() override {}
  void DoDragDrop(DataObject* data) override;

  // The cursor last set (for tests).
  Cursor cursor_shape() const { return cursor_; }

 private:
  class HostWidget;
  friend class HostWidget;

  // A modal window or a pop-up opened: the mouse is not ours any more.
  void MouseTakenAway();

  Listener* listener_ = nullptr;
  std::unique_ptr<FocusTracker> focus_tracker_;
  std::unique_ptr<RootElement> root_;
  std::unique_ptr<ElementDropTarget> drop_target_;
  std::unique_ptr<WidgetWindow> host_window_;
  HostWidget* host_ = nullptr;  // owned through host_window_
  bool captured_ = false;
  bool in_mouse_down_ = false;
  bool mouse_taken_ = false;  // during the last button-down
  Point press_;
  Cursor cursor_ = Cursor::kArrow;
  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated once the window is being destroyed; code that ran a nested
  // loop checks its reference before touching the window again.
  base::WeakPtrFactory<ElementWindow> weak_factory_{this};
};

}  // namespace ui
