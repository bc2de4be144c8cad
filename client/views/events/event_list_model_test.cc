/*
 * Drives an event list through a fake feed, a fake history and a local log, and checks which rows
 * it shows, in what order and colour, and what it asks of the history and the server. Open events
 * come in through the manager, stored ones through a history read that stays pending until the
 * test answers it. The clock and the message loop move by hand, so rows can be looked at before a
 * deferred sort or rebuild and again after it. The period cases compute a read's bounds directly,
 * in a chosen time zone.
 */
#include "client/views/events/event_list_model.h"

#include <memory>
#include <string>
#include <vector>

#include "client/app/local_event_log.h"
#include "client/link/time_text.h"
#include "client/views/events/event_list_test_support.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "gtest/gtest.h"
#include "testing/fake_file_time.h"
#include "testing/item_test_support.h"
#include "testing/local_zone.h"
#include "testing/log_recorder.h"

namespace views {
namespace {

using model::EventRecord;
using model::RowRef;
using namespace test;

// The shared store; a manager on a fake feed; the history.
class EventListModelTest : public ::testing::Test {
 protected:
  // The manager owns the feed, so its raw pointer is taken before the move; the tests read through
  // it what was sent to the server.
  EventListModelTest() {
    FillEventStore(store_);
    auto feed = std::make_unique<FakeFeed>();
    feed_ = feed.get();
    manager_ = std::make_unique<model::EventManager>(std::move(feed), &log_);
    model_ =
        std::make_unique<EventListModel>(&store_, manager_.get(), history_.Reader(), &local_log_);
  }
  ~EventListModelTest() override {
    model_.reset();
    local_log_.Clear();
  }

  // Moves the fake clock and then runs the loop three times, so that work posted by one round can
  // still run in the next. Pass(0) runs only what is due already.
  void Pass(int64_t ms) {
    clock_.Advance(ms);
    for (int i = 0; i < 3; ++i) loop_.DoWork();
  }
  std::string Cell(int32_t row, int32_t column) { return model_->GetCellText(row, column); }
  // The messages of the rows, in order.
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (int32_t row = 0; row < model_->row_count(); ++row)
      texts.push_back(Cell(row, EventListModel::kMessage));
    return texts;
  }

  model::FakeClock clock_;
  test_support::FakeFileTime wall_{kNow};
  base::MessagePumpLoop loop_;
  test_support::LogRecorder log_;
  app::LocalEventLog local_log_;
  model::TestConfigStore store_;
  FakeFeed* feed_ = nullptr;
  std::unique_ptr<model::EventManager> manager_;
  FakeHistory history_;
  // Holds pointers to the store, the manager and the local log, and its reader captures history_
  // by address, so all of them have to outlive it.
  std::unique_ptr<EventListModel> model_;
};

TEST_F(EventListModelTest, CurrentWithNothingActiveIsEmptyAndAsksNothing) {
  model_->Query();
  EXPECT_EQ(model_->row_count(), 0);
  EXPECT_TRUE(history_.reads.empty());
  EXPECT_FALSE(model_->IsQueryPending());
}

// Which events the filters let through; local events always pass.
TEST_F(EventListModelTest, FiltersByImportanceAndObjectsBelowTheFilter) {
  struct Case {
    const char* name;
    uint32_t min_importance;
    std::vector<RowRef> objects;
    std::vector<std::string> listed;
  };
  // Each event is ruled out by a different filter: 1 is too unimportant for 90, 2 lies outside the
  // group, and 3 names an object the store lacks, so it passes only while no object is chosen.
  manager_->OnEvent(Event(1, kNow - 1 * kSecond, 30, kTs));
  manager_->OnEvent(Event(2, kNow - 2 * kSecond, 90, kTit));
  manager_->OnEvent(Event(3, kNow - 3 * kSecond, 90, kUnknown));
  local_log_.Add(0, u"Связь потеряна");  // severity 50, time: now
  // Rows are listed newest first, so the local event, stamped now, leads each list. The importance
  // bound is inclusive: 90 keeps both events of 90 and drops the one of 30. Several objects add
  // up: the group brings event 1 through its TS, the TIT brings event 2. With both filters on,
  // event 1 fails by importance, 2 and 3 by their object.
  const std::vector<Case> cases = {
      {"everything", 0, {}, {"Связь потеряна", "Событие 1", "Событие 2", "Событие 3"}},
      {"importance 90", 90, {}, {"Связь потеряна", "Событие 2", "Событие 3"}},
      {"the group holds the TS", 0, {kGroup}, {"Связь потеряна", "Событие 1"}},
      {"the object itself", 0, {kTit}, {"Связь потеряна", "Событие 2"}},
      {"an object the tree lacks", 0, {kGroup, kTit}, {"Связь потеряна", "Событие 1", "Событие 2"}},
      {"both filters", 90, {kGroup}, {"Связь потеряна"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventListModel model(&store_, manager_.get(), history_.Reader(), &local_log_);
    // The query comes before the filters, so these have to change a list that is already built,
    // after the rebuild delay.
    model.Query();
    model.SetMinImportance(c.min_importance);
    for (RowRef object : c.objects) EXPECT_TRUE(model.AddObjectFilter(object));
    Pass(EventListModel::kRebuildDelayMs);
    std::vector<std::string> listed;
    for (int32_t row = 0; row < model.row_count(); ++row)
      listed.push_back(model.GetCellText(row, EventListModel::kMessage));
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(model.IsFiltered(), c.min_importance != 0 || !c.objects.empty());
  }
}

TEST_F(EventListModelTest, NewerFirstThenLowerImportanceAfterOneDeferredSort) {
  model_->Query();
  manager_->OnEvent(Event(1, kNow - 10 * kSecond, 90, kTs));
  manager_->OnEvent(Event(2, kNow - 10 * kSecond, 30, kTit));
  manager_->OnEvent(Event(3, kNow, 50, kTit));
  // Newcomers stand at the top until the burst is sorted.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Событие 3", "Событие 2", "Событие 1"}));
  // Event 4 is the oldest, so its place tells the two orders apart: on top as a newcomer, last
  // after the sort. The other three already stood in sorted order: 3 is the newest, and of the two
  // at ten seconds back, severity 30 comes before 90.
  manager_->OnEvent(Event(4, kNow - 20 * kSecond, 10, kTit));
  EXPECT_EQ(Messages().front(), "Событие 4");
  Pass(EventListModel::kSortDelayMs);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"Событие 3", "Событие 2", "Событие 1", "Событие 4"}));
}

// Events of an object deleted from the configuration go on showing the
// object's name and the value as they were shown, open and acknowledged
// ones alike.
TEST_F(EventListModelTest, EventsOfADeletedObjectKeepItsNameAndValue) {
  model_->SetMode(kModeDay);
  EventRecord open = Event(1, kNow - kSecond, 50, kTit);
  open.value = 2.5;
  manager_->OnEvent(open);
  EventRecord stored = Acked(Event(2, kNow - 60 * kSecond, 50, kTs));
  stored.value = 1;
  ASSERT_TRUE(history_.Answer(history_.reads.at(0), {stored}));
  ASSERT_EQ(model_->row_count(), 2);
  struct Shown {
    std::string object;
    std::string value;
    bool operator==(const Shown&) const = default;
  };
  auto shown = [&] {
    std::vector<Shown> rows;
    for (int32_t row = 0; row < model_->row_count(); ++row)
      rows.push_back({Cell(row, EventListModel::kObject), Cell(row, EventListModel::kValue)});
    return rows;
  };
  const std::vector<Shown> before = shown();
  // Names and values must be there to begin with; otherwise the comparison after the deletions
  // could hold between blanks.
  ASSERT_EQ(before[0].object, "Давление");
  ASSERT_FALSE(before[0].value.empty());
  ASSERT_EQ(before[1].object, "Насос : Насосная");
  ASSERT_FALSE(before[1].value.empty());

  // The group goes before the TS it holds, so the text "Насос : Насосная", made of both names, has
  // to outlast the loss of each.
  store_.ApplyRowDelete(model::TABLE_TIT, kTit.id);
  store_.ApplyRowDelete(model::TABLE_GROUP, kGroup.id);
  store_.ApplyRowDelete(model::TABLE_TS, kTs.id);
  ASSERT_EQ(store_.FindObjectNode(kTit.kind, kTit.id), nullptr);
  EXPECT_EQ(shown(), before);
  // Also after the rows are made anew (another importance).
  model_->SetMinImportance(10);
  EXPECT_EQ(shown(), before);

  // An object never known shows as unknown.
  manager_->OnEvent(Event(3, kNow, 50, kUnknown));
  Pass(EventListModel::kSortDelayMs);
  EXPECT_EQ(Cell(0, EventListModel::kObject), "#ИМЯ?");
  EXPECT_EQ(Cell(0, EventListModel::kValue), "");
}

TEST_F(EventListModelTest, CellsShowTheEventAndItsObject) {
  model_->SetMode(kModeDay);
  EventRecord stored = Acked(Event(5, kNow - 60 * kSecond, 85, kTs));
  stored.user_id = 3;
  ASSERT_TRUE(history_.Answer(history_.reads.at(0), {stored}));
  local_log_.Add(2, u"Команда не выполнена");
  ASSERT_EQ(model_->row_count(), 2);
  EXPECT_EQ(Cell(0, EventListModel::kObject), "Локальное событие");
  EXPECT_EQ(Cell(0, EventListModel::kImportance), "90");
  EXPECT_EQ(Cell(1, EventListModel::kObject), "Насос : Насосная");
  EXPECT_EQ(Cell(1, EventListModel::kUser), "Оператор");
  EXPECT_EQ(Cell(1, EventListModel::kAckUser), "Оператор");
  EXPECT_EQ(Cell(1, EventListModel::kAckTime), client::FileTimeToText(stored.ack_time, 0x700));
  // The caller gives row and column, and GetCell fills in the colours. An acknowledged event of
  // severity 85 is white on red; open ones are black on green even at 90, as the next test shows.
  ui::GridCellInfo severe{1, EventListModel::kMessage};
  model_->GetCell(severe);
  EXPECT_EQ(severe.text_color, 0xFFFFFFFFu);
  EXPECT_EQ(severe.background, 0xFF0000FFu);
}

// Waiting events are green, but a local failure (an edit the server did not
// take) is white on red at once: never in the green of a success.
TEST_F(EventListModelTest, ALocalFailureIsNotShownInTheGreenOfASuccess) {
  // The red component is in the lowest byte and green in the second, so 0xFF0000FF is red, not
  // blue.
  constexpr ui::Color kGreen = 0xFF00FF00, kRed = 0xFF0000FF, kWhite = 0xFFFFFFFF;
  struct Case {
    const char* name;
    int32_t severity_class;  // of a local event; -1: an active event instead
    int32_t severity;        // of the active event
    ui::Color text;
    ui::Color background;
  };
  const std::vector<Case> cases = {
      {"a local success", 0, 0, ui::kBlack, kGreen},
      {"a local notice of a break", 1, 0, ui::kBlack, kGreen},
      {"a local failure", 2, 0, kWhite, kRed},
      {"an active event of severity 90", -1, 90, ui::kBlack, kGreen},
      {"an active event of severity 50", -1, 50, ui::kBlack, kGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::EventManager manager(std::make_unique<FakeFeed>(), &log_);
    app::LocalEventLog local;
    if (c.severity_class >= 0) {
      local.Add(c.severity_class, u"Правка ТИТ 3: Операция прервана.");
    } else {
      manager.OnEvent(Event(1, kNow, c.severity, kTs));
    }
    // Declared after the manager and the log it points at, so it is destroyed before them.
    EventListModel model(&store_, &manager, history_.Reader(), &local);
    model.Query();
    ASSERT_EQ(model.row_count(), 1);
    for (int32_t column : {EventListModel::kTime, EventListModel::kMessage}) {
      ui::GridCellInfo cell{0, column};
      model.GetCell(cell);
      EXPECT_EQ(cell.text_color, c.text);
      EXPECT_EQ(cell.background, c.background);
    }
    local.Clear();
  }
}

TEST_F(EventListModelTest, AcknowledgingAMixedSelection) {
  model_->SetMode(kModeDay);
  ASSERT_TRUE(history_.Answer(history_.reads.at(0), {Acked(Event(7, kNow - 50 * kSecond, 40, kTit))}));
  manager_->OnEvent(Event(8, kNow - 40 * kSecond, 40, kTit));
  local_log_.Add(0, u"Локальное");
  Pass(EventListModel::kSortDelayMs);
  ASSERT_EQ(model_->row_count(), 3);

  // Keys are taken before the call, since acknowledging removes a row and shifts the numbers of
  // those below: event 8 moves from row 1 to row 0.
  const EventKey rows[] = {model_->RowKey(0), model_->RowKey(1), model_->RowKey(2)};
  model_->Acknowledge(rows);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Событие 8", "Событие 7"}));  // local gone
  // Runs the work already due, without moving the clock, before looking at the feed. Event 7 is
  // acknowledged already and the local one is unknown to the server, so 8 alone is sent.
  Pass(0);
  EXPECT_EQ(feed_->acknowledged, std::vector<int32_t>{8});  // one to the server
  EXPECT_EQ(model_->RowSource(1), EventSource::kHistory);
}

// An acknowledged event leaves the current list and stays in a period's.
TEST_F(EventListModelTest, AcknowledgedEventsStayInAPeriod) {
  struct Case {
    int32_t mode;
    int32_t rows_after;
  };
  for (const Case& c : {Case{kModeCurrent, 0}, Case{kModeDay, 1}}) {
    SCOPED_TRACE(c.mode);
    EventListModel model(&store_, manager_.get(), history_.Reader(), &local_log_);
    model.SetMode(c.mode);
    // The current mode sends no read, so there would be nothing to answer; in the day mode the
    // empty answer ends the query before the event comes.
    if (c.mode != kModeCurrent) {
      ASSERT_TRUE(history_.Answer(history_.reads.back(), {}));
    }
    manager_->OnEvent(Event(9, kNow, 90, kTs));
    ASSERT_EQ(model.row_count(), 1);
    // The same id with acked set tells the list that the event is closed. The day list keeps the
    // row but counts it as history from now on.
    manager_->OnEvent(Acked(Event(9, kNow, 90, kTs)));
    ASSERT_EQ(model.row_count(), c.rows_after);
    if (c.rows_after == 1) {
      EXPECT_TRUE(model.RowRecord(0).acked);
      EXPECT_EQ(model.RowSource(0), EventSource::kHistory);
      EXPECT_EQ(model.GetCellText(0, EventListModel::kAckUser), "Оператор");
    }
  }
}

// The answer to a query asked before an acknowledgement does not hold the
// event yet; the list keeps it, once.
TEST_F(EventListModelTest, EventsAcknowledgedDuringAQueryStayListed) {
  struct Case {
    const char* name;
    bool answer_holds_it;
  };
  for (const Case& c : {Case{"answer without it", false}, Case{"answer with it", true}}) {
    SCOPED_TRACE(c.name);
    // The event is open when the query starts and acknowledged while it is pending, so without
    // care it would be in neither the active events nor the answer.
    manager_->OnEvent(Event(11, kNow - 5 * kSecond, 90, kTs));
    EventListModel model(&store_, manager_.get(), history_.Reader(), &local_log_);
    model.SetMode(kModeDay);
    ASSERT_TRUE(model.IsQueryPending());
    manager_->OnEvent(Acked(Event(11, kNow - 5 * kSecond, 90, kTs)));
    std::vector<EventRecord> answer = {Acked(Event(12, kNow - 9 * kSecond, 20, kTit))};
    if (c.answer_holds_it) {
      // The history keeps no id of an acknowledged event.
      EventRecord stored = Acked(Event(11, kNow - 5 * kSecond, 90, kTs));
      // Without the id the stored copy cannot be matched to the listed one by number; it has to be
      // recognised by its other fields, which are equal.
      stored.ack_id = 0;
      answer.push_back(stored);
    }
    ASSERT_TRUE(history_.Answer(history_.reads.back(), answer));
    EXPECT_FALSE(model.IsQueryPending());
    // Two rows in both cases: a third would be event 11 twice, a single one would have lost it. At
    // five seconds back it stands before event 12 at nine.
    ASSERT_EQ(model.row_count(), 2);
    EXPECT_EQ(model.RowRecord(0).message, u"Событие 11");
    EXPECT_TRUE(model.RowRecord(0).acked);
    EXPECT_EQ(model.RowRecord(1).ack_id, 12);
  }
}

TEST_F(EventListModelTest, OnlyTheLatestQueryIsAnswered) {
  model_->SetMode(kModeDay);
  model_->SetMode(kModeDay);
  EXPECT_EQ(history_.reads.size(), 1u);  // the same mode again asks nothing
  model_->SetMode(kModeInterval);
  model_->SetMode(kModeInterval);
  ASSERT_EQ(history_.reads.size(), 3u);  // the interval always asks again
  for (const auto& read : history_.reads) EXPECT_EQ(read.filter, 1);

  // Answers to the replaced reads reach nobody.
  history_.Answer(history_.reads[0], {Acked(Event(1, kNow, 1, kTit))});
  history_.Answer(history_.reads[1], {Acked(Event(2, kNow, 1, kTit))});
  EXPECT_TRUE(model_->IsQueryPending());
  EXPECT_EQ(model_->row_count(), 0);
  ASSERT_TRUE(history_.Answer(history_.reads[2], {Acked(Event(3, kNow, 1, kTit))}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Событие 3"});

  // A cancelled query keeps its rows and takes no answer.
  model_->SetMode(kModeWeek);
  manager_->OnEvent(Event(4, kNow, 1, kTit));
  model_->CancelQuery();
  EXPECT_FALSE(model_->IsQueryPending());
  history_.Answer(history_.reads[3], {Acked(Event(5, kNow, 1, kTit))});
  EXPECT_EQ(Messages(), std::vector<std::string>{"Событие 4"});
}

TEST_F(EventListModelTest, AFailedReadEndsTheQueryWithWhatIsActive) {
  manager_->OnEvent(Event(1, kNow, 50, kTit));
  model_->SetMode(kModeMonth);
  // The failed answer carries no events. It must still end the query, or the list would stay
  // pending; the open event comes from the manager and does not depend on the answer.
  ASSERT_TRUE(history_.Answer(history_.reads.at(0), {}, base::kResultAbort));
  EXPECT_FALSE(model_->IsQueryPending());
  EXPECT_EQ(Messages(), std::vector<std::string>{"Событие 1"});
}

// The manager drops its events when its feed starts again; rows pointing
// at them go first (AddressSanitizer catches a row that outlives them).
TEST_F(EventListModelTest, AReconnectionUnderRowsRebuildsFirst) {
  model_->SetMode(kModeDay);
  ASSERT_TRUE(history_.Answer(history_.reads.at(0), {Acked(Event(20, kNow - kSecond, 10, kTit))}));
  // Five open events one to five seconds old join the stored one, making six rows. No time passes
  // before the feed starts again, so their deferred sort is still outstanding.
  for (int32_t id = 1; id <= 5; ++id) manager_->OnEvent(Event(id, kNow - id * kSecond, 50, kTs));
  ASSERT_EQ(model_->row_count(), 6);
  manager_->OnFeedStarted();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Событие 20"});
  // Reading every cell touches the event behind each remaining row, so a pointer left to a dropped
  // event would be used here.
  for (int32_t row = 0; row < model_->row_count(); ++row) {
    for (int32_t column = 0; column < EventListModel::kColumnCount; ++column) Cell(row, column);
  }
  // The feed lists its open events again; a pending sort finds live rows.
  manager_->OnEvent(Event(3, kNow - 3 * kSecond, 50, kTs));
  Pass(EventListModel::kSortDelayMs);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Событие 20", "Событие 3"}));
}

TEST_F(EventListModelTest, ObjectFilterChangesRebuildOnceLater) {
  manager_->OnEvent(Event(1, kNow, 50, kTs));
  manager_->OnEvent(Event(2, kNow, 50, kTit));
  model_->Query();
  ASSERT_EQ(model_->row_count(), 2);
  // The result tells whether the set of objects changed: adding the group twice gives true, then
  // false, and so does removing it twice.
  EXPECT_TRUE(model_->AddObjectFilter(kGroup));
  EXPECT_FALSE(model_->AddObjectFilter(kGroup));
  EXPECT_EQ(model_->row_count(), 2);  // not yet
  Pass(EventListModel::kRebuildDelayMs);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Событие 1"});
  EXPECT_TRUE(model_->RemoveObjectFilter(kGroup));
  EXPECT_FALSE(model_->RemoveObjectFilter(kGroup));
  Pass(EventListModel::kRebuildDelayMs);
  EXPECT_EQ(model_->row_count(), 2);
}

// Turns a local wall-clock time into a file time by the time zone in force at the call, so a test
// has to set its zone first.
base::FileTime Local(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0,
                     uint16_t minute = 0) {
  return base::LocalTimeFieldsToFileTime({year, month, day, 0, hour, minute, 0, 0});
}

// The periods asked, in a zone with summer time (Central Europe: on
// 2026-03-29 02:00 becomes 03:00, on 2026-10-25 03:00 becomes 02:00).
TEST(EventPeriodTest, PeriodsStartAtLocalMidnight) {
  // CET-1 means one hour ahead of UTC, M3.5.0 the last Sunday of March (at 02:00 when no hour is
  // given) and M10.5.0/3 the last Sunday of October at 03:00.
  test_support::LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  constexpr base::FileTime kDay = 86400 * kSecond;
  constexpr base::FileTime kHour = 3600 * kSecond;
  struct Case {
    const char* name;
    int32_t mode;
    app::EventInterval interval;
    base::FileTime now;
    base::FileTime from, to;
  };
  const base::FileTime wednesday = Local(2026, 4, 1, 15, 30);  // the 1st, a Wednesday
  const base::FileTime monday = Local(2026, 3, 30, 0, 10);
  // A Sunday; at noon only 11 hours have passed since midnight, so going back 12 would land on the
  // day before.
  const base::FileTime dst_day = Local(2026, 3, 29, 12);
  // At 23:59, 24 hours and 59 minutes have passed since midnight, so going back one day would stop
  // at 00:59.
  const base::FileTime back_day = Local(2026, 10, 25, 23, 59);
  // The week starts (day_of_week + 6) % 7 days back: Wednesday gives 2 and 30 March, Monday 0,
  // Sunday 6 and 23 March. For whole dates the end is the midnight after, so 29 March to 29 March
  // is a period of 23 hours. Unset dates become yesterday and today. Wednesday to Monday runs
  // backwards and gives 14:30 to 15:30.
  const std::vector<Case> cases = {
      {"current", kModeCurrent, {}, wednesday, 0, 0},
      {"day", kModeDay, {}, wednesday, Local(2026, 4, 1), 0},
      {"day of 23 hours", kModeDay, {}, dst_day, Local(2026, 3, 29), 0},
      {"day of 25 hours", kModeDay, {}, back_day, Local(2026, 10, 25), 0},
      {"week from a Wednesday", kModeWeek, {}, wednesday, Local(2026, 3, 30), 0},
      {"week on its Monday", kModeWeek, {}, monday, Local(2026, 3, 30), 0},
      {"week over the change", kModeWeek, {}, Local(2026, 3, 29, 23), Local(2026, 3, 23), 0},
      {"month on its 1st", kModeMonth, {}, wednesday, Local(2026, 4, 1), 0},
      {"month", kModeMonth, {}, Local(2026, 3, 31, 23, 59), Local(2026, 3, 1), 0},
      {"one whole day", kModeInterval, {dst_day, true, dst_day, true}, wednesday,
       Local(2026, 3, 29), Local(2026, 3, 30)},
      {"exact times", kModeInterval, {monday, false, wednesday, false}, wednesday, monday,
       wednesday},
      {"unset: the day up to now", kModeInterval, {0, false, 0, false}, wednesday,
       wednesday - kDay, wednesday},
      {"unset dates", kModeInterval, {0, true, 0, true}, wednesday, Local(2026, 3, 31),
       Local(2026, 4, 2)},
      {"start after the end: the last hour", kModeInterval, {wednesday, false, monday, false},
       wednesday, wednesday - kHour, wednesday},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EventPeriod period = QueryPeriod(c.mode, c.interval, c.now);
    EXPECT_EQ(client::FileTimeToText(period.from, 0x700), client::FileTimeToText(c.from, 0x700));
    EXPECT_EQ(client::FileTimeToText(period.to, 0x700), client::FileTimeToText(c.to, 0x700));
  }
}

TEST_F(EventListModelTest, TheQueryAsksForItsPeriod) {
  test_support::LocalZone zone;
  model_->SetMode(kModeDay);
  ASSERT_EQ(history_.reads.size(), 1u);
  // The wall clock is faked at kNow, so the model's own reading of the time must give the same
  // start.
  EXPECT_EQ(history_.reads[0].from, QueryPeriod(kModeDay, {}, kNow).from);
  EXPECT_EQ(history_.reads[0].to, 0u);
  // A profile's interval without times asks for the last day, not from 1601.
  model_->SetInterval({0, true, 0, true});
  model_->SetMode(kModeInterval);
  // The start is the midnight of the day before kNow's, about two days back at most, so a bound of
  // three days holds in whatever zone; a start left at 0 would fail it.
  EXPECT_GT(history_.reads[1].from, kNow - 3 * 86400 * kSecond);
}

}  // namespace
}  // namespace views
