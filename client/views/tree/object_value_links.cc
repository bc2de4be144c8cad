/*
 * Opens and closes the value links of tree nodes as branches expand, collapse, grow and shrink.
 * The tree walks all end in Link or Drop, which keep two maps in step: one owns each link by its
 * node, the other leads from a link back to the node. Nodes are keyed by address, so their links
 * must be dropped before the nodes are destroyed.
 */
#include "client/views/tree/object_value_links.h"

#include <exception>
#include <vector>

#include "common/model/record_types.h"

namespace views {

bool ObjectValueLinks::HasValue(const ViewNode* node) {
  // The cast gives null for a null node or another node type, and the root is ruled out before its
  // reference is read.
  const auto* object_node = dynamic_cast<const ObjectNode*>(node);
  if (object_node == nullptr || object_node->object()->is_root()) return false;
  const uint8_t kind = object_node->object()->ref().kind;
  return kind == model::TABLE_TS || kind == model::TABLE_TIT;
}

void ObjectValueLinks::Link(const ViewNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An existing link is kept, so expanding twice does not reopen it.
  if (!HasValue(node) || links_.contains(node)) return;
  const model::RowRef ref = static_cast<const ObjectNode*>(node)->object()->ref();
  auto link = std::make_unique<model::ItemLink>();
  link->set_listener(listener_);
  model::ItemLink* raw = link.get();
  links_[node] = std::move(link);
  // Both maps are filled before Resolve, so a report made during that call can already be traced
  // by NodeOfLink.
  nodes_[raw] = node;
  try {
    // If this throws, the link stays in the maps, and Link will not try again until Drop has
    // removed it.
    raw->Resolve(items_, store_->FormatObjectPath(ref.kind, ref.id, false));
  } catch (const std::exception&) {
    // Shown without a value.
  }
}

void ObjectValueLinks::Drop(const ViewNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = links_.find(node);
  if (it == links_.end()) return;
  // Held locally so that both entries are gone before the link is destroyed on return.
  std::unique_ptr<model::ItemLink> link = std::move(it->second);
  nodes_.erase(link.get());
  links_.erase(it);
}

void ObjectValueLinks::DropSubtree(const ViewNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<const ViewNode*> pending{node};
  while (!pending.empty()) {
    const ViewNode* current = pending.back();
    pending.pop_back();
    Drop(current);
    for (size_t i = 0; i < current->child_count(); ++i) pending.push_back(current->child(i));
  }
}

// The node's own link is left alone, since it depends on its parent's expansion. When collapsing,
// `expanded` must still return true for open sub-items, or the links below them remain.
void ObjectValueLinks::OnExpanding(const ViewNode* node, bool expanding,
                                   const ExpandedTest& expanded) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<const ViewNode*> pending{node};
  while (!pending.empty()) {
    const ViewNode* current = pending.back();
    pending.pop_back();
    for (size_t i = 0; i < current->child_count(); ++i) {
      const ViewNode* child = current->child(i);
      if (expanding) Link(child);
      else Drop(child);
      if (expanded(child)) pending.push_back(child);
    }
  }
}

void ObjectValueLinks::OnInserted(const ViewNode* parent, int32_t index, int32_t count,
                                  bool parent_expanded) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!parent_expanded || parent == nullptr) return;
  for (int32_t i = index; i < index + count; ++i) {
    // Positions outside the children are skipped: index 3 and count 2 with four children links
    // only child 3.
    if (i >= 0 && static_cast<size_t>(i) < parent->child_count())
      Link(parent->child(static_cast<size_t>(i)));
  }
}

// Call this while the children are still attached, because they are found by position.
void ObjectValueLinks::OnRemoved(const ViewNode* parent, int32_t index, int32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (parent == nullptr) return;
  for (int32_t i = index; i < index + count; ++i) {
    if (i >= 0 && static_cast<size_t>(i) < parent->child_count())
      DropSubtree(parent->child(static_cast<size_t>(i)));
  }
}

model::ItemLink* ObjectValueLinks::Find(const ViewNode* node) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = links_.find(node);
  return it != links_.end() ? it->second.get() : nullptr;
}

// The link serves only as a key and is not read; once dropped it yields null.
const ViewNode* ObjectValueLinks::NodeOfLink(const model::ItemLink* link) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = nodes_.find(link);
  return it != nodes_.end() ? it->second : nullptr;
}

}  // namespace views
