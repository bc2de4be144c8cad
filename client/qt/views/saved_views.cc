/*
 * Shows favourites and portfolios as trees with editable labels, and registers creators for these
 * views and for a report view that holds a plain element. Both tree views own a model built over a
 * store handed in through the context; the tree element points to that model and to the view as
 * its listener. Commands start from the selected node. Creating, adding and deleting go to the
 * store, whose notifications update the model's nodes, so a node pointer must not be kept across
 * such a change.
 */
#include "client/qt/views/saved_views.h"

#include <utility>

#include "client/app/view_factory.h"
#include "client/qt/shared_blocks.h"
#include "client/views/objects/object_windows.h"

namespace client {
namespace {

// A tree with the root hidden and label editing on, over the model.
std::unique_ptr<ui::TreeElement> MakeEditableTree(ui::TreeModel* model, ui::TreeListener* listener,
                                                  int32_t pictures) {
  auto tree = std::make_unique<ui::TreeElement>();
  tree->set_show_root(false);
  tree->set_label_editing(true);
  tree->set_images(ui::LoadPictureStrip(pictures, ui::kTreePictureSize));
  tree->SetModel(model);
  tree->set_listener(listener);
  return tree;
}

// The selected node under the root, or null.
views::ViewNode* SelectedChild(ui::TreeElement* tree, const views::NodeTreeModel& model) {
  // A null item is tested first, so NodeOf is not asked about it. The hidden root counts as no
  // selection, which keeps commands such as Delete away from it.
  ui::TreeItem item = tree->GetSelectedItem();
  return item == nullptr || views::NodeOf(item) == model.root() ? nullptr : views::NodeOf(item);
}

// One chooser serves all portfolio views. It is empty until SetObjectChooser is called, so it has
// to be tested before it is called.
PortfolioView::ObjectChooser& Chooser() {
  static PortfolioView::ObjectChooser chooser;
  return chooser;
}

}  // namespace

// --- Favourites ------------------------------------------------------------

FavoritesView::FavoritesView(const app::ViewContext& context, app::FavoritesModel* store)
    : ViewWindow(context), model_(std::make_unique<views::FavoritesTreeModel>(store)) {
  auto tree = MakeEditableTree(model_.get(), this, kPictures);
  // The plain pointer is taken before the move below hands the tree to the window; it is valid
  // only while the tree is the content element.
  tree_ = tree.get();
  SetContentElement(std::move(tree));
}

// The order matters: the tree lets go of the listener and the model while both still exist, then
// the tree itself is dropped, and the model goes last. After SetContentElement(nullptr) tree_ must
// not be used.
FavoritesView::~FavoritesView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  tree_->set_listener(nullptr);
  tree_->SetModel(nullptr);
  SetContentElement(nullptr);
  model_.reset();
}

// The cast relies on model_ holding only FavoritesNode objects below its root.
views::FavoritesNode* FavoritesView::SelectedNode() const {
  return static_cast<views::FavoritesNode*>(SelectedChild(tree_, *model_));
}

app::CommandTarget* FavoritesView::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case app::kOpenCommand: {
      views::FavoritesNode* node = SelectedNode();
      // A node that is not a window node gives null at once; the base class is not asked for
      // another target.
      return node != nullptr && node->AsWindowNode() != nullptr ? this : nullptr;
    }
    case app::kRenameCommand:
    case app::kDeleteCommand:
      return SelectedNode() != nullptr ? this : nullptr;
    default:
      return ViewWindow::FindCommandTarget(command_id);
  }
}

void FavoritesView::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  views::FavoritesNode* node = SelectedNode();
  switch (command_id) {
    case app::kOpenCommand:
      OpenSelected();
      return;
    case app::kRenameCommand:
      if (node != nullptr) tree_->EditLabel(views::ItemOf(node));
      return;
    // Nothing may touch `node` after this call.
    case app::kDeleteCommand:
      // The store's notification deletes the node.
      if (node != nullptr) node->Delete();
      return;
    default:
      ViewWindow::OnCommand(command_id);
  }
}

// Shared by the Open command and the double click. A double click does not pass through
// FindCommandTarget, so the selection is checked again here; without a window node or a window
// site nothing happens.
void FavoritesView::OpenSelected() {
  views::FavoritesNode* node = SelectedNode();
  views::FavoriteWindowNode* window = node != nullptr ? node->AsWindowNode() : nullptr;
  if (window == nullptr) return;
  if (app::ObjectWindowSite* site = context().object_windows)
    site->OpenWindow(*window->favorite(), true);
}

void FavoritesView::OnDoubleClick(ui::TreeElement*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  OpenSelected();
}

void FavoritesView::OnContextMenu(ui::TreeElement*, int32_t screen_x, int32_t screen_y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ShowContextMenu(kContextMenu, ui::Point{screen_x, screen_y}, kRightButton);
}

// --- Portfolios ------------------------------------------------------------

void PortfolioView::SetObjectChooser(ObjectChooser chooser) { Chooser() = std::move(chooser); }

PortfolioView::PortfolioView(const app::ViewContext& context, app::PortfolioList* list)
    : ViewWindow(context), model_(std::make_unique<views::PortfolioTreeModel>(list)) {
  auto tree = MakeEditableTree(model_.get(), this, kPictures);
  tree_ = tree.get();
  SetContentElement(std::move(tree));
}

// Takes the tree apart in the same order as ~FavoritesView, for the same reason.
PortfolioView::~PortfolioView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  tree_->set_listener(nullptr);
  tree_->SetModel(nullptr);
  SetContentElement(nullptr);
  model_.reset();
}

views::PortfolioNode* PortfolioView::SelectedNode() const {
  return static_cast<views::PortfolioNode*>(SelectedChild(tree_, *model_));
}

// An object's node answers with the portfolio that holds it, so with an object selected, new
// objects join that same portfolio.
app::Portfolio* PortfolioView::CurrentPortfolio() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  views::PortfolioNode* node = SelectedNode();
  return node != nullptr ? node->portfolio() : nullptr;
}

// Unlike the favourites, this view claims its four commands whatever is selected; IsCommandEnabled
// decides which of them can be used.
app::CommandTarget* PortfolioView::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case app::kCreatePortfolioCommand:
    case app::kRenameCommand:
    case app::kDeleteCommand:
    case app::kAddObjectsCommand:
      return this;
    default:
      return ViewWindow::FindCommandTarget(command_id);
  }
}

// With an object selected, Rename is off while Delete and Add are on; with nothing selected, only
// Create is left of the four.
bool PortfolioView::IsCommandEnabled(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  views::PortfolioNode* node = SelectedNode();
  switch (command_id) {
    case app::kRenameCommand:
      return node != nullptr && node->is_portfolio();
    case app::kDeleteCommand:
      return node != nullptr;
    case app::kAddObjectsCommand:
      return CurrentPortfolio() != nullptr;
    case app::kCreatePortfolioCommand:
      return true;
    default:
      return ViewWindow::IsCommandEnabled(command_id);
  }
}

void PortfolioView::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  views::PortfolioNode* node = SelectedNode();
  app::PortfolioList* list = model_->list();
  switch (command_id) {
    case app::kCreatePortfolioCommand: {
      app::Portfolio* portfolio = list->CreatePortfolio();
      // The node is found only if the model has taken in the list's change by the time
      // CreatePortfolio returns. Otherwise the portfolio exists but is neither selected nor opened
      // for naming.
      if (views::PortfolioNode* created = model_->FindPortfolioNode(portfolio)) {
        tree_->SelectItem(views::ItemOf(created));
        tree_->EditLabel(views::ItemOf(created));
      }
      return;
    }
    case app::kRenameCommand:
      if (node != nullptr && node->is_portfolio()) tree_->EditLabel(views::ItemOf(node));
      return;
    case app::kDeleteCommand:
      // The list's notification deletes the node.
      if (node == nullptr) return;
      // A portfolio's node removes the whole portfolio, an object's node only that object from its
      // own portfolio.
      if (node->is_portfolio())
        list->RemovePortfolio(node->portfolio());
      else if (node->is_object())
        list->RemoveItem(node->portfolio(), node->object());
      return;
    case app::kAddObjectsCommand: {
      // Tested before the chooser opens, so the user is not asked to pick objects that have
      // nowhere to go.
      if (CurrentPortfolio() == nullptr) return;
      std::set<model::RowRef> chosen;
      // A false answer drops whatever was chosen. AddChosenObjects looks up the selected portfolio
      // again, so the selection after the chooser returns is the one that counts.
      if (Chooser() && Chooser()(context().config_store, &chosen)) AddChosenObjects(chosen);
      return;
    }
    default:
      ViewWindow::OnCommand(command_id);
  }
}

void PortfolioView::AddChosenObjects(const std::set<model::RowRef>& objects) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Looked up once, before the loop, so the objects all go to one portfolio even if adding them
  // moves the selection. Kinds other than the two tested below are skipped: of three objects, one
  // TABLE_TS, one TABLE_TIT and one of another kind, two are added.
  app::Portfolio* portfolio = CurrentPortfolio();
  if (portfolio == nullptr) return;
  for (const model::RowRef& object : objects)
    if (object.kind == model::TABLE_TS || object.kind == model::TABLE_TIT)
      model_->list()->AddItem(portfolio, object);
}

void PortfolioView::AddObject(model::RowRef object, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::Portfolio* portfolio = CurrentPortfolio();
  if (portfolio == nullptr) return;
  model_->list()->AddItem(portfolio, object);
  // The search takes the portfolio as well as the object, since another portfolio may hold the
  // same object. Selecting the new node leaves CurrentPortfolio unchanged, so repeated calls fill
  // the same portfolio.
  if (views::PortfolioNode* node = model_->FindObjectNode(portfolio, object))
    tree_->SelectItem(views::ItemOf(node));
}

// `objects` is emptied in every case, but `title` keeps the caller's text when nothing is
// selected. A portfolio of three items gives those three under the portfolio's text; an object's
// node gives just itself.
void PortfolioView::GetSelection(std::set<model::RowRef>* objects, std::string* title) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  objects->clear();
  views::PortfolioNode* node = SelectedNode();
  if (node == nullptr) return;
  *title = node->GetText(0);
  if (node->is_portfolio())
    *objects = node->portfolio()->items;
  else if (node->is_object())
    objects->insert(node->object());
}

// Keeps label editing to portfolios, matching the Rename command, also when the edit starts in the
// tree itself.
bool PortfolioView::CanEditLabel(ui::TreeElement*, ui::TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return item != nullptr && static_cast<views::PortfolioNode*>(views::NodeOf(item))->is_portfolio();
}

// Without object commands the base class handles the change. Otherwise only an object's node sets
// a single object; a portfolio's node reports a multiple selection even if it holds one item or
// none.
void PortfolioView::OnSelectionChanged(ui::TreeElement*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::ObjectCommands* commands = object_commands();
  if (commands == nullptr) {
    ViewWindow::OnSelectionChanged();
    return;
  }
  views::PortfolioNode* node = SelectedNode();
  if (node == nullptr)
    commands->Clear();
  else if (node->is_object())
    commands->SetObject(node->object());
  else
    commands->SetMultiple();
}

void PortfolioView::OnContextMenu(ui::TreeElement*, int32_t screen_x, int32_t screen_y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ShowContextMenu(kContextMenu, ui::Point{screen_x, screen_y}, kRightButton);
}

// --- Reports ---------------------------------------------------------------

ExcelReportView::ExcelReportView(const app::ViewContext& context) : ViewWindow(context) {
  SetContentElement(std::make_unique<ui::Element>());
}

// The creators capture nothing and read the stores from the context when a view is made, so
// registration can come before the stores exist. A null store gives a null view, which the caller
// has to expect; the report view needs no store.
void RegisterSavedViews() {
  app::RegisterViewCreator(FavoritesView::kTypeId,
                           [](const app::ViewContext& context) -> std::unique_ptr<app::ViewWindow> {
                             if (context.favorites == nullptr) return nullptr;
                             return std::make_unique<FavoritesView>(context, context.favorites);
                           });
  app::RegisterViewCreator(PortfolioView::kTypeId,
                           [](const app::ViewContext& context) -> std::unique_ptr<app::ViewWindow> {
                             if (context.portfolios == nullptr) return nullptr;
                             return std::make_unique<PortfolioView>(context, context.portfolios);
                           });
  app::RegisterViewCreator(ExcelReportView::kTypeId,
                           [](const app::ViewContext& context) -> std::unique_ptr<app::ViewWindow> {
                             return std::make_unique<ExcelReportView>(context);
                           });
}

}  // namespace client
