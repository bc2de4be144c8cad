// The event panel and journal against the real server: the panel sends no
// history request, the journal asks for the day; an event the server
// raises shows in both, is acknowledged from the journal (double-click on
// its row), leaves the panel, stays in the journal acknowledged by root,
// and a new journal finds it stored, as does one the view factory makes
// over the history of the views' context.
#include <memory>
#include <string>

#include "client/app/live_server_test_fixture.h"
#include "client/app/local_event_log.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/link/client_connection.h"
#include "client/link/event_source.h"
#include "client/link/history_proxy.h"
#include "client/link/live_proxy_test_support.h"
#include "client/link/metrix_data_proxy.h"
#include "client/views/events/event_journal_view.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/model/event_manager.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace views {
namespace {

constexpr int kWaitMs = 15000;
constexpr int32_t kRootId = 11;
constexpr model::RowRef kTit3{model::TABLE_TIT, 3};

class NullContainer : public app::ViewContainer {
 public:
  void OnViewTitleChanged(app::ViewWindow*, const std::string&) override {}
  void OnViewSelectionChanged(app::ViewWindow*) override {}
  void OnViewObjectsChanged(app::ViewWindow*, model::RowRef, bool) override {}
};

TEST(EventJournalViewE2eTest, TheJournalListsTheDayAndAcknowledgesThePanelAsksNothing) {
  base::MessagePumpLoop loop;
  base::ExitCallbackStack exit_callbacks;
  auto run_until = [&](const std::function<bool()>& done) {
    return test_support::RunUntil(loop, done, kWaitMs);
  };
  test_support::ScopedTempDir folder("event_journal_e2e");
  app::test::LiveServerLink server(folder.path());
  ASSERT_TRUE(server.LogIn(loop));
  client::ClientConnection& connection = server.connection();
  client::MetrixDataProxy& metrix = server.metrix();
  client::HistoryProxy history(&connection);
  model::EventManager manager(std::make_unique<client::EventSource>(&connection, ""), nullptr);
  manager.set_user_id(connection.user_id());
  // The history as the program's reader, counting the requests.
  int requests = 0;
  const EventReader history_reader = HistoryReader(&history);
  const EventReader reader = [&](base::FileTime from, base::FileTime to, int32_t filter,
                                 model::SubscriptionTarget* waiter, EventsCallback callback) {
    ++requests;
    return history_reader(from, to, filter, waiter, std::move(callback));
  };
  NullContainer container;
  app::LocalEventLog local_log;
  app::ViewContext context;
  context.local_event_log = &local_log;
  auto make_view = [&](bool panel) {
    auto view = std::make_unique<EventJournalView>(context, panel, nullptr, &manager, reader);
    view->Attach(&container, app::WindowDescriptor(app::FindWindowType(
                                 panel ? EventJournalView::kPanelType
                                       : EventJournalView::kJournalType)));
    view->grid()->SetBounds(ui::Rect{0, 0, 1100, 300});
    return view;
  };

  auto panel = make_view(true);
  EXPECT_EQ(requests, 0);
  auto journal = make_view(false);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(journal->Title(), "Журнал событий за день");
  ASSERT_TRUE(run_until([&] { return !journal->IsRunning(); })) << server.Output();

  // A manual value on TIT.3 raises an event: listed in both, active.
  ASSERT_TRUE(run_until([&] { return metrix.IsConnected(); }));
  client::test::RecordingSubscriber subscriber;
  metrix.Control(&subscriber, model::TABLE_TIT, 3, 41.5, 0, 0x2);
  auto row_of = [](EventJournalView& view, bool acked) {
    EventListModel& list = *view.model();
    for (int32_t row = 0; row < list.row_count(); ++row) {
      const model::EventRecord& record = list.RowRecord(row);
      if (record.item == kTit3 && record.acked == acked &&
          (!acked || record.ack_user_id == kRootId))
        return row;
    }
    return -1;
  };
  ASSERT_TRUE(run_until([&] { return row_of(*journal, false) >= 0 && row_of(*panel, false) >= 0; }))
      << server.Output();
  const int32_t row = row_of(*journal, false);
  const model::EventRecord event = journal->model()->RowRecord(row);
  const std::string message = journal->model()->GetCellText(row, EventListModel::kMessage);
  EXPECT_FALSE(message.empty());

  // Double-click on its row: acknowledged by root, out of the panel, kept
  // in the journal.
  journal->grid()->SelectCell(row, 0, false);
  EXPECT_TRUE(journal->IsCommandEnabled(app::kAcknowledgeCommand));
  EXPECT_TRUE(journal->OnDoubleClick());
  ASSERT_TRUE(run_until([&] { return row_of(*journal, true) >= 0 && row_of(*panel, false) < 0; }))
      << server.Output();
  EXPECT_FALSE(panel->IsRunning());
  journal->grid()->SelectCell(row_of(*journal, true), 0, false);
  EXPECT_FALSE(journal->IsCommandEnabled(app::kAcknowledgeCommand));
  EXPECT_EQ(requests, 1);

  // A new journal asks for the day and finds it stored, once the history
  // has written it.
  auto stored = [&](EventJournalView& view) {
    EventListModel& list = *view.model();
    for (int32_t r = 0; r < list.row_count(); ++r) {
      const model::EventRecord& record = list.RowRecord(r);
      if (list.RowSource(r) == EventSource::kHistory && record.item == kTit3 &&
          record.time == event.time && record.acked && record.ack_user_id == kRootId &&
          list.GetCellText(r, EventListModel::kMessage) == message)
        return true;
    }
    return false;
  };
  std::unique_ptr<EventJournalView> later;
  EXPECT_TRUE(run_until([&] {
    if (later && later->IsRunning()) return false;
    if (later && stored(*later)) return true;
    later = make_view(false);
    return false;
  })) << server.Output();

  // A journal of the view factory reads the history of the views' context;
  // without one it reads none.
  RegisterEventJournalViews();
  context.event_manager = &manager;
  auto made = [&](client::HistoryProxy* from) {
    context.history = from;
    std::unique_ptr<app::ViewWindow> view =
        app::ViewFactory(EventJournalView::kJournalType, context);
    view->Attach(&container,
                 app::WindowDescriptor(app::FindWindowType(EventJournalView::kJournalType)));
    return std::unique_ptr<EventJournalView>(static_cast<EventJournalView*>(view.release()));
  };
  std::unique_ptr<EventJournalView> from_history = made(&history);
  ASSERT_TRUE(run_until([&] { return !from_history->IsRunning(); })) << server.Output();
  EXPECT_TRUE(stored(*from_history));
  std::unique_ptr<EventJournalView> without = made(nullptr);
  EXPECT_FALSE(without->IsRunning());
  EXPECT_FALSE(stored(*without));
  local_log.Clear();
}

}  // namespace
}  // namespace views
