// The live values of the objects view: an item link for every TS and TIT
// node whose parent's item is expanded, so values reach the view only for
// rows the operator can see (or has scrolled out of an expanded branch).
// Expanding an item links its TS and TIT children and, again, those under
// sub-items already expanded; collapsing drops them the same way. A removed
// node takes the links of its whole subtree with it.
//
// Ownership: the links are owned; the listener, the store, the data source
// the items open through and the nodes are not.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "client/views/tree/view_nodes.h"
#include "common/base/sequence_checker.h"
#include "common/model/item.h"

namespace views {

class ObjectValueLinks {
 public:
  // Whether a node's item is expanded in the view.
  using ExpandedTest = std::function<bool(const ViewNode*)>;

  // The items open through `items` (null: none opens).
  ObjectValueLinks(const model::ConfigStore* store, model::MetrixData* items,
                   model::ItemLinkListener* listener)
      : store_(store), items_(items), listener_(listener) {}

  // TS and TIT object nodes have values.
  static bool HasValue(const ViewNode* node);
  // The node's link, made and resolved on its object path when new; nothing
  // for a node without a value. A path that cannot be opened leaves the
  // link without a source.
  void Link(const ViewNode* node);
  void Drop(const ViewNode* node);
  // Drops the node's link and those of every node below it.
  void DropSubtree(const ViewNode* node);
  // The children of `node` (and, under expanded children, theirs) linked
  // or dropped.
  void OnExpanding(const ViewNode* node, bool expanding, const ExpandedTest& expanded);
  // Children inserted under or removed from `parent`, whose item is
  // expanded (`parent_expanded`).
  void OnInserted(const ViewNode* parent, int32_t index, int32_t count, bool parent_expanded);
  void OnRemoved(const ViewNode* parent, int32_t index, int32_t count);

  model::ItemLink* Find(const ViewNode* node) const;
  // The node whose link this is, or null.
  const ViewNode* NodeOfLink(const model::ItemLink* link) const;
  size_t size() const { return links_.size(); }
  const std::map<const ViewNode*, std::unique_ptr<model::ItemLink>>& links() const { return links_; }

 private:
  const model::ConfigStore* store_;
  model::MetrixData* items_;
  model::ItemLinkListener* listener_;
  std::map<const ViewNode*, std::unique_ptr<model::ItemLink>> links_;
  std::map<const model::ItemLink*, const ViewNode*> nodes_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views
