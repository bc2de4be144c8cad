// A real window of the platform, as the element tree sees it: the host
// window of a tree, or the child window of a WindowElement (an edit box, an
// embedded component). The toolkit layer implements it; the element tree
// only places, shows, hides, re-parents and focuses such windows.
//
// Thread contract: the user-interface thread.
#pragma once

#include "client/ui/canvas.h"

namespace ui {

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  // The window it is a child of, or null.
  virtual NativeWindow* GetParentWindow() = 0;
  // Makes it a child of the parent (null: of none), hidden until placed.
  virtual void SetParentWindow(NativeWindow* parent) = 0;
  // Moves and sizes it in its parent's coordinates and shows it, or hides
  // it (size 0 x 0) when visible is false.
  virtual void Place(const Rect& rect, bool visible) = 0;
  virtual void Hide() = 0;
  // Takes the keyboard focus.
  virtual void Focus() = 0;
  // It, or a window inside it, has the keyboard focus.
  virtual bool HasFocus() = 0;
};

}  // namespace ui
