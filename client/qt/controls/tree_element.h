// TreeElement shows a tree model in a tree control (a QTreeWidget owned by
// the element as its window). Items are made lazily: an item's children go
// in when it is first expanded; until then its expand button shows exactly
// when the model says it has children. Texts, images and check states come
// from the model; the control changes none of them itself: a renamed label
// or a clicked check box goes to the model (SetText) or to the listener,
// and shows once the model reports the item changed.
//
// The map from model items to control items mirrors exactly the items the
// control holds, plus the model's root while it is not shown itself.
//
// The current item is an object of the model, never a row: an item the
// model moves (a rename into another place, a move to another parent)
// keeps its control item, its expanded subtree and, when it or an item
// below it was current, the current item, shown where it went; the listener
// hears no selection change for it. Only a deletion of the current item
// makes another one current (the control's neighbour), and the listener
// hears of it.
//
// Ownership: the element owns its control; the model, the listener and the
// item painter are not owned. A model destroyed first is forgotten.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/ui/canvas.h"
#include "client/ui/tree_model.h"
#include "client/ui/window_element.h"
#include "common/base/sequence_checker.h"

class QPainter;
class QTreeWidget;
class QTreeWidgetItem;

namespace ui {

// The side of the square pictures the program's trees show beside their
// items.
inline constexpr int32_t kTreePictureSize = 16;

class TreeElement;

class TreeListener {
 public:
  virtual ~TreeListener() = default;
  virtual void OnDoubleClick(TreeElement* tree) = 0;
  virtual void OnContextMenu(TreeElement* tree, int32_t screen_x, int32_t screen_y) = 0;
  virtual bool CanEditLabel(TreeElement* tree, TreeItem item) = 0;
  virtual void OnSelectionChanged(TreeElement* tree) = 0;
  virtual void OnBeginDrag(TreeElement* tree, TreeItem item) = 0;
  virtual void OnItemExpanding(TreeElement* tree, TreeItem item, bool expanding) = 0;
  virtual void OnCheckClicked(TreeElement* tree, TreeItem item, bool was_checked) = 0;
};

// Paints over an item after the control has drawn it.
class TreeItemPainter {
 public:
  virtual ~TreeItemPainter() = default;
  virtual void PaintItem(QPainter* painter, const Rect& rect, TreeItem item) = 0;
  // The width PaintItem takes at the right end of the item's row; the
  // control draws the item's own text left of it, elided when both do not
  // fit.
  virtual int32_t PaintedWidth(TreeItem) { return 0; }
};

class TreeElement : public WindowElement, public TreeModelObserver {
 public:
  TreeElement();
  ~TreeElement() override;

  void SetModel(TreeModel* model);
  TreeModel* model() const { return model_; }

  // Set before the control is made.
  void set_listener(TreeListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listener_ = listener;
  }
  void set_images(std::vector<ImageRef> images) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    images_ = std::move(images);
  }
  void set_label_editing(bool on) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    label_editing_ = on;
  }
  void set_show_root(bool on) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    show_root_ = on;
  }
  void set_check_boxes(bool on) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    check_boxes_ = on;
  }
  void set_item_painter(TreeItemPainter* painter) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    painter_ = painter;
  }

  virtual TreeItem GetSelectedItem();
  // The item under a point of the element, or null.
  virtual TreeItem ItemAt(int32_t x, int32_t y);
  virtual bool IsItemExpanded(TreeItem item, bool with_ancestors);
  virtual void SelectItem(TreeItem item);
  // Expands an item the control shows (its children go in first).
  void ExpandItem(TreeItem item);
  virtual void InvalidateItem(TreeItem item);
  virtual TreeItem GetFirstVisibleItem();
  virtual TreeItem GetNextVisibleItem(TreeItem item);
  // Whether any of the item's row lies in the control's viewport.
  virtual bool IsItemInView(TreeItem item);
  virtual void SetDropHighlight(TreeItem item);
  // Starts editing the item's label, also when label editing is off.
  virtual void EditLabel(TreeItem item);
  virtual void OnDoubleClick();
  virtual void OnContextMenu(int32_t screen_x, int32_t screen_y);
  // Refills the control from the model, when it exists.
  virtual void Rebuild();

  // The control, while it exists; the control item of a model item.
  QTreeWidget* tree_widget() const;
  QTreeWidgetItem* FindTreeItem(TreeItem item) const;
  // The number of model items the element keeps (for the tests).
  size_t mapped_count() const { return map_.size(); }
  TreeItem drop_highlight() const { return drop_highlight_; }

  // TreeModelObserver
  void OnItemsInserted(TreeItem parent, int32_t index, int32_t count) override;
  void OnItemsRemoved(TreeItem parent, int32_t index, int32_t count) override;
  void OnItemChanged(TreeItem item) override;
  void OnItemMoving(TreeItem item) override;
  void OnItemMoved(TreeItem item) override;
  void OnModelDestroyed(TreeModel* model) override;

  // Element
  bool CanFocus() override { return true; }

 protected:
  void CreateWindow(NativeWindow* parent) override;
  void DetachWindow() override;

 private:
  class Widget;
  class Delegate;
  friend class Widget;
  friend class Delegate;

  struct Entry {
    QTreeWidgetItem* handle = nullptr;  // null for the hidden root
    bool children_inserted = false;
  };

  // Makes a control item for a model item under a parent (null: top) at a
  // position (-1: the end).
  QTreeWidgetItem* InsertItem(QTreeWidgetItem* parent, int32_t position, TreeItem item);
  void InsertChildren(TreeItem parent, int32_t first, int32_t count);
  void UpdateIndicator(TreeItem item, QTreeWidgetItem* handle);
  void ApplyItem(QTreeWidgetItem* handle, TreeItem item);
  // Forgets a control item and every item below it.
  void ForgetSubtree(QTreeWidgetItem* handle);
  void OnExpanded(QTreeWidgetItem* handle, bool expanding);
  static TreeItem ModelItem(const QTreeWidgetItem* handle);
  // Makes the control show a model item (its ancestors' children inserted
  // and expanded); its control item, or null when the model has no path
  // to it from the items shown.
  QTreeWidgetItem* Reveal(TreeItem item);
  // What a move in progress keeps: the item, its control item while it is
  // out of the control, the expanded items of its subtree, and whether the
  // current item was it or below it (then the current item itself).
  struct Move {
    TreeItem item = nullptr;
    QTreeWidgetItem* held = nullptr;
    std::vector<TreeItem> expanded;
    TreeItem current = nullptr;
    bool blocking = false;
    bool signals_were_blocked = false;
  };
  // Ends the move in progress, if any, and returns what it kept: the item
  // still held (not put back, or a move that will not end here: a new
  // model, the control gone) goes, and the control's signals are as
  // before.
  Move EndMove();
  // Puts a control item in at a place (null parent: top).
  void PlaceItem(QTreeWidgetItem* parent, int32_t position, QTreeWidgetItem* handle);

  TreeModel* model_ = nullptr;
  TreeListener* listener_ = nullptr;
  std::vector<ImageRef> images_;
  bool label_editing_ = false;
  bool show_root_ = false;
  bool check_boxes_ = false;
  TreeItem drop_highlight_ = nullptr;
  TreeItemPainter* painter_ = nullptr;
  Widget* widget_ = nullptr;  // owned through the window
  std::map<TreeItem, Entry> map_;
  Move move_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
