/*
 * Checks a tree element against a real Qt tree control, with an in-memory model of nodes behind it
 * and a listener that writes down what it hears. Each test sets its options and the model on the
 * element first and then shows the window, which makes the control. From there it changes nodes
 * through the model, or acts on the control as a user would, and compares the control's items, the
 * number of mapped items and the recorded events. A changed node reaches the element only through
 * a notification of the model.
 */
#include "client/qt/controls/tree_element.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "client/qt/element_window.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

// A parent owns its children, so erasing one from the list frees its whole subtree, and the
// TreeItems that pointed into it dangle.
struct Node {
  std::string text;
  bool checked = false;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
};

// A model of nodes that tells its observers of every change.
class NodeModel : public TreeModel {
 public:
  NodeModel() { root.text = "корень"; }
  TreeItem GetRoot() override { return &root; }
  int32_t GetChildCount(TreeItem item) override {
    return static_cast<int32_t>(N(item)->children.size());
  }
  TreeItem GetChild(TreeItem item, int32_t index) override {
    auto& c = N(item)->children;
    // An index out of range gives null.
    return index >= 0 && index < static_cast<int32_t>(c.size()) ? c[index].get() : nullptr;
  }
  std::string GetText(TreeItem item, int32_t) override { return N(item)->text; }
  bool IsChecked(TreeItem item) override { return N(item)->checked; }
  // Only records the new text and leaves the node as it is, so a test can see that the label waits
  // for the model's report.
  void SetText(TreeItem item, const std::string& text) override { renamed.push_back(text); (void)item; }

  // The index must lie between 0 and the parent's number of children. The notification comes once
  // the node is in place, so an observer can already fetch it by that index.
  Node* Add(Node* parent, int32_t index, const std::string& text, bool notify = true) {
    auto node = std::make_unique<Node>();
    node->text = text;
    node->parent = parent;
    Node* raw = node.get();
    parent->children.insert(parent->children.begin() + index, std::move(node));
    if (notify) NotifyItemsInserted(parent, index, 1);
    return raw;
  }
  void Remove(Node* parent, int32_t index) {
    NotifyItemsRemoved(parent, index, 1);  // before the item goes
    parent->children.erase(parent->children.begin() + index);
  }
  // TreeItem carries no node type, so the cast is valid only for items this model handed out.
  static Node* N(TreeItem item) { return static_cast<Node*>(item); }

  Node root;
  std::vector<std::string> renamed;
};

// Keeps the events in the order they come, as short strings. Selection changes and drags leave no
// entry, so a test can compare the whole list without having to allow for them.
struct Journal : TreeListener {
  void OnDoubleClick(TreeElement*) override { events.push_back("double"); }
  void OnContextMenu(TreeElement*, int32_t, int32_t) override { events.push_back("menu"); }
  bool CanEditLabel(TreeElement*, TreeItem) override { return true; }
  void OnSelectionChanged(TreeElement*) override {}
  void OnBeginDrag(TreeElement*, TreeItem) override {}
  void OnItemExpanding(TreeElement*, TreeItem item, bool expanding) override {
    events.push_back((expanding ? "expand " : "collapse ") + NodeModel::N(item)->text);
  }
  void OnCheckClicked(TreeElement*, TreeItem item, bool was_checked) override {
    events.push_back("check " + NodeModel::N(item)->text + (was_checked ? " was on" : " was off"));
  }
  std::vector<std::string> events;
};

// Direct children only, in the order the control holds them.
std::vector<std::string> ChildTexts(QTreeWidgetItem* item) {
  std::vector<std::string> texts;
  for (int i = 0; i < item->childCount(); ++i) texts.push_back(item->child(i)->text(0).toStdString());
  return texts;
}

// Two top items: "а" with children "а1" (with "а1x" below it) and "а2",
// and "б" without children.
class TreeElementTest : public testing::Test {
 protected:
  void SetUp() override {
    // Added without notifications: nothing observes the model until a test calls SetModel.
    a_ = model_.Add(&model_.root, 0, "а", false);
    a1_ = model_.Add(a_, 0, "а1", false);
    model_.Add(a1_, 0, "а1x", false);
    model_.Add(a_, 1, "а2", false);
    b_ = model_.Add(&model_.root, 1, "б", false);
    window_.Create(nullptr);
    tree_ = new TreeElement;
    tree_->set_listener(&journal_);
    window_.SetContent(tree_);
  }
  void Show() {
    window_.Show(Size{300, 300}, "tree");
    ASSERT_NE(tree_->tree_widget(), nullptr);
  }
  void TearDown() override {
    // The element goes while the model it observes still lives, since the fixture's members are
    // destroyed only after TearDown. No event loop runs after the test, so objects handed to
    // deleteLater are freed by the explicit call that follows.
    delete tree_;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QTreeWidgetItem* Handle(Node* node) { return tree_->FindTreeItem(node); }

  ElementWindow window_;
  TreeElement* tree_ = nullptr;
  NodeModel model_;
  Journal journal_;
  Node* a_ = nullptr;
  Node* a1_ = nullptr;
  Node* b_ = nullptr;
};

TEST_F(TreeElementTest, ChildrenGoInWhenTheirParentFirstExpands) {
  tree_->SetModel(&model_);
  Show();
  QTreeWidget* widget = tree_->tree_widget();
  // The hidden root's children are the top items at once.
  ASSERT_EQ(widget->topLevelItemCount(), 2);
  EXPECT_EQ(widget->topLevelItem(0)->text(0).toStdString(), "а");
  EXPECT_EQ(tree_->mapped_count(), 3u);  // the root, а, б
  EXPECT_EQ(Handle(a_)->childCount(), 0);
  EXPECT_EQ(Handle(a_)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_EQ(Handle(b_)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
  EXPECT_FALSE(tree_->IsItemExpanded(a_, false));

  Handle(a_)->setExpanded(true);
  EXPECT_EQ(ChildTexts(Handle(a_)), (std::vector<std::string>{"а1", "а2"}));
  // Asked with ancestors: the only one above а is the root, which has no control item here and
  // must count as expanded.
  EXPECT_TRUE(tree_->IsItemExpanded(a_, true));
  EXPECT_FALSE(tree_->IsItemExpanded(a1_, false));
  // Expansion goes one level deep: а1 is in the control now, but its own child а1x is not.
  EXPECT_EQ(Handle(a1_)->childCount(), 0);
  EXPECT_EQ(journal_.events, (std::vector<std::string>{"expand а"}));
  // Collapsing and expanding again inserts nothing twice.
  Handle(a_)->setExpanded(false);
  Handle(a_)->setExpanded(true);
  EXPECT_EQ(Handle(a_)->childCount(), 2);
}

TEST_F(TreeElementTest, IndicatorsFollowTheModelUntilTheFirstExpansion) {
  tree_->SetModel(&model_);
  Show();
  Node* b1 = model_.Add(b_, 0, "б1");
  EXPECT_EQ(Handle(b_)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_EQ(tree_->FindTreeItem(b1), nullptr);  // never shown: ignored
  // The model notifies before it erases, so GetChildCount(b_) still says 1 while the element
  // handles this. No later notification follows, so the element has to allow for the items about
  // to go.
  model_.Remove(b_, 0);
  EXPECT_EQ(Handle(b_)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
}

TEST_F(TreeElementTest, InsertAtZeroThenRemoveTakesTheRightItems) {
  tree_->SetModel(&model_);
  Show();
  Handle(a_)->setExpanded(true);
  Handle(a1_)->setExpanded(true);  // а1x is in the map too
  // Six at this point: the root, а, б, а1, а2 and а1x.
  const size_t mapped = tree_->mapped_count();
  model_.Add(a_, 0, "новый");
  EXPECT_EQ(ChildTexts(Handle(a_)), (std::vector<std::string>{"новый", "а1", "а2"}));
  EXPECT_EQ(tree_->mapped_count(), mapped + 1);
  // Removing index 1 (а1) takes а1 and its child, not the new item.
  model_.Remove(a_, 1);
  EXPECT_EQ(ChildTexts(Handle(a_)), (std::vector<std::string>{"новый", "а2"}));
  // Seven after the insertion, less а1 and а1x, leaves five, one below the count taken at first.
  EXPECT_EQ(tree_->mapped_count(), mapped - 1);
  // Top items too (the hidden root's children).
  model_.Add(&model_.root, 0, "первый");
  EXPECT_EQ(tree_->tree_widget()->topLevelItem(0)->text(0).toStdString(), "первый");
  model_.Remove(&model_.root, 0);
  EXPECT_EQ(tree_->tree_widget()->topLevelItem(0)->text(0).toStdString(), "а");
}

TEST_F(TreeElementTest, TheRootShownIsTheSingleTopItem) {
  tree_->set_show_root(true);
  tree_->SetModel(&model_);
  Show();
  QTreeWidget* widget = tree_->tree_widget();
  ASSERT_EQ(widget->topLevelItemCount(), 1);
  EXPECT_EQ(widget->topLevelItem(0)->text(0).toStdString(), "корень");
  // A shown root starts out expanded, so its children are in the control without any user action.
  EXPECT_TRUE(widget->topLevelItem(0)->isExpanded());
  EXPECT_EQ(ChildTexts(widget->topLevelItem(0)), (std::vector<std::string>{"а", "б"}));
}

TEST_F(TreeElementTest, ChecksAndRenamesWaitForTheModel) {
  tree_->set_check_boxes(true);
  tree_->set_label_editing(true);
  tree_->SetModel(&model_);
  Show();
  QTreeWidget* widget = tree_->tree_widget();
  QTreeWidgetItem* b = Handle(b_);
  EXPECT_EQ(b->checkState(0), Qt::Unchecked);
  // A click on the box: the listener hears, the box stays.
  QStyleOptionViewItem option;
  // visualItemRect answers in viewport coordinates, which is why the click below goes to the
  // viewport and not to the tree widget.
  option.rect = widget->visualItemRect(b);
  option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  option.text = b->text(0);
  option.font = widget->font();
  // The style works out where the box lies from the rectangle, the features and the text set
  // above, so the test does not depend on the measures of one particular style.
  const QRect box = widget->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, widget);
  QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(journal_.events, (std::vector<std::string>{"check б was off"}));
  EXPECT_EQ(b->checkState(0), Qt::Unchecked);
  // Changing the node alone tells the element nothing; the box turns with the notification.
  b_->checked = true;
  model_.NotifyItemChanged(b_);
  EXPECT_EQ(b->checkState(0), Qt::Checked);

  // A rename goes to the model; the old text stays until it reports.
  tree_->EditLabel(b_);
  auto* editor = widget->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("новое имя");
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();  // the view commits by a queued call
  EXPECT_EQ(model_.renamed, (std::vector<std::string>{"новое имя"}));
  EXPECT_EQ(b->text(0).toStdString(), "б");
  b_->text = "новое имя";
  model_.NotifyItemChanged(b_);
  EXPECT_EQ(b->text(0).toStdString(), "новое имя");
}

TEST_F(TreeElementTest, AModelDestroyedFirstIsForgotten) {
  auto model = std::make_unique<NodeModel>();
  model->Add(&model->root, 0, "x", false);
  tree_->SetModel(model.get());
  Show();
  EXPECT_EQ(tree_->tree_widget()->topLevelItemCount(), 1);
  model.reset();
  EXPECT_EQ(tree_->model(), nullptr);
  EXPECT_EQ(tree_->tree_widget()->topLevelItemCount(), 0);
  // Zero means that the entry of the hidden root has gone too, not just those of the visible
  // items.
  EXPECT_EQ(tree_->mapped_count(), 0u);
}

// The control destroyed under the element (its host window going first): the
// element lets go of it without touching the half-destroyed control, and
// keeps its model.
TEST_F(TreeElementTest, AControlDestroyedFirstIsLetGo) {
  tree_->SetModel(&model_);
  Show();
  delete tree_->tree_widget();
  EXPECT_EQ(tree_->tree_widget(), nullptr);
  EXPECT_EQ(tree_->mapped_count(), 0u);
  EXPECT_EQ(tree_->model(), &model_);
  // The element has kept its model but has no control to put the item in, so the notification has
  // to pass without touching one.
  model_.Add(&model_.root, 2, "в");
}

}  // namespace
}  // namespace ui
