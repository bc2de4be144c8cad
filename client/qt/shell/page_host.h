// The live form of one page: the views open on it, docked in a DockLayout,
// and which of them is active. Loading a page makes its visible windows'
// views and turns the page's split tree into docked panes; saving turns the
// panes back into a split tree and lets every view write its descriptor.
//
// The host knows no view class: it asks its site (the page container) to
// make a view for a descriptor and tells it when a view closes or the
// active view changes.
//
// A single-instance view closed and opened again on the same page goes back
// where it stood (its pane, or a split of the same side and share), while
// the layout still has that place; otherwise, and on a page just loaded,
// it docks by the default rule.
//
// A view that cannot be made (no creator, or its state does not load) is
// logged by the site and left out; its descriptor stays on the page and is
// saved again as it was read. A split position over 100 docks as 100.
//
// Ownership: the host owns the views and the live page; the layout is a
// child element of the container it was attached to and is deleted with
// the host. The site outlives the host.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/app/page.h"
#include "client/app/view_window.h"
#include "client/controls/dock.h"
#include "client/ui/focus_tracker.h"
#include "common/base/sequence_checker.h"

namespace client {

// What the page host asks of the page container.
class ViewSite {
 public:
  virtual ~ViewSite() = default;

  // A new view bound to the descriptor, or null when none can be made (the
  // site has logged why).
  virtual std::unique_ptr<app::ViewWindow> CreateView(const app::WindowDescriptor& descriptor) = 0;
  // The view has been taken out and is deleted next; the descriptor is its
  // live page's.
  virtual void OnViewClosed(app::ViewWindow* view, app::WindowDescriptor& descriptor) = 0;
  virtual void OnActiveViewChanged(app::ViewWindow* view) = 0;
  virtual void ShowTabMenu(app::ViewWindow* view, ui::Point screen) = 0;
};

class PageHost : public ui::FocusObserver, public ui::DockLayoutListener {
 public:
  explicit PageHost(ViewSite* site);
  ~PageHost() override;
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Makes the layout a child of the container and follows the focus of the
  // container's tree (the tracker is not owned and outlives the host).
  void Attach(ui::Element* container, ui::FocusTracker* tracker);
  ui::DockLayout* layout() const { return layout_; }

  // Makes the view of a descriptor of the live page (null when it cannot be
  // made) and docks it unless a layout is being applied.
  app::ViewWindow* CreateView(const app::WindowDescriptor& descriptor);
  // Undocks the view and removes it.
  void CloseView(app::ViewWindow* view);
  // Closes every view; meanwhile closing_all() is true.
  void CloseAll();
  void ActivateView(app::ViewWindow* view);
  void SetViewTitle(app::ViewWindow* view, const std::string& text);
  void SetActiveView(app::ViewWindow* view);

  app::ViewWindow* FindViewByWindowId(int32_t window_id) const;
  app::ViewWindow* FindViewByType(int32_t type_id) const;
  // The view whose content is the element or one of its ancestors.
  app::ViewWindow* FindViewByElement(const ui::Element* element) const;

  // Closes the views, copies the page and docks its visible windows by its
  // split tree.
  void LoadPage(const app::Page& page);
  // Every view saves itself into its descriptor; the layout becomes the
  // live page's split tree.
  void SaveState();

  // The descriptor of a view on the live page (null when it has none).
  app::WindowDescriptor* DescriptorOf(const app::ViewWindow* view);

  app::Page& live_page() { return *live_page_; }
  const app::Page& live_page() const { return *live_page_; }
  app::ViewWindow* active_view() const { return active_view_; }
  bool closing_all() const { return closing_all_; }
  bool applying_layout() const { return applying_layout_; }
  // The views in the order they were made.
  std::vector<app::ViewWindow*> views() const;

  // FocusObserver
  void OnFocusChanged(ui::Element* old_focus, ui::Element* new_focus) override;
  // DockLayoutListener
  void OnCloseRequest(ui::Element* content) override;
  void OnContextMenu(ui::Element* content, int32_t screen_x, int32_t screen_y) override;

 private:
  struct Entry {
    std::unique_ptr<app::ViewWindow> view;
    int32_t window_id;  // the descriptor's on the live page
  };

  // Docks one new view by the default rule.
  void AddView(app::ViewWindow* view);
  void RemoveView(app::ViewWindow* view);
  void ApplyLayout(const app::SplitCell& tree);
  void BuildDocking(const app::SplitCell& node, ui::DockCell* cell, int depth);
  void CaptureLayout(const ui::DockCell* cell, app::SplitCell* node, int depth);
  // A new, empty layout in the old one's place (a loaded page starts from
  // one pane).
  void ResetLayout();

  ViewSite* site_;
  std::vector<Entry> views_;
  // Where the single-instance views closed on this layout stood, by window
  // id.
  std::map<int32_t, ui::DockPlace> closed_places_;
  app::ViewWindow* active_view_ = nullptr;
  bool applying_layout_ = false;
  bool closing_all_ = false;
  std::unique_ptr<app::Page> live_page_;
  ui::Element* container_ = nullptr;
  ui::DockLayout* layout_ = nullptr;  // a child of the container
  ui::FocusTracker* tracker_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace client
