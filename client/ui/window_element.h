// An element that owns a real child window of its tree's host window (an
// edit box, an embedded component, a tree control) and keeps it placed,
// shown and hidden with itself: the window is made at the first layout in
// which the element and all its ancestors are visible and the tree has a
// host, follows the element's rectangle at every layout, is hidden while an
// ancestor is hidden, and is hidden and detached from the host when the
// element leaves the tree.
//
// Ownership: the element owns its window. A subclass whose window calls
// back into members of its own destroys the window in its own destructor
// (DestroyWindow), before those members go.
#pragma once

#include <memory>

#include "client/ui/element.h"
#include "client/ui/native_window.h"

namespace ui {

class WindowElement : public Element {
 public:
  WindowElement();
  ~WindowElement() override;

  NativeWindow* GetNativeWindow() override;
  void Layout() override;
  void OnTreeChanged(bool added, Element* parent, Element* element) override;
  void OnVisibilityChanged(Element* element, bool visible) override;

  NativeWindow* window() const { return window_.get(); }

 protected:
  // Makes the window as a child of the parent and attaches it.
  virtual void CreateWindow(NativeWindow* parent) = 0;
  virtual void AttachWindow(std::unique_ptr<NativeWindow> window);
  // Forgets the window: called when it is going away, or by the element
  // before its own members go.
  virtual void DetachWindow();
  // Detaches and destroys the window, if any.
  void DestroyWindow();

 private:
  // Makes the window, or moves it under the host's window, when the
  // element is shown in a tree with a host.
  void EnsureWindow();

  std::unique_ptr<NativeWindow> window_;
};

}  // namespace ui
