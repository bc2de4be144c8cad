/*
 * Keeps a tree of nodes in step with the configuration tables. Build reads the tables type by type
 * and hands each row to Place, which creates or moves its node; later inserts and PARENT changes
 * reach Place through OnRowChanged, and deletions reach RemoveSubtree through OnRowDeleting. The
 * nodes live in one map keyed by row, and the parent, child and sibling pointers between them form
 * the hierarchy. Observers sit on single nodes and hear of events there and below, because each
 * event is passed along the chain of ancestors.
 */
#include "common/model/object_tree.h"

#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

namespace model {
namespace {

constexpr CategoryType kObjects[] = {
    {TABLE_GROUP, TABLE_GROUP, "Группа"},
    {TABLE_TS, TABLE_GROUP, "Объект ТС"},
    {TABLE_TIT, TABLE_GROUP, "Объект ТИТ"},
};
// Build goes through the entries from top to bottom, so a parent type has to stand before its
// children: devices listed before their links would find no parent node and stay out. The second
// entry of a type does not affect placing; it lets CanContain accept the type at the root.
constexpr CategoryType kEquipment[] = {
    {TABLE_SUBS, TABLE_NONE, "Коллектор"},
    {TABLE_IEC_LINK, TABLE_SUBS, "Направление МЭК"},
    {TABLE_IEC_LINK, TABLE_NONE, "Направление МЭК"},
    {TABLE_IEC_DEV, TABLE_IEC_LINK, "Устройство"},
    {TABLE_MODBUS_PORTS, TABLE_SUBS, "Направление MODBUS"},
    {TABLE_MODBUS_PORTS, TABLE_NONE, "Направление MODBUS"},
    {TABLE_MODBUS_DEVICES, TABLE_MODBUS_PORTS, "Устройство"},
};
constexpr CategoryType kUsers[] = {{TABLE_USER, TABLE_NONE, "Пользователь"}};
constexpr CategoryType kFormats[] = {{TABLE_TS_PARAMS, TABLE_NONE, "Формат"}};
constexpr CategoryType kSimulated[] = {{TABLE_SIM_ITEM, TABLE_NONE, "Эмулируемый сигнал"}};
constexpr CategoryType kDatabases[] = {{TABLE_HISTORICAL_DB, TABLE_NONE, "База данных"}};

constexpr CategoryTree kTrees[] = {
    {"Все объекты", kObjects},
    {"Все оборудование", kEquipment},
    {"Пользователи", kUsers},
    {"Форматы", kFormats},
    {"Эмулируемые сигналы", kSimulated},
    {"Базы данных", kDatabases},
};
static_assert(std::size(kTrees) == kCategoryTreeCount);

// Needs a node that stands for a row. The root has no record type, so callers return or end their
// walk before reaching it.
const RecordType& TypeOf(const ObjectTreeNode* node) { return *FindRecordType(node->ref().kind); }

// The byte of a field of the node's row, or nothing when the type lacks it.
const uint8_t* FieldByte(const ObjectTreeNode* node, uint8_t field_id) {
  const FieldDescriptor* field = TypeOf(node).FindField(field_id);
  return field ? static_cast<const uint8_t*>(node->row()) + field->offset : nullptr;
}

}  // namespace

std::span<const CategoryTree> CategoryTrees() { return kTrees; }

// Tells the observers of one node about `node`. The counter goes up before the calls, once for
// each watched node that has an observer set, even an empty one; Build compares it to learn that
// its row pointers may be out of date. An observer added during the calls is not in the snapshot
// and misses this event.
template <class Fn>
void ObjectTree::NotifyObserversOf(ObjectTreeNode* watched, ObjectTreeNode* node, Fn&& fn) {
  const std::unique_ptr<std::set<ObjectTreeObserver*>>& set = watched->observers_;
  if (!set) return;
  ++node->tree_->notifications_;
  // An observer may leave during the calls; each is asked only while it is
  // still there.
  const std::vector<ObjectTreeObserver*> snapshot(set->begin(), set->end());
  for (ObjectTreeObserver* observer : snapshot)
    if (set->count(observer)) fn(observer, node);
}

template <class Fn>
void ObjectTree::NotifyUpward(ObjectTreeNode* node, Fn&& fn) {
  for (ObjectTreeNode* up = node; up; up = up->parent_) NotifyObserversOf(up, node, fn);
}

// The first match wins: TABLE_IEC_LINK gives TABLE_SUBS, although its second entry says
// TABLE_NONE.
TableKind ParentTypeOf(uint8_t type) {
  for (const CategoryTree& tree : kTrees)
    for (const CategoryType& entry : tree.types)
      if (entry.type == type) return entry.parent_type;
  return TABLE_NONE;
}

void ObjectTreeObserver::OnObjectAdded(ObjectTreeNode*) {}
void ObjectTreeObserver::OnObjectRemoved(ObjectTreeNode*) {}
void ObjectTreeObserver::OnObjectMoved(ObjectTreeNode*) {}
void ObjectTreeObserver::OnObjectChanged(ObjectTreeNode*) {}
void ObjectTreeObserver::OnObjectChanged2(ObjectTreeNode*, const base::RowChange&) {}

std::string ObjectTreeNode::GetName() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (is_root()) return std::string();
  return GetFieldText(GetNameField(TypeOf(this)), row_);
}

// Walks upward, so the node's own name comes first: a node "A" in a group "B" gives "A : B". The
// root adds nothing, and its own path is empty.
std::string ObjectTreeNode::GetPath() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string path;
  for (const ObjectTreeNode* node = this; !node->is_root(); node = node->parent_) {
    if (node != this) path += " : ";
    path += node->GetName();
  }
  return path;
}

bool ObjectTreeNode::IsSimulated() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const ObjectTreeNode* node = this; !node->is_root(); node = node->parent_) {
    const TableKind kind = node->ref_.kind;
    if (kind != TABLE_TS && kind != TABLE_TIT && kind != TABLE_GROUP) continue;
    const uint8_t simulate = *FieldByte(node, FIELD_SIMULATE);
    // 0 and 255 do not end the walk: an object with 0 in a group with 1 counts as simulated.
    if (simulate != 0 && simulate != 255) return true;
  }
  return false;
}

bool ObjectTreeNode::IsDisabled(bool inherit) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const ObjectTreeNode* node = this; !node->is_root(); node = node->parent_) {
    const uint8_t* disabled = FieldByte(node, FIELD_DISABLED);
    if (disabled && *disabled != 0) return true;
    if (!inherit) break;
  }
  return false;
}

// The walk starts at the parent of `node`, so a node is not its own ancestor; Place has to test
// that case separately. Null gives false.
bool ObjectTreeNode::IsAncestorOf(const ObjectTreeNode* node) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const ObjectTreeNode* up = node ? node->parent_ : nullptr; up; up = up->parent_)
    if (up == this) return true;
  return false;
}

bool ObjectTreeNode::CanContain(uint8_t kind) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const CategoryType& entry : tree_->types()) {
    if (entry.type != kind) continue;
    if (entry.parent_type == ref_.kind) return true;
    // TABLE_GROUP is listed only below itself, so without this line the root would refuse the
    // first group.
    if (is_root() && entry.parent_type == entry.type) return true;
  }
  return false;
}

void ObjectTreeNode::AddObserver(ObjectTreeObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!observers_) observers_ = std::make_unique<std::set<ObjectTreeObserver*>>();
  observers_->insert(observer);
}

// The set stays allocated when its last observer leaves, since NotifyObserversOf may be holding a
// reference to it at that moment.
void ObjectTreeNode::RemoveObserver(ObjectTreeObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (observers_) observers_->erase(observer);
}

// The tree is empty until Build runs. Only a pointer to the category is kept, so the category must
// outlive the tree.
ObjectTree::ObjectTree(ConfigSchema* schema, const CategoryTree& category)
    : schema_(schema), category_(&category), root_(ObjectTreeNode::Key(), this, RowRef{}, nullptr) {}

// Observing ends first, so no table change reaches the tree while it is taken apart. Each
// RemoveSubtree unlinks the current first child, which brings the loop to its end.
ObjectTree::~ObjectTree() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  StopObservingAll();
  while (root_.first_child_) RemoveSubtree(root_.first_child_);
}

bool ObjectTree::HasType(uint8_t type) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const CategoryType& entry : types())
    if (entry.type == type) return true;
  return false;
}

bool ObjectTree::CanHaveChildren(uint8_t type) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // TABLE_NONE is the parent type of the entries at the root and would match them, so it is ruled
  // out.
  for (const CategoryType& entry : types())
    if (type != TABLE_NONE && entry.parent_type == type) return true;
  return false;
}

// Map nodes do not move, so the pointer stays good until this row's node is erased.
ObjectTreeNode* ObjectTree::FindNode(RowRef ref) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = nodes_.find(ref);
  return it == nodes_.end() ? nullptr : const_cast<ObjectTreeNode*>(&it->second);
}

void ObjectTree::Build() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const CategoryType& entry : types()) {
    ConfigTable& table = schema_->GetTable(entry.type);
    // Observing starts before the rows are placed, so changes that an observer makes during the
    // passes arrive at OnRowChanged.
    Observe(&table);
    const PlaceContext context = ContextOf(entry.type);
    // Passes go on while they place rows and some are still waiting for a
    // parent, so rows are placed whatever the order of their ids.
    bool progress, waiting;
    std::vector<std::pair<int32_t, const void*>> rows;
    // Take groups listed as 1, 2, 3, where 1 lies in 2, 2 in 3 and 3 at the root. The first pass
    // places 3, the second 2, the third 1, and then nothing waits. A row whose parent does not
    // exist keeps waiting, but a pass without progress ends the loop.
    do {
      progress = waiting = false;
      rows.clear();
      rows.reserve(table.row_count());
      table.ForEachRow([&](int32_t id, const void* row) { rows.emplace_back(id, row); });
      // The rows of one parent mostly follow one another: its node is
      // looked up once for them. An observer told of a node may change
      // the tables and the tree; from then on every row and parent is
      // looked up afresh.
      ParentCache parent;
      const uint64_t notified = notifications_;
      for (const auto& [id, listed] : rows) {
        const bool quiet = notifications_ == notified;
        const void* row = quiet ? listed : table.FindRow(id);
        // An observer deleted the row after it was listed.
        if (!row) continue;
        const Placement placement = Place(context, id, row, quiet ? &parent : nullptr);
        progress |= placement == Placement::kCreated || placement == Placement::kMoved;
        waiting |= placement == Placement::kNotPlaced;
      }
    } while (progress && waiting);
  }
}

// Puts the node in front of its siblings in constant time; children linked as 1, 2, 3 are
// therefore read as 3, 2, 1. The node's own children are untouched, so a whole subtree moves with
// it.
void ObjectTree::Link(ObjectTreeNode* node, ObjectTreeNode* parent) {
  node->parent_ = parent;
  node->prev_sibling_ = nullptr;
  node->next_sibling_ = parent->first_child_;
  if (parent->first_child_) parent->first_child_->prev_sibling_ = node;
  parent->first_child_ = node;
}

// Not for the root: a node without a previous sibling is taken for its parent's first child. Until
// it is linked again, the node passes for a root, as its parent is null.
void ObjectTree::Unlink(ObjectTreeNode* node) {
  if (node->prev_sibling_)
    node->prev_sibling_->next_sibling_ = node->next_sibling_;
  else
    node->parent_->first_child_ = node->next_sibling_;
  if (node->next_sibling_) node->next_sibling_->prev_sibling_ = node->prev_sibling_;
  node->parent_ = node->prev_sibling_ = node->next_sibling_ = nullptr;
}

ObjectTree::PlaceContext ObjectTree::ContextOf(TableKind kind) {
  return {kind, ParentTypeOf(kind), FindRecordType(kind)->FindField(FIELD_PARENT)};
}

// Finds the parent first and changes nothing if it is missing, so a node that already exists then
// keeps its old place. A parent id of 0, a type without PARENT and a type with no parent type all
// lead to the root.
ObjectTree::Placement ObjectTree::Place(const PlaceContext& context, int32_t id, const void* row,
                                        ParentCache* cache) {
  const TableKind kind = context.kind;
  const int32_t parent_id = context.parent_field ? GetInt32Field(*context.parent_field, row) : 0;
  ObjectTreeNode* parent = &root_;
  if (context.parent_type != TABLE_NONE && parent_id != 0) {
    const RowRef parent_ref{context.parent_type, parent_id};
    if (cache && cache->node && cache->ref == parent_ref) {
      parent = cache->node;
    } else {
      parent = FindNode(parent_ref);
      if (!parent) return Placement::kNotPlaced;
      if (cache) *cache = {parent_ref, parent};
    }
  }

  const RowRef ref{kind, id};
  // Rows mostly come in ascending order, each right after the one placed
  // before it, or after every node there is: then the node is new and its
  // place is found without a search.
  auto follows = [&](Nodes::iterator before) {
    return before->first < ref && (std::next(before) == nodes_.end() || ref < std::next(before)->first);
  };
  Nodes::iterator at;
  if (nodes_.empty() || std::prev(nodes_.end())->first < ref)
    at = nodes_.end();
  else if (cache && cache->placed && follows(*cache->placed))
    at = std::next(*cache->placed);
  else
    at = nodes_.lower_bound(ref);
  if (at != nodes_.end() && at->first == ref) {
    if (cache) cache->placed = at;
    ObjectTreeNode* node = &at->second;
    node->row_ = row;
    if (node->parent_ == parent) return Placement::kUnchanged;
    // Below itself it would leave the tree as a loop.
    if (node == parent || node->IsAncestorOf(parent)) return Placement::kNotPlaced;
    ObjectTreeNode* old_parent = node->parent_;
    Unlink(node);
    Link(node, parent);
    auto moved = [](ObjectTreeObserver* o, ObjectTreeNode* n) { o->OnObjectMoved(n); };
    // When a node moves from group B to group C, both in A, this tells the node, C, A and the
    // root. The loop below then tells B and stops at A, which is above C too, so no ancestor hears
    // of the move twice.
    NotifyUpward(node, moved);
    // Then the old ancestors that are not ancestors anew.
    for (ObjectTreeNode* up = old_parent; up && up != parent && !up->IsAncestorOf(parent);
         up = up->parent_)
      NotifyObserversOf(up, node, moved);
    return Placement::kMoved;
  }

  // The node can be neither copied nor moved, so it is built in place from its arguments.
  const Nodes::iterator made =
      nodes_.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(ref),
                          std::forward_as_tuple(ObjectTreeNode::Key(), this, ref, row));
  if (cache) cache->placed = made;
  ObjectTreeNode* node = &made->second;
  Link(node, parent);
  // The observers from the root down to the node; mostly there are none.
  bool watched = false;
  for (ObjectTreeNode* up = node; up && !watched; up = up->parent_) watched = up->observers_ != nullptr;
  if (!watched) return Placement::kCreated;
  std::vector<ObjectTreeNode*> chain;  // the node first, up to the root
  for (ObjectTreeNode* up = node; up; up = up->parent_) chain.push_back(up);
  for (auto up = chain.rbegin(); up != chain.rend(); ++up)
    NotifyObserversOf(*up, node,
                      [](ObjectTreeObserver* o, ObjectTreeNode* n) { o->OnObjectAdded(n); });
  return Placement::kCreated;
}

void ObjectTree::RemoveSubtree(ObjectTreeNode* top) {
  // Children first, each subtree depth first; iterative, so the depth of
  // the tree never matters.
  for (;;) {
    // Each round starts again from `top`, which stays valid until it is itself the leaf. Observers
    // are told before the leaf is unlinked, so they can still read its parent and path.
    ObjectTreeNode* leaf = top;
    while (leaf->first_child_) leaf = leaf->first_child_;
    NotifyUpward(leaf, [](ObjectTreeObserver* o, ObjectTreeNode* n) { o->OnObjectRemoved(n); });
    const bool last = leaf == top;
    Unlink(leaf);
    // A copy, because the reference inside the node would die with the node during the erase.
    const RowRef ref = leaf->ref_;
    nodes_.erase(ref);
    if (last) return;
  }
}

// Places the row if it is new or its PARENT changed, then reports the change. OnObjectAdded or
// OnObjectMoved stands in for OnObjectChanged, even if NAME changed as well, while
// OnObjectChanged2 follows in either case.
void ObjectTree::OnRowChanged(const base::RowChange& change) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ConfigTable* table = AsTable(*change.table);
  if (!table || !HasType(table->kind())) return;
  const TableKind kind = table->kind();
  Placement placement = Placement::kUnchanged;
  if (change.inserted || change.HasField(FIELD_PARENT))
    placement = Place(ContextOf(kind), change.row_id, change.row, nullptr);
  // Looked up after placing, since observers called there may have removed the node. A row still
  // waiting for its parent has none, and nothing is reported for it.
  ObjectTreeNode* node = FindNode({kind, change.row_id});
  if (!node) return;
  if (placement != Placement::kCreated && placement != Placement::kMoved &&
      change.HasField(FIELD_NAME))
    NotifyUpward(node, [](ObjectTreeObserver* o, ObjectTreeNode* n) { o->OnObjectChanged(n); });
  NotifyUpward(node, [&change](ObjectTreeObserver* o, ObjectTreeNode* n) {
    o->OnObjectChanged2(n, change);
  });
}

// The nodes below go too, even though their own rows may remain in their tables. Types outside
// this tree need no check, as no node is found for them.
void ObjectTree::OnRowDeleting(const base::ObserverSubject& subject, int32_t row_id, const void*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ConfigTable* table = AsTable(subject);
  if (!table) return;
  if (ObjectTreeNode* node = FindNode({table->kind(), row_id})) RemoveSubtree(node);
}

}  // namespace model
