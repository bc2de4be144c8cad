// Docking: a page's views in docked panes. DockLayout keeps a binary split
// tree of DockCells: a split cell divides its rectangle between two
// children by a percentage (the first child's share), a leaf holds one
// DockPaneElement. A pane shows its contents as tabs in a
// DockCaptionElement; each tab has a caption text, an optional image and
// a close button. A tab dragged within its caption is reordered; dragged
// onto the layout it docks beside, above, below or into another pane,
// with a translucent preview of where it goes. Splitters between cells are
// dragged to change the percentages; Ctrl+Tab walks a pane's tabs.
//
// The drag carries a record {process id, drag token, tab index}; the token
// names a drag in progress in this process, looked up among the live ones,
// so a record from elsewhere, or one whose tab or caption has gone, is
// refused. No pointer travels in the data.
//
// Ownership: cells, panes, captions, tabs and close buttons belong to their
// parents here; contents are children of their pane while docked and are
// not deleted by undocking. The listener (the page host) is not owned.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/controls/toolbar.h"
#include "client/ui/drop_target.h"
#include "client/ui/element.h"
#include "client/ui/fade_animation.h"
#include "client/ui/focus_tracker.h"
#include "common/base/sequence_checker.h"

namespace ui {

class DockCaptionElement;
class DockLayout;
class DockPaneElement;
class DockTabElement;

enum DockSide : int32_t {
  kDockNone = 0,
  kDockLeft = 1,
  kDockTop = 2,
  kDockRight = 3,
  kDockBottom = 4,
  kDockCenter = 5,
};

struct DockCell {
  Rect rect;
  bool split = false;
  DockCell* parent = nullptr;
  bool vertical = false;  // children stacked top and bottom
  int32_t percent = 50;   // the first child's share
  DockCell* first = nullptr;   // owned
  DockCell* second = nullptr;  // owned
  DockPaneElement* pane = nullptr;  // leaves only; a child of the layout
};

// The side of a cell a point docks at, and its distance to that edge: an
// edge within 20 % of the cell (the nearest; ties keep left, top, right,
// bottom in that order), else the centre. A cell without size offers none.
struct DockDropSide {
  int32_t side = kDockNone;
  int32_t distance = 0;
};
DockDropSide ComputeDropSide(Point point, const Rect& cell);

// The splitter of a split cell.
Rect SplitterRect(const DockCell& cell);

// The widths of tabs in a caption: their preferred widths, or, when they
// reach the caption's width, the wider-than-average ones share what the
// others leave, none narrower than `least` (then the tabs overrun the
// caption, which scrolls them).
std::vector<int32_t> SqueezeTabWidths(const std::vector<int32_t>& preferred, int32_t width,
                                      int32_t least = 0);

// Where a docked content stands, so that it can be put back there after it
// was undocked: DockLayout::PlaceOf before the undock, DockAt after it.
// `path` leads from the root (false: the first child, true: the second).
// When the content's pane keeps other tabs (or its cell is kept, being the
// root or the active cell), the path leads to that leaf and the content
// comes back as its tab; otherwise the path leads to the cell that takes
// the place of the content's split, and the content comes back by
// splitting that cell again on the same side with the same share.
struct DockPlace {
  std::vector<bool> path;
  bool as_tab = false;
  int32_t tab_index = 0;
  int32_t side = kDockNone;
  int32_t percent = 0;  // the content's share of the split
};

// The record a tab drag carries.
struct DockDragRecord {
  int32_t process_id = 0;
  uint32_t token = 0;
  int32_t tab_index = -1;
};

class DockLayoutListener {
 public:
  virtual ~DockLayoutListener() = default;
  virtual void OnCloseRequest(Element* content) = 0;
  virtual void OnContextMenu(Element* content, int32_t screen_x, int32_t screen_y) = 0;
};

// The translucent window that shows where a dragged tab would dock.
class DockPreviewWindow {
 public:
  virtual ~DockPreviewWindow() = default;
  // Shows it over a rectangle of the screen.
  virtual void Place(const Rect& screen_rect) = 0;
};
using DockPreviewFactory = std::unique_ptr<DockPreviewWindow> (*)();
DockPreviewFactory SetDockPreviewFactory(DockPreviewFactory factory);

// An image button (the tabs' close buttons): a toolbar button's press,
// drag and release, drawn as one image per state.
class DockImageButton : public ButtonElement {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnClick(DockImageButton* button) = 0;
  };
  DockImageButton(Listener* listener, ImageRef normal, ImageRef hot, ImageRef pressed);

  // The image of a state; the normal one where a state has none.
  const ImageRef& ImageFor(int32_t state) const;
  void Click() override;
  Size GetPreferredSize() override;
  void PaintContent(Canvas& canvas) override;
  void OnMouseMove(const MouseEvent& event) override;

 private:
  Listener* listener_;
  ImageRef images_[4];
  SEQUENCE_CHECKER(sequence_checker_);
};

class DockTabElement : public Element, public FadeAnimationTarget, public DockImageButton::Listener {
 public:
  DockTabElement(DockCaptionElement* caption, const std::string& text, const ImageRef& image);
  ~DockTabElement() override;

  const std::string& text() const { return text_; }
  void SetText(const std::string& text);
  const ImageRef& image() const { return image_; }
  bool selected() const { return selected_; }
  void SetSelected(bool selected);
  bool hot() const { return hot_; }
  void SetHot(bool hot);
  DockImageButton* close_button() { return &close_; }
  int32_t PreferredWidth();
  // The least width a squeezed tab keeps: a few letters of its text shown.
  int32_t LeastWidth();
  int32_t PreferredHeight();
  // Moves to a rectangle, sliding there when animate is set.
  void PlaceAt(const Rect& target, bool animate);
  const Rect& target() const { return target_; }

  // Element
  void Layout() override;
  void PaintContent(Canvas& canvas) override;
  bool OnMouseDown(const MouseEvent& event) override;
  bool OnMouseDrag(const MouseEvent& event) override;
  void OnMouseUp(const MouseEvent& event) override;
  void OnMouseMove(const MouseEvent& event) override;
  void OnMouseLeave() override;
  // FadeAnimationTarget
  void OnProgress(int32_t percent) override;
  void OnFinished() override;
  // The close button.
  void OnClick(DockImageButton* button) override;

 private:
  DockCaptionElement* caption_;
  bool selected_ = false;
  std::string text_;
  ImageRef image_;
  Rect target_;
  Rect start_;
  std::unique_ptr<FadeAnimation> animation_;
  Rect image_rect_;
  Rect text_rect_;
  DockImageButton close_;
  bool hot_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
};

class DockCaptionListener {
 public:
  virtual ~DockCaptionListener() = default;
  virtual void TabActivated(int32_t index) = 0;
  virtual void TabMoved(int32_t from, int32_t to) = 0;
  virtual void CloseRequest(int32_t index) = 0;
  virtual void ContextMenu(int32_t index, int32_t screen_x, int32_t screen_y) = 0;
};

class DockCaptionElement : public Element, public DragSourceDelegate, public DropTargetDelegate {
 public:
  explicit DockCaptionElement(DockCaptionListener* listener);
  ~DockCaptionElement() override;

  void AddTab(int32_t index, const std::string& text, const ImageRef& image);
  void RemoveTab(int32_t index);
  void SetActiveTab(int32_t index);
  void MoveTab(int32_t from, int32_t to);
  // Places the tabs from the left, moved by the scroll offset (the tabs
  // overrun the caption when each keeps its least width).
  void LayoutTabs(bool animate);
  // How far the tabs are scrolled to the left, in pixels.
  int32_t scroll() const { return scroll_; }
  int32_t active_index() const { return active_; }
  int32_t tab_count() const { return static_cast<int32_t>(tabs_.size()); }
  DockTabElement* tab(int32_t index) const;
  int32_t IndexOf(const DockTabElement* tab) const;
  void set_active(bool active);
  bool active() const { return active_flag_; }
  DockCaptionListener* listener() const { return listener_; }

  // Element
  void SetFocus() override;
  void Layout() override;
  void PaintContent(Canvas& canvas) override;
  void PaintChildren(Canvas& canvas) override;
  // DragSourceDelegate: the tabs' drags.
  bool CanDrag(Element*) override { return true; }
  void FillDataObject(Element* tab, DataObject* data) override;
  // DropTargetDelegate: reordering within the caption.
  bool CanAccept(DataObject* data) override;
  void DragEnter(const DropEvent& event) override;
  uint32_t DragOver(const DropEvent& event) override;
  void DragLeave() override;
  uint32_t Drop(const DropEvent& event) override;

 private:
  DockCaptionListener* listener_;
  std::vector<DockTabElement*> tabs_;  // owned
  // Scrolls so that the active tab is whole in view.
  void ScrollToActive();

  int32_t active_ = -1;
  int32_t scroll_ = 0;
  bool active_flag_ = false;
  // The reordering drag in progress: the tab index it began at.
  std::optional<DockDragRecord> record_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class DockPaneElement : public Element, public FocusObserver, public DockCaptionListener {
 public:
  explicit DockPaneElement(DockLayout* layout);
  ~DockPaneElement() override;

  void AddTab(Element* content, const std::string& text, const ImageRef& image);
  // Out of range: nothing.
  void ActivateTab(int32_t index);
  int32_t entry_count() const { return static_cast<int32_t>(entries_.size()); }
  Element* content(int32_t index) const;
  int32_t IndexOf(const Element* content) const;
  int32_t current() const { return current_; }
  DockCaptionElement* caption() { return caption_; }
  bool active() const { return active_; }

  // Element
  void SetFocus() override;
  bool CanFocus() override { return true; }
  void Layout() override;
  void PaintBackground(Canvas& canvas) override;
  bool OnKeyDown(uint32_t key) override;
  void OnTreeChanged(bool added, Element* parent, Element* element) override;
  // FocusObserver
  void OnFocusChanged(Element* old_focus, Element* new_focus) override;
  // DockCaptionListener
  void TabActivated(int32_t index) override;
  void TabMoved(int32_t from, int32_t to) override;
  void CloseRequest(int32_t index) override;
  void ContextMenu(int32_t index, int32_t screen_x, int32_t screen_y) override;

 private:
  struct Entry {
    Element* content = nullptr;
    WeakRef last_focused;
  };
  void ShowEntry(int32_t index);
  void Watch(FocusTracker* tracker);

  DockLayout* layout_;
  DockCaptionElement* caption_;  // a child
  std::vector<Entry> entries_;
  int32_t current_ = -1;
  bool active_ = false;
  FocusTracker* tracker_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

class DockLayout : public Element, public DropTargetDelegate {
 public:
  DockLayout();
  ~DockLayout() override;

  void set_listener(DockLayoutListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listener_ = listener;
  }
  DockLayoutListener* listener() const { return listener_; }

  DockCell* GetRoot() const { return root_; }
  void SetActiveCell(DockCell* cell) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    active_ = cell;
  }
  DockCell* active_cell() const { return active_; }
  // Splits a leaf (or split) cell; the new leaf's pane takes percent of it.
  DockCell* SplitCell(DockCell* cell, int32_t side, int32_t percent);
  DockCell* Dock(DockCell* cell, int32_t side, Element* content, const std::string& text,
                 const ImageRef& image, int32_t percent);
  void Undock(Element* content);
  void SetTitle(Element* content, const std::string& text);
  DockPaneElement* ActivateTab(Element* content);
  // The leaf whose pane holds the content (or an ancestor of it).
  DockCell* FindContent(const Element* content) const;
  // Where a docked content stands; nothing when it is not docked here.
  std::optional<DockPlace> PlaceOf(const Element* content) const;
  // Docks the content at a place taken by PlaceOf and answers its cell;
  // null (nothing docked) when the layout no longer has that place.
  DockCell* DockAt(const DockPlace& place, Element* content, const std::string& text,
                   const ImageRef& image);
  // The panes that show something, in the tree's order (first child before
  // second: left before right, top before bottom).
  std::vector<DockPaneElement*> Panes() const;
  // F6 and Shift+F6: the focus goes to the next (previous) pane that shows
  // something, from the last to the first and back; from no pane with the
  // focus, to the first (last). False when no pane shows anything.
  bool FocusNextPane(bool forward);
  // The leaf under a point of the layout, and where it docks.
  DockCell* FindDropCell(Point point, int32_t* side);
  const Rect& preview() const { return preview_; }
  void SetPreview(const Rect& rect);
  DockCell* dragged_splitter() const { return dragged_; }
  DockCell* SplitterAt(Point point) const;

  // The drag record of a data object, when it names a live drag of a tab
  // in this process: its caption and tab (null otherwise).
  static bool ResolveRecord(DataObject* data, DockCaptionElement** caption, DockTabElement** tab,
                            DockDragRecord* record);

  // Element
  Element* ChildAt(int32_t x, int32_t y) override;
  Cursor GetCursor(int32_t x, int32_t y) override;
  void Layout() override;
  void Paint(Canvas& canvas) override;
  void PaintContent(Canvas& canvas) override;
  bool OnMouseDown(const MouseEvent& event) override;
  bool OnMouseDrag(const MouseEvent& event) override;
  void OnMouseUp(const MouseEvent& event) override;
  // DropTargetDelegate: docking elsewhere.
  bool CanAccept(DataObject* data) override;
  void DragEnter(const DropEvent&) override {}
  uint32_t DragOver(const DropEvent& event) override;
  void DragLeave() override;
  uint32_t Drop(const DropEvent& event) override;

 private:
  // The leaf cells in the tree's order (first child before second).
  std::vector<DockCell*> Leaves() const;
  // Lays a cell's tree out; force: also the parts whose rectangles stay.
  void LayoutCell(DockCell* cell, bool force = false);
  void DeleteCell(DockCell* cell);
  DockCell* NewLeaf();
  // Where a record's tab may go: false when it may not.
  bool CheckDrop(DataObject* data, Point point, DockCell** cell, int32_t* side, Element** content);

  DockLayoutListener* listener_ = nullptr;
  DockCell* root_ = nullptr;
  DockCell* active_ = nullptr;
  Rect preview_;
  std::unique_ptr<DockPreviewWindow> preview_window_;
  DockCell* dragged_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
