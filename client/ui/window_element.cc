/*
 * Ties a native child window to the layout and visibility of an element. Layout first has
 * EnsureWindow create or reparent the window and then places it; joining a tree or becoming
 * visible leads back to Layout, while leaving or hiding only hides the window.
 */
#include "client/ui/window_element.h"

namespace ui {

WindowElement::WindowElement() = default;

WindowElement::~WindowElement() { DestroyWindow(); }

NativeWindow* WindowElement::GetNativeWindow() { return window_.get(); }

void WindowElement::AttachWindow(std::unique_ptr<NativeWindow> window) {
  window_ = std::move(window);
}

void WindowElement::DetachWindow() { window_.reset(); }

void WindowElement::DestroyWindow() {
  // From the destructor this reaches the DetachWindow of this class, as subclass overrides no
  // longer apply by then.
  if (window_) DetachWindow();
  window_.reset();
}

void WindowElement::EnsureWindow() {
  if (!IsVisibleInTree()) return;
  HostWindow* host = GetHost();
  NativeWindow* host_window = host ? host->GetNativeWindow() : nullptr;
  if (!host_window) return;
  if (!window_) {
    CreateWindow(host_window);
  } else if (window_->GetParentWindow() != host_window) {
    window_->SetParentWindow(host_window);
  }
}

void WindowElement::Layout() {
  EnsureWindow();
  if (window_) {
    Point origin{0, 0};
    MapToAncestor(this, &origin, GetTopElement());
    window_->Place(Rect{origin.x, origin.y, width(), height()}, IsVisibleInTree());
  }
  Element::Layout();
}

void WindowElement::OnTreeChanged(bool added, Element* parent, Element* element) {
  Element::OnTreeChanged(added, parent, element);
  if (element != this) return;
  if (added) {
    Layout();
  } else if (window_) {
    window_->Hide();
    // The window is kept without a parent, so that EnsureWindow can move it under the next host.
    window_->SetParentWindow(nullptr);
  }
}

void WindowElement::OnVisibilityChanged(Element* element, bool visible) {
  Element::OnVisibilityChanged(element, visible);
  if (!IsVisibleInTree()) {
    if (window_) window_->Hide();
  } else {
    Layout();
  }
}

}  // namespace ui
