/*
 * Drives the favourites and portfolio views through real Qt widgets and checks what reaches their
 * stores. A shared fixture attaches a view, shows its content element in a window and expands the
 * top items, so that cases can address rows by position. Cases then select an item, send a command
 * or a listener call, and read the store, the control or the recorded windows. The derived
 * fixtures fill their store before they build the view and drop the view in their own destructors,
 * since their members go before those of the base.
 */
#include "client/qt/views/saved_views.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/app/window_type.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/views/objects/object_windows.h"
#include "client/views/tree/tree_test_support.h"
#include "common/base/exit_callback.h"
#include "gtest/gtest.h"
#include "testing/loop_guard.h"

namespace client {
namespace {

// Records the windows opened from favourites.
class RecordingSite : public app::ObjectWindowSite {
 public:
  app::ViewWindow* GetActiveView() override { return nullptr; }
  // The suffix lets one string check both which favourite was opened and whether activation was
  // asked for. No window is made, hence the null result.
  app::ViewWindow* OpenWindow(const app::WindowDescriptor& descriptor, bool activate) override {
    opened.push_back(descriptor.GetTitle() + (activate ? " activated" : ""));
    return nullptr;
  }
  std::vector<std::string> opened;
};

app::WindowDescriptor Window(int32_t type, const char* title) {
  app::WindowDescriptor descriptor(app::FindWindowType(type));
  descriptor.title = title;
  return descriptor;
}

// Lets the tree's label editor take a text and commit it.
bool EditLabel(ui::TreeElement* tree, const QString& text) {
  // The line edit is a child of the tree only while a label is being edited, so null means that no
  // editing was started; callers assert on the result.
  auto* editor = tree->tree_widget()->findChild<QLineEdit*>();
  if (editor == nullptr) return false;
  editor->setText(text);
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  // Qt disposes of a closed item editor with deleteLater, which processEvents may leave pending.
  // Flushing it here keeps a later findChild from meeting the old editor.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return true;
}

template <class View>
class SavedViewTest : public testing::Test {
 protected:
  // Called from the derived constructor once the store is filled: only top items that exist by now
  // are expanded.
  void Show(std::unique_ptr<View> view) {
    view_ = std::move(view);
    view_->Attach(nullptr, app::WindowDescriptor(app::FindWindowType(View::kTypeId)));
    window_.Create(nullptr);
    window_.SetContent(view_->content_element());
    window_.Show(ui::Size{260, 300}, view_->GetTitle());
    ui::TreeModel* model = view_->tree()->model();
    for (int32_t i = 0; i < model->GetChildCount(model->GetRoot()); ++i)
      view_->tree()->ExpandItem(model->GetChild(model->GetRoot(), i));
  }
  ~SavedViewTest() override {
    view_.reset();
    // Runs while the loop and the window are still alive, since members are destroyed after this
    // body.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Item(1) is the second top item, Item(0, 1) the second child of the first. The lookup is made
  // afresh on each call, so positions follow insertions and removals.
  ui::TreeItem Item(int32_t top, int32_t child = -1) {
    ui::TreeModel* model = view_->tree()->model();
    ui::TreeItem item = model->GetChild(model->GetRoot(), top);
    return child < 0 ? item : model->GetChild(item, child);
  }

  // Declared first and so destroyed last: the guard holds its address, and the window and the view
  // go before it.
  ui::HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 20000};
  base::ExitCallbackStack exit_callbacks_;
  ui::ElementWindow window_;
  std::unique_ptr<View> view_;
};

// The store holds two folders: the first with two favourites, the second with one. The cases rely
// on these positions.
class FavoritesViewTest : public SavedViewTest<FavoritesView> {
 protected:
  FavoritesViewTest() {
    app::Page* currents = store_.GetOrAddFolder("Токи фидеров");
    store_.AddWindow(Window(270, "Таблица токов"), currents);
    store_.AddWindow(Window(104, "График нагрузки"), currents);
    store_.AddWindow(Window(123, "Журнал"), store_.GetOrAddFolder(""));
    Show(std::make_unique<FavoritesView>(app::ViewContext{.object_windows = &site_}, &store_));
  }
  // The view goes before the store it shows.
  ~FavoritesViewTest() override { view_.reset(); }
  app::FavoritesModel store_;
  RecordingSite site_;
};

TEST_F(FavoritesViewTest, CommandsFollowTheSelection) {
  // The handles are taken once, before the loop; selecting changes no nodes, so they hold for
  // every case.
  const struct {
    const char* what;
    ui::TreeItem item;
    bool open, rename, remove;
  } cases[] = {
      {"nothing", nullptr, false, false, false},
      {"a folder", Item(0), false, true, true},
      {"a favourite", Item(0, 1), true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view_->tree()->SelectItem(c.item);
    EXPECT_EQ(view_->FindCommandTarget(app::kOpenCommand) != nullptr, c.open);
    EXPECT_EQ(view_->FindCommandTarget(app::kRenameCommand) != nullptr, c.rename);
    EXPECT_EQ(view_->FindCommandTarget(app::kDeleteCommand) != nullptr, c.remove);
  }
  // Opening a favourite, by command and by double click; a folder opens
  // nothing.
  view_->OnCommand(app::kOpenCommand);
  // The loop ended on the favourite, so the command above opened that one. With the folder
  // selected, the double click must add no second entry.
  view_->tree()->SelectItem(Item(0));
  view_->OnDoubleClick(view_->tree());
  EXPECT_EQ(site_.opened, (std::vector<std::string>{"График нагрузки activated"}));
}

TEST_F(FavoritesViewTest, RenameAndDeleteGoToTheStore) {
  QTreeWidget* widget = view_->tree()->tree_widget();
  view_->tree()->SelectItem(Item(0));
  view_->OnCommand(app::kRenameCommand);
  ASSERT_TRUE(EditLabel(view_->tree(), "Токи"));
  EXPECT_EQ(store_.folders()[0]->title, "Токи");
  EXPECT_EQ(widget->topLevelItem(0)->text(0).toStdString(), "Токи");
  // The untitled folder shows its favourite's title.
  EXPECT_EQ(widget->topLevelItem(1)->text(0).toStdString(), "Журнал");

  // Under ASan: the folder's node goes from inside its own Delete.
  view_->tree()->SelectItem(Item(0));
  // The second folder moves up to position 0 after this.
  view_->OnCommand(app::kDeleteCommand);
  EXPECT_EQ(store_.folder_count(), 1u);
  EXPECT_EQ(widget->topLevelItemCount(), 1);
  // A folder added meanwhile shows as the last top item.
  store_.AddWindow(Window(270, "Новая"), store_.GetOrAddFolder("Новая папка"));
  // Asserted rather than expected, because topLevelItem(1) returns null when there is no second
  // item and the next line dereferences it.
  ASSERT_EQ(widget->topLevelItemCount(), 2);
  EXPECT_EQ(widget->topLevelItem(1)->text(0).toStdString(), "Новая папка");
}

// Only a non-null grab is checked; the picture is saved to the temporary directory for a person to
// look at.
TEST_F(FavoritesViewTest, Screenshot) {
  QImage image = window_.widget()->grab().toImage();
  ASSERT_FALSE(image.isNull());
  image.save(QString::fromStdString(testing::TempDir() + "favorites_view.png"));
}

// One portfolio with two objects; the view gets an empty context, so these cases rely on no
// services from it.
class PortfolioViewTest : public SavedViewTest<PortfolioView> {
 protected:
  PortfolioViewTest() {
    app::Portfolio* first = list_.CreatePortfolio();
    list_.AddItem(first, {model::TABLE_TIT, 2});
    list_.AddItem(first, {model::TABLE_TS, 1});
    Show(std::make_unique<PortfolioView>(app::ViewContext(), &list_));
  }
  ~PortfolioViewTest() override { view_.reset(); }
  views::test::TreeStore store_;
  // Declared after the store whose address it takes, so it is also destroyed before it.
  app::PortfolioList list_{&store_.store};
};

TEST_F(PortfolioViewTest, CommandsFollowTheSelection) {
  const struct {
    const char* what;
    ui::TreeItem item;
    bool rename, remove, add, edit_label;
  } cases[] = {
      {"nothing", nullptr, false, false, false, false},
      {"a portfolio", Item(0), true, true, true, true},
      {"an object", Item(0, 0), false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view_->tree()->SelectItem(c.item);
    EXPECT_EQ(view_->IsCommandEnabled(app::kRenameCommand), c.rename);
    EXPECT_EQ(view_->IsCommandEnabled(app::kDeleteCommand), c.remove);
    EXPECT_EQ(view_->IsCommandEnabled(app::kAddObjectsCommand), c.add);
    EXPECT_TRUE(view_->IsCommandEnabled(app::kCreatePortfolioCommand));
    if (c.item != nullptr) {
      EXPECT_EQ(view_->CanEditLabel(view_->tree(), c.item), c.edit_label);
    }
  }
}

TEST_F(PortfolioViewTest, DropsAndChosenObjectsJoinTheCurrentPortfolio) {
  app::Portfolio* first = list_.portfolios()[0];
  // Without a current portfolio a drop does nothing.
  view_->AddObject({model::TABLE_TIT, 1}, 0);
  // Still the two objects from the fixture.
  EXPECT_EQ(first->items.size(), 2u);

  // With one of its objects selected: added to it and selected.
  view_->tree()->SelectItem(Item(0, 0));
  view_->AddObject({model::TABLE_TIT, 1}, 0);
  EXPECT_TRUE(first->items.contains(model::RowRef{model::TABLE_TIT, 1}));
  // Position 2 comes after the fixture's two objects.
  EXPECT_EQ(view_->tree()->GetSelectedItem(), Item(0, 2));

  // Chosen in the dialog: TS and TIT only.
  PortfolioView::SetObjectChooser([](const model::ConfigStore*, std::set<model::RowRef>* objects) {
    *objects = {{model::TABLE_TS, 1}, {model::TABLE_TIT, 3}, {model::TABLE_GROUP, 1}};
    // True stands for OK. The portfolio has three objects by now: of the three offered, TS 1 is
    // already in it, TIT 3 is new and the group is refused, which makes four.
    return true;
  });
  view_->OnCommand(app::kAddObjectsCommand);
  // The chooser is static and would otherwise stay installed for later tests.
  PortfolioView::SetObjectChooser(nullptr);
  EXPECT_EQ(first->items, (std::set<model::RowRef>{{model::TABLE_TS, 1},
                                                   {model::TABLE_TIT, 1},
                                                   {model::TABLE_TIT, 2},
                                                   {model::TABLE_TIT, 3}}));

  // The selection the object commands take: the portfolio's objects.
  view_->tree()->SelectItem(Item(0));
  std::set<model::RowRef> objects;
  std::string title;
  view_->GetSelection(&objects, &title);
  EXPECT_EQ(objects, first->items);
  EXPECT_EQ(title, "Портфолио");
}

TEST_F(PortfolioViewTest, ANewPortfolioIsNamedAtOnce) {
  view_->OnCommand(app::kCreatePortfolioCommand);
  EXPECT_EQ(list_.portfolios()[1]->name, "Портфолио 2");
  // Succeeds only if the create command itself has opened the label editor.
  ASSERT_TRUE(EditLabel(view_->tree(), "Фидеры"));
  EXPECT_EQ(list_.portfolios()[1]->name, "Фидеры");
  // Deleting the selected portfolio.
  view_->tree()->SelectItem(Item(1));
  // Item(1) is the portfolio just made, so the fixture's own one remains.
  view_->OnCommand(app::kDeleteCommand);
  EXPECT_EQ(list_.portfolios().size(), 1u);
}

}  // namespace
}  // namespace client
