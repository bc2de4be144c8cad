/*
 * Keeps the open views of a page, docks their contents in a `ui::DockLayout` and converts between
 * that layout and the split tree stored in an `app::Page`. The site makes each view and is told
 * when one closes or becomes active, while the host owns the view objects and a private copy of
 * the page. `Attach` has to run before `LoadPage`, because it supplies the container, the focus
 * tracker and the first layout. Loading closes the old views, builds a new layout and docks the
 * new views along the page's tree; `SaveState` walks the layout the other way. Focus changes
 * decide which view is active, except while a layout is being applied.
 */
#include "client/qt/shell/page_host.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "client/app/window_type.h"

namespace client {
namespace {

// The reference sizes that turn a single-instance type's default size into
// its share of the page.
constexpr int32_t kReferenceWidth = 1024;
constexpr int32_t kReferenceHeight = 768;

// Walks the parent chain upwards from `element`. A null `element` gives false, so callers may pass
// the tracker's focus without checking it.
bool IsAncestorOrSelf(const ui::Element* ancestor, const ui::Element* element) {
  for (const ui::Element* e = element; e != nullptr; e = e->parent()) {
    if (e == ancestor) return true;
  }
  return false;
}

}  // namespace

PageHost::PageHost(ViewSite* site) : site_(site), live_page_(std::make_unique<app::Page>()) {}

PageHost::~PageHost() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // `Attach` registered this observer, so the tracker has to outlive the host.
  if (tracker_ != nullptr) tracker_->RemoveObserver(this);
  // The views go before the layout that shows their contents.
  closing_all_ = true;
  while (!views_.empty()) {
    // The entry leaves the list before its content is undocked, so a lookup made meanwhile can't
    // find a half-closed view. The view itself dies at the end of each turn, and the site isn't
    // told.
    std::unique_ptr<app::ViewWindow> view = std::move(views_.back().view);
    views_.pop_back();
    if (layout_ != nullptr && view->content_element() != nullptr) layout_->Undock(view->content_element());
  }
  if (layout_ != nullptr) {
    delete layout_;  // leaves its parent on the way
    layout_ = nullptr;
  }
}

void PageHost::Attach(ui::Element* container, ui::FocusTracker* tracker) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  container_ = container;
  tracker_ = tracker;
  if (tracker_ != nullptr) tracker_->AddObserver(this);
  ResetLayout();
}

// Replaces the layout with an empty one of the same bounds. `LoadPage` closes the views first, so
// their contents are already undocked when the old layout is deleted.
void PageHost::ResetLayout() {
  ui::Rect bounds;
  if (layout_ != nullptr) {
    bounds = layout_->bounds();
    delete layout_;
  }
  // These places were taken from the old layout and mean nothing in the new one.
  closed_places_.clear();
  layout_ = new ui::DockLayout;
  layout_->set_listener(this);
  // Tabs without a pane of their own go into the first pane.
  layout_->SetActiveCell(layout_->GetRoot());
  if (container_ != nullptr) container_->AddChild(layout_);
  layout_->SetBounds(bounds);
}

std::vector<app::ViewWindow*> PageHost::views() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<app::ViewWindow*> list;
  list.reserve(views_.size());
  for (const Entry& entry : views_) list.push_back(entry.view.get());
  return list;
}

// Goes from the view to its entry's window id, then to the descriptor with that id. The result
// points into the live page, so don't hold it across `LoadPage`. It is null for a view that the
// page doesn't list.
app::WindowDescriptor* PageHost::DescriptorOf(const app::ViewWindow* view) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const Entry& entry : views_) {
    if (entry.view.get() != view) continue;
    for (app::WindowDescriptor& descriptor : live_page_->windows) {
      if (descriptor.id == entry.window_id) return &descriptor;
    }
  }
  return nullptr;
}

app::ViewWindow* PageHost::CreateView(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<app::ViewWindow> view = site_->CreateView(descriptor);
  if (view == nullptr) return nullptr;
  app::ViewWindow* raw = view.get();
  // The host takes ownership here and the caller gets a plain pointer. While a layout is being
  // applied the view stays undocked, since `ApplyLayout` places it later.
  views_.push_back(Entry{std::move(view), descriptor.id});
  if (!applying_layout_) AddView(raw);
  return raw;
}

// Docks one content. A single-instance type returns to the place it was closed from, or else goes
// to an edge of the root; other types become a tab in the active cell.
void PageHost::AddView(app::ViewWindow* view) {
  ui::Element* content = view->content_element();
  if (content == nullptr || layout_ == nullptr) return;
  const app::WindowType* type = view->window_type();
  if (type != nullptr && type->Has(app::WindowType::kSingleInstance)) {
    const auto closed = closed_places_.find(view->window_id());
    if (closed != closed_places_.end()) {
      // The place is copied because the erase destroys the stored one. It is used up even if
      // `DockAt` fails, and the default edge is then taken.
      const ui::DockPlace place = closed->second;
      closed_places_.erase(closed);
      if (layout_->DockAt(place, content, view->GetTitle(), {}) != nullptr) return;
    }
    const bool bottom = type->Has(app::WindowType::kDockBottom);
    // Multiplying first keeps the integer division useful: a `default_height` of 200 gives 20000 /
    // 768 = 26 percent, while 200 / 768 would give 0.
    const int32_t percent = bottom ? type->default_height * 100 / kReferenceHeight
                                   : type->default_width * 100 / kReferenceWidth;
    layout_->Dock(layout_->GetRoot(), bottom ? ui::kDockBottom : ui::kDockLeft, content,
                  view->GetTitle(), {}, percent);
    return;
  }
  ui::DockCell* cell = layout_->active_cell();
  if (cell == nullptr || cell->split) {
    // No pane to take tabs: the first leaf does.
    cell = layout_->GetRoot();
    while (cell->split) cell = cell->first;
    // Later tabs then join this same leaf without another search.
    layout_->SetActiveCell(cell);
  }
  layout_->Dock(cell, ui::kDockCenter, content, view->GetTitle(), {}, 50);
}

void PageHost::CloseView(app::ViewWindow* view) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (view == nullptr) return;
  // The focus leaves a view that goes: the tracker must not keep an element
  // that is about to be deleted.
  if (tracker_ != nullptr && view->content_element() != nullptr &&
      IsAncestorOrSelf(view->content_element(), tracker_->focused())) {
    tracker_->SetFocus(nullptr);
  }
  if (layout_ != nullptr && view->content_element() != nullptr) {
    const app::WindowType* type = view->window_type();
    if (!closing_all_ && type != nullptr && type->Has(app::WindowType::kSingleInstance)) {
      // The place must be read before `Undock`, while the content still has one. `CloseAll` skips
      // this, so only views closed singly are remembered.
      if (std::optional<ui::DockPlace> place = layout_->PlaceOf(view->content_element()))
        closed_places_[view->window_id()] = std::move(*place);
    }
    layout_->Undock(view->content_element());
  }
  RemoveView(view);
}

void PageHost::RemoveView(app::ViewWindow* view) {
  auto it = std::find_if(views_.begin(), views_.end(),
                         [view](const Entry& entry) { return entry.view.get() == view; });
  if (it == views_.end()) return;
  if (active_view_ == view) {
    active_view_ = nullptr;
    site_->OnActiveViewChanged(nullptr);
  }
  // The list may have changed while the site was told.
  it = std::find_if(views_.begin(), views_.end(),
                    [view](const Entry& entry) { return entry.view.get() == view; });
  if (it == views_.end()) return;
  // Moving the view out takes it off the list but keeps it alive, so the site can still use it in
  // `OnViewClosed`.
  std::unique_ptr<app::ViewWindow> owned = std::move(it->view);
  const int32_t window_id = it->window_id;
  views_.erase(it);
  app::WindowDescriptor* descriptor = nullptr;
  for (app::WindowDescriptor& d : live_page_->windows) {
    if (d.id == window_id) descriptor = &d;
  }
  if (descriptor != nullptr) {
    site_->OnViewClosed(owned.get(), *descriptor);
  } else {
    // A view whose window isn't in the page still gets reported, with a temporary descriptor that
    // carries its type and id.
    app::WindowDescriptor loose(owned->window_type());
    loose.id = window_id;
    site_->OnViewClosed(owned.get(), loose);
  }
  owned.reset();
}

void PageHost::CloseAll() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The earlier value is restored, not plain false, so a nested call leaves the flag set for the
  // outer one.
  const bool was = closing_all_;
  closing_all_ = true;
  while (!views_.empty()) CloseView(views_.front().view.get());
  closing_all_ = was;
}

void PageHost::ActivateView(app::ViewWindow* view) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (view == nullptr || view->content_element() == nullptr) return;
  if (layout_ != nullptr) layout_->ActivateTab(view->content_element());
  view->content_element()->SetFocus();
  // A content that takes no focus (or a tree not shown yet) still makes
  // its view the active one.
  if (FindViewByElement(tracker_ != nullptr ? tracker_->focused() : nullptr) != view) {
    SetActiveView(view);
  }
}

void PageHost::SetViewTitle(app::ViewWindow* view, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (layout_ != nullptr && view != nullptr && view->content_element() != nullptr)
    layout_->SetTitle(view->content_element(), text);
}

void PageHost::SetActiveView(app::ViewWindow* view) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (view == active_view_) return;
  // Stored before the site is told, so a repeated call for the same view from within the callback
  // returns at once.
  active_view_ = view;
  site_->OnActiveViewChanged(view);
}

app::ViewWindow* PageHost::FindViewByWindowId(int32_t window_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const Entry& entry : views_) {
    if (entry.view->window_id() == window_id) return entry.view.get();
  }
  return nullptr;
}

app::ViewWindow* PageHost::FindViewByType(int32_t type_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const Entry& entry : views_) {
    const app::WindowType* type = entry.view->window_type();
    if (type != nullptr && type->id == type_id) return entry.view.get();
  }
  return nullptr;
}

// Finds the view whose content is the element or one of its ancestors, so a focused child deep
// inside a view leads to that view.
app::ViewWindow* PageHost::FindViewByElement(const ui::Element* element) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (element == nullptr) return nullptr;
  for (const Entry& entry : views_) {
    const ui::Element* content = entry.view->content_element();
    if (content != nullptr && IsAncestorOrSelf(content, element)) return entry.view.get();
  }
  return nullptr;
}

void PageHost::LoadPage(const app::Page& page) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Closing comes before the page is replaced, because `RemoveView` looks up the old descriptors
  // to hand them to the site.
  CloseAll();
  *live_page_ = page;
  ResetLayout();
  ApplyLayout(live_page_->centre);
}

// Works in three passes: make the visible windows' views, dock those the tree names, then let
// `AddView` place the ones left without a parent.
void PageHost::ApplyLayout(const app::SplitCell& tree) {
  applying_layout_ = true;
  // Making a view may change nothing of the page, but walk by id anyway.
  std::vector<int32_t> ids;
  for (const app::WindowDescriptor& descriptor : live_page_->windows) {
    if (descriptor.visible) ids.push_back(descriptor.id);
  }
  for (int32_t id : ids) {
    for (const app::WindowDescriptor& descriptor : live_page_->windows) {
      if (descriptor.id != id) continue;
      CreateView(descriptor);
      // Leaving right after `CreateView` means the loop never steps on through a list that the
      // call may have changed.
      break;
    }
  }
  BuildDocking(tree, layout_->GetRoot(), 0);
  for (const Entry& entry : views_) {
    ui::Element* content = entry.view->content_element();
    if (content != nullptr && content->parent() == nullptr) AddView(entry.view.get());
  }
  applying_layout_ = false;
  // Focus changes were ignored during the passes, so the active view is brought up to date once
  // here.
  SetActiveView(FindViewByElement(tracker_ != nullptr ? tracker_->focused() : nullptr));
}

// Recreates `node` inside `cell`: a split node divides the cell and recurses into both halves, and
// a leaf docks its windows as tabs. The depth limit stops an overly deep tree.
void PageHost::BuildDocking(const app::SplitCell& node, ui::DockCell* cell, int depth) {
  if (cell == nullptr || depth > app::Page::kMaxSplitDepth) return;
  if (!node.leaf) {
    // Pane 1 keeps `position` percent; beyond 100 it keeps everything.
    const int32_t position = std::min(node.position, 100);
    // The share passed on is the second pane's: position 30 gives 70, 120 is cut to 100 and gives
    // 0, and zero or less gives an even 50.
    const int32_t percent = position <= 0 ? 50 : 100 - position;
    ui::DockCell* second =
        layout_->SplitCell(cell, node.horizontal ? ui::kDockBottom : ui::kDockRight, percent);
    if (node.pane1) BuildDocking(*node.pane1, cell, depth + 1);
    if (node.pane2) BuildDocking(*node.pane2, second, depth + 1);
  } else {
    for (int32_t id : node.window_ids) {
      app::ViewWindow* view = FindViewByWindowId(id);
      // Skips ids without a view, such as hidden windows, and contents already docked, so an id
      // listed twice is docked once.
      if (view == nullptr || view->content_element() == nullptr ||
          view->content_element()->parent() != nullptr) {
        continue;
      }
      layout_->Dock(cell, ui::kDockCenter, view->content_element(), view->GetTitle(), {}, 0);
    }
  }
  if (node.central) layout_->SetActiveCell(cell);
}

void PageHost::SaveState() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (Entry& entry : views_) {
    if (app::WindowDescriptor* descriptor = DescriptorOf(entry.view.get()))
      entry.view->Save(*descriptor);
  }
  // `CaptureLayout` appends window ids, so the old tree has to be cleared first or they would pile
  // up with each save.
  live_page_->ClearLayout();
  if (layout_ != nullptr) CaptureLayout(layout_->GetRoot(), &live_page_->centre, 0);
}

void PageHost::CaptureLayout(const ui::DockCell* cell, app::SplitCell* node, int depth) {
  if (cell == nullptr || depth > app::Page::kMaxSplitDepth) return;
  if (cell->split) {
    // `MakeSplit` has to come first, as the recursion below needs `pane1` and `pane2` to exist.
    node->MakeSplit(cell->vertical);
    node->position = cell->percent;
    CaptureLayout(cell->first, node->pane1.get(), depth + 1);
    CaptureLayout(cell->second, node->pane2.get(), depth + 1);
  } else if (cell->pane != nullptr) {
    for (int32_t i = 0; i < cell->pane->entry_count(); ++i) {
      // A tab whose content belongs to no view is left out of the saved page.
      if (app::ViewWindow* view = FindViewByElement(cell->pane->content(i)))
        node->window_ids.push_back(view->window_id());
    }
  }
  node->central = cell == layout_->active_cell();
}

void PageHost::OnFocusChanged(ui::Element*, ui::Element* new_focus) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (applying_layout_) return;
  // Focus on nothing, or on an element outside the views, makes the active view null.
  SetActiveView(FindViewByElement(new_focus));
}

void PageHost::OnCloseRequest(ui::Element* content) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CloseView(FindViewByElement(content));
}

void PageHost::OnContextMenu(ui::Element* content, int32_t screen_x, int32_t screen_y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::ViewWindow* view = FindViewByElement(content);
  if (view == nullptr) return;
  // Activating first means the view is already the active one when the site shows its menu.
  ActivateView(view);
  site_->ShowTabMenu(view, ui::Point{screen_x, screen_y});
}

}  // namespace client
