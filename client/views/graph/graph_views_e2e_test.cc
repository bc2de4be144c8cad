// The graph view and the values over a period against the real server in a
// fresh data folder, the test's link as a second client: TIT.1 (the
// server's CPU load, a value a second) archived once the test has given it
// a history database; TS.1 set by hand.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/desktop_file.h"
#include "client/app/edit_history.h"
#include "client/app/live_server_test_fixture.h"
#include "client/app/profile_store.h"
#include "client/app/window_type.h"
#include "client/link/timed_data.h"
#include "client/link/time_text.h"
#include "client/views/export/workbook_test_support.h"
#include "client/views/graph/graph_view.h"
#include "client/views/graph/period_value_table.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/model/metrix_data.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace views {
namespace {

constexpr uint32_t kManualWrite = 0x2 | 0x4;  // manual, locked first

class GraphViewsE2eTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = app::test::kLiveServerWaitMs;

  void SetUp() override {
    ASSERT_TRUE(server_.LogIn(loop_));
    history_.emplace(&server_.configuration());
  }
  void TearDown() override { app::SetDesktopFileOpener(nullptr); }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  // TIT.1 archived in the TIT history database, through the edit history.
  void ArchiveTit1() {
    const model::ConfigTable& table = server_.configuration().schema().GetTable(model::TABLE_TIT);
    model::TitRecord changed = *table.Find<model::TitRecord>(1);
    changed.tag.historical_db = HistoryDatabase();
    ASSERT_NE(changed.tag.historical_db, 0);
    history_->RecordEditRow(model::TABLE_TIT, table.Find<model::TitRecord>(1), &changed);
    ASSERT_TRUE(RunUntil([&] {
      return table.Find<model::TitRecord>(1)->tag.historical_db == changed.tag.historical_db;
    })) << server_.Output();
  }
  // The database the TIT channels are archived in.
  int32_t HistoryDatabase() {
    int32_t database = 0;
    const model::ConfigTable& table = server_.configuration().schema().GetTable(model::TABLE_TIT);
    table.ForEachRow([&](int32_t, const void* row) {
      const auto* tit = static_cast<const model::TitRecord*>(row);
      if (database == 0) database = tit->tag.historical_db;
    });
    return database;
  }
  template <class View>
  void Open(View& view, const char* path, const char* span = nullptr) {
    app::WindowDescriptor descriptor(app::FindWindowType(View::kTypeId));
    if (span != nullptr) {
      app::StateSection& time_scale = descriptor.AddSection("TimeScale");
      time_scale.SetValue("span", span);
      time_scale.SetValue("time", "Now");
    }
    descriptor.AddSection("Item").SetValue("path", path);
    view.Attach(nullptr, descriptor);
    view.content_element()->SetBounds(ui::Rect{0, 0, 800, 400});
  }

  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_stack_;
  app::ProfileStore profile_;
  test_support::ScopedTempDir folder_{"graph_views_e2e"};
  app::test::LiveServerLink server_{folder_.path()};
  // Sends to the mirror of the login; made once logged in.
  std::optional<app::EditHistory> history_;
};

TEST_F(GraphViewsE2eTest, TheGraphOfAnArchivedItemFillsBackToTheAxisStart) {
  ASSERT_NO_FATAL_FAILURE(ArchiveTit1());
  // A few archived values (the history commits every 5 s).
  const base::FileTime archived_from = base::FileTimeNow();
  {
    model::ItemLink watch(server_.metrix().OpenItem("TIT.1"));
    watch.SetFromTime(archived_from);
    ASSERT_TRUE(RunUntil([&] { return watch.source()->history().size() >= 3; }));
  }
  // The graph's item starts without history: the program logs in anew.
  ASSERT_TRUE(server_.LogIn(loop_));
  history_.emplace(&server_.configuration());
  ASSERT_TRUE(RunUntil([&] {
    return base::FileTimeNow() > archived_from + 7 * base::kFileTimePerSecond;
  }));

  GraphView view{app::ViewContext{.profile = &profile_,
                                  .config_store = &server_.configuration(),
                                  .metrix_data = &server_.metrix()}};
  Open(view, "TIT.1", "0:10:00");
  ASSERT_EQ(view.stack()->panes().size(), 1u);
  GraphLine* line = view.stack()->view_panes()[0]->first_line();
  ASSERT_NE(line, nullptr);
  ASSERT_NE(line->series()->link().source(), nullptr);
  EXPECT_EQ(view.caption(), "Статистика сервера : Загрузка процессора сервером");
  // The history was asked back to the axis start and has not come yet.
  EXPECT_TRUE(view.IsRunning());
  const base::FileTime axis_start =
      client::FileTimeFromVariantDate(view.stack()->time_scale()->range().min);
  EXPECT_EQ(line->series()->link().from_time(), axis_start);

  // It comes, the suffix goes, and the line has the archived points.
  ASSERT_TRUE(RunUntil([&] { return !view.IsRunning() && !view.running(); }))
      << server_.Output();
  EXPECT_EQ(view.GetTitle(), "Статистика сервера : Загрузка процессора сервером");
  const model::Item* source = line->series()->link().source();
  EXPECT_LE(source->history_complete_from(), axis_start);
  ASSERT_FALSE(source->history().empty());
  EXPECT_LE(source->history().begin()->first, archived_from + 5 * base::kFileTimePerSecond);
  int points = 0;
  graph::GraphPointIterator* it = line->series()->CreatePointIterator(
      view.stack()->time_scale()->range().min, view.stack()->time_scale()->range().max, true,
      true);
  for (graph::GraphPoint point; it != nullptr && it->Next(point);) ++points;
  EXPECT_GE(points, 3);
  // Later values follow, and the stack's end with them.
  const double end = view.stack()->end_time();
  ASSERT_TRUE(RunUntil([&] { return view.stack()->end_time() > end; }));
}

TEST_F(GraphViewsE2eTest, AManualValueIsListedAndExportedAsDatesAndNumbers) {
  // TS.1's device is off: the table shows what is set by hand.
  model::ItemLink ts(server_.metrix().OpenItem("TS.1"));
  ASSERT_TRUE(RunUntil([&] {
    return static_cast<client::TimedData*>(ts.source())->channel().IsConnected();
  })) << server_.Output();
  PeriodValueTable view{app::ViewContext{.config_store = &server_.configuration(),
                                         .metrix_data = &server_.metrix()}};
  Open(view, "TS.1");
  EXPECT_EQ(view.GetColumnTitle(view.grid(), 1), "Значение");

  ts.source()->Write(&server_.metrix(), nullptr, 1, kManualWrite);
  int32_t manual_row = -1;
  ASSERT_TRUE(RunUntil([&] {
    for (int32_t row = 0; row < view.row_count(); ++row) {
      if (view.GetCellText(row, 2).find("Ручной ") != std::string::npos) manual_row = row;
    }
    return manual_row >= 0;
  })) << server_.Output();
  ASSERT_TRUE(RunUntil([&] { return !view.IsRunning(); }))
      << view.link().from_time() << " " << ts.source()->history_complete_from();
  // The table follows its last row.
  EXPECT_EQ(view.grid()->GetCurrentRow(), view.row_count() - 1);
  EXPECT_FALSE(view.GetCellText(manual_row, 0).empty());

  test_support::ScopedTempDir exports("graph_views_export");
  app::SetDesktopFileOpener([](const std::string&) { return true; });
  const ExportOutcome outcome = view.ExportPeriodValues(exports.path());
  ASSERT_EQ(outcome.kind, ExportOutcome::kDone) << outcome.message;
  const nlohmann::json book = ReadWorkbookBack(outcome.path);
  const nlohmann::json& rows = book["rows"];
  ASSERT_EQ(rows.size(), static_cast<size_t>(view.row_count()) + 1);
  EXPECT_EQ(book["range"], "A1:D" + std::to_string(view.row_count() + 1));
  const nlohmann::json& manual = rows[manual_row + 1];
  EXPECT_EQ(manual[0][1], "d");
  EXPECT_EQ(manual[1], nlohmann::json::parse("[1, \"n\"]"));
  EXPECT_NE(manual[2][0].get<std::string>().find("Ручной "), std::string::npos);
  EXPECT_EQ(manual[3][1], "d");
  // The date is the row's time to the second (the sheet shows local time).
  const std::string shown = view.GetCellText(manual_row, 0);  // "dd.mm.yyyy hh:mm:ss.mmm"
  const std::string iso = manual[0][0];                       // "yyyy-mm-ddThh:mm:ss..."
  EXPECT_EQ(iso.substr(0, 19), shown.substr(6, 4) + "-" + shown.substr(3, 2) + "-" +
                                   shown.substr(0, 2) + "T" + shown.substr(11, 8));
}

}  // namespace
}  // namespace views
