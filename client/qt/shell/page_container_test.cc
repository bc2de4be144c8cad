// The page container and its page host in a shown element window: pages
// docked from their split trees and captured back, page commands, the
// recycle bin, command routing and the event alert, with views of a test
// type made through the view factory.
#include "client/qt/shell/page_container.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/app/local_event_log.h"
#include "client/app/profile_store.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/controls/toolbar.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/shell/placeholder_view.h"
#include "client/ui/focus_tracker.h"
#include "common/base/exit_callback.h"
#include "testing/run_until.h"

namespace client {
namespace {

// A window type's id doubles as the id of the command that opens it: the tests pass these numbers
// to Window and OpenWindowByType as types, and to ExecuteCommand and FindCommandTarget as
// commands.
constexpr int32_t kTable = 270;      // not single-instance
constexpr int32_t kEvents = 122;     // single-instance, docked at the bottom
constexpr int32_t kObjects = 121;    // single-instance, docked at the left
// Not single-instance for the container's purposes: activated, it replaces the table as the
// current objects view.
constexpr int32_t kGraph = 104;
constexpr int32_t kDeviceLog = 126;  // no view here, no command
constexpr int32_t kUsers = 109;      // needs the configure right

// A view whose content takes the focus; it answers command 900 itself and
// can be told to refuse closing or to fail loading.
class PageTestView : public app::ViewWindow {
 public:
  static inline int made = 0;
  // Static because the factory makes the views inside the container, out of a test's reach until
  // they have loaded. SetUp puts it back, so one test's failure mode does not leak into the next.
  static inline bool fail_load = false;

  explicit PageTestView(const app::ViewContext& context) : ViewWindow(context) {
    ++made;
    auto content = std::make_unique<Content>();
    SetContentElement(std::move(content));
  }
  // Fails for the path "bad" alone, so one page can hold windows that load beside one that does
  // not. The exception is the failure the container has to absorb.
  void LoadState(const app::WindowDescriptor& descriptor) override {
    if (fail_load && descriptor.path == "bad") throw std::runtime_error("unreadable state");
  }
  // Takes 900 for itself and leaves other ids to the base class. That number has no target in the
  // container, so finding one for it proves that the active view was asked.
  app::CommandTarget* FindCommandTarget(int32_t id) override {
    return id == 900 ? this : app::ViewWindow::FindCommandTarget(id);
  }
  // Records the id instead of acting on it; 0 means that no command has arrived yet.
  void OnCommand(int32_t id) override { last_command = id; }
  bool CanClose() override { return can_close; }

  int32_t last_command = 0;
  bool can_close = true;

 private:
  class Content : public ui::Element {
   public:
    bool CanFocus() override { return true; }
  };
};

// A view with the scheme view's own commands: options, print, its toolbar
// and its status line.
class SchemeCommandsView : public PageTestView {
 public:
  using PageTestView::PageTestView;
  // Claims its four ids whatever the view's state. One of them, 133, is the container's kPrint,
  // which has no target while no view is active.
  app::CommandTarget* FindCommandTarget(int32_t id) override {
    return id == 132 || id == 133 || id == 154 || id == 155 ? this
                                                            : PageTestView::FindCommandTarget(id);
  }
};

// Plays the main frame and its operator. Calls are recorded for the test to read, and `answer`
// scripts the reply to the next questions until a test changes it.
class FakeFrame : public PageFrame {
 public:
  void UpdateTitle() override { ++titles; }
  void UpdateStatusBar() override { ++status_updates; }
  void Flash(bool on) override { flashing = on; }
  // The caption is recorded before the answer is looked at, so a cancelled question counts as
  // asked too. An empty `answer` means cancel: false is returned and *text keeps what the caller
  // put there.
  bool AskText(std::string* text, const std::string&, const std::string& caption) override {
    asked.push_back(caption);
    if (answer.empty()) return false;
    *text = answer;
    return true;
  }

  // Loading a page may raise this as well, so compare it with a value taken after Start and not
  // with a fixed number.
  int titles = 0;
  int status_updates = 0;
  // The last state the frame was told, not a count of flashes.
  bool flashing = false;
  std::string answer;
  // Grows for as long as the fixture lives, even when a test replaces the container; expected
  // lists must name the questions of earlier containers too.
  std::vector<std::string> asked;
};

// Counts whole replacements of the current objects, which is what publishing another objects view
// causes. Changes of single objects are ignored so that they cannot disturb the count.
class CountingListener : public app::ObjectsListener {
 public:
  void ObjectsReplaced(const std::set<model::RowRef>&) override { ++replaced; }
  void ObjectChanged(model::RowRef, bool) override {}
  int replaced = 0;
};

class PageContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PageTestView::made = 0;
    PageTestView::fail_load = false;
    // The context holds pointers to fixture members, so the container must be gone before those
    // members are destroyed; TearDown sees to it.
    context_.local_event_log = &local_log_;
    context_.profile = &profile_;
    // The creators are registered for the whole process, not for a fixture. Clearing each type
    // first means that a type left out of the list below, such as kDeviceLog, has no view here.
    for (const app::WindowType& type : app::WindowTypes())
      app::RegisterViewCreator(type.id, nullptr);
    for (int32_t type : {kTable, kEvents, kObjects, kGraph})
      app::RegisterViewCreator(type, [](const app::ViewContext& context) {
        return std::make_unique<PageTestView>(context);
      });
    window_.Create(nullptr);
    // The command bar starts at the top and takes 27 of the 795 pixels, which leaves the page 1024
    // x 768.
    window_.Show(ui::Size{1024, 768 + PageContainer::kCommandBarHeight}, "test");
  }
  void TearDown() override {
    // The container saves its live page into profile_ as it is destroyed, so it has to go while
    // the fixture's members still exist. For a test that never called Start, or deleted the
    // container itself, the pointer is null and this does nothing.
    delete container_;
    container_ = nullptr;
    for (const app::WindowType& type : app::WindowTypes())
      app::RegisterViewCreator(type.id, nullptr);
  }

  app::ProfileStore& profile() { return profile_; }

  // The container with the profile's pages, 1024 x 768 for the page.
  void Start() {
    // The container copies the context here and loads the active page in Init. Whatever a test
    // wants in context_, in the profile's pages or in active_page must therefore be set before
    // Start.
    container_ = new PageContainer(context_);
    window_.SetContent(container_);
    // Needs the window's focus tracker, because the page host is attached to that tracker's tree.
    container_->Init(&frame_, window_.GetFocusTracker());
    // Gives the page its real size after Init has loaded it. The tests that compare panes in
    // percent or pixels depend on these bounds.
    container_->SetBounds(ui::Rect{0, 0, 1024, 768 + PageContainer::kCommandBarHeight});
  }

  // Sets the type and the path and no id, unlike MakePage: it is meant for OpenWindow, not for a
  // page's window list.
  static app::WindowDescriptor Window(int32_t type, std::string path = "") {
    app::WindowDescriptor d(app::FindWindowType(type));
    d.path = std::move(path);
    return d;
  }

  ui::DockLayout* layout() { return container_->page_host()->layout(); }
  // Reads the titles from the pane's caption, in tab order, so it checks what the user sees and
  // not what the descriptors say. The cell must be a leaf: a split has no tabs of its own.
  std::vector<std::string> Tabs(const ui::DockCell* cell) {
    std::vector<std::string> tabs;
    for (int32_t i = 0; i < cell->pane->entry_count(); ++i)
      tabs.push_back(cell->pane->caption()->tab(i)->text());
    return tabs;
  }

  // Declared first, so that it is built before and destroyed after the other members: the
  // container's beep timer and posted alert need a message loop. The profile and the log likewise
  // stand before the window and outlive it.
  ui::HostedMessageLoop loop_;
  base::ExitCallbackStack exit_callbacks_;
  app::ProfileStore profile_;
  app::LocalEventLog local_log_;
  ui::ElementWindow window_;
  FakeFrame frame_;
  // What the container makes its views with; a test fills it before Start.
  app::ViewContext context_;
  // Deleted by the fixture or by the test. A test that deletes it early must also set it to null,
  // or TearDown would delete it a second time.
  PageContainer* container_ = nullptr;
};

// A page with windows 1..n of the types, each titled "W<id>".
app::Page MakePage(int32_t id, const std::vector<int32_t>& types) {
  app::Page page(id);
  // Ids follow the order of the types, so split trees can name windows by position: {kTable,
  // kObjects, kEvents} gives 1, 2 and 3. The window with id n is windows[n - 1].
  int32_t window_id = 1;
  for (int32_t type : types) {
    app::WindowDescriptor d(app::FindWindowType(type));
    d.id = window_id;
    // A single-instance view may still show its type's own title: the objects view made from
    // window 2 has the tab "Объекты", not "W2".
    d.title = "W" + std::to_string(window_id);
    page.windows.push_back(d);
    ++window_id;
  }
  // page.centre is left empty. A window that the tree does not name is docked by its type's
  // default rule, which several tests use on purpose.
  return page;
}

TEST_F(PageContainerTest, LoadsLayoutsFromSplitTrees) {
  // Each case gives a page and the root split expected after loading it. Checking the root and its
  // first part is enough, since none of these layouts splits deeper than once.
  struct Case {
    const char* name;
    app::Page page;
    // The root's split: none (a leaf), or stacked (top and bottom) or side
    // by side, and the first part's share of the page in percent.
    bool split;
    bool stacked;
    int32_t first_percent;
    std::vector<std::string> first_tabs;
  };
  std::vector<Case> cases;
  {
    app::Page page = MakePage(1, {kTable, kTable, kTable});
    // Differs from the order of page.windows, 1, 2, 3, so the test can tell which of the two lists
    // decides the order of the tabs.
    page.centre.window_ids = {3, 1, 2};
    cases.push_back({"three tabs in one pane, in the leaf's order", page, false, false, 100,
                     {"W3", "W1", "W2"}});
  }
  // Pairs of stored position and expected share of the first part. A share in range is used as it
  // is (30 gives 30), 0 and negative values give an even split, and 150 is held to 100.
  for (auto [position, percent] : {std::pair{30, 30}, {0, 50}, {-1, 50}, {150, 100}}) {
    app::Page page = MakePage(1, {kTable, kTable});
    page.centre.MakeSplit(true);
    page.centre.position = position;
    page.centre.pane1->window_ids = {1};
    page.centre.pane2->window_ids = {2};
    cases.push_back({"stacked split", page, true, true, percent, {"W1"}});
  }
  {
    app::Page page = MakePage(1, {kTable, kEvents});
    // The tree names the table and leaves out window 2, the events view, which is then docked at
    // the bottom. It takes 26 percent of the height, so the first part, the table, keeps 74.
    page.centre.window_ids = {1};
    cases.push_back({"events docked at the bottom by its height", page, true, true, 100 - 26,
                     {"W1"}});
  }
  {
    app::Page page = MakePage(1, {kTable, kObjects});
    // Here the window left out is docked at the left and so becomes the first part; that is why
    // the expected tab is the objects view's and not "W1".
    page.centre.window_ids = {1};
    cases.push_back({"objects docked at the left by its width", page, true, false, 19,
                     {"Объекты"}});
  }
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.page.centre.position));
    // The cases share one container, so each load must also clear away the layout of the case
    // before.
    container_->LoadPage(c.page);
    const ui::DockCell* root = layout()->GetRoot();
    ASSERT_EQ(root->split, c.split);
    // An unsplit root is itself the pane to look at; its first_percent is not checked.
    const ui::DockCell* first = c.split ? root->first : root;
    EXPECT_EQ(Tabs(first), c.first_tabs);
    if (!c.split) continue;
    EXPECT_EQ(root->vertical, c.stacked);
    // The share is measured along the direction of the split: height for stacked parts, width for
    // parts side by side.
    const int32_t whole = c.stacked ? root->rect.height : root->rect.width;
    const int32_t part = c.stacked ? first->rect.height : first->rect.width;
    // Guards the division below, which rounds down: a first part of 230 pixels in 768 gives 23000
    // / 768 = 29. The tolerance of one percent covers this as well as the splitter.
    ASSERT_GT(whole, 0);
    // The splitter takes a few pixels of the whole.
    EXPECT_NEAR(part * 100 / whole, c.first_percent, 1);
  }
}

TEST_F(PageContainerTest, SavingAndLoadingKeepsPanesTabOrderAndTheCentralCell) {
  app::Page page = MakePage(4, {kTable, kTable, kTable, kGraph});
  // Builds a left pane with tabs 2 and 1 at 40 percent, and a right part stacked with window 4
  // above window 3. The cell of window 3 is the central one.
  page.centre.MakeSplit(false);
  page.centre.position = 40;
  page.centre.pane1->window_ids = {2, 1};
  page.centre.pane2->MakeSplit(true);
  page.centre.pane2->pane1->window_ids = {4};
  page.centre.pane2->pane2->window_ids = {3};
  page.centre.pane2->pane2->central = true;
  profile().pages[4] = page;
  profile().active_page = 4;
  Start();
  // The page saved is captured from the live layout, so each value checked below has gone through
  // loading and back.
  container_->SavePage();
  const app::SplitCell& saved = profile().pages.at(4).centre;
  ASSERT_FALSE(saved.leaf);
  EXPECT_FALSE(saved.horizontal);
  // Exact, although the panes are laid out in whole pixels: loading and saving a page again must
  // not shift its splitters.
  EXPECT_EQ(saved.position, 40);
  EXPECT_EQ(saved.pane1->window_ids, (std::vector<int32_t>{2, 1}));
  // Asserted before pane1 and pane2 are followed, since the checks below depend on this cell being
  // a split.
  ASSERT_FALSE(saved.pane2->leaf);
  EXPECT_TRUE(saved.pane2->horizontal);
  EXPECT_EQ(saved.pane2->pane1->window_ids, (std::vector<int32_t>{4}));
  EXPECT_EQ(saved.pane2->pane2->window_ids, (std::vector<int32_t>{3}));
  EXPECT_TRUE(saved.pane2->pane2->central);
  EXPECT_FALSE(saved.pane1->central);

  // A new view goes into the central cell as a tab.
  container_->OpenWindowByType(kTable, true);
  container_->SavePage();
  EXPECT_EQ(profile().pages.at(4).centre.pane2->pane2->window_ids.size(), 2u);
}

TEST_F(PageContainerTest, AViewThatCannotBeMadeIsLeftOutAndItsWindowKept) {
  PageTestView::fail_load = true;
  // Window 1 loads, window 2 has a type without a creator, and window 3 is made but throws in
  // LoadState. Both kinds of failure thus meet on one page with a view that works.
  app::Page page = MakePage(1, {kTable, kDeviceLog, kTable});
  page.windows[1].path = "log";
  // The section stands for the state a view would have saved. No view exists to write it back, so
  // it survives only if the container keeps the descriptor itself.
  page.windows[1].AddSection("Filter").SetValue("port", "7");
  page.windows[2].path = "bad";
  page.windows[2].AddSection("Item").SetValue("path", "TIT.1");
  page.centre.window_ids = {1, 2, 3};
  profile().pages[1] = page;
  profile().active_page = 1;
  Start();
  EXPECT_EQ(container_->page_host()->views().size(), 1u);
  EXPECT_EQ(Tabs(layout()->GetRoot()), std::vector<std::string>{"W1"});
  container_->SavePage();
  const app::Page& saved = profile().pages.at(1);
  ASSERT_EQ(saved.windows.size(), 3u);
  // Indexes into the window list, so these are windows 2 and 3, the two without a view.
  for (size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(saved.windows[i].path, page.windows[i].path);
    ASSERT_EQ(saved.windows[i].sections.size(), 1u);
    EXPECT_EQ(saved.windows[i].sections[0].pairs(), page.windows[i].sections[0].pairs());
    EXPECT_EQ(saved.windows[i].title, page.windows[i].title);
  }
  // Opening such a window leaves the page as it was.
  EXPECT_EQ(container_->OpenWindowByType(kDeviceLog, true), nullptr);
  // The attempt to open the window must not leave a descriptor behind: the count stays at the
  // three the page came with.
  EXPECT_EQ(container_->page_host()->live_page().windows.size(), 3u);
}

TEST_F(PageContainerTest, PageCommands) {
  struct Case {
    const char* name;
    // The ids may stand in any order, which lets a case make a page other than the lowest the
    // active one. After {2, 1, 4} loses page 2, page 1 is loaded, the lowest id left.
    std::vector<int32_t> pages;  // ids in the profile, the first active
    int32_t command;
    std::string answer;  // to the rename question
    // In ascending order, as the ids are read back from the profile.
    std::vector<int32_t> pages_after;
    int32_t active_after;
    std::string title_after;  // the live page's own title
  };
  const Case kCases[] = {
      {"new takes the smallest free id", {1, 2, 4}, PageContainer::kNewPage, "", {1, 2, 3, 4}, 3, ""},
      {"delete loads the first left", {2, 1, 4}, PageContainer::kDeletePage, "", {1, 4}, 1, "P1"},
      {"delete of the only page leaves page 1", {5}, PageContainer::kDeletePage, "", {1}, 1, ""},
      {"rename", {2, 1}, PageContainer::kRenamePage, "Насосная", {1, 2}, 2, "Насосная"},
      {"rename cancelled", {2, 1}, PageContainer::kRenamePage, "", {1, 2}, 2, "P2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Must come before the profile is refilled: the container saves its live page as it goes, and
    // after pages.clear() that would put a page of the previous case back.
    delete container_;
    container_ = nullptr;
    profile().pages.clear();
    for (int32_t id : c.pages) {
      app::Page page = MakePage(id, {kTable});
      page.title = "P" + std::to_string(id);
      profile().pages[id] = page;
    }
    profile().active_page = c.pages.front();
    frame_.answer = c.answer;
    Start();
    // Taken after Start, so that title updates made while loading do not count towards the
    // command.
    const int titles = frame_.titles;
    container_->ExecuteCommand(c.command);
    std::vector<int32_t> ids;
    for (const auto& [id, page] : profile().pages) ids.push_back(id);
    EXPECT_EQ(ids, c.pages_after);
    EXPECT_EQ(profile().active_page, c.active_after);
    // The profile's active page and the page on screen are kept separately; a command has to move
    // both.
    EXPECT_EQ(container_->page_host()->live_page().id, c.active_after);
    EXPECT_EQ(container_->page_host()->live_page().title, c.title_after);
    // A cancelled rename changes nothing, so no title update is demanded of it.
    if (c.command != PageContainer::kRenamePage || !c.answer.empty()) {
      EXPECT_GT(frame_.titles, titles);
    }
  }
  // One entry for each of the two rename cases, the cancelled one included. Deleting a page or
  // making a new one asks for no text.
  EXPECT_EQ(frame_.asked, (std::vector<std::string>{"Переименование", "Переименование"}));
}

TEST_F(PageContainerTest, ClosedWindowsGoToTheRecycleBinSingleInstanceOnesAreHidden) {
  profile().pages[1] = MakePage(1, {});
  profile().active_page = 1;
  Start();
  std::vector<app::ViewWindow*> views;
  // One more than kRecycleBinSize, so that the bin has to drop an entry.
  for (int i = 0; i < 11; ++i) {
    app::WindowDescriptor d = Window(kTable);
    d.title = "T" + std::to_string(i);
    views.push_back(container_->OpenWindow(d, true));
  }
  // Closed from T0 to T10, and each one goes to the front of the bin. T10 therefore ends up first,
  // and T0 is pushed out at the back.
  for (app::ViewWindow* view : views) container_->CloseView(view);
  // A reference into the profile, not a copy, so it shows the bin as it is at each later check.
  const auto& bin = profile().recycle_bin.windows;
  ASSERT_EQ(bin.size(), 10u);
  EXPECT_EQ(bin.front().title, "T10");
  EXPECT_EQ(bin.back().title, "T1");  // T0, the oldest, is dropped
  // A window that is not single-instance leaves the page for the bin altogether, unlike the events
  // view below, whose descriptor stays on the page.
  EXPECT_TRUE(container_->page_host()->live_page().windows.empty());

  // A view that refuses to close stays.
  auto* stubborn = static_cast<PageTestView*>(container_->OpenWindowByType(kTable, true));
  stubborn->can_close = false;
  // Closes the active view, which is the one just opened, and goes through its CanClose.
  container_->ExecuteCommand(PageContainer::kCloseWindow);
  EXPECT_EQ(container_->page_host()->views().size(), 1u);
  stubborn->can_close = true;

  // Single-instance: the command toggles it; its descriptor stays hidden
  // and comes back with its id.
  container_->ExecuteCommand(kEvents);
  app::ViewWindow* events = container_->page_host()->FindViewByType(kEvents);
  ASSERT_NE(events, nullptr);
  // Kept from before the view is closed, to show that reopening reuses the old descriptor and does
  // not make another.
  const int32_t id = events->window_id();
  EXPECT_TRUE(container_->IsCommandChecked(kEvents));
  container_->ExecuteCommand(kEvents);
  EXPECT_EQ(container_->page_host()->FindViewByType(kEvents), nullptr);
  EXPECT_FALSE(container_->IsCommandChecked(kEvents));
  // The table that refused to close is at index 0 and the hidden events window at index 1.
  ASSERT_EQ(container_->page_host()->live_page().windows.size(), 2u);
  EXPECT_FALSE(container_->page_host()->live_page().windows[1].visible);
  EXPECT_EQ(bin.size(), 10u);
  container_->ExecuteCommand(kEvents);
  ASSERT_NE(container_->page_host()->FindViewByType(kEvents), nullptr);
  EXPECT_EQ(container_->page_host()->FindViewByType(kEvents)->window_id(), id);
}

TEST_F(PageContainerTest, RoutesCommandsToTheActiveViewFirst) {
  profile().pages[1] = MakePage(1, {});
  profile().active_page = 1;
  Start();
  struct Case {
    int32_t id;
    bool target;  // without an active view
  };
  // With no view to ask, these show what the container answers for alone. Commands that act on the
  // active view, such as rename and close, have no target here.
  const Case kWithoutView[] = {
      {900, false},  {PageContainer::kRenameWindow, false}, {PageContainer::kCloseWindow, false},
      {PageContainer::kNewPage, true}, {kTable, true}, {kEvents, true},
      {kDeviceLog, false},  // not a command
      {kUsers, false},      // needs the configure right
      {162, false},         // printing is no view
      {57643, false},       // Ctrl+Z: nothing keeps an undo
      {32979, true},        // an option
      {PageContainer::kPrint, false},
  };
  for (const Case& c : kWithoutView) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(container_->FindCommandTarget(c.id) != nullptr, c.target);
  }
  auto* view = static_cast<PageTestView*>(container_->OpenWindowByType(kTable, true));
  ASSERT_EQ(container_->GetActiveView(), view);
  EXPECT_EQ(container_->FindCommandTarget(900), view);
  // The view does not claim this id, so the search goes on to the container, which now has an
  // active view to rename.
  EXPECT_EQ(container_->FindCommandTarget(PageContainer::kRenameWindow), container_);
  EXPECT_TRUE(container_->IsCommandEnabled(PageContainer::kRenameWindow));
  container_->ExecuteCommand(900);
  EXPECT_EQ(view->last_command, 900);

  // Options toggle the profile.
  const bool flash = profile().flash_on_events;
  container_->ExecuteCommand(32979);
  EXPECT_NE(profile().flash_on_events, flash);
  EXPECT_EQ(container_->IsCommandChecked(32979), profile().flash_on_events);

  // The command bar's place.
  container_->ExecuteCommand(app::ProfileStore::kToolbarLeft);
  EXPECT_TRUE(container_->command_bar()->vertical());
  // A bar at the left takes its width from the page: the layout then starts at x = 90.
  EXPECT_EQ(layout()->x(), PageContainer::kCommandBarWidth);
  EXPECT_TRUE(container_->IsCommandChecked(app::ProfileStore::kToolbarLeft));
  container_->ExecuteCommand(app::ProfileStore::kToolbarHidden);
  EXPECT_FALSE(container_->command_bar()->visible());
  // A hidden bar reserves no space, so the page covers the container's whole bounds.
  EXPECT_EQ(layout()->bounds(), container_->bounds());
}

// Every view is made with the container's context, and the view activated
// last whose type is not single-instance is published there as the current
// objects view, its listener told; the container clears it as it goes.
TEST_F(PageContainerTest, ViewsGetTheContextAndItsCurrentObjectsFollowTheActiveView) {
  // These locals are reached through the context, so the container has to be destroyed before the
  // end of the test's body; it is deleted explicitly below.
  app::CurrentObjects current;
  CountingListener listener;
  current.SetObjectsListener(&listener);
  int commands_made = 0;
  context_.current_objects = &current;
  // Counts the calls and returns no commands, which a view must put up with. One call for each of
  // the page's three views shows that each was made with this context.
  context_.object_commands = [&commands_made](app::SelectionSource*) {
    ++commands_made;
    return std::unique_ptr<app::ObjectCommands>();
  };
  profile().pages[1] = MakePage(1, {kTable, kGraph, kObjects});
  profile().active_page = 1;
  Start();
  EXPECT_EQ(commands_made, 3);
  app::ViewWindow* table = container_->page_host()->FindViewByType(kTable);
  app::ViewWindow* graph = container_->page_host()->FindViewByType(kGraph);
  app::ViewWindow* objects = container_->page_host()->FindViewByType(kObjects);
  ASSERT_NE(table, nullptr);
  ASSERT_NE(graph, nullptr);
  ASSERT_NE(objects, nullptr);

  container_->ActivateView(table);
  EXPECT_EQ(current.GetCurrentObjectsView(), table);
  // Activation during loading may already have told the listener, so the checks below compare with
  // this count.
  const int told = listener.replaced;
  container_->ActivateView(objects);  // single-instance: the table stays
  EXPECT_EQ(current.GetCurrentObjectsView(), table);
  EXPECT_EQ(listener.replaced, told);
  container_->ActivateView(graph);
  EXPECT_EQ(current.GetCurrentObjectsView(), graph);
  EXPECT_EQ(listener.replaced, told + 1);

  // Deleted here and not in TearDown, both to watch the publication being cleared and because
  // `current` and `listener` end with this body.
  delete container_;
  container_ = nullptr;
  EXPECT_EQ(current.GetCurrentObjectsView(), nullptr);
}

// The command bar with a scheme view active, on a page 1024 pixels wide and
// narrower: every command it holds stays reachable, on a button shown
// whole on the bar or in the overflow button's list.
TEST_F(PageContainerTest, EveryCommandOfTheBarIsReachableAtAnyWidth) {
  constexpr int32_t kScheme = 150;
  // Added to the creators from SetUp; this view supplies the scheme commands that the bar is
  // checked for.
  app::RegisterViewCreator(kScheme, [](const app::ViewContext& context) {
    return std::make_unique<SchemeCommandsView>(context);
  });
  profile().pages[1] = MakePage(1, {kTable, kObjects});
  profile().active_page = 1;
  Start();
  container_->ActivateView(container_->OpenWindow(Window(kScheme), true));
  ui::ToolbarElement* bar = container_->command_bar();
  // The commands the bar holds: its buttons' and its drop-downs'.
  std::set<int32_t> held;
  // The full set, taken before any resizing. Each width below has to account for the same
  // commands.
  for (const ui::ToolbarItem& item : bar->items()) {
    if (item.kind == ui::ToolbarItem::kButton) held.insert(item.command_id);
    for (const ui::ToolbarMenuItem& entry : item.menu) held.insert(entry.command_id);
  }
  // Makes sure that the active view's commands really are on the bar; otherwise the widths below
  // would be tested without them.
  for (int32_t id : {132, 133, 154}) EXPECT_EQ(held.count(id), 1u) << id;
  bool overflowed = false;
  for (int width : {1024, 800, 500, 300}) {
    SCOPED_TRACE(width);
    window_.widget()->resize(width, 600);
    // The container is laid out by its own bounds, so they are set along with the widget's size.
    container_->SetBounds(ui::Rect{0, 0, width, 600});
    std::set<int32_t> reachable;
    for (int32_t i = 0; i < static_cast<int32_t>(bar->items().size()); ++i) {
      ui::ButtonElement* button = bar->button(i);
      // An item may have no button, and one that does not fit is hidden. Neither counts as
      // reachable on the bar.
      if (button == nullptr || !button->visible()) continue;
      EXPECT_LE(button->bounds().right(), width) << i;
      // With the overflow button showing, the room for buttons ends at its left edge and no longer
      // at the window's.
      if (bar->overflow_button()->visible()) {
        EXPECT_LE(button->bounds().right(), bar->overflow_button()->bounds().x) << i;
      }
      const ui::ToolbarItem& item = bar->items()[static_cast<size_t>(i)];
      if (item.kind == ui::ToolbarItem::kButton) reachable.insert(item.command_id);
      for (const ui::ToolbarMenuItem& entry : item.menu) reachable.insert(entry.command_id);
    }
    if (bar->overflow_button()->visible()) {
      overflowed = true;
      EXPECT_LE(bar->overflow_button()->bounds().right(), width);
      for (const ui::ToolbarMenuItem& entry : bar->OverflowMenu()) {
        if (entry.kind == ui::ToolbarMenuItem::kCommand) {
          // A command has one place: on the bar or in the list, not both. Inserting it afterwards
          // also catches an entry listed twice.
          EXPECT_EQ(reachable.count(entry.command_id), 0u) << "listed and shown: " << entry.text;
          reachable.insert(entry.command_id);
        }
      }
    }
    // Equality checks both directions: no command is lost at this width, and none appears that the
    // bar does not hold.
    EXPECT_EQ(reachable, held);
    const QImage image = window_.widget()->grab(QRect(0, 0, width, PageContainer::kCommandBarHeight)).toImage();
    // Kept in the test's temporary directory so that the bar can be looked at for each width; no
    // check reads the file.
    image.save(QString::fromStdString(testing::TempDir() + "command_bar_" + std::to_string(width) + ".png"));
    if (!bar->overflow_button()->visible()) continue;
    // The overflow button shows its arrow.
    const ui::Rect r = bar->overflow_button()->bounds();
    // Counts pixels with a grey value below 64 within the button. The bar lies at the image's
    // origin, so its coordinates serve as image coordinates.
    int dark = 0;
    for (int x = r.x; x < r.right(); ++x)
      for (int y = r.y; y < r.bottom(); ++y)
        if (qGray(image.pixel(x, y)) < 64) ++dark;
    EXPECT_GT(dark, 5);
  }
  // At least one width must have been too narrow, or the checks of the overflow list would never
  // have run.
  EXPECT_TRUE(overflowed);
}

// "Окно > Закрыть" on the objects view and its command again (Ctrl+L) put
// it back in its pane, or in a split of the same side and size.
TEST_F(PageContainerTest, AClosedSingleInstanceViewReopensWhereItStood) {
  struct Case {
    const char* what;
    app::Page page;  // windows: 1 a table, 2 the objects view, 3 the events view
  };
  std::vector<Case> cases;
  {
    app::Page page = MakePage(1, {kTable, kObjects, kEvents});
    // Windows 2 and 3 are missing from the tree, so the default rule places them.
    page.centre.window_ids = {1};
    cases.push_back({"docked by the default rule: a column at the left", page});
  }
  {
    app::Page page = MakePage(1, {kTable, kObjects, kEvents});
    // The events view gets the bottom 30 percent. Of the upper 70, the table has 65 percent of the
    // width and the objects view the rest, on the side opposite to its default.
    page.centre.MakeSplit(true);
    page.centre.position = 70;
    page.centre.pane1->MakeSplit(false);
    page.centre.pane1->position = 65;
    page.centre.pane1->pane1->window_ids = {1};
    page.centre.pane1->pane1->central = true;
    page.centre.pane1->pane2->window_ids = {2};
    page.centre.pane2->window_ids = {3};
    cases.push_back({"right of the table, above the events", page});
  }
  {
    app::Page page = MakePage(1, {kTable, kObjects, kEvents, kTable});
    page.centre.MakeSplit(false);
    // The objects view is tab 1 of 0 to 2. Coming back as the last tab, 2, would fail the
    // comparison.
    page.centre.pane1->window_ids = {1, 2, 4};
    page.centre.pane1->central = true;
    page.centre.pane2->window_ids = {3};
    cases.push_back({"the middle tab of a pane", page});
  }
  // Every view's pane, its place among the pane's tabs, by title.
  const auto describe = [this] {
    // Each entry reads like "0,0 300x200 tab 1": the pane's position, size and tab index. Titles
    // are the keys, so they must differ within a page.
    std::map<std::string, std::string> places;
    for (app::ViewWindow* view : container_->page_host()->views()) {
      const ui::DockCell* cell = layout()->FindContent(view->content_element());
      // A view that is not docked is skipped here; the size check after the first call notices if
      // one is missing.
      if (cell == nullptr) continue;
      const ui::Rect& r = cell->pane->bounds();
      places[view->GetTitle()] = std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                                 std::to_string(r.width) + "x" + std::to_string(r.height) +
                                 " tab " +
                                 std::to_string(cell->pane->IndexOf(view->content_element()));
    }
    return places;
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    container_->LoadPage(c.page);
    app::ViewWindow* objects = container_->page_host()->FindViewByType(kObjects);
    ASSERT_NE(objects, nullptr);
    const std::map<std::string, std::string> before = describe();
    ASSERT_EQ(before.size(), c.page.windows.size());
    // The close command acts on the active view, so the objects view has to be activated first.
    container_->ActivateView(objects);
    container_->ExecuteCommand(PageContainer::kCloseWindow);
    ASSERT_EQ(container_->page_host()->FindViewByType(kObjects), nullptr);
    container_->ExecuteCommand(kObjects);
    ASSERT_NE(container_->page_host()->FindViewByType(kObjects), nullptr);
    // Compares the places of all the views, so the neighbours must get back their old size and tab
    // order too.
    EXPECT_EQ(describe(), before);
  }

  // On a page loaded again the view docks by the default rule.
  container_->LoadPage(cases[1].page);
  container_->ActivateView(container_->page_host()->FindViewByType(kObjects));
  container_->ExecuteCommand(PageContainer::kCloseWindow);
  // Saving and loading keeps the window hidden but not the place it was closed from. It stood
  // right of the table and now comes back as the left part.
  container_->SavePage();
  container_->LoadPage(profile().pages.at(1));
  ASSERT_EQ(container_->page_host()->FindViewByType(kObjects), nullptr);
  container_->ExecuteCommand(kObjects);
  const ui::DockCell* root = layout()->GetRoot();
  ASSERT_TRUE(root->split);
  EXPECT_EQ(Tabs(root->first), std::vector<std::string>{"Объекты"});
}

TEST_F(PageContainerTest, WindowCommandsOfTheActiveView) {
  // Type 128 is the window the documentation command opens; SetUp gives it no creator.
  app::RegisterViewCreator(
      128, [](const app::ViewContext& context) { return std::make_unique<PageTestView>(context); });
  profile().pages[1] = MakePage(1, {});
  profile().active_page = 1;
  Start();
  container_->set_manual_address("https://docs.example/dutyboard_manual");
  container_->ExecuteCommand(PageContainer::kDocumentation);
  app::ViewWindow* manual = container_->GetActiveView();
  ASSERT_NE(manual, nullptr);
  // The address is in the window's descriptor, as its path, and not in the test view, which
  // ignores what it loads.
  const app::WindowDescriptor* d = container_->page_host()->DescriptorOf(manual);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type->id, 128);
  EXPECT_EQ(d->path, "https://docs.example/dutyboard_manual");
  EXPECT_EQ(manual->GetTitle(), "Документация");

  frame_.answer = "Руководство";
  container_->ExecuteCommand(PageContainer::kRenameWindow);
  EXPECT_EQ(manual->GetTitle(), "Руководство");
  // The caption for renaming a window differs from the one for renaming a page, "Переименование".
  EXPECT_EQ(frame_.asked, std::vector<std::string>{"Переименовать"});
  EXPECT_EQ(Tabs(layout()->GetRoot()), std::vector<std::string>{"Руководство"});

  // A single-instance view is neither renamed nor put into favourites.
  container_->ExecuteCommand(kObjects);
  // Renaming and adding to favourites depend on which view is active, so the single-instance view
  // must be the active one here.
  container_->ActivateView(container_->page_host()->FindViewByType(kObjects));
  EXPECT_FALSE(container_->IsCommandEnabled(PageContainer::kRenameWindow));
  EXPECT_FALSE(container_->IsCommandEnabled(PageContainer::kAddToFavorites));

  container_->ActivateView(manual);
  container_->ExecuteCommand(PageContainer::kCloseWindow);
  EXPECT_EQ(container_->page_host()->FindViewByType(128), nullptr);
  // Asserted because front() needs an entry. The entry carries the new name, so a renamed window
  // keeps its name in the bin.
  ASSERT_FALSE(profile().recycle_bin.windows.empty());
  EXPECT_EQ(profile().recycle_bin.windows.front().title, "Руководство");
}

TEST_F(PageContainerTest, EventAlertFollowsTheEventsThatWait) {
  profile().pages[1] = MakePage(1, {kTable});
  profile().active_page = 1;
  // Flashing and sound are switched on explicitly. Showing and hiding the events view stay at the
  // profile's defaults, which the steps below rely on.
  profile().flash_on_events = true;
  profile().sound_on_events = true;
  Start();
  app::LocalEventLog& log = local_log_;
  // The alert follows an event in a posted task and not at once. This runs the loop until no
  // request is pending, so it must come between a change to the log and the checks.
  auto settle = [&] {
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !container_->alert_pending(); }));
  };
  auto events_open = [&] { return container_->page_host()->FindViewByType(kEvents) != nullptr; };
  EXPECT_FALSE(events_open());
  EXPECT_FALSE(container_->IsCommandEnabled(PageContainer::kAcknowledgeAll));

  // A step adds its events first, then acknowledges, then settles. The steps build on each other:
  // the log carries over from one to the next.
  struct Step {
    const char* name;
    int add = 0;          // events added
    int acknowledge = 0;  // oldest events acknowledged
    bool open, flashing, sound;
  };
  // Ids of the events still waiting, oldest first, so the front is the next to acknowledge.
  std::vector<int32_t> ids;
  const Step kSteps[] = {
      {"a new event opens the view, flashes and sounds", 1, 0, true, true, true},
      {"a second new event changes nothing", 1, 0, true, true, true},
      {"acknowledging one of two changes nothing", 0, 1, true, true, true},
      {"the last acknowledged ends the alert", 0, 1, false, false, false},
      {"two events in one pass give one alert", 2, 0, true, true, true},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    // No loop pass runs between two adds, so the step that adds two has them share one pending
    // request.
    for (int i = 0; i < step.add; ++i) ids.push_back(log.Add(2, u"Авария"));
    for (int i = 0; i < step.acknowledge; ++i) {
      log.Acknowledge(ids.front());
      ids.erase(ids.begin());
    }
    settle();
    EXPECT_EQ(events_open(), step.open);
    EXPECT_EQ(frame_.flashing, step.flashing);
    EXPECT_EQ(container_->sound_on(), step.sound);
  }
  // The events view opened without taking the active view.
  EXPECT_NE(container_->GetActiveView(), container_->page_host()->FindViewByType(kEvents));

  // "Квитировать все" empties the local log; with hiding off the view stays.
  EXPECT_TRUE(container_->IsCommandEnabled(PageContainer::kAcknowledgeAll));
  // The last step left two events waiting, with the view open and the frame flashing. The command
  // then has to end the flashing and the sound but leave the view.
  profile().hide_events = false;
  container_->ExecuteCommand(PageContainer::kAcknowledgeAll);
  settle();
  EXPECT_TRUE(log.Events().empty());
  EXPECT_TRUE(events_open());
  EXPECT_FALSE(frame_.flashing);
  EXPECT_FALSE(container_->sound_on());

  // Without showEvents nothing opens, but the frame still flashes.
  container_->CloseViewByType(kEvents);
  // The view was closed just before, so finding it open after the next event would mean that the
  // option was ignored.
  profile().show_events = false;
  log.Add(1, u"Нет связи");
  settle();
  EXPECT_FALSE(events_open());
  EXPECT_TRUE(frame_.flashing);
}

TEST_F(PageContainerTest, AnAlertPostedBeforeTheContainerGoesIsDropped) {
  profile().pages[1] = MakePage(1, {});
  profile().active_page = 1;
  Start();
  local_log_.Add(0, u"Связь восстановлена");
  // Shows that a task really is waiting; without one, deleting the container would prove nothing.
  ASSERT_TRUE(container_->alert_pending());
  delete container_;
  container_ = nullptr;
  test_support::RunTurns(loop_, 3);  // the task finds the request withdrawn
  // Getting here is the result: the task ran after the container was gone and did not touch it.
  SUCCEED();
}

TEST(PlaceholderViewTest, NamesItsTypeAndKeepsItsState) {
  ui::HostedMessageLoop loop;  // the views' timers
  base::ExitCallbackStack exit_callbacks;
  // Fills the same process-wide registry that the fixture uses, so the creators are cleared again
  // at the end of the test.
  RegisterPlaceholderViews();
  for (int32_t type : PlaceholderViewTypes()) {
    SCOPED_TRACE(type);
    const app::WindowType* window_type = app::FindWindowType(type);
    ASSERT_NE(window_type, nullptr);
    std::unique_ptr<app::ViewWindow> view = app::ViewFactory(type, app::ViewContext());
    ASSERT_NE(view, nullptr);
    app::WindowDescriptor d(window_type);
    d.path = "TIT.1";
    d.AddSection("Item").SetValue("path", "TIT.2");
    // Attached without a container, with the descriptor as the state to load.
    view->Attach(nullptr, d);
    EXPECT_EQ(static_cast<PlaceholderView*>(view.get())->text(),
              PlaceholderView::TextFor(*window_type));
    // A fresh descriptor, so that the path and the section found in it can have come from the view
    // alone.
    app::WindowDescriptor saved(window_type);
    view->Save(saved);
    EXPECT_EQ(saved.path, "TIT.1");
    ASSERT_EQ(saved.sections.size(), 1u);
    EXPECT_EQ(saved.sections[0].pairs(), d.sections[0].pairs());
  }
  // The views built here are not placeholders.
  for (int32_t type : {126, 127, 113, 128, 162}) {
    SCOPED_TRACE(type);
    // A type with a view of its own must stay off the placeholder list, or registering the
    // placeholders could take that type over.
    EXPECT_EQ(std::count(PlaceholderViewTypes().begin(), PlaceholderViewTypes().end(), type), 0);
  }
  for (const app::WindowType& type : app::WindowTypes()) app::RegisterViewCreator(type.id, nullptr);
}

}  // namespace
}  // namespace client
