// The record editor and the properties panel without a toolkit: which
// objects the editor takes from its state, what it saves, rows deleted under
// it, and the panel's rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/app/view_factory.h"
#include "client/app/view_window.h"
#include "client/app/window_descriptor.h"
#include "client/app/window_type.h"
#include "client/views/config/page_test_support.h"
#include "client/views/config/rec_editor_view.h"
#include "common/base/message_loop.h"
#include "common/model/config_table.h"
#include "testing/item_test_support.h"
#include "testing/run_until.h"

namespace views {
namespace {

// A container that only records the views that asked to be closed.
class ClosingContainer : public app::ViewContainer {
 public:
  void OnViewTitleChanged(app::ViewWindow*, const std::string&) override {}
  void OnViewSelectionChanged(app::ViewWindow*) override {}
  void OnViewObjectsChanged(app::ViewWindow*, model::RowRef, bool) override {}
  // The request is only noted and the view stays alive, so a test can compare the pointer with the
  // view it owns.
  void RequestCloseView(app::ViewWindow* view) override { closed.push_back(view); }
  std::vector<app::ViewWindow*> closed;
};

class RecEditorTest : public ::testing::Test {
 protected:
  RecEditorTest() {
    for (int32_t id : {3, 7}) {
      auto ts = model::MakeRecord<model::TsRecord>(id);
      ts.tag.name.Set("ТС " + std::to_string(id));
      Table(model::TABLE_TS).InsertRow(&ts);
    }
    auto tit = model::MakeRecord<model::TitRecord>(4);
    Table(model::TABLE_TIT).InsertRow(&tit);
    auto db = model::MakeRecord<model::HistoricalDbRecord>(2);
    db.name.Set("Архив");
    db.depth = 30;
    Table(model::TABLE_HISTORICAL_DB).InsertRow(&db);
    store_.OnLoaded();
  }

  model::ConfigTable& Table(model::TableKind kind) { return store_.schema().GetTable(kind); }

  // Attaching hands the descriptor to the view, so its state is loaded on return. No window is
  // made here, which is why the tests call CreatePage themselves.
  template <class View>
  std::unique_ptr<View> Make(int32_t type, const std::vector<std::string>& paths) {
    app::WindowDescriptor descriptor(app::FindWindowType(type));
    for (const std::string& path : paths) descriptor.AddSection("Item").SetValue("path", path);
    auto view = std::make_unique<View>(app::ViewContext{.config_store = &store_});
    view->Attach(&container_, descriptor);
    return view;
  }

  // Saves into a fresh descriptor, so the result holds just what the view wrote and nothing of the
  // state it was made from.
  std::vector<std::string> SavedPaths(app::ViewWindow& view) {
    app::WindowDescriptor descriptor(view.window_type());
    view.Save(descriptor);
    std::vector<std::string> paths;
    for (const app::StateSection& section : descriptor.sections)
      paths.push_back(section.GetValue("path", ""));
    return paths;
  }

  base::IoMessageLoop loop_;
  model::TestConfigStore store_;
  ClosingContainer container_;
};

TEST_F(RecEditorTest, TakesTheObjectsOfTheFirstTableAndSavesThePagesRows) {
  // TS.3 fixes the table. TIT.4 belongs to another one, "nothing" can't be read and TS.99 has no
  // row; TS.7 at the end shows that a skipped path doesn't stop the loop.
  auto view = Make<RecEditorView>(RecEditorView::kTypeId,
                                  {"TS.3", "TIT.4", "nothing", "TS.99", "TS.7"});
  EXPECT_EQ(view->objects(), (std::vector<model::RowRef>{{model::TABLE_TS, 3},
                                                         {model::TABLE_TS, 7}}));
  // Two objects are loaded by now, yet SaveState goes by the page's rows.
  EXPECT_TRUE(SavedPaths(*view).empty()) << "no page yet";
  PropertyPage* page = view->CreatePage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->dialog_id(), 217);
  EXPECT_EQ(page->rows(), (std::set<int32_t>{3, 7}));
  EXPECT_EQ(SavedPaths(*view), (std::vector<std::string>{"TS.3", "TS.7"}));
}

TEST_F(RecEditorTest, DeletedRowsLeaveThePageAndTheLastClosesTheViewLater) {
  auto view = Make<RecEditorView>(RecEditorView::kTypeId, {"TS.3", "TS.7"});
  PropertyPage* page = view->CreatePage();
  ASSERT_NE(page, nullptr);
  // The view owns the page and keeps it through both deletions, so the pointer taken above stays
  // good.
  Table(model::TABLE_TS).DeleteRow(3);
  EXPECT_EQ(page->rows(), std::set<int32_t>{7});
  Table(model::TABLE_TS).DeleteRow(7);
  EXPECT_TRUE(container_.closed.empty()) << "not from inside the table's notification";
  // The close is a posted task and comes only once the loop runs.
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !container_.closed.empty(); }));
  EXPECT_EQ(container_.closed, std::vector<app::ViewWindow*>{view.get()});
}

// A path to a missing row and a state without paths end alike: no table is fixed, so CreatePage
// returns early and nothing is saved.
TEST_F(RecEditorTest, NothingToEditGivesAnEmptyEditor) {
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{"TS.99"}, std::vector<std::string>{}}) {
    auto view = Make<RecEditorView>(RecEditorView::kTypeId, paths);
    EXPECT_EQ(view->CreatePage(), nullptr);
    EXPECT_TRUE(SavedPaths(*view).empty());
  }
}

TEST_F(RecEditorTest, PanelShowsAHistoryDatabaseOnly) {
  auto panel = Make<NewPropsView>(NewPropsView::kTypeId, {"HISTORICAL_DB.2"});
  ASSERT_EQ(panel->rows().size(), 2u);
  EXPECT_EQ(panel->rows()[0], (std::pair<std::u16string, std::u16string>{u"Имя:", u"Архив"}));
  EXPECT_EQ(panel->rows()[1], (std::pair<std::u16string, std::u16string>{u"Глубина:", u"30"}));
  // TS.3 exists, so it is the check of the kind, not a failed lookup, that keeps this panel blank.
  EXPECT_TRUE(Make<NewPropsView>(NewPropsView::kTypeId, {"TS.3"})->rows().empty());
}

}  // namespace
}  // namespace views
