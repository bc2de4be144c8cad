#include "client/app/delete_object_tree.h"

#include "client/app/edit_history.h"
#include "common/model/object_tree.h"

namespace app {
namespace {

const model::ObjectTreeNode* Deepest(const model::ObjectTreeNode* node) {
  while (node->first_child() != nullptr) node = node->first_child();
  return node;
}

}  // namespace

size_t DeleteObjectTree(EditHistory& history, const model::ObjectTreeNode* top) {
  if (top == nullptr) return 0;
  size_t recorded = 0;
  // Post-order without recursion: from the deepest first descendant, each
  // node is recorded once everything below it is.
  const model::ObjectTreeNode* node = Deepest(top);
  while (true) {
    if (!node->ref().is_null()) {
      history.RecordDelete(node->ref().kind, node->ref().id);
      ++recorded;
    }
    if (node == top) break;
    node = node->next_sibling() != nullptr ? Deepest(node->next_sibling()) : node->parent();
  }
  return recorded;
}

}  // namespace app
