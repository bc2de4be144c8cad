// The user table against the real server in a fresh data folder, on the
// program's link: TS.1 set by hand raises an event its cell blinks for until
// a double click acknowledges it, which another client's event feed sees;
// command 178 on the IEC device opens the metrics table of its channels.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/app/blink_timer.h"
#include "client/app/live_server_test_fixture.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/link/event_source.h"
#include "client/link/timed_data.h"
#include "client/views/objects/object_command_set.h"
#include "client/views/objects/object_operations.h"
#include "client/views/objects/object_windows.h"
#include "client/views/sheet/sheet_test_support.h"
#include "client/views/sheet/user_table.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/model/event_manager.h"
#include "common/model/item_path.h"
#include "common/model/object_tree.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace views {
namespace {

constexpr uint32_t kManualWrite = 0x2 | 0x4;  // manual, locked first
constexpr int32_t kMetricsCommand = 178;
constexpr model::RowRef kTs1{model::TABLE_TS, 1};

// The events of one object as a client's feed tells them.
class EventRecorder : public model::EventObserver {
 public:
  explicit EventRecorder(model::RowRef item) : item_(item) {}
  void OnEventAdded(const model::EventRecord& record) override {
    if (record.item == item_) added.insert(record.ack_id);
  }
  void OnEventAcknowledged(const model::EventRecord& record) override {
    if (record.item == item_) {
      acknowledged.insert(record.ack_id);
      acknowledged_by.insert(record.ack_user_id);
    }
  }
  std::set<int32_t> added;
  std::set<int32_t> acknowledged;
  std::set<int32_t> acknowledged_by;

 private:
  model::RowRef item_;
};

// Opens the windows asked for through the view factory, as the page does.
class OpeningSite : public ObjectWindowSite {
 public:
  app::ViewWindow* GetActiveView() override { return nullptr; }
  app::ViewWindow* OpenWindow(const app::WindowDescriptor& descriptor, bool) override {
    std::unique_ptr<app::ViewWindow> view =
        app::ViewFactory(descriptor.type->id,
                         app::ViewContext{
                             .object_windows = this, .config_store = store, .metrix_data = items});
    if (view == nullptr) return nullptr;
    view->Attach(nullptr, descriptor);
    views.push_back(std::move(view));
    return views.back().get();
  }
  std::vector<std::unique_ptr<app::ViewWindow>> views;
  // What the views opened show and where they open their items; not owned.
  model::ConfigStore* store = nullptr;
  model::MetrixData* items = nullptr;
};

// The selection of a view whose current node is the test's.
class NodeSelection : public app::SelectionSource {
 public:
  void OnSelectionChanged() override {}
  void GetSelection(std::set<model::RowRef>*, std::string*) override {}
  model::ObjectTreeNode* GetCurrentNode() override { return node; }
  model::ObjectTreeNode* node = nullptr;
};

class UserTableE2eTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = app::test::kLiveServerWaitMs;

  void SetUp() override { ASSERT_TRUE(server_.LogIn(loop_)); }
  void TearDown() override { app::RegisterViewCreator(UserTable::kWindowType, nullptr); }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  // The operator's double click on the cell: a click, then the second press.
  static void DoubleClick(UserTable& view, int32_t row, int32_t column) {
    ui::GridBodyElement* body = view.grid()->body();
    ui::Rect rect;
    ASSERT_TRUE(body->GetRangeRect(ui::CellRange{ui::CellRange::kCells, row, column, 1, 1}, &rect));
    ui::MouseEvent event;
    event.x = rect.x + rect.width / 2;
    event.y = rect.y + rect.height / 2;
    event.kind = ui::MouseEvent::kDown;
    event.flags = ui::kLeftButton;
    body->OnMouseDown(event);
    event.kind = ui::MouseEvent::kUp;
    body->OnMouseUp(event);
    event.kind = ui::MouseEvent::kDown;
    event.flags = ui::kLeftButton | ui::kDoubleClick;
    body->OnMouseDown(event);
    event.kind = ui::MouseEvent::kUp;
    event.flags = ui::kLeftButton;
    body->OnMouseUp(event);
  }

  base::MessagePumpLoop loop_;
  // What the views blink with.
  app::BlinkTimer blink_;
  base::ExitCallbackStack exit_callbacks_;
  test_support::ScopedTempDir folder_{"user_table_e2e"};
  app::test::LiveServerLink server_{folder_.path()};
};

TEST_F(UserTableE2eTest, AnUnacknowledgedTsBlinksUntilADoubleClickAcknowledgesIt) {
  model::EventManager& events = server_.UseEvents();
  // Another user's client: what the server tells the others of TS.1's events.
  app::test::LiveServerLink::Mirror other;
  ASSERT_TRUE(server_.ConnectMirror(loop_, "Клиент 1", &other));
  EventRecorder seen(kTs1);
  model::EventManager other_events(
      std::make_unique<client::EventSource>(other.connection.get(), ""), nullptr);
  other_events.AddObserver(&seen);

  app::WindowDescriptor page(app::FindWindowType(UserTable::kWindowType));
  for (const auto& [row, text] : {std::pair{"3", "=TS.1"}, std::pair{"4", "=TIT.1"}}) {
    app::StateSection& cell = page.AddSection("SheetCell");
    cell.SetValue("row", row);
    cell.SetValue("col", "3");
    cell.SetValue("text", text);
  }
  UserTable view{app::ViewContext{.blink = &blink_,
                                  .event_manager = &events,
                                  .config_store = &server_.configuration(),
                                  .metrix_data = &server_.metrix()}};
  view.Attach(nullptr, page);
  view.grid()->SetBounds(ui::Rect{0, 0, 800, 400});
  UserTableCell* cell = view.sheet().FindCell(2, 2);
  ASSERT_NE(cell, nullptr);
  model::Item* ts = cell->link().source();
  ASSERT_NE(ts, nullptr);
  ASSERT_TRUE(RunUntil([&] {
    return static_cast<client::TimedData*>(ts)->channel().IsConnected();
  })) << server_.Output();
  EXPECT_FALSE(cell->alarm());

  // TS.1 by hand: the server raises an event nobody has acknowledged.
  ts->Write(&server_.metrix(), nullptr, 1, kManualWrite);
  ASSERT_TRUE(RunUntil([&] {
    return events.HasUnacknowledged(kTs1) && cell->alarm() && !seen.added.empty();
  })) << server_.Output();
  EXPECT_EQ(view.sheet().blinking(), (std::set<UserTableCell*>{cell}));
  EXPECT_FALSE(view.sheet().FindCell(3, 2)->alarm());
  // It blinks: yellow, then white again; its neighbour stays white.
  ASSERT_TRUE(RunUntil([&] { return test::CellInfo(view, 2, 2).background == ui::kYellow; }));
  EXPECT_EQ(test::CellInfo(view, 3, 2).background, ui::kWhite);
  ASSERT_TRUE(RunUntil([&] { return test::CellInfo(view, 2, 2).background == ui::kWhite; }));

  // The double click acknowledges; the server tells the other client too.
  ASSERT_NO_FATAL_FAILURE(DoubleClick(view, 2, 2));
  EXPECT_FALSE(view.grid()->IsEditing());
  ASSERT_TRUE(RunUntil([&] {
    return !events.HasUnacknowledged(kTs1) && !cell->alarm() && seen.acknowledged == seen.added;
  })) << server_.Output();
  EXPECT_EQ(seen.acknowledged_by, std::set<int32_t>{server_.connection().user_id()});
  EXPECT_TRUE(view.sheet().blinking().empty());
  // The blink has stopped: the cell stays white through both phases.
  for (const bool phase : {true, false}) {
    ASSERT_TRUE(RunUntil([&] { return blink_.phase() == phase; }));
    EXPECT_EQ(test::CellInfo(view, 2, 2).background, ui::kWhite) << phase;
  }
  other_events.RemoveObserver(&seen);
}

TEST_F(UserTableE2eTest, TheMetricsTableOfTheIecDeviceShowsItsChannels) {
  RegisterUserTable();
  OpeningSite site;
  site.store = &server_.configuration();
  site.items = &server_.metrix();
  const int32_t device = server_.FirstRow(model::TABLE_IEC_DEV);
  ASSERT_NE(device, 0);
  NodeSelection selection;
  selection.node = server_.configuration().FindObjectNode(model::TABLE_IEC_DEV, device);
  ASSERT_NE(selection.node, nullptr);

  // Command 178 of the view whose current node is the device.
  {
    const ObjectCommandParts parts{.config_store = &server_.configuration(),
                                   .site = &site,
                                   .metrics_table_opener = &OpenMetricsTable,
                                   .user_rights = server_.user_rights()};
    ObjectCommandSet commands(&selection, &parts);
    commands.SetObject({model::TABLE_IEC_DEV, device});
    app::CommandTarget* target = commands.FindCommandTarget(kMetricsCommand);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->IsCommandEnabled(kMetricsCommand));
    target->OnCommand(kMetricsCommand);
  }
  ASSERT_EQ(site.views.size(), 1u);
  auto* table = dynamic_cast<UserTable*>(site.views[0].get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetTitle(), selection.node->GetPath());

  // The labels down the first column, the device's path over its channels.
  CellGrid& sheet = table->sheet();
  EXPECT_EQ(sheet.GetCellText(0, 1), selection.node->GetPath());
  int32_t row = 1;
  for (const model::ChannelName& channel : model::kDeviceChannelNames) {
    SCOPED_TRACE(channel.name);
    EXPECT_EQ(sheet.GetCellText(row, 0), channel.display_name);
    const UserTableCell* cell = sheet.FindCell(row, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->source_text(),
              "=" + model::FormatItemPath(channel.name, model::TABLE_IEC_DEV, device));
    ++row;
  }
  EXPECT_EQ(sheet.GetCellText(1, 0), "<Связь>");
  // The server's values of the device's channels come: the device is off,
  // so it has no link.
  const UserTableCell* online = sheet.FindCell(1, 1);
  ASSERT_NE(online->link().source(), nullptr);
  ASSERT_TRUE(RunUntil([&] { return !model::IsNoValue(online->link().source()->current().value); }))
      << server_.Output();
  EXPECT_EQ(online->link().source()->current().value, 0.0);
  EXPECT_FALSE(online->display_text().empty());
  EXPECT_NE(online->display_text(), UserTableCell::kFormulaError);
  EXPECT_EQ(sheet.GetCellText(1, 1), online->display_text());
}

}  // namespace
}  // namespace views
