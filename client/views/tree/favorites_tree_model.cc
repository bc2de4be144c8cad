/*
 * Mirrors two stores, the favourites and the portfolios, as trees for the views and passes edits
 * back to them. Each model builds its nodes from its store in the constructor and then registers
 * as a listener; from there the On... handlers look a node up, change the tree and notify. Edits
 * run the other way: a node's SetText or Delete calls the store and leaves the tree alone, which
 * follows when the store reports back. Insertions attach the node before notifying, while removals
 * notify before detaching. Favourites' nodes read their text from the store on demand, whereas
 * portfolio nodes hold a copy that the handlers refresh.
 */
#include "client/views/tree/favorites_tree_model.h"

#include "common/model/config_store.h"
#include "common/model/record_types.h"

namespace views {

std::string FavoriteFolderNode::GetText(int32_t) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Asked afresh on every call and not kept in the node, so after a rename OnFolderChanged has
  // only to notify.
  return store_->GetFolderTitle(folder_);
}

// The store's notification may delete this node: nothing follows the call.
void FavoriteFolderNode::SetText(const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  store_->RenameFolder(folder_, text);
}
// The node is not detached here; that is left to OnFolderRemoving, which can run inside this call.
void FavoriteFolderNode::Delete() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  store_->RemoveFolder(folder_);
}

std::string FavoriteWindowNode::GetText(int32_t) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return favorite_->GetTitle();
}

int32_t FavoriteWindowNode::GetImage() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A favourite without a type counts as 0, which matches no case below and so ends at -1, like
  // any type not listed. A type id of 270 gives picture 0.
  const int32_t type = favorite_->type != nullptr ? favorite_->type->id : 0;
  switch (type) {
    case kGraphType:
      return 1;
    case kTableType:
      return 0;
    case kEventJournalType:
      return 3;  // so that its title stands in line with the others'
    default:
      return -1;
  }
}

void FavoriteWindowNode::SetText(const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  store_->RenameWindow(folder_, favorite_, text);
}
void FavoriteWindowNode::Delete() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  store_->RemoveWindow(folder_, favorite_);
}

// Listening starts last, so the handlers only ever meet a tree that already holds the store's
// folders.
FavoritesTreeModel::FavoritesTreeModel(app::FavoritesModel* store) : store_(store) {
  set_root(std::make_unique<FavoritesRootNode>());
  for (app::Page* folder : store_->folders()) root()->AppendChild(MakeFolderNode(folder));
  store_->AddListener(this);
}

// Unregistering comes first: a report arriving after ResetRoot would make the handlers search a
// tree that is gone.
FavoritesTreeModel::~FavoritesTreeModel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  store_->RemoveListener(this);
  ResetRoot();
}

// The favourites are attached before the folder node joins the root, so a single insertion notice
// for the folder covers the whole branch.
std::unique_ptr<FavoriteFolderNode> FavoritesTreeModel::MakeFolderNode(app::Page* folder) {
  auto node = std::make_unique<FavoriteFolderNode>(store_, folder);
  for (app::WindowDescriptor* favorite : store_->favorites(folder))
    node->AppendChild(std::make_unique<FavoriteWindowNode>(store_, folder, favorite));
  return node;
}

FavoriteFolderNode* FavoritesTreeModel::FindFolderNode(const app::Page* folder) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (size_t i = 0; i < root()->child_count(); ++i) {
    // The cast holds because the constructor and OnFolderAdded append nothing but MakeFolderNode's
    // results to the root. Code that adds another kind of node there must change this too.
    auto* node = static_cast<FavoriteFolderNode*>(root()->child(i));
    if (node->folder() == folder) return node;
  }
  return nullptr;
}

// The search stays within the given folder and compares addresses, not titles, so favourites with
// equal titles are kept apart.
FavoriteWindowNode* FavoritesTreeModel::FindWindowNode(
    const app::Page* folder, const app::WindowDescriptor* favorite) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  FavoriteFolderNode* parent = FindFolderNode(folder);
  if (parent == nullptr) return nullptr;
  for (size_t i = 0; i < parent->child_count(); ++i) {
    auto* node = static_cast<FavoriteWindowNode*>(parent->child(i));
    if (node->favorite() == favorite) return node;
  }
  return nullptr;
}

void FavoritesTreeModel::OnFolderAdded(app::Page* folder) {
  // A folder that already has a node is not added twice.
  if (FindFolderNode(folder) != nullptr) return;
  // Taken before the append, the child count is the new node's position: with three folders
  // present it is 3.
  const auto index = static_cast<int32_t>(root()->child_count());
  root()->AppendChild(MakeFolderNode(folder));
  NotifyItemsInserted(ItemOf(root()), index, 1);
}

void FavoritesTreeModel::OnFolderRemoving(app::Page* folder) {
  FavoriteFolderNode* node = FindFolderNode(folder);
  if (node == nullptr) return;
  const int32_t index = root()->IndexOf(node);
  // The notice goes out while the node is still attached, so the index still names the row being
  // removed. Detaching first would leave the index pointing at the next folder or past the end.
  NotifyItemsRemoved(ItemOf(root()), index, 1);
  root()->DetachChild(static_cast<size_t>(index));
}

void FavoritesTreeModel::OnFolderChanged(app::Page* folder) {
  if (FavoriteFolderNode* node = FindFolderNode(folder)) NotifyItemChanged(ItemOf(node));
}

void FavoritesTreeModel::OnWindowAdded(app::Page* folder, app::WindowDescriptor* favorite) {
  FavoriteFolderNode* parent = FindFolderNode(folder);
  // A favourite whose folder has no node is passed over; should the folder be added later,
  // MakeFolderNode collects its favourites from the store.
  if (parent == nullptr || FindWindowNode(folder, favorite) != nullptr) return;
  const auto index = static_cast<int32_t>(parent->child_count());
  parent->AppendChild(std::make_unique<FavoriteWindowNode>(store_, folder, favorite));
  NotifyItemsInserted(ItemOf(parent), index, 1);
  // An untitled folder's text is made from its favourites.
  if (folder->title.empty()) NotifyItemChanged(ItemOf(parent));
}

void FavoritesTreeModel::OnWindowRemoving(app::Page* folder, app::WindowDescriptor* favorite) {
  FavoriteWindowNode* node = FindWindowNode(folder, favorite);
  if (node == nullptr) return;
  // The parent is fetched now because the node must not be used once it is detached.
  ViewNode* parent = node->parent();
  const int32_t index = parent->IndexOf(node);
  NotifyItemsRemoved(ItemOf(parent), index, 1);
  parent->DetachChild(static_cast<size_t>(index));
}

void FavoritesTreeModel::OnWindowChanged(app::Page* folder, app::WindowDescriptor* favorite) {
  FavoriteWindowNode* node = FindWindowNode(folder, favorite);
  if (node == nullptr) return;
  NotifyItemChanged(ItemOf(node));
  // A changed favourite can alter the text of its untitled folder, so that row is refreshed as
  // well.
  if (folder->title.empty()) NotifyItemChanged(ItemOf(node->parent()));
}

// The node's own text stays as it was until OnPortfolioChanged copies the new name in.
void PortfolioNode::SetText(const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The list's notification may change this node: nothing follows the call.
  if (is_portfolio()) list_->Rename(portfolio_, text);
}

PortfolioTreeModel::PortfolioTreeModel(app::PortfolioList* list) : list_(list) {
  // With no portfolio and a null object the root answers false to both is_portfolio and is_object,
  // so SetText on it does nothing.
  set_root(std::make_unique<PortfolioNode>(list_, nullptr, model::RowRef{}, std::string(), -1));
  for (app::Portfolio* portfolio : list_->portfolios())
    root()->AppendChild(MakePortfolioNode(portfolio));
  list_->AddListener(this);
}

PortfolioTreeModel::~PortfolioTreeModel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  list_->RemoveListener(this);
  ResetRoot();
}

std::unique_ptr<PortfolioNode> PortfolioTreeModel::MakePortfolioNode(app::Portfolio* portfolio) {
  // The name is copied, so later renames show only through set_text. Picture 0 marks a portfolio
  // and 1 an object.
  auto node = std::make_unique<PortfolioNode>(list_, portfolio, model::RowRef{}, portfolio->name, 0);
  for (const model::RowRef& object : portfolio->items)
    node->AppendChild(MakeObjectNode(portfolio, object));
  return node;
}

std::unique_ptr<PortfolioNode> PortfolioTreeModel::MakeObjectNode(app::Portfolio* portfolio,
                                                                  model::RowRef object) {
  return std::make_unique<PortfolioNode>(list_, portfolio, object,
                                         list_->store()->GetObjectName(object.kind, object.id), 1);
}

PortfolioNode* PortfolioTreeModel::FindPortfolioNode(const app::Portfolio* portfolio) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (size_t i = 0; i < root()->child_count(); ++i) {
    auto* node = static_cast<PortfolioNode*>(root()->child(i));
    if (node->portfolio() == portfolio) return node;
  }
  return nullptr;
}

// Objects are matched by row reference inside one portfolio, as the same object may have a node
// under several.
PortfolioNode* PortfolioTreeModel::FindObjectNode(const app::Portfolio* portfolio,
                                                  model::RowRef object) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  PortfolioNode* parent = FindPortfolioNode(portfolio);
  if (parent == nullptr) return nullptr;
  for (size_t i = 0; i < parent->child_count(); ++i) {
    auto* node = static_cast<PortfolioNode*>(parent->child(i));
    if (node->object() == object) return node;
  }
  return nullptr;
}

// One report serves for both a change and an addition: a known portfolio gets its text refreshed,
// an unknown one is appended with all its objects. The text is set before the notice so that a
// view reading it at once gets the new name.
void PortfolioTreeModel::OnPortfolioChanged(app::Portfolio* portfolio) {
  if (PortfolioNode* node = FindPortfolioNode(portfolio)) {
    node->set_text(portfolio->name);
    NotifyItemChanged(ItemOf(node));
    return;
  }
  const auto index = static_cast<int32_t>(root()->child_count());
  root()->AppendChild(MakePortfolioNode(portfolio));
  NotifyItemsInserted(ItemOf(root()), index, 1);
}

void PortfolioTreeModel::OnPortfolioRemoving(app::Portfolio* portfolio) {
  PortfolioNode* node = FindPortfolioNode(portfolio);
  if (node == nullptr) return;
  const int32_t index = root()->IndexOf(node);
  // As with the favourites, the notice precedes the detaching so that the index is still valid.
  NotifyItemsRemoved(ItemOf(root()), index, 1);
  root()->DetachChild(static_cast<size_t>(index));
}

void PortfolioTreeModel::OnItemChanged(app::Portfolio* portfolio, model::RowRef object,
                                       const base::RowChange& change) {
  // Looked up separately because FindObjectNode returns null both for a missing portfolio and for
  // a missing object, and only the second case should add a node.
  PortfolioNode* parent = FindPortfolioNode(portfolio);
  if (parent == nullptr) return;
  if (PortfolioNode* node = FindObjectNode(portfolio, object)) {
    // The name is the only field a node shows, so changes to other fields cause no refresh.
    if (!change.HasField(model::FIELD_NAME)) return;
    node->set_text(list_->store()->GetObjectName(object.kind, object.id));
    NotifyItemChanged(ItemOf(node));
    return;
  }
  // An object not yet in the tree is new to the portfolio and goes to the end: after two objects
  // its index is 2.
  const auto index = static_cast<int32_t>(parent->child_count());
  parent->AppendChild(MakeObjectNode(portfolio, object));
  NotifyItemsInserted(ItemOf(parent), index, 1);
}

void PortfolioTreeModel::OnItemRemoved(app::Portfolio* portfolio, model::RowRef object) {
  PortfolioNode* node = FindObjectNode(portfolio, object);
  if (node == nullptr) return;
  // Read before the detaching, after which the node must not be touched.
  ViewNode* parent = node->parent();
  const int32_t index = parent->IndexOf(node);
  NotifyItemsRemoved(ItemOf(parent), index, 1);
  parent->DetachChild(static_cast<size_t>(index));
}

}  // namespace views
