// The event panel and journal without a server: the events come from a fake
// feed, the history from a service the test answers, the dialogs from
// answers the test gives through the operator prompts.
#include "client/views/events/event_journal_view.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/app/local_event_log.h"
#include "client/app/operator_prompts.h"
#include "client/app/window_type.h"
#include "client/ui/key_codes.h"
#include "client/views/events/event_list_test_support.h"
#include "client/views/export/excel_export.h"
#include "client/views/export/workbook_test_support.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "platform/settings_file.h"
#include "testing/fake_file_time.h"
#include "testing/local_zone.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace views {
namespace {

using model::EventRecord;
using model::RowRef;
using namespace test;

// Drives the event view through its public calls and compares what reaches a set of recorders:
// titles, object changes, object commands, menus, messages, history queries and acknowledgements.
// The fixture owns one store, one event manager and the fakes, and MakeView builds views over
// them, so views alive together share the manager's events. Time is faked: a test calls Pass to
// let delayed sorting or rebuilding happen and posted work run before it checks the result. A
// journal's query is recorded in `history_.reads` and keeps the view running until the test
// answers it or presses Esc.
class RecordingContainer : public app::ViewContainer {
 public:
  void OnViewTitleChanged(app::ViewWindow*, const std::string& text) override { title = text; }
  void OnViewSelectionChanged(app::ViewWindow*) override {}
  void OnViewObjectsChanged(app::ViewWindow*, RowRef object, bool added) override {
    // Kept in order with repeats, so a test can tell that adding an object already there, or
    // removing one already gone, notified nobody.
    objects.push_back({object, added});
  }
  std::string title;
  std::vector<std::pair<RowRef, bool>> objects;
};

// The object commands of a view: what the view told them, as text.
class RecordingCommands : public app::ObjectCommands {
 public:
  // `calls` is borrowed and must outlive the recorder. It lives in the fixture because a new
  // recorder is made each time object commands are asked for, while the tests read one combined
  // list.
  explicit RecordingCommands(std::vector<std::string>* calls) : calls_(calls) {}
  void Clear() override { calls_->push_back("Clear"); }
  void SetMultiple() override { calls_->push_back("SetMultiple"); }
  void SetObject(RowRef object) override {
    // Written as kind.id: TS.1 comes out as "SetObject 1.1", TIT.2 as "SetObject 2.2", and an
    // empty reference as "SetObject 0.0".
    calls_->push_back("SetObject " + std::to_string(object.kind) + "." + std::to_string(object.id));
  }
  void SetFromRef(const model::ItemLink&) override { calls_->push_back("SetFromRef"); }
  CommandTarget* FindCommandTarget(int32_t) override { return nullptr; }
  bool IsCommandEnabled(int32_t) override { return false; }
  bool IsCommandChecked(int32_t) override { return false; }
  void OnCommand(int32_t) override {}

 private:
  std::vector<std::string>* calls_;
};

struct Message {
  std::string text;
  std::string caption;
  app::MessageIcon icon;
};

class EventJournalViewTest : public ::testing::Test {
 protected:
  EventJournalViewTest() {
    // The store is filled and reported loaded before any view exists, so a view finds the
    // configuration's objects in place from the moment it is built.
    FillEventStore(store_);
    store_.OnLoaded();
    auto feed = std::make_unique<FakeFeed>();
    // The pointer has to be taken before the move: afterwards `feed` is null and the manager owns
    // the object. `feed_` is therefore valid only as long as `manager_` is.
    feed_ = feed.get();
    manager_ = std::make_unique<model::EventManager>(std::move(feed), &log_);
    context_.local_event_log = &local_log_;
    context_.config_store = &store_;
    context_.object_commands = [this](app::SelectionSource*) {
      return std::make_unique<RecordingCommands>(&commands_);
    };
    context_.context_menu = [this](app::ViewWindow* view, int32_t menu, ui::Point point,
                                   uint32_t flags) {
      menus_.push_back({view, menu, point, flags});
    };
    // The message shower is set for the whole program, not for one view, and this one captures the
    // fixture. The destructor has to take it away again.
    app::SetMessageShower(
        [this](const std::string& text, const std::string& caption, app::MessageIcon icon) {
          messages_.push_back({text, caption, icon});
        });
  }
  ~EventJournalViewTest() override {
    // The prompts outlive the fixture, and the functions installed in them capture the fixture or
    // locals of a finished test. Left in place, a later prompt would call into destroyed objects.
    app::SetMessageShower(nullptr);
    app::SetTextAsker(nullptr);
    app::SetIntervalAsker(nullptr);
    local_log_.Clear();
  }

  // A view attached as the page container attaches it, restored from the
  // sections given.
  std::unique_ptr<EventJournalView> MakeView(bool panel,
                                             std::vector<app::StateSection> sections = {}) {
    auto view = std::make_unique<EventJournalView>(context_, panel, &store_, manager_.get(),
                                                   history_.Reader());
    app::WindowDescriptor descriptor(app::FindWindowType(
        panel ? EventJournalView::kPanelType : EventJournalView::kJournalType));
    // The sections must be in the descriptor before Attach, which restores the view from them. A
    // journal restored to the week sends one query in all, not one for the day and another for the
    // week.
    descriptor.sections = std::move(sections);
    view->Attach(&container_, descriptor);
    view->grid()->SetBounds(ui::Rect{0, 0, 800, 300});
    return view;
  }
  // MakeView, with the journal's first query answered with nothing.
  std::unique_ptr<EventJournalView> MakeAnsweredView(bool panel) {
    auto view = MakeView(panel);
    if (!panel) {
      // The last read is the one this journal has just sent while being made. Unanswered, it would
      // leave the view running during the test's own steps.
      EXPECT_TRUE(history_.Answer(history_.reads.back(), {}));
    }
    return view;
  }
  static app::StateSection Section(const char* name,
                                   std::vector<std::pair<const char*, const char*>> pairs) {
    app::StateSection section(name);
    for (const auto& [key, value] : pairs) section.SetValue(key, value);
    return section;
  }
  void Pass(int64_t ms) {
    // The clock moves first so that delays that have run out are due when the loop turns. Several
    // turns let work queued by one turn run in a later one within the same call. Pass(0) moves no
    // time and only runs what is already due.
    clock_.Advance(ms);
    for (int i = 0; i < 3; ++i) loop_.DoWork();
  }
  // The operator's answers to the text prompt, in turn; past the last one
  // the prompt is cancelled. The texts shown are kept.
  void AnswerTexts(std::vector<std::string> answers) {
    app::SetTextAsker([this, answers = std::move(answers)](
                          std::string* text, const std::string& prompt, const std::string& caption) {
      shown_texts_.push_back(*text);
      EXPECT_EQ(prompt, EventJournalView::kImportancePrompt);
      EXPECT_EQ(caption, "Фильтр");
      // The count of texts shown is also the index of the answer. With {"150", "90"} the first
      // prompt makes the size 1 and gets answers[0], the second gets answers[1], and a third would
      // make it 3 > 2 and be cancelled before the index runs past the end. A test that installs
      // answers a second time must clear `shown_texts_` first, or the new answers start in the
      // middle.
      if (shown_texts_.size() > answers.size()) return false;
      *text = answers[shown_texts_.size() - 1];
      return true;
    });
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const Message& m : messages_) texts.push_back(m.text);
    return texts;
  }

  struct Menu {
    app::ViewWindow* view;
    int32_t menu;
    ui::Point point;
    uint32_t flags;
  };

  // The order of these members matters. The time zone, the clocks and the loop are set up before
  // what runs on them, and destruction goes in reverse, so the manager is gone before the log
  // recorder it holds a pointer to.
  test_support::LocalZone zone_;
  model::FakeClock clock_;
  test_support::FakeFileTime wall_{kNow};
  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_callbacks_;
  app::LocalEventLog local_log_;
  test_support::LogRecorder log_;
  model::TestConfigStore store_;
  FakeFeed* feed_ = nullptr;
  std::unique_ptr<model::EventManager> manager_;
  FakeHistory history_;
  RecordingContainer container_;
  std::vector<std::string> commands_;
  std::vector<Menu> menus_;
  // Object commands and context menus that record what they are asked.
  app::ViewContext context_;
  std::vector<Message> messages_;
  std::vector<std::string> shown_texts_;
};

TEST_F(EventJournalViewTest, ANewJournalAsksForTheDayAndANewPanelAsksNothing) {
  auto panel = MakeView(true);
  EXPECT_EQ(panel->GetTitle(), "События");
  EXPECT_EQ(panel->Title(), "Текущие события");
  EXPECT_TRUE(history_.reads.empty());
  EXPECT_FALSE(panel->IsRunning());

  auto journal = MakeView(false);
  EXPECT_EQ(journal->GetTitle(), "Журнал событий за день");
  ASSERT_EQ(history_.reads.size(), 1u);
  // The history is asked for acknowledged events only. Those still active come from the manager,
  // which is why a journal can show rows before its query is answered.
  EXPECT_EQ(history_.reads[0].filter, EventListModel::kAcknowledgedEvents);
  EXPECT_EQ(history_.reads[0].from, journal->model()->QueriedPeriod().from);
  // The day's query passes 0 as its end, not the current time; only the start is taken from the
  // model's period.
  EXPECT_EQ(history_.reads[0].to, 0u);
  EXPECT_TRUE(journal->IsRunning());
  ASSERT_TRUE(history_.Answer(history_.reads[0], {Acked(Event(4, kNow - 60 * kSecond, 40, kTs))}));
  EXPECT_FALSE(journal->IsRunning());
  EXPECT_EQ(journal->model()->row_count(), 1);

  const auto& columns = journal->grid()->columns();
  ASSERT_EQ(columns.size(), 8u);
  EXPECT_EQ(columns[0].title, "Время");
  EXPECT_EQ(columns[2].model_index, EventListModel::kImportance);
  EXPECT_EQ(columns[7].title, "Время квитирования");
  EXPECT_FALSE(journal->grid()->flags() & ui::GridElement::kGridLines);
  EXPECT_TRUE(journal->grid()->row_select());
}

// The period commands reach only the journal; the others reach both.
TEST_F(EventJournalViewTest, PeriodCommandsAreTheJournalsAndRetitleIt) {
  auto panel = MakeView(true);
  auto journal = MakeView(false);
  // The commands are given as plain numbers, so changing the value of a constant fails here. A
  // null target is how the panel declines a command, while the journal names itself as the target.
  for (int32_t command : {156, 157, 158, 159, 166}) {
    EXPECT_EQ(panel->FindCommandTarget(command), nullptr) << command;
    EXPECT_EQ(journal->FindCommandTarget(command), journal.get()) << command;
  }
  for (int32_t command : {110, 134, 169}) {
    EXPECT_EQ(panel->FindCommandTarget(command), panel.get()) << command;
    EXPECT_EQ(journal->FindCommandTarget(command), journal.get()) << command;
  }
  struct Case {
    int32_t command;
    const char* title;
    size_t reads;  // in all, the first day's included
  };
  const Case cases[] = {
      {157, "Журнал событий за день", 1},  // the day again asks nothing
      {158, "Журнал событий за неделю", 2},
      {159, "Журнал событий за месяц", 3},
      {156, "Текущие события", 3},
  };
  // The cases run in order on one journal and `reads` is a running total. It starts at 1 from the
  // journal's creation in day mode; choosing the day again leaves it at 1, the week and the month
  // add one each, and the current events need no history, so it stays at 3. Reordering the cases
  // changes the expected totals.
  for (const Case& c : cases) {
    journal->OnCommand(c.command);
    EXPECT_EQ(container_.title, c.title) << c.command;
    EXPECT_EQ(history_.reads.size(), c.reads) << c.command;
    EXPECT_TRUE(journal->IsCommandChecked(c.command)) << c.command;
    // Checks that the mark has left another period: the week when the day is chosen, the day in
    // the other cases.
    EXPECT_FALSE(journal->IsCommandChecked(c.command == 157 ? 158 : 157)) << c.command;
  }
}

TEST_F(EventJournalViewTest, TheIntervalIsAskedAndQueriedEachTime) {
  auto journal = MakeView(false);
  const app::EventInterval chosen{kNow - 3600 * kSecond, false, kNow - 60 * kSecond, false};
  int asked = 0;
  bool answer = false;
  app::SetIntervalAsker([&](app::EventInterval* interval) {
    ++asked;
    // The dialog opens with the interval last accepted. The first call is cancelled, so the second
    // still sees the empty interval; the second is accepted, so the third sees `chosen`. `asked`
    // has already been incremented when it is compared.
    EXPECT_EQ(*interval, asked <= 2 ? app::EventInterval{} : chosen);
    if (answer) *interval = chosen;
    return answer;
  });
  journal->OnCommand(kModeInterval);  // cancelled: nothing changes
  EXPECT_EQ(journal->model()->Mode(), kModeDay);
  EXPECT_EQ(history_.reads.size(), 1u);

  answer = true;
  journal->OnCommand(kModeInterval);
  // Accepting the same interval again sends a new query, unlike choosing the day twice. The total
  // is 3: the first day and two intervals.
  journal->OnCommand(kModeInterval);
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(history_.reads.size(), 3u);
  EXPECT_EQ(history_.reads[2].from, chosen.from);
  EXPECT_EQ(history_.reads[2].to, chosen.to);
  EXPECT_EQ(container_.title, "Журнал событий");
  EXPECT_TRUE(journal->IsCommandChecked(kModeInterval));
}

// The filter's suffix follows the objects and the minimum importance.
TEST_F(EventJournalViewTest, DroppedObjectsFilterAndTheSuffixStaysWhileObjectsRemain) {
  auto journal = MakeView(false);
  journal->AddObject(kGroup, app::ViewWindow::kAppendObject);
  EXPECT_EQ(container_.title, "Журнал событий за день (Фильтр)");
  journal->AddObject(kGroup, app::ViewWindow::kAppendObject);  // there already
  EXPECT_EQ(container_.objects, (std::vector<std::pair<RowRef, bool>>{{kGroup, true}}));
  EXPECT_EQ(journal->GetObjects(), std::set<RowRef>{kGroup});

  // A minimum of 0 means no minimum, so the command stays unchecked. The suffix remains all the
  // same, because the object is still a filter on its own.
  AnswerTexts({"0"});
  journal->OnCommand(app::kImportanceCommand);
  EXPECT_EQ(container_.title, "Журнал событий за день (Фильтр)");
  EXPECT_FALSE(journal->IsCommandChecked(app::kImportanceCommand));

  journal->RemoveObject(kGroup);
  journal->RemoveObject(kGroup);  // gone already
  EXPECT_EQ(container_.title, "Журнал событий за день");
  // Two notifications for four calls: one for the first add and one for the first removal.
  EXPECT_EQ(container_.objects.size(), 2u);
  EXPECT_EQ(container_.objects.back(), (std::pair<RowRef, bool>{kGroup, false}));
}

TEST_F(EventJournalViewTest, TheMinimumImportanceIsAskedUntilANumberUpTo100) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // then cancelled
    // The first text is the current minimum, 0 for a new panel; after a refusal the prompt shows
    // the refused text again for correction. For "150" then "90" that gives "0" and "150", while
    // the accepted "90" is never shown back.
    std::vector<std::string> shown;    // the texts the prompt showed
    // One message for each refused answer. "4294967336" is 2^32 + 40: cut to 32 bits it would pass
    // as 40, so it checks that the range is tested on the whole number. Signs are refused too,
    // even in "+5", and so is an empty text.
    size_t errors;
    uint32_t importance;
  };
  const Case cases[] = {
      {"a number", {"40"}, {"0"}, 0, 40},
      {"blanks around it", {" 100 "}, {"0"}, 0, 100},
      {"too big, then right", {"150", "90"}, {"0", "150"}, 1, 90},
      {"words and signs", {"abc", "-1", "5abc", "+5", "", "4294967336"},
       {"0", "abc", "-1", "5abc", "+5", "", "4294967336"}, 6, 0},
      {"cancelled at once", {}, {"0"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = MakeView(true);
    // AnswerTexts counts its answers by the size of this list, so each case has to start with it
    // empty. The panel is new in each case as well, which puts the minimum back to 0.
    shown_texts_.clear();
    messages_.clear();
    AnswerTexts(c.answers);
    panel->OnCommand(app::kImportanceCommand);
    EXPECT_EQ(shown_texts_, c.shown);
    EXPECT_EQ(messages_.size(), c.errors);
    for (const Message& m : messages_) {
      EXPECT_EQ(m.text, "Введите число от 0 до 100.");
      EXPECT_EQ(m.caption, "Фильтр");
      EXPECT_EQ(m.icon, app::MessageIcon::kError);
    }
    EXPECT_EQ(panel->model()->MinImportance(), c.importance);
    EXPECT_EQ(panel->IsCommandChecked(app::kImportanceCommand), c.importance != 0);
    // The panel's tab keeps its type's title.
    EXPECT_EQ(panel->Title(), c.importance != 0 ? "Текущие события (Фильтр)" : "Текущие события");
  }
}

TEST_F(EventJournalViewTest, StateRoundTripsAndTheIntervalComesBackAsCurrent) {
  auto journal = MakeView(false);
  journal->grid()->SetColumnWidth(4, 420);
  journal->AddObject(kTs, 0);
  AnswerTexts({});
  app::SetIntervalAsker([](app::EventInterval* interval) {
    // Only the start is filled in; the end keeps the value the dialog was opened with.
    interval->from = kNow - 3600 * kSecond;
    return true;
  });
  journal->OnCommand(kModeInterval);
  app::WindowDescriptor saved(app::FindWindowType(EventJournalView::kJournalType));
  journal->SaveState(saved);
  // One "Window" section, eight "Column" sections and one "Item" for the single object make 10.
  // Column n is therefore at section n + 1, which puts column 4 at index 5, and the object comes
  // last at index 9.
  ASSERT_EQ(saved.sections.size(), 10u);
  EXPECT_EQ(saved.sections[0].name(), "Window");
  // The chosen interval is not kept over a restart: the mode is written as the current events, and
  // the restored journal opens in that mode.
  EXPECT_EQ(saved.sections[0].GetValue("mode", ""), "Current");
  EXPECT_EQ(saved.sections[5].GetValue("index", ""), "4");
  EXPECT_EQ(saved.sections[5].GetValue("width", ""), "420");
  EXPECT_EQ(saved.sections[9].name(), "Item");
  EXPECT_EQ(saved.sections[9].GetValue("path", ""), "TS.1");

  auto restored = MakeView(false, saved.sections);
  EXPECT_EQ(restored->model()->Mode(), kModeCurrent);
  EXPECT_EQ(restored->GetObjects(), std::set<RowRef>{kTs});
  EXPECT_EQ(restored->grid()->columns()[4].width, 420);
  EXPECT_EQ(restored->GetTitle(), "Текущие события (Фильтр)");
  app::WindowDescriptor again(app::FindWindowType(EventJournalView::kJournalType));
  restored->SaveState(again);
  // Saving the restored journal must give the same pairs again, so nothing is lost or altered by a
  // cycle of saving and loading.
  ASSERT_EQ(again.sections.size(), saved.sections.size());
  for (size_t i = 0; i < saved.sections.size(); ++i)
    EXPECT_EQ(again.sections[i].pairs(), saved.sections[i].pairs()) << i;
}

// What LoadState takes and skips.
TEST_F(EventJournalViewTest, LoadStateSkipsWhatItCannotUse) {
  const size_t reads_before = history_.reads.size();
  // Section names and the mode are matched whatever their case: "window", "week" and "ITEM" all
  // work. Columns run from 0 to 7, so 8, -1 and "x" are dropped. A width of 0 or none at all
  // leaves the default, 70 for column 2 and 100 for column 3. A path that names no object, or a
  // missing path, adds nothing, and a mode in an unknown section is ignored.
  auto journal = MakeView(
      false, {Section("window", {{"mode", "week"}}),
              Section("Column", {{"index", "1"}, {"width", "222"}}),
              Section("Column", {{"index", "8"}, {"width", "50"}}),
              Section("Column", {{"index", "-1"}, {"width", "50"}}),
              Section("Column", {{"index", "x"}, {"width", "50"}}),
              Section("Column", {{"index", "2"}, {"width", "0"}}),
              Section("Column", {{"index", "3"}}),
              Section("ITEM", {{"path", "GROUP.1"}}),
              Section("Item", {{"path", "никакой"}}),
              Section("Item", {}),
              Section("Other", {{"mode", "Month"}})});
  EXPECT_EQ(journal->model()->Mode(), kModeWeek);
  // One query, for the restored week: the mode is in place before the journal first asks.
  EXPECT_EQ(history_.reads.size(), reads_before + 1);
  const auto& columns = journal->grid()->columns();
  EXPECT_EQ(columns[1].width, 222);
  EXPECT_EQ(columns[2].width, 70);
  EXPECT_EQ(columns[3].width, 100);
  EXPECT_EQ(journal->GetObjects(), std::set<RowRef>{kGroup});
  EXPECT_EQ(journal->GetTitle(), "Журнал событий за неделю (Фильтр)");

  // "GridRange" is the interval, unset and by dates as the dialog fills it:
  // yesterday and today, not everything since 1601.
  auto interval = MakeView(false, {Section("Window", {{"mode", "GridRange"}})});
  EXPECT_EQ(interval->model()->Mode(), kModeInterval);
  const FakeHistory::Read& read = history_.reads.back();
  // Two whole days, from the start of yesterday to the end of today. At 14:00, for example, the
  // period would begin 38 hours back and end 10 hours ahead, 48 in all, which is why the start is
  // more than a day before now and the end is after it.
  EXPECT_EQ(read.to - read.from, 2 * 86400 * kSecond);
  EXPECT_LT(read.from, kNow - 86400 * kSecond);
  EXPECT_GT(read.to, kNow);

  // The panel stays with what is active and keeps its type's title.
  auto panel = MakeView(true, {Section("Window", {{"mode", "Day"}})});
  EXPECT_EQ(panel->GetTitle(), "События");
}

TEST_F(EventJournalViewTest, SelectionTellsTheObjectCommandsAndDoubleClickAcknowledges) {
  auto journal = MakeView(false);
  ASSERT_TRUE(history_.Answer(history_.reads[0], {Acked(Event(7, kNow - 50 * kSecond, 40, kTit))}));
  manager_->OnEvent(Event(8, kNow - 40 * kSecond, 40, kTs));
  local_log_.Add(0, u"Локальное");
  Pass(EventListModel::kSortDelayMs);
  ASSERT_EQ(journal->model()->row_count(), 3);  // local, TS.1 active, TIT.2 stored
  ui::GridElement* grid = journal->grid();

  // Drops whatever the view reported while it was being built and filled, so that the list below
  // holds only the four selections.
  commands_.clear();
  grid->SelectCell(2, 0, false);
  EXPECT_FALSE(journal->IsCommandEnabled(app::kAcknowledgeCommand));
  grid->SelectCell(1, 0, false);
  EXPECT_TRUE(journal->IsCommandEnabled(app::kAcknowledgeCommand));
  grid->SelectCell(0, 0, false);  // a local event has no object: as Clear
  ui::CellRange rows;
  rows.SetRows(0, 3);
  grid->SetSelection(rows, false);
  // One call for each change of selection. Three rows give a single SetMultiple, without naming
  // the objects.
  EXPECT_EQ(commands_, (std::vector<std::string>{"SetObject 2.2", "SetObject 1.1", "SetObject 0.0",
                                                  "SetMultiple"}));
  std::set<RowRef> objects;
  std::string title = "как было";
  journal->GetSelection(&objects, &title);
  // The local event in row 0 is selected too but contributes no object, and the title passed in is
  // left as it was.
  EXPECT_EQ(objects, (std::set<RowRef>{kTs, kTit}));
  EXPECT_EQ(title, "как было");

  journal->OnContextMenu(30, 40);
  ASSERT_EQ(menus_.size(), 1u);
  EXPECT_EQ(menus_[0].view, journal.get());
  EXPECT_EQ(menus_[0].menu, 202);
  EXPECT_EQ(menus_[0].point, (ui::Point{30, 40}));
  EXPECT_EQ(menus_[0].flags, app::ViewWindow::kRightButton);

  // All three rows are still selected, and the double-click acknowledges the whole selection
  // rather than one row.
  EXPECT_TRUE(journal->OnDoubleClick());
  EXPECT_EQ(journal->model()->row_count(), 2);  // the local one at once
  Pass(0);
  EXPECT_EQ(feed_->acknowledged, std::vector<int32_t>{8});  // the stored one not again
}

TEST_F(EventJournalViewTest, ThePanelRunsWhileAcknowledgementsAreOnTheirWay) {
  auto panel = MakeView(true);
  manager_->OnEvent(Event(8, kNow - 40 * kSecond, 40, kTs));
  ASSERT_EQ(panel->model()->row_count(), 1);
  panel->grid()->SelectCell(0, 0, false);
  panel->OnCommand(app::kAcknowledgeCommand);
  // The view counts as running from the command on, through the sending, until the manager hears
  // that event 8 is acknowledged. The checks below cover each of these points; the last also
  // empties the panel, which lists only active events.
  EXPECT_TRUE(panel->IsRunning());
  Pass(0);
  ASSERT_EQ(feed_->acknowledged, std::vector<int32_t>{8});
  EXPECT_TRUE(panel->IsRunning());  // in flight until the server answers
  manager_->OnEvent(Acked(Event(8, kNow - 40 * kSecond, 40, kTs)));
  EXPECT_FALSE(panel->IsRunning());
  EXPECT_EQ(panel->model()->row_count(), 0);
}

// Квитировать acts on the events chosen when the menu was filled or the
// key pressed (the view's hold), whatever comes and goes meanwhile: a new
// event above them and one of them acknowledged elsewhere shift the rows
// under the selection, and only the chosen event still waiting is
// acknowledged. Without the hold, the selection as it is.
TEST_F(EventJournalViewTest, AcknowledgeTakesTheEventsChosenWhenTheMenuWasFilled) {
  struct Case {
    const char* what;
    bool panel;
  };
  const Case kCases[] = {{"the panel", true}, {"the journal", false}};
  // Ids go on rising across the cases because the manager is shared and events of the first case
  // are still active in the second. The first case uses ids 1 to 4 at 11 to 14 seconds after
  // `kNow`, the second ids 5 to 8 at 19 to 22, so the new events are at the top in both.
  int32_t id = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto view = MakeAnsweredView(c.panel);
    // Newer than whatever an earlier case left active.
    const base::FileTime base = kNow + (id + 10) * kSecond;
    const int32_t older = ++id, chosen = ++id, acked = ++id, arriving = ++id;
    for (const int32_t event : {older, chosen, acked})
      manager_->OnEvent(Event(event, base + event * kSecond, 40, kTs));
    Pass(EventListModel::kSortDelayMs);
    ui::CellRange rows;
    rows.SetRows(0, 2);  // the newest two: `acked`, `chosen`
    view->grid()->SetSelection(rows, false);
    ASSERT_EQ(view->model()->RowRecord(0).ack_id, acked);
    ASSERT_EQ(view->model()->RowRecord(1).ack_id, chosen);
    // The feed's list only grows, so without this the second case would also find the
    // acknowledgements of the first.
    feed_->acknowledged.clear();
    {
      // The hold takes the chosen events when it is created and keeps them to the end of this
      // block. In the first case rows 0 and 1 are events 3 and 2. Then 4 arrives on top and 3 is
      // acknowledged elsewhere, so of the held pair only 2 is left to send, and 4, now in row 0,
      // must not be.
      const app::ViewWindow::MenuHold hold(view.get());
      manager_->OnEvent(Event(arriving, base + arriving * kSecond, 40, kTs));
      manager_->OnEvent(Acked(Event(acked, base + acked * kSecond, 40, kTs)));
      Pass(EventListModel::kSortDelayMs);
      ASSERT_EQ(view->model()->RowRecord(0).ack_id, arriving);
      EXPECT_TRUE(view->IsCommandEnabled(app::kAcknowledgeCommand));
      view->OnCommand(app::kAcknowledgeCommand);
      Pass(0);
      EXPECT_EQ(feed_->acknowledged, std::vector<int32_t>{chosen});
    }
    // The hold has ended: the rows selected now, the newest.
    view->grid()->SetSelection(rows, false);
    // Only `arriving` is added. The other selected row needs nothing: in the panel it is `chosen`,
    // already on its way, and in the journal it is `acked`, which stays listed there.
    view->OnCommand(app::kAcknowledgeCommand);
    Pass(0);
    EXPECT_EQ(feed_->acknowledged, (std::vector<int32_t>{chosen, arriving}));
  }
}

// Two events chosen; another arrives, newer (it stays above them) or older
// (the sort moves it below them): the selection stays on the two, and
// Квитировать, with no menu held, acknowledges exactly them.
TEST_F(EventJournalViewTest, TheEventsChosenStayChosenWhenANewOneArrives) {
  struct Case {
    const char* what;
    bool panel;
    bool older;  // the new event is older than the two
    std::vector<int32_t> rows_then;
  };
  const Case kCases[] = {
      {"the panel, a newer one", true, false, {1, 2}},
      {"the panel, an older one", true, true, {0, 1}},
      {"the journal, a newer one", false, false, {1, 2}},
      {"the journal, an older one", false, true, {0, 1}},
  };
  // Events that arrived in earlier cases are never acknowledged and stay active, so each case must
  // be later than they are. The first case puts its arrival at 213 seconds after `kNow`; the
  // second has its pair at 217 and 218 and its older arrival at 216, still above the leftover, so
  // row 2 is the right one to check.
  int32_t id = 100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto view = MakeAnsweredView(c.panel);
    const base::FileTime base = kNow + (id + 10) * kSecond;
    const int32_t first = ++id, second = ++id, arriving = ++id;
    for (const int32_t event : {first, second})
      manager_->OnEvent(Event(event, base + event * kSecond, 40, kTs));
    Pass(EventListModel::kSortDelayMs);
    ui::CellRange rows;
    rows.SetCells(0, 1, 2, 1);  // the newest two, by their cells
    ASSERT_TRUE(view->grid()->SetSelection(rows, false));
    // An older one comes in on top and is sorted down.
    const base::FileTime time = c.older ? base + (first - 1) * kSecond : base + arriving * kSecond;
    manager_->OnEvent(Event(arriving, time, 40, kTs));
    Pass(EventListModel::kSortDelayMs);
    ASSERT_EQ(view->model()->RowRecord(c.older ? 2 : 0).ack_id, arriving);
    EXPECT_EQ(view->grid()->GetSelectedRows(), c.rows_then);
    feed_->acknowledged.clear();
    view->OnCommand(app::kAcknowledgeCommand);
    Pass(0);
    // Sent in row order from the top, so the newer event goes first.
    EXPECT_EQ(feed_->acknowledged, (std::vector<int32_t>{second, first}));
    // The server's answers: the next case starts with nothing on its way.
    for (const int32_t event : {first, second})
      manager_->OnEvent(Acked(Event(event, base + event * kSecond, 40, kTs)));
  }
}

TEST_F(EventJournalViewTest, EscForgetsTheRunningQueryAndKeepsTheRows) {
  // Raised before the journal exists, so its row comes from the manager and does not depend on the
  // query that Esc is about to drop.
  manager_->OnEvent(Event(8, kNow - 40 * kSecond, 40, kTs));
  auto journal = MakeView(false);
  ASSERT_TRUE(journal->IsRunning());
  // Return is left for others to handle, while Esc is consumed because a query is running.
  EXPECT_FALSE(journal->OnKeyDown(journal->grid(), ui::kKeyReturn));
  EXPECT_TRUE(journal->OnKeyDown(journal->grid(), ui::kKeyEscape));
  EXPECT_FALSE(journal->IsRunning());
  EXPECT_EQ(journal->model()->row_count(), 1);
  // The late answer changes nothing.
  history_.Answer(history_.reads[0], {Acked(Event(4, kNow - 60 * kSecond, 40, kTs))});
  EXPECT_EQ(journal->model()->row_count(), 1);
}

TEST_F(EventJournalViewTest, ExportWarnsOfNoRowsAndWritesWhatTheGridShows) {
  test_support::ScopedTempDir folder("journal_export");
  platform::SettingsFile settings(platform::SettingsFile::UserSettingsPath());
  std::string error;
  ASSERT_TRUE(settings.Load(&error)) << error;
  // Tells the export where to write. The folder is a temporary one, so the key is removed and the
  // settings are saved again at the end.
  settings.Set(kExportFolderKey, folder.path());
  ASSERT_TRUE(settings.Save(&error)) << error;

  auto panel = MakeView(true);
  panel->OnCommand(app::kExportCommand);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "Нет данных для экспорта.");
  EXPECT_EQ(messages_[0].icon, app::MessageIcon::kWarning);

  local_log_.Add(0, u"=1+1");
  model::EventRecord pressure = Event(5, kNow - 10 * kSecond, 70, kTit);
  pressure.value = 12.5;
  manager_->OnEvent(pressure);
  // New rows appear only after the model's rebuild delay; an export before it could still find the
  // panel empty.
  Pass(EventListModel::kRebuildDelayMs);
  ASSERT_EQ(panel->model()->row_count(), 2);
  panel->OnCommand(app::kExportCommand);
  // No desktop to open it: the message names the file.
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1].icon, app::MessageIcon::kInformation);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    files.push_back(entry.path());
  // Exactly one file also shows that the earlier attempt on the empty panel wrote nothing.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(messages_[1].text, kExportSavedText + files[0].string());
  EXPECT_EQ(files[0].extension(), ".xlsx");
  EXPECT_EQ(files[0].filename().string().rfind("Текущие события ", 0), 0u) << files[0];

  // Typed cells as the values over a period have them: times are dates,
  // the importance and a TIT's value numbers, texts strings (a text that
  // looks like a formula too).
  const nlohmann::json book = ReadWorkbookBack(files[0].string());
  const nlohmann::json& rows = book["rows"];
  // The header row and two events. A cell is a pair of its value at [0] and its type at [1]: "n"
  // for a number, "d" for a date, "s" for a string.
  ASSERT_EQ(rows.size(), 3u) << book.dump();
  std::map<std::string, size_t> column;
  // Columns are looked up by their header text, so the checks do not depend on the order of the
  // columns.
  for (size_t c = 0; c < rows[0].size(); ++c) column[rows[0][c][0].get<std::string>()] = c;
  for (size_t r = 1; r < rows.size(); ++r) {
    const nlohmann::json& row = rows[r];
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(row[column["Важность"]][1], "n");
    EXPECT_EQ(row[column["Время"]][1], "d");
    // The order of the two events is not assumed: the object's text tells which row is the local
    // one. Its "=1+1" must come back as a string with the same characters, not as a formula or its
    // result.
    const bool local = row[column["Объект"]][0] == "Локальное событие";
    EXPECT_EQ(row[column["Объект"]][1], "s");
    if (local) {
      EXPECT_EQ(row[column["Сообщение"]][0], "=1+1");
      EXPECT_EQ(row[column["Сообщение"]][1], "s");
    } else {
      EXPECT_EQ(row[column["Значение"]][0], 12.5);
      EXPECT_EQ(row[column["Значение"]][1], "n");
      EXPECT_EQ(row[column["Важность"]][0], 70);
    }
  }
  settings.Remove(kExportFolderKey);
  ASSERT_TRUE(settings.Save(&error)) << error;
}

}  // namespace
}  // namespace views
