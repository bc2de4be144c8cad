/*
 * Answers browse questions about the configured objects without keeping any state between calls
 * except the source of the store. Store, Tree and Resolve turn a position string into a tree node,
 * and PathOf turns a node back into a string, so the result of one call can be the position of the
 * next. Each public operation checks the calling sequence and resolves afresh; node pointers must
 * not be kept after it returns.
 */
#include "client/opc/address_space_browser.h"

#include <cstring>
#include <map>
#include <utility>

#include "common/base/string_util.h"

namespace opc {
namespace {

// Tree compares this byte for byte, so it has to equal the tree's name in spelling, case and
// encoding. Without a match no position but the empty one is valid.
constexpr char kObjectTreeName[] = "Все объекты";

std::u16string Wide(const std::string& text) { return base::NarrowToWide(text.data(), text.size()); }

}  // namespace

AddressSpaceBrowser::AddressSpaceBrowser(StoreSource store) : store_(std::move(store)) {}

AddressSpaceBrowser::~AddressSpaceBrowser() = default;

model::ConfigStore* AddressSpaceBrowser::Store() const {
  // Calling an empty std::function throws, so an empty source is turned into a null store first.
  model::ConfigStore* store = store_ ? store_() : nullptr;
  return store != nullptr && store->loaded() ? store : nullptr;
}

model::ObjectTree* AddressSpaceBrowser::Tree(model::ConfigStore* store) const {
  if (store == nullptr) return nullptr;
  for (const auto& tree : store->trees())
    if (tree && std::strcmp(tree->name(), kObjectTreeName) == 0) return tree.get();
  return nullptr;
}

model::ObjectTreeNode* AddressSpaceBrowser::Resolve(const std::u16string& position) const {
  model::ConfigStore* store = Store();
  model::ObjectTree* tree = Tree(store);
  // A tree implies a store, since Tree gives null for a null store; that is why store is used
  // below without a check. It also means that even the empty position resolves to null until a
  // configuration is loaded, which the callers handle themselves.
  if (tree == nullptr) return nullptr;
  if (position.empty()) return tree->root();
  const model::RowRef ref = store->ParseObjectPath(base::WideToNarrow(position));
  if (ref.is_null()) return nullptr;
  return tree->FindNode(ref);
}

// Needs a node found by Resolve in the same call: the store is asked for again and used without a
// null check. The root is not passed here, as its position is the empty string.
std::u16string AddressSpaceBrowser::PathOf(const model::ObjectTreeNode* node) const {
  return Wide(Store()->FormatObjectPath(node->ref().kind, node->ref().id, false));
}

bool AddressSpaceBrowser::IsValidPosition(const std::u16string& position) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Before the configuration is there only the root exists, and it is empty.
  if (position.empty()) return true;
  return Resolve(position) != nullptr;
}

bool AddressSpaceBrowser::ListChildren(const std::u16string& position, bool branches,
                                       std::vector<std::u16string>* names) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Cleared before the position is resolved, so a refused position leaves no names of an earlier
  // call.
  names->clear();
  model::ObjectTreeNode* node = Resolve(position);
  if (node == nullptr) return position.empty();
  for (model::ObjectTreeNode* child = node->first_child(); child; child = child->next_sibling()) {
    const bool branch = child->ref().kind == model::TABLE_GROUP;
    if (branch == branches) names->push_back(Wide(child->GetName()));
  }
  return true;
}

bool AddressSpaceBrowser::MoveUp(const std::u16string& position,
                                 std::u16string* new_position) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::ObjectTreeNode* node = Resolve(position);
  // On false new_position is left as it was.
  if (node == nullptr || node->parent() == nullptr) return false;
  *new_position = node->parent()->is_root() ? std::u16string() : PathOf(node->parent());
  return true;
}

bool AddressSpaceBrowser::MoveDown(const std::u16string& position, const std::u16string& name,
                                   std::u16string* new_position) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::ObjectTreeNode* node = Resolve(position);
  if (node == nullptr) return false;
  for (model::ObjectTreeNode* child = node->first_child(); child; child = child->next_sibling()) {
    if (Wide(child->GetName()) == name) {
      *new_position = PathOf(child);
      return true;
    }
  }
  return false;
}

bool AddressSpaceBrowser::ListFlat(const std::u16string& position,
                                   std::vector<std::u16string>* item_ids) const {
  // Results are appended and the list is not cleared, because the recursion below collects into
  // the same vector.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::ObjectTreeNode* node = Resolve(position);
  if (node == nullptr) return position.empty();
  // What MoveDown by each child's name would give: the first child of that
  // name, so children sharing a name all stand for the first of them.
  std::map<std::u16string, model::ObjectTreeNode*> first_of_name;
  std::vector<std::pair<std::u16string, bool>> children;
  for (model::ObjectTreeNode* child = node->first_child(); child; child = child->next_sibling()) {
    std::u16string name = Wide(child->GetName());
    // emplace keeps an existing entry, so the first child of a name wins. It copies the name,
    // which is why the move comes only on the next line.
    first_of_name.emplace(name, child);
    children.emplace_back(std::move(name), child->ref().kind == model::TABLE_GROUP);
  }
  for (const auto& [name, branch] : children)
    if (!branch) item_ids->push_back(PathOf(first_of_name[name]));
  // Each branch is resolved again from its path. Nothing here depends on the result, and a branch
  // without children adds nothing.
  for (const auto& [name, branch] : children)
    if (branch) ListFlat(PathOf(first_of_name[name]), item_ids);
  return true;
}

}  // namespace opc
