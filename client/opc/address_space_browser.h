// The browser of the configured objects shared by the OPC DA server object
// and the HDA browser: it keeps no position of its own, every operation
// takes one. A position is empty for the root or an object path
// (ConfigStore::ParseObjectPath: a kind name or number, a point and the row
// id, or an alias); the positions and item ids it makes are the canonical
// "<kind name>.<id>" paths. GROUP rows are branches, every other row a leaf;
// a node's browse name is its NAME.
//
// The tree is the store's object tree ("Все объекты"), looked up at every
// call: the store is rebuilt when the configuration loads. Until a store
// with a loaded configuration is there, the root is valid and empty.
//
// Thread contract: the thread that owns the configuration store.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/base/sequence_checker.h"
#include "common/model/config_store.h"

namespace opc {

class AddressSpaceBrowser {
 public:
  using StoreSource = std::function<model::ConfigStore*()>;

  // Browses the store the source gives at each call (the program's, which
  // may come and go); an empty source or a null store: nothing to browse.
  explicit AddressSpaceBrowser(StoreSource store);
  virtual ~AddressSpaceBrowser();

  // The browse names of the children that are branches (or leaves), in
  // child order; false when the position names no node.
  virtual bool ListChildren(const std::u16string& position, bool branches,
                            std::vector<std::u16string>* names) const;
  // The parent's position; false at the root or for no node.
  virtual bool MoveUp(const std::u16string& position, std::u16string* new_position) const;
  // The position of the first child with exactly that name (a leaf too).
  virtual bool MoveDown(const std::u16string& position, const std::u16string& name,
                        std::u16string* new_position) const;
  virtual bool IsValidPosition(const std::u16string& position) const;
  // The item ids of every leaf below the position: a level's leaves before
  // those of its branches, depth first.
  bool ListFlat(const std::u16string& position, std::vector<std::u16string>* item_ids) const;

 private:
  model::ConfigStore* Store() const;
  model::ObjectTree* Tree(model::ConfigStore* store) const;
  // The node of a position; null for none.
  model::ObjectTreeNode* Resolve(const std::u16string& position) const;
  std::u16string PathOf(const model::ObjectTreeNode* node) const;

  StoreSource store_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace opc
