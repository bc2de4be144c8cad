// The value table against the real server: rows of an item, a TS, a formula
// over the item and a row the configuration lacks, restored from a page as
// the page container restores it; the values arrive and follow the server.
#include <memory>
#include <string>

#include "client/app/live_server_test_fixture.h"
#include "client/app/window_type.h"
#include "client/views/objects/object_windows.h"
#include "client/views/table/value_table.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace views {
namespace {

constexpr int kWaitMs = 20000;

TEST(ValueTableE2eTest, RowsFollowTheServersValues) {
  base::MessagePumpLoop loop;
  base::ExitCallbackStack exit_callbacks;
  test_support::ScopedTempDir folder("value_table_e2e");
  app::test::LiveServerLink server(folder.path());
  ASSERT_TRUE(server.LogIn(loop));
  client::ConfigurationProxy& configuration = server.configuration();

  {
    app::WindowDescriptor page(app::FindWindowType(ValueTable::kWindowType));
    int32_t ix = 1;
    for (const char* path : {"=TIT.1", "=TS.1", "=TIT.1*2", "=TS.999"}) {
      app::StateSection& item = page.AddSection("Item");
      item.SetInt("ix", ix++);
      item.SetValue("path", path);
    }
    ValueTable view{app::ViewContext{.metrix_data = &server.metrix()}};
    view.Attach(nullptr, page);
    ASSERT_EQ(view.table_size(), 4);
    auto cell = [&](int32_t row, int32_t column) { return view.GetCellText(row, column); };

    // TIT.1 (the server's CPU load) has a value within a second or two; the
    // formula follows it at once.
    const model::Item* tit = view.row_at(0)->link().source();
    const model::Item* twice = view.row_at(2)->link().source();
    ASSERT_NE(tit, nullptr);
    ASSERT_NE(twice, nullptr);
    ASSERT_TRUE(test_support::RunUntil(
        loop, [&] { return !model::IsNoValue(tit->current().value); }, kWaitMs))
        << server.Output();
    EXPECT_NE(cell(0, ValueTable::kValueColumn), "");
    EXPECT_DOUBLE_EQ(twice->current().value, 2 * tit->current().value);
    EXPECT_NE(cell(0, ValueTable::kUpdateTimeColumn), "");
    EXPECT_NE(cell(2, ValueTable::kChangeTimeColumn), "");
    EXPECT_EQ(GetItemName(view.row_at(0)->link()),
              configuration.GetObjectName(model::TABLE_TIT, 1));
    EXPECT_EQ(view.GetObjects(), (std::set<model::RowRef>{{model::TABLE_TIT, 1},
                                                           {model::TABLE_TS, 1}}));

    // A new value moves the update time.
    const std::string first = cell(0, ValueTable::kUpdateTimeColumn);
    ASSERT_TRUE(test_support::RunUntil(
        loop, [&] { return cell(0, ValueTable::kUpdateTimeColumn) != first; }, kWaitMs));
    EXPECT_DOUBLE_EQ(twice->current().value, 2 * tit->current().value);

    // The row the configuration lacks stays with its text and shows nothing.
    ASSERT_TRUE(test_support::RunUntil(
        loop, [&] { return view.row_at(3)->link().source() == nullptr; }, kWaitMs));
    EXPECT_EQ(view.row_at(3)->text(), "TS.999");
    EXPECT_EQ(cell(3, ValueTable::kNameColumn), "#ИМЯ?");
    EXPECT_EQ(cell(3, ValueTable::kValueColumn), "");
  }
}

}  // namespace
}  // namespace views
