// Where object windows open: the page container. Views and their object
// commands reach it through their context; without one nothing opens.
//
// Thread contract: the user-interface thread.
#pragma once

#include "client/app/window_descriptor.h"

namespace app {

class ViewWindow;

class ObjectWindowSite {
 public:
  virtual ~ObjectWindowSite() = default;
  // The active view of the page, or null.
  virtual ViewWindow* GetActiveView() = 0;
  // Opens a view for the descriptor (or brings the single instance of its
  // type forward); the view, or null when none could be made.
  virtual ViewWindow* OpenWindow(const WindowDescriptor& descriptor, bool activate) = 0;
  // Brings an open view forward (its tab chosen, the focus in it); a site
  // without pages does nothing.
  virtual void ActivateView(ViewWindow*) {}
};

}  // namespace app
