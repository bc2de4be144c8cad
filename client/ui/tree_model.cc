#include "client/ui/tree_model.h"

#include <vector>

namespace ui {

template <class Fn>
void TreeModel::Notify(Fn&& fn) {
  // The observers of the moment, in set order; each is asked whether it is
  // still registered right before its call, so no observer is reached after
  // it went, whoever removed it.
  const std::vector<TreeModelObserver*> snapshot(observers_.begin(), observers_.end());
  for (TreeModelObserver* observer : snapshot) {
    if (observers_.contains(observer)) fn(observer);
  }
}

TreeModel::~TreeModel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Notify([this](TreeModelObserver* o) { o->OnModelDestroyed(this); });
}

void TreeModel::NotifyItemsInserted(TreeItem parent, int32_t index, int32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Notify([&](TreeModelObserver* o) { o->OnItemsInserted(parent, index, count); });
}

void TreeModel::NotifyItemsRemoved(TreeItem parent, int32_t index, int32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Notify([&](TreeModelObserver* o) { o->OnItemsRemoved(parent, index, count); });
}

void TreeModel::NotifyItemChanged(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Notify([&](TreeModelObserver* o) { o->OnItemChanged(item); });
}

void TreeModel::NotifyItemMoving(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Notify([&](TreeModelObserver* o) { o->OnItemMoving(item); });
}

void TreeModel::NotifyItemMoved(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Notify([&](TreeModelObserver* o) { o->OnItemMoved(item); });
}

}  // namespace ui
