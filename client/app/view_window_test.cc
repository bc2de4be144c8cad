// Window types, descriptors and the view base: titles and when they are
// reported, the running suffix on the view's timer, drops, the object
// command hook and the factory table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "client/app/dragged_object.h"
#include "client/app/view_factory.h"
#include "client/app/view_window.h"
#include "client/ui/element.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/model/config_store.h"
#include "testing/fake_ticks.h"
#include "testing/item_test_support.h"
#include "testing/run_until.h"

namespace app {
namespace {

using model::RowRef;

// The lookups are checked against the table itself. Collecting ids and names in sets makes a
// duplicate show up as a size below 27.
TEST(WindowTypeTest, TableAndLookups) {
  EXPECT_EQ(WindowTypes().size(), 27u);
  std::set<int32_t> ids;
  std::set<std::string> names;
  for (const WindowType& type : WindowTypes()) {
    ids.insert(type.id);
    names.insert(type.name);
    // Compares addresses, so the lookup must return the table's own row and not a copy of it.
    EXPECT_EQ(FindWindowType(type.id), &type);
  }
  EXPECT_EQ(ids.size(), 27u);
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(FindWindowType(0), nullptr);
  EXPECT_EQ(FindWindowType(40701), nullptr);
  EXPECT_STREQ(FindWindowType(270)->title, "Таблица");
  EXPECT_EQ(FindWindowType(122)->flags, 0x15u);

  struct Case { const char* name; int32_t id; };
  // The name must match as a whole, with letter case ignored: "Schem" is too short, "Schemes" too
  // long, and "Table " fails on its trailing space. A miss gives 0, which is why id 0 must stay
  // free of a window type, as checked above.
  const Case kCases[] = {
      {"Scheme", 150}, {"scheme", 150}, {"SCHEME", 150}, {"tableeditor", 153},
      {"TableEditor", 153}, {"data", 40700}, {"Schem", 0}, {"Schemes", 0},
      {"", 0}, {"Схема", 0}, {"Table ", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindWindowTypeByName(c.name), c.id);
  }
}

TEST(WindowDescriptorTest, Title) {
  struct Case { int32_t type; const char* title; const char* path; const char* expected; };
  // An own title wins outright and hides the path. Without one, the type's title is used, and the
  // path is joined with ": " only when it is not empty, so the first case ends without a dangling
  // colon.
  const Case kCases[] = {
      {270, "", "", "Таблица"},
      {270, "", "TIT.5", "Таблица: TIT.5"},
      {270, "Мой список", "TIT.5", "Мой список"},
      {128, "", "http://host/doc", "Web: http://host/doc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    WindowDescriptor descriptor(FindWindowType(c.type));
    descriptor.title = c.title;
    descriptor.path = c.path;
    EXPECT_EQ(descriptor.GetTitle(), c.expected);
  }
}

TEST(WindowDescriptorTest, Sections) {
  WindowDescriptor descriptor(FindWindowType(104));
  EXPECT_EQ(descriptor.id, 0);
  EXPECT_TRUE(descriptor.visible);
  EXPECT_FALSE(descriptor.locked);

  descriptor.AddSection("TimeScale").SetValue("span", "0:05:00");
  descriptor.AddSection("Item").SetValue("path", "TIT.1");
  descriptor.AddSection("Item").SetValue("path", "TIT.3");
  // The reference points into the vector, so it is taken after the last AddSection; a further one
  // could reallocate the sections and leave it dangling.
  StateSection& item = descriptor.sections[1];
  item.SetValue("path", "TIT.2");  // replaces
  item.SetText("Path", "other");   // keys are case-sensitive: a second pair
  item.SetInt("dots", -5);
  // The largest uint32_t shows that the value is printed unsigned; printed as a signed number it
  // would come out as -1.
  item.SetUInt("color", 4294967295u);

  ASSERT_EQ(descriptor.sections.size(), 3u);
  // Pairs keep the order in which their keys were first set: replacing TIT.1 with TIT.2 leaves
  // "path" in front.
  EXPECT_EQ(item.pairs(), (std::vector<StateSection::Pair>{
                              {"path", "TIT.2"}, {"Path", "other"}, {"dots", "-5"},
                              {"color", "4294967295"}}));

  // Names without regard to case, the first of several.
  EXPECT_EQ(descriptor.FindSection("item"), &descriptor.sections[1]);
  EXPECT_EQ(descriptor.FindSection("TIMESCALE"), &descriptor.sections[0]);
  EXPECT_EQ(descriptor.FindSection("Items"), nullptr);

  // A successful read overwrites the text and a failed one must leave it alone, so after the miss
  // on "PATH" the value is still TIT.2 from the read before.
  std::string value = "untouched";
  EXPECT_TRUE(item.GetValue("path", &value));
  EXPECT_EQ(value, "TIT.2");
  EXPECT_FALSE(item.GetValue("PATH", &value));
  EXPECT_EQ(value, "TIT.2");
  EXPECT_EQ(item.GetValue("missing", "fallback"), "fallback");
  EXPECT_EQ(item.GetValue("Path", "fallback"), "other");

  struct IntCase { const char* text; bool reads; int32_t value; };
  // Reading follows "%d" with a range check: leading space and a sign are accepted, text after the
  // digits is ignored, and a value outside int32_t is refused and not wrapped. 2147483647 still
  // reads, while 2147483648, one more, does not.
  const IntCase kInts[] = {
      {"12", true, 12},        {" -7", true, -7},     {"+3", true, 3},
      {"15px", true, 15},      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},               {"2147483648", false, 0},
      {"abc", false, 0},       {"", false, 0},        {"-", false, 0},
  };
  for (const IntCase& c : kInts) {
    SCOPED_TRACE(c.text);
    StateSection section("S");
    section.SetValue("n", c.text);
    // The number is compared only after a successful read, so these cases set no rule for what a
    // failed read leaves in it.
    int32_t number = 99;
    EXPECT_EQ(section.GetInt("n", &number), c.reads);
    if (c.reads) {
      EXPECT_EQ(number, c.value);
    }
    EXPECT_FALSE(section.GetInt("m", &number));
  }

  descriptor.ClearSections();
  EXPECT_TRUE(descriptor.sections.empty());
}

// What the page container hears.
class RecordingContainer : public ViewContainer {
 public:
  // Keeps each report in order, repeats included, so tests can check both the texts and how many
  // reports were made.
  void OnViewTitleChanged(ViewWindow*, const std::string& text) override { titles.push_back(text); }
  void OnViewSelectionChanged(ViewWindow*) override { ++selection_changes; }
  void OnViewObjectsChanged(ViewWindow*, RowRef object, bool added) override {
    objects.push_back({object, added});
  }

  std::vector<std::string> titles;
  int selection_changes = 0;
  std::vector<std::pair<RowRef, bool>> objects;
};

// A minimal concrete view. It records what the base class passes to its overrides and lets a test
// switch the running state by hand.
class TestView : public ViewWindow {
 public:
  explicit TestView(const ViewContext& context) : ViewWindow(context) {
    auto content = std::make_unique<ui::Element>();
    // The raw pointer is taken before the move, since the unique_ptr is empty afterwards. It stays
    // usable as long as the view keeps the element.
    content_raw = content.get();
    SetContentElement(std::move(content));
  }

  // Changing running_now reports nothing by itself; the base learns of it when its timer next
  // asks.
  bool IsRunning() override { return running_now; }
  void LoadState(const WindowDescriptor& descriptor) override {
    ++loads;
    loaded_path = descriptor.path;
  }
  void SaveState(WindowDescriptor& descriptor) override {
    // Writes the title into a section of its own, so a test can see that Save called this override
    // and what user_title() was at that moment.
    descriptor.AddSection("Saved").SetValue("title", user_title());
  }
  void AddObject(RowRef object, uint32_t flags) override { added.push_back({object, flags}); }

  ui::Element* content_raw = nullptr;
  bool running_now = false;
  int loads = 0;
  std::string loaded_path;
  std::vector<std::pair<RowRef, uint32_t>> added;
};

// Views are locals of the test bodies, so they are destroyed before the container they report to
// and the loop that drives their timers. Among the members, ticks comes first and therefore
// outlives the loop.
class ViewWindowTest : public testing::Test {
 protected:
  std::unique_ptr<TestView> MakeView(int32_t type, const char* title,
                                     const ViewContext& context = {}) {
    auto view = std::make_unique<TestView>(context);
    WindowDescriptor descriptor(FindWindowType(type));
    descriptor.id = 42;
    descriptor.title = title;
    // The path is never empty here, so a test can tell a view's title from the descriptor's: for
    // type 270 the descriptor alone would give "Таблица: TIT.9".
    descriptor.path = "TIT.9";
    view->Attach(&container, descriptor);
    return view;
  }

  // The running timer's next period, and the passes that fire it.
  void NextPeriod() {
    // Time is faked, so a period passes without waiting. The clock has to move first; the loop
    // turns that follow then find the timer due.
    test_support::FakeTicks::Advance(ViewWindow::kRunningPollMs);
    test_support::RunTurns(loop, 3);
  }

  test_support::FakeTicks ticks;
  base::IoMessageLoop loop;
  base::ExitCallbackStack exit_callbacks;  // the icon cache's
  RecordingContainer container;
};

TEST_F(ViewWindowTest, AttachAndSave) {
  auto view = MakeView(270, "Список");
  EXPECT_EQ(view->window_type(), FindWindowType(270));
  EXPECT_EQ(view->window_id(), 42);
  EXPECT_EQ(view->container(), &container);
  EXPECT_EQ(view->loads, 1);
  EXPECT_EQ(view->loaded_path, "TIT.9");
  EXPECT_EQ(view->user_title(), "Список");
  EXPECT_EQ(view->caption(), "Список");
  EXPECT_FALSE(view->icon().IsNull());
  EXPECT_TRUE(container.titles.empty());  // attaching reports nothing

  view->SetUserTitle("Новый");
  WindowDescriptor saved(FindWindowType(270));
  saved.title = "old";
  // Leftovers from an earlier save: Save must drop this section and replace the old title, or a
  // reused descriptor would collect outdated state.
  saved.AddSection("Stale");
  view->Save(saved);
  EXPECT_EQ(saved.title, "Новый");
  ASSERT_EQ(saved.sections.size(), 1u);
  EXPECT_EQ(saved.sections[0].name(), "Saved");
  EXPECT_EQ(saved.sections[0].GetValue("title", ""), "Новый");
}

TEST_F(ViewWindowTest, Titles) {
  struct Case {
    int32_t type;
    const char* user_title;
    const char* caption;  // set after Attach; null: none set
    const char* expected;
  };
  // The order of precedence is the type's title for a single-instance type, then the operator's
  // title, then the caption, then the type's title as the last resort. The view leaves the path
  // out, so the fourth case is plain "Таблица" although MakeView sets TIT.9.
  const Case kCases[] = {
      {124, "Мои объекты", nullptr, "Избранное"},  // single instance: the type's title
      {124, "", "Подпись", "Избранное"},
      {270, "", "Подстанция 1", "Подстанция 1"},
      {270, "", nullptr, "Таблица"},
      {270, "Моя таблица", "Подстанция 1", "Моя таблица"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    auto view = MakeView(c.type, c.user_title);
    if (c.caption != nullptr) view->SetCaption(c.caption);
    EXPECT_EQ(view->GetTitle(), c.expected);
  }
}

// A window opened for an object is titled with the object's name and place
// as they are now, followed on the view's timer; the operator's title stays
// as given and is saved apart from the object. A descriptor saved before
// that (no title object) whose title equals the name of its object, or of
// the group of its first object, has that object's title; any other title
// is the operator's.
TEST_F(ViewWindowTest, AnObjectsTitleFollowsItsObjectAndTheOperatorsStaysApart) {
  model::TestConfigStore store;
  // Two groups are needed so that the object can later move from one to the other. An object's
  // full name is its group's name, " : " and its own, so row 5 starts as "Линии : Линия 0".
  for (auto [id, name] : {std::pair{1, "Линии"}, {2, "Резерв"}}) {
    auto group = model::MakeRecord<model::GroupRecord>(id);
    group.name.Set(name);
    store.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
  }
  auto tit = model::MakeRecord<model::TitRecord>(5);
  tit.tag.name.Set("Линия 0");
  tit.tag.parent = 1;
  store.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
  store.OnLoaded();
  ViewContext context;
  context.config_store = &store;
  const RowRef line{model::TABLE_TIT, 5};
  // The update carries just the name field; the parent is not in the list and keeps its value.
  // move_to does the reverse, so each part of the full name can change on its own.
  const auto rename = [&](const char* name) {
    model::FieldValueList values(*model::FindRecordType(model::TABLE_TIT));
    values.SetText(model::FIELD_NAME, name);
    store.ApplyRowUpdate(model::TABLE_TIT, 5, values.values());
  };
  const auto move_to = [&](int32_t group) {
    model::FieldValueList values(*model::FindRecordType(model::TABLE_TIT));
    values.SetValue<int32_t>(model::FIELD_PARENT, group);
    store.ApplyRowUpdate(model::TABLE_TIT, 5, values.values());
  };
  // Does the work of MakeView with what this test needs besides: the store in the context, a title
  // object, and an "Item" section naming the window's first object.
  const auto open = [&](const char* title, RowRef title_object, const char* item) {
    auto view = std::make_unique<TestView>(context);
    WindowDescriptor descriptor(FindWindowType(270));
    descriptor.title = title;
    descriptor.title_object = title_object;
    descriptor.AddSection("Item").SetValue("path", item);
    view->Attach(&container, descriptor);
    return view;
  };

  auto view = open("Линии : Линия 0", line, "TIT.5");
  EXPECT_EQ(view->GetTitle(), "Линии : Линия 0");
  // The descriptor's title came with an object, so it is taken as that object's name and not as
  // the operator's title.
  EXPECT_EQ(view->user_title(), "");
  // Each change gets a period of its own, so the timer sees the name after the rename and again
  // after the move, giving two separate reports.
  rename("Линия 9");
  NextPeriod();
  move_to(2);
  NextPeriod();
  EXPECT_EQ(container.titles,
            (std::vector<std::string>{"Линии : Линия 9", "Резерв : Линия 9"}));
  WindowDescriptor saved(FindWindowType(270));
  // Saving stores both the name as last shown and the object behind it, so a later reader can look
  // the name up again.
  view->Save(saved);
  EXPECT_EQ(saved.title, "Резерв : Линия 9");
  EXPECT_EQ(saved.title_object, line);
  EXPECT_EQ(saved.GetTitle(&store), "Резерв : Линия 9");
  // No period passes before the next check: the descriptor asks the store during the call, whereas
  // the open view catches up at its next period.
  rename("Линия 1");
  EXPECT_EQ(saved.GetTitle(&store), "Резерв : Линия 1");  // a closed window's entry too
  NextPeriod();

  // The operator's title stays, and is saved without the object.
  view->SetUserTitle("Мой");
  rename("Линия 2");
  NextPeriod();
  EXPECT_EQ(view->GetTitle(), "Мой");
  // The same descriptor is used again and still holds the object from the first save, so Save has
  // to reset title_object and not merely leave it unset.
  view->Save(saved);
  EXPECT_EQ(saved.title, "Мой");
  EXPECT_TRUE(saved.title_object.is_null());
  // Given up, the object's name is back.
  view->SetUserTitle("");
  EXPECT_EQ(view->GetTitle(), "Резерв : Линия 2");

  // Profiles from before: a title equal to the object's name, or its
  // group's, is the object's; another stays the operator's.
  struct Case {
    const char* title;
    // The object the view should take over from the old title; null means that the title remains
    // the operator's.
    RowRef adopted;
  };
  // Titles are compared with the names as they are now. After the move and the renames row 5 is
  // "Резерв : Линия 2" in group 2, so the first two titles match the object and its group, while
  // "Резерв : Линия 0" matches neither and is kept as the operator's.
  const Case kCases[] = {
      {"Резерв : Линия 2", line},
      {"Резерв", {model::TABLE_GROUP, 2}},
      {"Резерв : Линия 0", {}},
      {"Мой список", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    // The null title object stands for a profile that never stored one, leaving the "Item" path as
    // the way to find the object.
    auto old = open(c.title, {}, "TIT.5");
    EXPECT_EQ(old->title_object(), c.adopted);
    EXPECT_EQ(old->user_title(), c.adopted.is_null() ? c.title : "");
    EXPECT_EQ(old->GetTitle(), c.title);
  }

  // An object gone keeps the name it had last.
  container.titles.clear();
  // The view has no operator's title at this point, so it is following the row when the row
  // disappears. It must neither fall back to the type's title nor report a change.
  store.ApplyRowDelete(model::TABLE_TIT, 5);
  NextPeriod();
  EXPECT_EQ(view->GetTitle(), "Резерв : Линия 2");
  EXPECT_TRUE(container.titles.empty());
}

TEST_F(ViewWindowTest, TitleReportedOnlyOnChange) {
  auto view = MakeView(270, "");
  view->SetCaption("");  // the current caption
  EXPECT_TRUE(container.titles.empty());
  view->SetCaption("Схема 1");
  view->SetCaption("Схема 1");
  EXPECT_EQ(container.titles, std::vector<std::string>{"Схема 1"});
  // The operator's title is empty already, so this reports nothing. The next call does, because
  // "Моя" takes the place of the caption in the title.
  view->SetUserTitle("");
  view->SetUserTitle("Моя");
  view->SetUserTitle("Моя");
  EXPECT_EQ(container.titles, (std::vector<std::string>{"Схема 1", "Моя"}));
}

TEST_F(ViewWindowTest, RunningSuffixFollowsTheTimer) {
  auto view = MakeView(104, "");
  NextPeriod();
  EXPECT_TRUE(container.titles.empty());  // not running, as before

  // The flag alone changes nothing visible; the suffix appears with the next period, when the
  // timer compares the state with the one it saw before.
  view->running_now = true;
  NextPeriod();
  EXPECT_EQ(container.titles, std::vector<std::string>{"График [Выполнение]"});
  EXPECT_TRUE(view->running());
  NextPeriod();
  NextPeriod();
  EXPECT_EQ(container.titles.size(), 1u);  // no report while the state stays

  // This report comes straight from SetCaption, without a period in between.
  view->SetCaption("Ток");  // a retitle while running keeps the suffix
  EXPECT_EQ(container.titles.back(), "Ток [Выполнение]");

  view->running_now = false;
  NextPeriod();
  EXPECT_EQ(container.titles.back(), "Ток");
  // Three reports in all: the start, the new caption and the stop.
  EXPECT_EQ(container.titles.size(), 3u);
}

TEST_F(ViewWindowTest, TimerStopsWithTheView) {
  auto view = MakeView(104, "");
  // Makes the state differ from the last one seen, so a timer that outlived the view would have a
  // change to report.
  view->running_now = true;
  view.reset();
  NextPeriod();  // would touch the view under AddressSanitizer
  EXPECT_TRUE(container.titles.empty());
}

TEST_F(ViewWindowTest, SelectionAndObjectsReachTheContainer) {
  auto view = MakeView(270, "");
  view->OnSelectionChanged();
  EXPECT_EQ(container.selection_changes, 1);
  // These calls reach the container directly, with no timer period needed. The flag in each
  // recorded pair tells an addition from a removal.
  view->NotifyObjectAdded({model::TABLE_TIT, 3});
  view->NotifyObjectRemoved({model::TABLE_TS, 4});
  EXPECT_EQ(container.objects,
            (std::vector<std::pair<RowRef, bool>>{{{model::TABLE_TIT, 3}, true},
                                                  {{model::TABLE_TS, 4}, false}}));
}

TEST_F(ViewWindowTest, ContentElementBelongsToTheView) {
  // Declared before the view so that it outlives it: the element must take itself out of a parent
  // that still exists.
  ui::Element parent;
  auto view = MakeView(270, "");
  ASSERT_EQ(view->content_element(), view->content_raw);
  // The parent must not own the element, or both the parent and the view would delete it.
  EXPECT_FALSE(view->content_raw->owned_by_parent());
  EXPECT_EQ(view->content_raw->drop_target(), view.get());
  parent.AddChild(view->content_raw);
  view.reset();  // the view deletes its element, which leaves the tree
  EXPECT_TRUE(parent.children().empty());
}

// Builds the drag payload: one byte of record type, then the id with its lowest byte first.
// ObjectBytes(2, 0x01020304) gives 2, 4, 3, 2, 1. The id is made unsigned before shifting, so -1
// becomes four bytes of 255.
std::vector<uint8_t> ObjectBytes(uint8_t kind, int32_t id) {
  const auto u = static_cast<uint32_t>(id);
  return {kind, static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

TEST(DraggedObjectTest, ExactlyFiveBytesOfAKnownRecordType) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    RowRef expected;
  };
  // The size has to be exactly five, and the first byte is a record type that is mapped to a
  // table: 1 gives TS and 2 gives TIT. The cases pin both ends, with 1 and 17 accepted, 0 and 18
  // refused. The id is not checked, so -1 passes through.
  const Case kCases[] = {
      {"TIT", ObjectBytes(2, 0x01020304), {model::TABLE_TIT, 0x01020304}},
      {"TS", ObjectBytes(1, 7), {model::TABLE_TS, 7}},
      {"a device", ObjectBytes(3, 1), {model::TABLE_MODBUS_DEVICES, 1}},
      {"last record type", ObjectBytes(17, 2), {model::TABLE_STATISTICS_DEVICES, 2}},
      {"negative id", ObjectBytes(2, -1), {model::TABLE_TIT, -1}},
      {"four bytes", {2, 1, 0, 0}, {}},
      {"six bytes", {2, 1, 0, 0, 0, 0}, {}},
      {"empty", {}, {}},
      {"record type 0", ObjectBytes(0, 1), {}},
      {"record type 18", ObjectBytes(18, 1), {}},
      {"record type 255", ObjectBytes(255, 1), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto data = ui::DataObject::Create();
    data->SetData(ui::kObjectDragFormat, c.bytes);
    EXPECT_EQ(GetDraggedObject(data.get()), c.expected);
  }
  // Another format, or none at all.
  auto data = ui::DataObject::Create();
  EXPECT_TRUE(GetDraggedObject(data.get()).is_null());
  // The bytes would be valid for an object drag; they are ignored because they are stored under
  // another format.
  data->SetData(ui::kRecordClipFormat, ObjectBytes(2, 1));
  EXPECT_TRUE(GetDraggedObject(data.get()).is_null());
  EXPECT_TRUE(GetDraggedObject(nullptr).is_null());
}

TEST_F(ViewWindowTest, DropRules) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  // Acceptance depends on the window type and the record type together: the same TIT payload is
  // taken by type 270 and refused by 122 and 150. Malformed payloads are refused even by a type
  // that takes objects.
  const Case kCases[] = {
      {"TIT on a value table", 270, ObjectBytes(2, 15), true},
      {"TS on a graph", 104, ObjectBytes(1, 3), true},
      {"device on a value table", 270, ObjectBytes(3, 1), false},
      {"group on a value table", 270, ObjectBytes(4, 1), false},
      {"TIT on the event list", 122, ObjectBytes(2, 15), false},
      {"TIT on a scheme", 150, ObjectBytes(2, 15), false},
      {"four bytes", 270, {2, 15, 0, 0}, false},
      {"six bytes", 270, {2, 15, 0, 0, 0, 0}, false},
      {"unknown record type", 270, ObjectBytes(99, 15), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new view for each case keeps the added list free of objects from the cases before.
    auto view = MakeView(c.type, "");
    auto data = ui::DataObject::Create();
    data->SetData(ui::kObjectDragFormat, c.bytes);
    ui::DropEvent event;
    event.data = data.get();
    // CanAccept, DragOver and Drop must agree, so that the effect shown during the drag is what
    // the drop then does.
    EXPECT_EQ(view->CanAccept(data.get()), c.accepted);
    const uint32_t effect = c.accepted ? ui::kDropCopy : ui::kDropNone;
    EXPECT_EQ(view->DragOver(event), effect);
    EXPECT_EQ(view->Drop(event), effect);
    if (c.accepted) {
      ASSERT_EQ(view->added.size(), 1u);
      EXPECT_EQ(view->added[0].first, GetDraggedObject(data.get()));
      EXPECT_EQ(view->added[0].second, ViewWindow::kAppendObject);
    } else {
      // A refused drop must not reach AddObject at all, beyond returning no effect.
      EXPECT_TRUE(view->added.empty());
    }
  }
}

class FixedTarget : public ObjectCommands {
 public:
  void Clear() override {}
  void SetMultiple() override {}
  void SetObject(model::RowRef) override {}
  void SetFromRef(const model::ItemLink&) override {}
  // Answers for a single id, so a test can tell a command passed on to this target from one that
  // nobody handles.
  CommandTarget* FindCommandTarget(int32_t id) override { return id == 500 ? this : nullptr; }
  bool IsCommandEnabled(int32_t) override { return true; }
  bool IsCommandChecked(int32_t) override { return false; }
  void OnCommand(int32_t) override {}
  SelectionSource* source = nullptr;
};

TEST_F(ViewWindowTest, ObjectCommandsHook) {
  auto plain = MakeView(270, "");
  EXPECT_EQ(plain->FindCommandTarget(500), nullptr);  // no hook: no object commands

  FixedTarget* made = nullptr;
  ViewContext context;
  context.object_commands = [&made](SelectionSource* source) {
    auto target = std::make_unique<FixedTarget>();
    target->source = source;
    // The view takes ownership of the target, so the test keeps just a raw pointer, valid while
    // the view lives.
    made = target.get();
    return target;
  };
  auto view = MakeView(270, "", context);
  ASSERT_NE(made, nullptr);
  // The cast picks the view's SelectionSource base, whose address can differ from that of the view
  // itself.
  EXPECT_EQ(made->source, static_cast<SelectionSource*>(view.get()));
  EXPECT_EQ(view->FindCommandTarget(500), made);
  EXPECT_EQ(view->FindCommandTarget(501), nullptr);
  // The hook belongs to the context of one view; the view made earlier without it still finds no
  // target.
  EXPECT_EQ(plain->FindCommandTarget(500), nullptr);
}

TEST_F(ViewWindowTest, ContextMenuRunnerHook) {
  auto plain = MakeView(270, "");
  plain->ShowContextMenu(210, {5, 6}, ViewWindow::kRightButton);  // no runner: nothing

  std::vector<int32_t> shown;
  // The runner is set up before the view exists, so it captures this variable by reference and
  // reads it when called. It must be filled in before the first menu is shown.
  ViewWindow* expected = nullptr;
  ViewContext context;
  context.context_menu = [&](ViewWindow* from, int32_t menu_id, ui::Point screen, uint32_t flags) {
    EXPECT_EQ(from, expected);
    EXPECT_EQ(screen.x, 5);
    EXPECT_EQ(screen.y, 6);
    EXPECT_EQ(flags, ViewWindow::kRightButton);
    shown.push_back(menu_id);
  };
  auto view = MakeView(270, "", context);
  expected = view.get();
  view->ShowContextMenu(210, {5, 6}, ViewWindow::kRightButton);
  plain->ShowContextMenu(210, {5, 6}, ViewWindow::kRightButton);
  // A single entry shows that the view without a runner stayed silent both times, even after
  // another view got one.
  EXPECT_EQ(shown, std::vector<int32_t>{210});
}

TEST(ViewFactoryTest, RegisteredCreatorsOnly) {
  const ViewContext none;
  // Nothing is registered yet in this test, so even known window types give null. Type 162 is
  // never registered here and must stay null to the end.
  EXPECT_EQ(ViewFactory(162, none), nullptr);
  EXPECT_EQ(ViewFactory(122, none), nullptr);
  std::vector<int> modes;
  // Makes a creator that notes its mode when it runs. The mode is copied into the creator, but the
  // list is held by reference, so the creators must not stay registered after this test returns.
  auto journal = [&modes](int mode) {
    return [&modes, mode](const ViewContext& context) -> std::unique_ptr<ViewWindow> {
      modes.push_back(mode);
      return std::make_unique<TestView>(context);
    };
  };
  EXPECT_TRUE(RegisterViewCreator(122, journal(0)));
  EXPECT_TRUE(RegisterViewCreator(123, journal(1)));
  EXPECT_FALSE(RegisterViewCreator(99999, journal(2)));  // no such window type

  EXPECT_NE(ViewFactory(122, none), nullptr);
  EXPECT_NE(ViewFactory(123, none), nullptr);
  EXPECT_EQ(ViewFactory(99999, none), nullptr);
  EXPECT_EQ(ViewFactory(162, none), nullptr);
  // Each creator ran once, for its own type. The refused creator with mode 2 never ran.
  EXPECT_EQ(modes, (std::vector<int>{0, 1}));

  // The creator makes the view with the caller's context.
  int commands_made = 0;
  ViewContext context;
  // Counting the calls shows that the context reached the view's base class. The hook returns
  // null, which a view must accept as having no object commands.
  context.object_commands = [&commands_made](SelectionSource*) {
    ++commands_made;
    return std::unique_ptr<ObjectCommands>();
  };
  EXPECT_NE(ViewFactory(122, context), nullptr);
  EXPECT_EQ(commands_made, 1);

  // A null creator clears the entry, and the call still returns true. The registrations outlast
  // the test while the creators refer to its local list, so both have to be removed before it
  // ends.
  EXPECT_TRUE(RegisterViewCreator(122, nullptr));
  EXPECT_TRUE(RegisterViewCreator(123, nullptr));
  EXPECT_EQ(ViewFactory(122, none), nullptr);
}

}  // namespace
}  // namespace app
