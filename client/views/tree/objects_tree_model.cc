/*
 * Keeps the check marks of an object tree equal to the set of objects reported by CurrentObjects.
 * A full report is compared with each node of the model's map, a single one looks up its own node,
 * and observers hear only of nodes whose mark flips.
 */
#include "client/views/tree/objects_tree_model.h"

#include <vector>

namespace views {

ObjectsTreeModel::ObjectsTreeModel(model::ConfigStore* store, app::CurrentObjects* current)
    : ObjectTreeModel(store, 0, /*natural_order=*/true), current_(current) {
  if (current_ != nullptr) current_->SetObjectsListener(this);
}

ObjectsTreeModel::~ObjectsTreeModel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (current_ != nullptr) current_->RemoveObjectsListener(this);
}

void ObjectsTreeModel::ObjectsReplaced(const std::set<model::RowRef>& objects) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Marks first, then the notifications: no observer sees a half-done pass.
  std::vector<ObjectNode*> changed;
  for (const auto& [object, node] : node_map()) {
    const bool shown = objects.contains(object->ref());
    if (node->checked() == shown) continue;
    node->set_checked(shown);
    changed.push_back(node);
  }
  for (ObjectNode* node : changed) NotifyItemChanged(ItemOf(node));
}

void ObjectsTreeModel::ObjectChanged(model::RowRef object, bool added) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::ObjectTreeNode* tree_node = tree()->FindNode(object);
  // A report may name an object with no tree node, or a tree node with no view node; either is
  // dropped.
  if (tree_node == nullptr) return;
  ObjectNode* node = FindNode(tree_node);
  if (node == nullptr || node->checked() == added) return;
  node->set_checked(added);
  NotifyItemChanged(ItemOf(node));
}

}  // namespace views
