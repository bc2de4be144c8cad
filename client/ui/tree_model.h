// The base of the models behind tree views: the observers and the helpers
// that tell them of inserted, removed and changed items. An observer may
// unregister itself or any other while it is told; one removed during a
// notification is not told any more.
//
// A move of an item (to another parent, or to another place among its
// parent's children) is told as its removal and its insertion between
// OnItemMoving and OnItemMoved, so that a view keeps what it holds of the
// item (its selection, its expanded subtree) instead of taking it for a
// deletion and a new item. An item dropped on the way (its new parent not
// in the model) has no parent at OnItemMoved and goes after it.
//
// Thread contract: the user-interface thread; observers are not owned.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/base/sequence_checker.h"

namespace ui {

// Items are the model's own; the views hand them back unchanged.
using TreeItem = void*;

class TreeModelObserver {
 public:
  virtual ~TreeModelObserver() = default;
  virtual void OnItemsInserted(TreeItem parent, int32_t index, int32_t count) = 0;
  virtual void OnItemsRemoved(TreeItem parent, int32_t index, int32_t count) = 0;
  virtual void OnItemChanged(TreeItem item) = 0;
  // Around the removal and insertion of a moving item; the base does
  // nothing, so that the pair reads as a removal and an insertion.
  virtual void OnItemMoving(TreeItem) {}
  virtual void OnItemMoved(TreeItem) {}
  // The model is being destroyed: forget it. The base does nothing.
  virtual void OnModelDestroyed(class TreeModel*) {}
};

class TreeModel {
 public:
  TreeModel() = default;
  // Tells the observers that are still registered (OnModelDestroyed).
  virtual ~TreeModel();
  TreeModel(const TreeModel&) = delete;
  TreeModel& operator=(const TreeModel&) = delete;

  // What the tree views ask of a model; the base is an empty tree.
  virtual TreeItem GetRoot() { return nullptr; }
  virtual int32_t GetChildCount(TreeItem) { return 0; }
  virtual TreeItem GetChild(TreeItem, int32_t) { return nullptr; }
  // Null for the root and for an item out of the model.
  virtual TreeItem GetParent(TreeItem) { return nullptr; }
  virtual std::string GetText(TreeItem, int32_t) { return {}; }
  // An index into the view's images; -1 for none.
  virtual int32_t GetImage(TreeItem) { return -1; }
  virtual bool IsChecked(TreeItem) { return false; }
  // The user renamed the item in a view.
  virtual void SetText(TreeItem, const std::string&) {}

  void AddObserver(TreeModelObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observers_.insert(observer);
  }
  void RemoveObserver(TreeModelObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observers_.erase(observer);
  }
  bool HasObserver(TreeModelObserver* observer) const { return observers_.contains(observer); }

  void NotifyItemsInserted(TreeItem parent, int32_t index, int32_t count);
  void NotifyItemsRemoved(TreeItem parent, int32_t index, int32_t count);
  void NotifyItemChanged(TreeItem item);
  void NotifyItemMoving(TreeItem item);
  void NotifyItemMoved(TreeItem item);

 private:
  template <class Fn>
  void Notify(Fn&& fn);

  std::set<TreeModelObserver*> observers_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
