// The nodes and models behind the tree views (equipment, objects,
// favourites, portfolios): a view shows a tree model, and the tree element
// asks it for children, texts, pictures and checks, and hears its
// notifications of inserted, removed and changed items.
//
// ViewNode is one shown item that owns its children. NodeTreeModel shows
// the nodes under one owned root; the items the element sees are the nodes
// themselves. ObjectTreeModel mirrors one category tree of the
// configuration store: after Attach every object of the tree has exactly
// one ObjectNode, under the node of its object's parent, and the model
// follows the tree's additions, removals, moves and renames.
//
// The children of a node stand in the tree's own order, new ones at the
// end; a model made with the natural order lists them by their names as
// every sorted view does (app::CompareNatural: "ТИТ 2" before "ТИТ 10"),
// and puts a new, moved or renamed object in its place. A node that moves
// (to another parent, or to its new name's place) is told as a move
// (ui::TreeModel): the same node, removed and inserted.
//
// Look-ups that find nothing do nothing: an object whose parent has no node
// gets none until it moves under one that has; a report about an object
// without a node sends no notification. When the store rebuilds its trees
// (a new load) the model follows the new tree.
//
// Ownership: a node owns its children; a model owns its root. The tree and
// the store are not owned and outlive the model.
//
// Thread contract: the user-interface thread, as the store's notifications.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/ui/tree_model.h"
#include "common/base/sequence_checker.h"
#include "common/model/config_store.h"
#include "common/model/object_tree.h"

namespace app {
class EditHistory;
}

namespace views {

class ViewNode {
 public:
  ViewNode() = default;
  // Deletes the children.
  virtual ~ViewNode();
  ViewNode(const ViewNode&) = delete;
  ViewNode& operator=(const ViewNode&) = delete;

  virtual std::string GetText(int32_t column) const = 0;
  // An index into the view's pictures; -1: none.
  virtual int32_t GetImage() const { return -1; }
  virtual bool IsChecked() const { return false; }
  // The operator renamed the item in the view; nothing in the base.
  virtual void SetText(const std::string& text);

  ViewNode* parent() const { return parent_; }
  size_t child_count() const { return children_.size(); }
  ViewNode* child(size_t index) const { return children_[index].get(); }
  // The child's index, or -1.
  int32_t IndexOf(const ViewNode* child) const;

  // Takes the node in at `index` (clamped to the end) and returns it.
  ViewNode* InsertChild(size_t index, std::unique_ptr<ViewNode> node);
  ViewNode* AppendChild(std::unique_ptr<ViewNode> node) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return InsertChild(children_.size(), std::move(node));
  }
  // Hands the child at `index` out, with no parent.
  std::unique_ptr<ViewNode> DetachChild(size_t index);

 private:
  ViewNode* parent_ = nullptr;
  std::vector<std::unique_ptr<ViewNode>> children_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Nodes are the model's items.
inline ui::TreeItem ItemOf(ViewNode* node) { return node; }
inline ViewNode* NodeOf(ui::TreeItem item) { return static_cast<ViewNode*>(item); }

class NodeTreeModel : public ui::TreeModel {
 public:
  ~NodeTreeModel() override;

  ViewNode* root() const { return root_.get(); }

  ui::TreeItem GetRoot() override { return root_.get(); }
  int32_t GetChildCount(ui::TreeItem item) override;
  // Null for an index out of range.
  ui::TreeItem GetChild(ui::TreeItem item, int32_t index) override;
  ui::TreeItem GetParent(ui::TreeItem item) override;
  std::string GetText(ui::TreeItem item, int32_t column) override;
  int32_t GetImage(ui::TreeItem item) override;
  bool IsChecked(ui::TreeItem item) override;
  void SetText(ui::TreeItem item, const std::string& text) override;

 protected:
  NodeTreeModel() = default;
  void set_root(std::unique_ptr<ViewNode> root) { root_ = std::move(root); }
  // Deletes the root and every node under it.
  void ResetRoot() { root_.reset(); }

 private:
  std::unique_ptr<ViewNode> root_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class ObjectTreeModel;

// A node bound to an object of the model's category tree.
class ObjectNode : public ViewNode {
 public:
  // Registers in the model's node map.
  ObjectNode(ObjectTreeModel* model, model::ObjectTreeNode* object);
  // Leaves the map before the children go.
  ~ObjectNode() override;

  // The object's name; the column is ignored.
  std::string GetText(int32_t column) const override;
  // 0 for a GROUP, 1 for any other object.
  int32_t GetImage() const override;
  bool IsChecked() const override { return checked_; }
  // Records the new NAME through the model's edit history (RenameObject); the
  // label changes when the store reports the row back.
  void SetText(const std::string& text) override;

  ObjectTreeModel* model() const { return model_; }
  model::ObjectTreeNode* object() const { return object_; }
  bool checked() const { return checked_; }
  void set_checked(bool checked) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    checked_ = checked;
  }

 private:
  friend class ObjectTreeModel;

  ObjectTreeModel* model_;
  model::ObjectTreeNode* object_;
  bool checked_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The node of the tree's root: its caption instead of an object name.
class RootObjectNode : public ObjectNode {
 public:
  RootObjectNode(ObjectTreeModel* model, model::ObjectTreeNode* object, std::string caption);
  std::string GetText(int32_t column) const override;
  int32_t GetImage() const override { return 0; }
  // The root has no row to rename.
  void SetText(const std::string&) override {}

 private:
  std::string caption_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class ObjectTreeModel : public NodeTreeModel,
                        public model::ObjectTreeObserver,
                        private model::ModelLoadedObserver {
 public:
  // The category tree at `tree_index` of the store (0 "Все объекты", 1 "Все
  // оборудование"), its name as the root's caption; only the root is built.
  // `natural_order`: children by their names, not in the tree's order.
  ObjectTreeModel(model::ConfigStore* store, size_t tree_index, bool natural_order = false);
  // Stops following the tree before any node goes.
  ~ObjectTreeModel() override;

  // Builds the node of every object and starts following the tree. Once.
  void Attach();
  // The node a new object gets; derived models make their own kind.
  virtual std::unique_ptr<ObjectNode> CreateNode(model::ObjectTreeNode* object);

  // The node of an object, or null.
  ObjectNode* FindNode(const model::ObjectTreeNode* object) const;
  model::ObjectTree* tree() const { return tree_; }
  model::ConfigStore* store() const { return store_; }
  // Where a renamed node records its new name; not owned. Null: a rename
  // records nothing.
  void set_edit_history(app::EditHistory* history) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    edit_history_ = history;
  }
  app::EditHistory* edit_history() const { return edit_history_; }
  RootObjectNode* root_node() const { return static_cast<RootObjectNode*>(root()); }
  const std::map<const model::ObjectTreeNode*, ObjectNode*>& node_map() const { return nodes_; }

  // model::ObjectTreeObserver
  void OnObjectAdded(model::ObjectTreeNode* object) override;
  void OnObjectRemoved(model::ObjectTreeNode* object) override;
  void OnObjectMoved(model::ObjectTreeNode* object) override;
  void OnObjectChanged(model::ObjectTreeNode* object) override;
  void OnObjectChanged2(model::ObjectTreeNode* object, const base::RowChange& change) override;

 private:
  friend class ObjectNode;

  // model::ModelLoadedObserver: the store made its trees anew; the old
  // one reported every object removed before it went.
  void OnModelLoaded() override;

  // The nodes of the object's children, depth first, without notification.
  void Build(ObjectNode* node);
  // Makes the object's node (and its subtree's) in its place among
  // `parent`'s children and tells the observers.
  void InsertObject(ObjectNode* parent, model::ObjectTreeNode* object);
  // Where an object named `name` goes among the children of `parent`: the
  // end, or by the natural order after the names equal to it.
  size_t PlaceOf(const ViewNode* parent, const std::string& name) const;

  model::ConfigStore* store_;
  size_t tree_index_;
  const bool natural_order_;
  model::ObjectTree* tree_;
  uint64_t trees_built_;  // the store's count when tree_ was taken
  bool attached_ = false;
  app::EditHistory* edit_history_ = nullptr;
  std::map<const model::ObjectTreeNode*, ObjectNode*> nodes_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Records an edit of the object's NAME through the edit history. Refused
// (false, logged) for the tree's root, an empty or unchanged name, a name
// with a character that has no Windows-1251 form or longer than the field.
bool RenameObject(app::EditHistory& history, const model::ObjectTreeNode* object,
                  const std::string& name);

}  // namespace views
