// The base of the models behind tree views: the observers and the helpers
// that tell them of inserted, removed and changed items. An observer may
// unregister itself or any other while it is told; one removed during a
// notification is not told any more.
//
// Thread contract: the user-interface thread; observers are not owned.
#pragma once

#include <cstdint>
#include <set>

namespace ui {

// Items are the model's own; the views hand them back unchanged.
using TreeItem = void*;

class TreeModelObserver {
 public:
  virtual ~TreeModelObserver() = default;
  virtual void OnItemsInserted(TreeItem parent, int32_t index, int32_t count) = 0;
  virtual void OnItemsRemoved(TreeItem parent, int32_t index, int32_t count) = 0;
  virtual void OnItemChanged(TreeItem item) = 0;
};

class TreeModel {
 public:
  TreeModel() = default;
  virtual ~TreeModel() = default;
  TreeModel(const TreeModel&) = delete;
  TreeModel& operator=(const TreeModel&) = delete;

  void AddObserver(TreeModelObserver* observer) { observers_.insert(observer); }
  void RemoveObserver(TreeModelObserver* observer) { observers_.erase(observer); }
  bool HasObserver(TreeModelObserver* observer) const { return observers_.contains(observer); }

  void NotifyItemsInserted(TreeItem parent, int32_t index, int32_t count);
  void NotifyItemsRemoved(TreeItem parent, int32_t index, int32_t count);
  void NotifyItemChanged(TreeItem item);

 private:
  template <class Fn>
  void Notify(Fn&& fn);

  std::set<TreeModelObserver*> observers_;
};

}  // namespace ui
