/*
 * Drives the selection dialog over a small store of nested groups with one TIT and one TS. The
 * callback given to WhenShown acts inside RunModal: it moves the current group, checks the list
 * and leaves by OK or by closing the window. The result code and the chosen references are checked
 * once RunModal returns.
 */
#include "client/qt/dialogs/object_select_dialog.h"

#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <set>
#include <string>
#include <vector>

#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/hosted_loop.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"
#include "testing/loop_guard.h"

namespace ui {
namespace {

using SelectD = ObjectSelectDialog;

class ObjectSelectDialogTest : public ::testing::Test {
 protected:
  ObjectSelectDialogTest() {
    // Parent 0 puts a group at the top level, so "Резерв" lies two levels below "Котельная".
    AddGroup(1, 0, "Котельная");
    AddGroup(2, 1, "Насосы");
    AddGroup(3, 0, "Подстанция");
    AddGroup(4, 2, "Резерв");
    auto tit = model::MakeRecord<model::TitRecord>(1);
    tit.tag.name.Set("Давление");
    tit.tag.parent = 1;
    store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
    // Shares id 2 with the group "Насосы", so a result that lost the kind could not tell them
    // apart.
    auto ts = model::MakeRecord<model::TsRecord>(2);
    ts.tag.name.Set("Задвижка");
    ts.tag.parent = 1;
    store_.schema().GetTable(model::TABLE_TS).InsertRow(&ts);
    store_.OnLoaded();
    owner_.resize(600, 500);
    owner_.show();
  }

  void AddGroup(int32_t id, int32_t parent, const char* name) {
    auto group = model::MakeRecord<model::GroupRecord>(id);
    group.parent = parent;
    group.name.Set(name);
    store_.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
  }
  static QTreeWidget* Tree(SelectD* dialog) { return qobject_cast<QTreeWidget*>(dialog->GetItem(SelectD::kTree)); }
  static QListWidget* List(SelectD* dialog) { return qobject_cast<QListWidget*>(dialog->GetItem(SelectD::kList)); }
  // The tree's items as "name" lines, indented by two blanks a level.
  static std::set<std::string> TreeLines(QTreeWidget* tree) {
    // A set leaves the order of siblings unchecked; the indent still shows the depth, four blanks
    // for "Резерв" at depth 2.
    std::set<std::string> lines;
    std::vector<std::pair<QTreeWidgetItem*, int>> pending;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) pending.emplace_back(tree->topLevelItem(i), 0);
    while (!pending.empty()) {
      auto [item, depth] = pending.back();
      pending.pop_back();
      lines.insert(std::string(depth * 2, ' ') + item->text(0).toStdString());
      for (int i = 0; i < item->childCount(); ++i) pending.emplace_back(item->child(i), depth + 1);
    }
    return lines;
  }
  static QTreeWidgetItem* FindGroup(QTreeWidget* tree, const char* name) {
    // The recursive flag is needed to reach groups below the top level.
    const auto found = tree->findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  }
  static QListWidgetItem* FindObject(QListWidget* list, const char* name) {
    const auto found = list->findItems(QString::fromUtf8(name), Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
  }
  static QImage Picture(const QListWidgetItem* item) {
    // Turned into an image because QImage compares by pixels, while QIcon has no comparison.
    return item->icon().pixmap(16, 16).toImage();
  }

  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 10000};
  model::TestConfigStore store_;
  QWidget owner_;
};

TEST_F(ObjectSelectDialogTest, TheTreeHoldsTheGroupsAndTheListAGroupsChildren) {
  SelectD dialog(&store_);
  WhenShown(&loop_, &dialog, [&] {
    EXPECT_EQ(TreeLines(Tree(&dialog)),
              (std::set<std::string>{"Котельная", "  Насосы", "    Резерв", "Подстанция"}));
    // The change signal is delivered directly, so the list is already filled on the next line.
    Tree(&dialog)->setCurrentItem(FindGroup(Tree(&dialog), "Котельная"));
    QListWidget* list = List(&dialog);
    // Two objects and the group "Насосы"; "Резерв" lies one level deeper and must not appear.
    ASSERT_EQ(list->count(), 3);
    QListWidgetItem* group = FindObject(list, "Насосы");
    QListWidgetItem* tit = FindObject(list, "Давление");
    QListWidgetItem* ts = FindObject(list, "Задвижка");
    ASSERT_TRUE(group && tit && ts);
    // A group's picture and an object's, from the strip.
    EXPECT_FALSE(Picture(group).isNull());
    EXPECT_NE(Picture(group), Picture(tit));
    EXPECT_EQ(Picture(tit), Picture(ts));
    group->setSelected(true);
    ts->setSelected(true);
    ExpectNothingCut(dialog.window());
    static_cast<QPushButton*>(dialog.GetItem(1))->click();
  });
  EXPECT_EQ(dialog.RunModal(&owner_), 1);
  EXPECT_EQ(dialog.result(), (std::set<model::RowRef>{{model::TABLE_TS, 2}, {model::TABLE_GROUP, 2}}));
}

TEST_F(ObjectSelectDialogTest, AGroupDeletedMeanwhileListsNothingAndCancelGivesNothing) {
  SelectD dialog(&store_);
  WhenShown(&loop_, &dialog, [&] {
    Tree(&dialog)->setCurrentItem(FindGroup(Tree(&dialog), "Подстанция"));
    EXPECT_EQ(List(&dialog)->count(), 0);
    Tree(&dialog)->setCurrentItem(FindGroup(Tree(&dialog), "Насосы"));
    EXPECT_EQ(List(&dialog)->count(), 1);
    // Selected so that the empty result at the end shows that closing discards a selection.
    List(&dialog)->item(0)->setSelected(true);
    // The child goes before its parent. The dialog's tree keeps its items, so "Насосы" can still
    // be made current below.
    store_.schema().GetTable(model::TABLE_GROUP).DeleteRow(4);
    store_.schema().GetTable(model::TABLE_GROUP).DeleteRow(2);
    // Moves away first: setting the item that is already current emits no signal, and the list
    // would keep its old row.
    Tree(&dialog)->setCurrentItem(FindGroup(Tree(&dialog), "Котельная"));
    Tree(&dialog)->setCurrentItem(FindGroup(Tree(&dialog), "Насосы"));
    EXPECT_EQ(List(&dialog)->count(), 0);
    // Closing the window counts as cancelling and ends the dialog with 2.
    dialog.window()->close();
  });
  EXPECT_EQ(dialog.RunModal(&owner_), 2);
  EXPECT_TRUE(dialog.result().empty());
}

}  // namespace
}  // namespace ui
