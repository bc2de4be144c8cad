/*
 * Turns changes in a category tree into changes of shown nodes and notices to the tree element.
 * The tree's observer calls arrive with an object, `nodes_` leads from it to its node, and the
 * index of that node in its parent is what the notices carry. Nodes enter the map when they are
 * made and leave it when they are destroyed, so the model and its nodes share that state closely.
 * Removal is announced before the node is detached, insertion after the node and its subtree are
 * in place. Renaming goes the other way: a node only records an edit, and its label changes when
 * the tree reports it.
 */
#include "client/views/tree/view_nodes.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/edit_history.h"
#include "client/app/natural_compare.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/text.h"

namespace views {

ViewNode::~ViewNode() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Last first, so a child's destructor never shifts the ones still to go.
  while (!children_.empty()) children_.pop_back();
}

void ViewNode::SetText(const std::string&) {}

// Compares addresses and never reads `child`, so a caller may ask about a node that a notification
// could have destroyed.
int32_t ViewNode::IndexOf(const ViewNode* child) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == child) return static_cast<int32_t>(i);
  return -1;
}

ViewNode* ViewNode::InsertChild(size_t index, std::unique_ptr<ViewNode> node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ViewNode* raw = node.get();
  raw->parent_ = this;
  // With three children, an index of 9 becomes 3. The position used is not returned, so a caller
  // that announces an index must pass one in range.
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<ptrdiff_t>(index), std::move(node));
  return raw;
}

// `index` must be in range, nothing is checked here. The caller becomes the owner, and dropping
// the result deletes the node with its subtree.
std::unique_ptr<ViewNode> ViewNode::DetachChild(size_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<ViewNode> node = std::move(children_[index]);
  children_.erase(children_.begin() + static_cast<ptrdiff_t>(index));
  node->parent_ = nullptr;
  return node;
}

NodeTreeModel::~NodeTreeModel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  root_.reset();
}

int32_t NodeTreeModel::GetChildCount(ui::TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return item != nullptr ? static_cast<int32_t>(NodeOf(item)->child_count()) : 0;
}

ui::TreeItem NodeTreeModel::GetChild(ui::TreeItem item, int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (item == nullptr || index < 0 || static_cast<size_t>(index) >= NodeOf(item)->child_count())
    return nullptr;
  return NodeOf(item)->child(static_cast<size_t>(index));
}

ui::TreeItem NodeTreeModel::GetParent(ui::TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return item != nullptr ? NodeOf(item)->parent() : nullptr;
}

std::string NodeTreeModel::GetText(ui::TreeItem item, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return item != nullptr ? NodeOf(item)->GetText(column) : std::string();
}

int32_t NodeTreeModel::GetImage(ui::TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return item != nullptr ? NodeOf(item)->GetImage() : -1;
}

bool NodeTreeModel::IsChecked(ui::TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return item != nullptr && NodeOf(item)->IsChecked();
}

void NodeTreeModel::SetText(ui::TreeItem item, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (item != nullptr) NodeOf(item)->SetText(text);
}

ObjectNode::ObjectNode(ObjectTreeModel* model, model::ObjectTreeNode* object)
    : model_(model), object_(object) {
  model_->nodes_[object_] = this;
}

ObjectNode::~ObjectNode() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Erases the entry only if it still leads here: a newer node for the same object would have
  // overwritten it and must stay findable.
  auto it = model_->nodes_.find(object_);
  if (it != model_->nodes_.end() && it->second == this) model_->nodes_.erase(it);
}

std::string ObjectNode::GetText(int32_t) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return object_->GetName();
}

int32_t ObjectNode::GetImage() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return object_->ref().kind == model::TABLE_GROUP ? 0 : 1;
}

void ObjectNode::SetText(const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (model_->edit_history() != nullptr) RenameObject(*model_->edit_history(), object_, text);
}

bool RenameObject(app::EditHistory& history, const model::ObjectTreeNode* object,
                  const std::string& name) {
  // These refusals come before any look-up, so a rename that changes nothing adds no entry to the
  // history.
  if (object == nullptr || object->is_root() || name.empty() || name == object->GetName())
    return false;
  const model::RowRef ref = object->ref();
  const model::RecordType* type = model::FindRecordType(ref.kind);
  if (type == nullptr) return false;
  // The converted bytes serve only to check the length and the characters; the edit itself gets
  // the UTF-8 `name`.
  const std::optional<std::string> bytes = model::Utf8ToCp1251(name);
  const model::FieldDescriptor* field = nullptr;
  // An exception from the look-up of the name field becomes a plain refusal, so it does not travel
  // up into the view's rename.
  try {
    field = &model::GetNameField(*type);
  } catch (const std::exception&) {
    return false;
  }
  // One byte of the field stays free: a field of 32 bytes takes a name of at most 31. The count is
  // in Windows-1251, where a Cyrillic letter is one byte, not two as in UTF-8.
  if (!bytes || bytes->size() + 1 > static_cast<size_t>(field->size)) {
    app::LogPrintf("The name \"%s\" does not fit the object %s", name.c_str(),
                   object->GetPath().c_str());
    return false;
  }
  model::FieldValueList values(*type);
  values.SetText(field->field_id(), name);
  history.RecordEdit(ref.kind, ref.id, values.values());
  return true;
}

RootObjectNode::RootObjectNode(ObjectTreeModel* model, model::ObjectTreeNode* object,
                               std::string caption)
    : ObjectNode(model, object), caption_(std::move(caption)) {}

std::string RootObjectNode::GetText(int32_t) const { return caption_; }

// `tree_index` must be valid in the store's list. The root is made in the body because its
// constructor writes to `nodes_`, which has to exist by then.
ObjectTreeModel::ObjectTreeModel(model::ConfigStore* store, size_t tree_index, bool natural_order)
    : store_(store),
      tree_index_(tree_index),
      natural_order_(natural_order),
      tree_(store->trees()[tree_index].get()),
      trees_built_(store->trees_built()) {
  set_root(std::make_unique<RootObjectNode>(this, tree_->root(), tree_->name()));
  store_->AddModelLoadedObserver(this);
}

ObjectTreeModel::~ObjectTreeModel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  store_->RemoveModelLoadedObserver(this);
  if (attached_) tree_->root()->RemoveObserver(this);
  // The nodes must go here, not in the base destructor: each one erases itself from `nodes_`, a
  // member of this class that is already gone when the base destructor runs.
  ResetRoot();
}

// Kept apart from the constructor because Build calls the virtual CreateNode, and a call made
// during construction would not reach a derived model's override. No insertion notice is sent for
// the nodes built here.
void ObjectTreeModel::Attach() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (attached_) return;
  attached_ = true;
  Build(root_node());
  tree_->root()->AddObserver(this);
}

std::unique_ptr<ObjectNode> ObjectTreeModel::CreateNode(model::ObjectTreeNode* object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::make_unique<ObjectNode>(this, object);
}

ObjectNode* ObjectTreeModel::FindNode(const model::ObjectTreeNode* object) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = nodes_.find(object);
  return it != nodes_.end() ? it->second : nullptr;
}

// Expects a node without children; a second run over the same node would append every child again.
void ObjectTreeModel::Build(ObjectNode* node) {
  // Depth first without recursion: a configuration of any depth is safe.
  std::vector<ObjectNode*> pending{node};
  // The names are fetched once per child, so the comparisons of the sort do not ask the objects
  // again.
  std::vector<std::pair<std::string, model::ObjectTreeNode*>> children;
  while (!pending.empty()) {
    ObjectNode* current = pending.back();
    pending.pop_back();
    children.clear();
    for (model::ObjectTreeNode* child = current->object()->first_child(); child != nullptr;
         child = child->next_sibling()) {
      children.emplace_back(natural_order_ ? child->GetName() : std::string(), child);
    }
    if (natural_order_) {
      // Stable, so equal names keep the tree's order. PlaceOf agrees with this by putting a new
      // name after its equals.
      std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return app::CompareNatural(a.first, b.first) < 0;
      });
    }
    for (const auto& [name, child] : children)
      pending.push_back(static_cast<ObjectNode*>(current->AppendChild(CreateNode(child))));
  }
}

// Walks back from the end and relies on the children being sorted already. For "ТИТ 1", "ТИТ 2",
// "ТИТ 10" and the new name "ТИТ 3" it starts at 3, passes "ТИТ 10" and stops at 2, before "ТИТ
// 10". A node being placed anew must be detached first, or it would be compared with itself.
size_t ObjectTreeModel::PlaceOf(const ViewNode* parent, const std::string& name) const {
  size_t index = parent->child_count();
  if (!natural_order_) return index;
  while (index > 0 && app::CompareNatural(parent->child(index - 1)->GetText(0), name) > 0) --index;
  return index;
}

void ObjectTreeModel::InsertObject(ObjectNode* parent, model::ObjectTreeNode* object) {
  const size_t place = PlaceOf(parent, object->GetName());
  const auto index = static_cast<int32_t>(place);
  auto* node = static_cast<ObjectNode*>(parent->InsertChild(place, CreateNode(object)));
  // A node that waited outside (its parent had none) may bring children.
  Build(node);
  // Sent last, so an observer that asks for the children at once finds the whole subtree. Only the
  // top node is announced.
  NotifyItemsInserted(ItemOf(parent), index, 1);
}

void ObjectTreeModel::OnObjectAdded(model::ObjectTreeNode* object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An object that already has a node is ignored, which keeps it to one node however often it is
  // reported.
  if (FindNode(object) != nullptr) return;
  if (ObjectNode* parent = FindNode(object->parent())) InsertObject(parent, object);
}

void ObjectTreeModel::OnObjectRemoved(model::ObjectTreeNode* object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ObjectNode* node = FindNode(object);
  if (node == nullptr || node == root()) return;
  ViewNode* parent = node->parent();
  const int32_t index = parent != nullptr ? parent->IndexOf(node) : -1;
  if (index < 0) return;
  // Sent while the node is still attached, so the item and its index are valid for the observers.
  NotifyItemsRemoved(ItemOf(parent), index, 1);
  // The notification may have changed the children; the node is found again.
  const int32_t now = parent->IndexOf(node);
  // The returned pointer is dropped, which deletes the node and its subtree and takes their
  // entries out of `nodes_`.
  if (now >= 0) parent->DetachChild(static_cast<size_t>(now));
}

void ObjectTreeModel::OnObjectMoved(model::ObjectTreeNode* object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ObjectNode* node = FindNode(object);
  ObjectNode* new_parent = FindNode(object->parent());
  if (node == nullptr) {
    // It waited outside the model; under a known parent it comes in now.
    if (new_parent != nullptr) InsertObject(new_parent, object);
    return;
  }
  if (node == root()) return;
  ViewNode* old_parent = node->parent();
  const int32_t index = old_parent != nullptr ? old_parent->IndexOf(node) : -1;
  if (index < 0) return;
  NotifyItemMoving(ItemOf(node));
  std::unique_ptr<ViewNode> held;
  NotifyItemsRemoved(ItemOf(old_parent), index, 1);
  // The notification may have changed the children; the node is found again.
  const int32_t now = old_parent->IndexOf(node);
  if (now >= 0) held = old_parent->DetachChild(static_cast<size_t>(now));
  // Dropped with its subtree (no parent in the model) after the observers
  // heard the end of the move.
  if (held && new_parent != nullptr && new_parent != node) {
    // Worked out after the detaching, so the index fits the list the node goes into. In the tree's
    // own order, a move under the same parent therefore ends at the last place.
    const size_t place = PlaceOf(new_parent, object->GetName());
    new_parent->InsertChild(place, std::move(held));
    NotifyItemsInserted(ItemOf(new_parent), static_cast<int32_t>(place), 1);
  }
  NotifyItemMoved(ItemOf(node));
}

void ObjectTreeModel::OnObjectChanged(model::ObjectTreeNode* object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ObjectNode* node = FindNode(object);
  if (node == nullptr) return;
  ViewNode* parent = node->parent();
  const int32_t index = parent != nullptr ? parent->IndexOf(node) : -1;
  // The node is taken out only to ask for its place among the others, then put back unannounced;
  // OnObjectMoved makes the real move. With "ТИТ 1", "ТИТ 2", "ТИТ 10", renaming the second to
  // "ТИТ 3" gives place 1 again and no move, while "ТИТ 20" gives place 2 and moves it. The root
  // has no parent, so its index is -1 and it skips this.
  if (natural_order_ && index >= 0) {
    // Renamed: the node moves to the place of its new name, when that is
    // another: a move within its parent.
    std::unique_ptr<ViewNode> held = parent->DetachChild(static_cast<size_t>(index));
    const size_t place = PlaceOf(parent, object->GetName());
    parent->InsertChild(static_cast<size_t>(index), std::move(held));
    if (place != static_cast<size_t>(index)) OnObjectMoved(object);
  }
  NotifyItemChanged(ItemOf(node));
}

// Only asks for a redraw; the order of the children is not looked at here.
void ObjectTreeModel::OnObjectChanged2(model::ObjectTreeNode* object, const base::RowChange&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (ObjectNode* node = FindNode(object)) NotifyItemChanged(ItemOf(node));
}

void ObjectTreeModel::OnModelLoaded() {
  // A model made during this load already has the new tree.
  if (store_->trees_built() == trees_built_) return;
  trees_built_ = store_->trees_built();
  model::ObjectTree* tree = store_->trees()[tree_index_].get();
  // The old tree reported all its objects removed and is gone: only the
  // root is left, and it moves over to the new tree's root.
  RootObjectNode* root = root_node();
  // Index 0 each time, since the remaining children shift down after every detach. Destroying
  // these nodes uses their object pointers only as map keys, so it does not matter that the
  // objects are gone.
  while (root->child_count() > 0) {
    NotifyItemsRemoved(ItemOf(root), 0, 1);
    root->DetachChild(0);
  }
  // The old key has to go before `object_` changes, as afterwards nothing would lead to that
  // entry.
  nodes_.erase(root->object_);
  tree_ = tree;
  root->object_ = tree_->root();
  nodes_[root->object_] = root;
  // A model not yet attached only changes its root's object; Attach builds from the new tree
  // later.
  if (!attached_) return;
  Build(root);
  tree_->root()->AddObserver(this);
  // The new top level is announced as one range: 12 children give index 0 and count 12. Deeper
  // nodes are not announced.
  if (root->child_count() > 0)
    NotifyItemsInserted(ItemOf(root), 0, static_cast<int32_t>(root->child_count()));
}

}  // namespace views
