// Category trees: the rows of some record types arranged by their PARENT
// fields into a hierarchy ("Все объекты": groups and the objects in them;
// "Все оборудование": collectors, links and their devices; and four flat
// lists). A tree observes the tables of its types and follows every insert,
// change and deletion; its nodes point at the rows in the tables.
//
// A row whose parent row has no node yet stays outside the tree until a
// later change of it places it. A node is never moved below itself, so the
// nodes always form a tree and every walk up them ends at the root.
//
// Thread contract: the thread that owns the configuration; no locks.
#pragma once

#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "common/base/observer.h"
#include "common/base/pool_resource.h"
#include "common/base/sequence_checker.h"
#include "common/model/config_table.h"
#include "common/model/row_ref.h"

namespace model {

// One entry of a tree's type list: rows of `type` may hang below rows of
// `parent_type` (TABLE_NONE: at the root). A type may be listed twice; rows
// are placed by its first entry.
struct CategoryType {
  TableKind type;
  TableKind parent_type;
  const char* display_name;
};

struct CategoryTree {
  const char* name;
  std::span<const CategoryType> types;
};

// The six trees, in the order the store builds them.
inline constexpr size_t kCategoryTreeCount = 6;
std::span<const CategoryTree> CategoryTrees();

// The parent type of the first entry for the type in any tree; TABLE_NONE
// for types at the root or in no tree.
TableKind ParentTypeOf(uint8_t type);

class ObjectTree;
class ObjectTreeNode;

// Told about a node and the nodes below it. Not owned; an observer removes
// itself from the nodes it watches before it goes away.
class ObjectTreeObserver {
 public:
  virtual void OnObjectAdded(ObjectTreeNode* node);
  virtual void OnObjectRemoved(ObjectTreeNode* node);
  virtual void OnObjectMoved(ObjectTreeNode* node);
  // The node's NAME changed.
  virtual void OnObjectChanged(ObjectTreeNode* node);
  // Any field of the node's row changed.
  virtual void OnObjectChanged2(ObjectTreeNode* node, const base::RowChange& change);

 protected:
  virtual ~ObjectTreeObserver() = default;
};

class ObjectTreeNode {
 public:
  // Only a tree makes nodes (in its own map).
  class Key {
    friend class ObjectTree;
    Key() = default;
  };
  ObjectTreeNode(Key, ObjectTree* tree, RowRef ref, const void* row)
      : tree_(tree), ref_(ref), row_(row) {}
  ObjectTreeNode(const ObjectTreeNode&) = delete;
  ObjectTreeNode& operator=(const ObjectTreeNode&) = delete;

  ObjectTree* tree() const { return tree_; }
  ObjectTreeNode* parent() const { return parent_; }
  // Children are listed newest first.
  ObjectTreeNode* first_child() const { return first_child_; }
  ObjectTreeNode* next_sibling() const { return next_sibling_; }
  ObjectTreeNode* prev_sibling() const { return prev_sibling_; }
  RowRef ref() const { return ref_; }
  // The row's record in its table; null for the root.
  const void* row() const { return row_; }
  bool is_root() const { return parent_ == nullptr; }

  // The row's NAME; empty for the root. Throws std::runtime_error("bad
  // field") for a type without NAME.
  std::string GetName() const;
  // The node's name, then " : " and its parent's path, up to the root.
  std::string GetPath() const;
  // True at the first TS, TIT or GROUP row on the way to the root whose
  // SIMULATE is neither 0 nor 255.
  bool IsSimulated() const;
  // True when the row's DISABLED is set; with `inherit`, also when that of
  // a row above it is (types without DISABLED passed over).
  bool IsDisabled(bool inherit) const;
  // True when `node` lies below this one.
  bool IsAncestorOf(const ObjectTreeNode* node) const;
  // True when the tree lets a row of `kind` hang below this node: its type
  // list pairs the kind with this node's kind, or, at the root, with itself
  // (groups of groups start at the root).
  bool CanContain(uint8_t kind) const;

  void AddObserver(ObjectTreeObserver* observer);
  void RemoveObserver(ObjectTreeObserver* observer);

 private:
  friend class ObjectTree;

  ObjectTree* tree_;
  ObjectTreeNode* parent_ = nullptr;
  ObjectTreeNode* next_sibling_ = nullptr;
  ObjectTreeNode* prev_sibling_ = nullptr;
  ObjectTreeNode* first_child_ = nullptr;
  RowRef ref_;
  const void* row_;
  std::unique_ptr<std::set<ObjectTreeObserver*>> observers_;  // made on first use

  SEQUENCE_CHECKER(sequence_checker_);
};

class ObjectTree : private base::Observer {
 public:
  // The schema outlives the tree.
  ObjectTree(ConfigSchema* schema, const CategoryTree& category);
  // Stops observing and removes every node (OnObjectRemoved each).
  ~ObjectTree() override;

  // Places the rows of every listed type, observing their tables. Throws
  // std::runtime_error("Table doesn't exist") when a listed table is missing.
  void Build();

  const char* name() const { return category_->name; }
  std::span<const CategoryType> types() const { return category_->types; }
  bool HasType(uint8_t type) const;
  // True when the type list lets rows of some type hang below rows of
  // `type`.
  bool CanHaveChildren(uint8_t type) const;
  ObjectTreeNode* root() { return &root_; }
  // The node of a row, or null.
  ObjectTreeNode* FindNode(RowRef ref) const;

 private:
  enum class Placement { kUnchanged, kCreated, kMoved, kNotPlaced };

  void OnRowChanged(const base::RowChange& change) override;
  void OnRowDeleting(const base::ObserverSubject& table, int32_t row_id, const void* row) override;

  // What placing a row of a kind needs of its type.
  struct PlaceContext {
    TableKind kind;
    TableKind parent_type;
    const FieldDescriptor* parent_field;  // null: the type has no PARENT
  };
  using Nodes = std::pmr::map<RowRef, ObjectTreeNode>;
  // The parent node found last, and the node placed last: rows placed one
  // after another mostly follow it in the map.
  struct ParentCache {
    RowRef ref;
    ObjectTreeNode* node = nullptr;
    std::optional<Nodes::iterator> placed;
  };
  static PlaceContext ContextOf(TableKind kind);
  // Places the row: under its parent's node, made when new, moved when its
  // parent changed. `cache` (null for none) keeps the parent found, for
  // rows placed one after another while no observer is told anything.
  Placement Place(const PlaceContext& context, int32_t id, const void* row, ParentCache* cache);
  void RemoveSubtree(ObjectTreeNode* top);
  // fn(observer, node) for each observer of `watched`.
  template <class Fn>
  static void NotifyObserversOf(ObjectTreeNode* watched, ObjectTreeNode* node, Fn&& fn);
  // The same for the node and each of its ancestors, the node first.
  template <class Fn>
  static void NotifyUpward(ObjectTreeNode* node, Fn&& fn);
  static void Link(ObjectTreeNode* node, ObjectTreeNode* parent);
  static void Unlink(ObjectTreeNode* node);

  ConfigSchema* schema_;
  const CategoryTree* category_;
  ObjectTreeNode root_;
  // The nodes, made in place in map nodes from the tree's own pool: no
  // allocation from the heap per row.
  base::PoolResource pool_;
  Nodes nodes_{&pool_};
  uint64_t notifications_ = 0;  // observer calls made, counted by Build

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace model
