// The object functions: tooltips of signals with their events, group
// expansion and its limit, the windows opened for objects and where
// OpenObjectView sends an object, and texts cut from the left.
#include "client/views/objects/object_windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/link/time_text.h"
#include "client/views/objects/objects_test_fixture.h"
#include "common/base/string_util.h"
#include "common/model/event_manager.h"
#include "common/model/object_tree.h"
#include "testing/local_zone.h"

namespace views {
namespace {

using model::RowRef;
using test::RecordingSite;
using test::RecordingView;

constexpr RowRef kVoltageTit{model::TABLE_TIT, 2};
// 2024-03-01 09:00:00 UTC, 12:00 at UTC+3.
constexpr base::FileTime kMorning = 133537572000000000ULL;
constexpr base::FileTime kSecond = 10'000'000;

std::string Narrow(const std::u16string& text) { return base::WideToNarrow(text); }

// An event feed that sends nothing on its own.
class QuietFeed : public model::EventFeed {
 public:
  void Acknowledge(std::span<const int32_t>, int32_t) override {}

 protected:
  void DoStart() override {}
};

class ObjectTooltipTest : public ::testing::Test {
 protected:
  ObjectTooltipTest() {
    config_.AddGroup(1, 0, "Цех");
    config_.AddTit(kVoltageTit.id, 1, "Напряжение", "кВ");
    config_.Loaded();
    manager_ = std::make_unique<model::EventManager>(std::make_unique<QuietFeed>(), nullptr);
  }

  // The link's tooltip over the store and the manager's events.
  std::string Tooltip() { return Narrow(ObjectTooltip(&config_.store, link_, manager_.get())); }
  // The link bound to the TIT's item, which names its row.
  void Bind() {
    link_.Resolve(&data_, "TIT.2");
    item_ = data_.Get("TIT.2");
    item_->row = kVoltageTit;
  }
  void AddEvent(int32_t id, base::FileTime time) {
    model::EventRecord record;
    record.ack_id = id;
    record.time = time;
    record.item = kVoltageTit;
    const std::string message = "Событие " + std::to_string(id);
    record.message = base::NarrowToWide(message.data(), message.size());
    manager_->OnEvent(record);
  }

  test_support::LocalZone zone_;
  model::FakeClock clock_;
  base::MessagePumpLoop loop_;
  test::ObjectsConfiguration config_;
  model::TestMetrixData data_{{"TIT.2"}};
  std::unique_ptr<model::EventManager> manager_;
  model::ItemLink link_;
  model::TestItem* item_ = nullptr;
};

TEST_F(ObjectTooltipTest, AnUnboundLinkIsTheUnknownNameAlone) {
  EXPECT_EQ(GetItemName(link_), "#ИМЯ?");
  EXPECT_EQ(Tooltip(), "#ИМЯ?");
}

TEST_F(ObjectTooltipTest, AnItemWithoutValueOrTimeHasOnlyItsName) {
  Bind();
  EXPECT_EQ(Tooltip(), "display TIT.2");
}

TEST_F(ObjectTooltipTest, ValueChangeAndUpdateTimesFollowTheName) {
  Bind();
  item_->Emit({12.5, 0, kMorning, kMorning});
  // The same value later: the update time moves, the change time stays.
  item_->Emit({12.5, 0, kMorning + 61 * kSecond + 250'0000, kMorning});
  EXPECT_EQ(Tooltip(),
            "display TIT.2\nЗначение: 12.5 кВ\nВремя: 01.03.2024 12:00:00.000"
            "\nОбновлен: 01.03.2024 12:01:01.250");
  // A value of bad quality is marked.
  item_->Emit({7, 0x1, kMorning + 120 * kSecond, kMorning});
  EXPECT_NE(Tooltip().find("\nЗначение: 7 кВ?\n"), std::string::npos) << Tooltip();
}

TEST_F(ObjectTooltipTest, TheThreeNewestEventsThenTheCountOfTheRest) {
  Bind();
  struct Case {
    int events;
    const char* tail;
  };
  const Case kCases[] = {
      {3, "\n\n01.03.2024 12:00:03.000 Событие 3\n01.03.2024 12:00:02.000 Событие 2"
          "\n01.03.2024 12:00:01.000 Событие 1"},
      {5, "\n\n01.03.2024 12:00:05.000 Событие 5\n01.03.2024 12:00:04.000 Событие 4"
          "\n01.03.2024 12:00:03.000 Событие 3\n(+ 2 событий)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.events);
    // Added oldest last: the order is by time, not by arrival.
    for (int id = c.events; id >= 1; --id) AddEvent(id, kMorning + id * kSecond);
    EXPECT_EQ(Tooltip(), std::string("display TIT.2") + c.tail);
    manager_->OnFeedStarted();  // drops them
  }
}

class ObjectWindowsTest : public ::testing::Test {
 protected:
  void AddBigGroup() {
    // GROUP.10 holds GROUP.11 (TS 1-750), then GROUP.12 (TS 751-1500) and
    // a TIT beside them; children are listed newest first.
    config_.AddGroup(10, 0, "Большая");
    config_.AddGroup(11, 10, "Первая");
    for (int32_t id = 1; id <= 750; ++id) config_.AddTs(id, 11, "ТС");
    config_.AddGroup(12, 10, "Вторая");
    for (int32_t id = 751; id <= 1500; ++id) config_.AddTs(id, 12, "ТС");
    config_.AddTit(1, 10, "ТИТ");
  }

  test_support::FakeTicks clock_;
  base::MessagePumpLoop loop_;
  test::ObjectsConfiguration config_;
  RecordingSite site_;
};

TEST_F(ObjectWindowsTest, AGroupExpandsDepthFirstToAThousandSignals) {
  AddBigGroup();
  config_.AddGroup(20, 0, "Пустая");
  config_.Loaded();
  ObjectSet members;
  CollectGroupMembers(&config_.store, 10, &members);
  // The TIT (newest) first, then the second group's 750 and the first
  // group's newest 249.
  ObjectSet expected{{model::TABLE_TIT, 1}};
  for (int32_t id = 502; id <= 1500; ++id) expected.insert({model::TABLE_TS, id});
  EXPECT_EQ(members, expected);

  ObjectSet none;
  CollectGroupMembers(&config_.store, 20, &none);  // no members
  CollectGroupMembers(&config_.store, 99, &none);  // no such group
  EXPECT_TRUE(none.empty());

  // Opening the group opens a value table of the same thousand.
  EXPECT_TRUE(OpenObjectView(&config_.store, &site_, {model::TABLE_GROUP, 10}, 0));
  ASSERT_EQ(site_.opened.size(), 1u);
  const app::WindowDescriptor& table = site_.opened[0];
  EXPECT_EQ(table.type->id, kValueTableWindow);
  EXPECT_EQ(table.title, "Большая");
  const std::vector<std::string> paths = RecordingSite::Paths(table);
  ASSERT_EQ(paths.size(), 1000u);
  EXPECT_EQ(paths.front(), "TS.502");  // in set order: TS before TIT
  EXPECT_EQ(paths.back(), "TIT.1");
  EXPECT_TRUE(site_.activated[0]);
}

TEST_F(ObjectWindowsTest, DescriptorsCarryTheirObjects) {
  config_.AddGroup(1, 0, "Цех");
  config_.AddTs(5, 1, "Выключатель");
  config_.AddTit(6, 1, "Ток");
  config_.Loaded();

  app::WindowDescriptor graph = BuildObjectWindow(&config_.store, {model::TABLE_TS, 5}, 0, true);
  EXPECT_EQ(graph.type->id, kGraphWindow);
  EXPECT_EQ(graph.title, "Цех : Выключатель");
  EXPECT_EQ(RecordingSite::Paths(graph), (std::vector<std::string>{"TS.5"}));
  // A group not expanded is the group itself; expanded, its members.
  EXPECT_EQ(
      RecordingSite::Paths(BuildObjectWindow(&config_.store, {model::TABLE_GROUP, 1}, 270, false)),
      (std::vector<std::string>{"GROUP.1"}));
  EXPECT_EQ(
      RecordingSite::Paths(BuildObjectWindow(&config_.store, {model::TABLE_GROUP, 1}, 270, true)),
      (std::vector<std::string>{"TS.5", "TIT.6"}));
  // An object that is gone still gets its window.
  app::WindowDescriptor gone = BuildObjectWindow(&config_.store, {model::TABLE_TIT, 77}, 104, true);
  EXPECT_EQ(gone.title, "#ИМЯ?");
  EXPECT_EQ(RecordingSite::Paths(gone), (std::vector<std::string>{"TIT.77"}));
  EXPECT_THROW(BuildObjectWindow(&config_.store, {model::TABLE_TS, 5}, 99, false),
               std::invalid_argument);

  // The members of the group above the object.
  OpenGroupWindow(&config_.store, &site_, {model::TABLE_TS, 5}, 270);
  OpenGroupWindow(&config_.store, &site_, {model::TABLE_GROUP, 1}, 270);  // at the root: nothing
  OpenGroupWindow(&config_.store, &site_, {model::TABLE_TS, 99}, 270);    // no node: nothing
  ASSERT_EQ(site_.opened.size(), 1u);
  EXPECT_EQ(site_.opened[0].title, "Цех : Выключатель");
  EXPECT_EQ(RecordingSite::Paths(site_.opened[0]), (std::vector<std::string>{"TS.5", "TIT.6"}));

  OpenObjectsWindow(&config_.store, &site_, {{model::TABLE_TIT, 6}, {model::TABLE_TS, 5}}, 0,
                    "Выбранные");
  OpenObjectsWindow(&config_.store, &site_, {{model::TABLE_TIT, 6}}, 104, std::nullopt);
  OpenItemWindow(&site_, "TIT.6*2", 0);
  ASSERT_EQ(site_.opened.size(), 4u);
  EXPECT_EQ(site_.opened[1].type->id, kValueTableWindow);
  EXPECT_EQ(site_.opened[1].title, "Выбранные");
  EXPECT_EQ(RecordingSite::Paths(site_.opened[1]), (std::vector<std::string>{"TS.5", "TIT.6"}));
  EXPECT_EQ(site_.opened[2].title, "");
  EXPECT_EQ(site_.opened[3].type->id, kGraphWindow);
  EXPECT_EQ(RecordingSite::Paths(site_.opened[3]), (std::vector<std::string>{"TIT.6*2"}));
}

TEST_F(ObjectWindowsTest, OpenObjectViewChoosesTheViewOrHandsTheObjectToTheActiveOne) {
  config_.AddGroup(1, 0, "Цех");
  config_.AddTs(5, 1, "Выключатель");
  config_.AddTit(6, 1, "Ток");
  auto port = model::MakeRecord<model::ModbusPortRecord>(3);
  port.name.Set("Линия");
  config_.Add(port);
  config_.Loaded();
  RecordingView graph(kGraphWindow);       // takes objects
  RecordingView table(kValueTableWindow);  // takes objects
  RecordingView log(kDeviceLogWindow);     // does not

  const RowRef ts{model::TABLE_TS, 5};
  const RowRef group{model::TABLE_GROUP, 1};
  const RowRef params{model::TABLE_SERVER_PARAMS, 4};
  using Added = RecordingView::Added;
  struct Case {
    const char* what;
    RecordingView* active;
    RowRef object;
    uint32_t modifiers;
    int32_t opened_type;  // 0: none opened
    std::vector<Added> added;
  };
  const Case kCases[] = {
      {"TS, graph active", &graph, ts, 0, 0, {{ts, 0}}},
      {"TS, Shift changes nothing", &graph, ts, kShiftHeld, 0, {{ts, 0}}},
      {"TS, table active", &table, ts, 0, kGraphWindow, {}},
      {"TS, Ctrl: any view that takes objects", &table, ts, kCtrlHeld, 0, {{ts, 1}}},
      {"TS, Ctrl, log active", &log, ts, kCtrlHeld, kGraphWindow, {}},
      {"TS, nothing active", nullptr, ts, 0, kGraphWindow, {}},
      {"group into the table", &table, group, 0, 0,
       {{ts, 0}, {{model::TABLE_TIT, 6}, 1}}},
      {"group, Ctrl", &table, group, kCtrlHeld, 0, {{ts, 1}, {{model::TABLE_TIT, 6}, 1}}},
      {"group, graph active", &graph, group, 0, kValueTableWindow, {}},
      {"port", &graph, {model::TABLE_MODBUS_PORTS, 3}, 0, kDeviceLogWindow, {}},
      {"server parameter", &graph, params, 0, kRecordEditorWindow, {}},
      {"server parameter, Ctrl", &log, params, kCtrlHeld, kTableEditorWindow, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    site_.opened.clear();
    for (RecordingView* view : {&graph, &table, &log}) view->added.clear();
    site_.active = c.active;
    EXPECT_TRUE(OpenObjectView(&config_.store, &site_, c.object, c.modifiers));
    if (c.opened_type == 0) {
      EXPECT_TRUE(site_.opened.empty());
    } else {
      ASSERT_EQ(site_.opened.size(), 1u);
      EXPECT_EQ(site_.opened[0].type->id, c.opened_type);
    }
    EXPECT_EQ(c.active ? c.active->added : std::vector<Added>{}, c.added);
  }
}

TEST(FitTextLeftTest, KeepsTheEndOfTheTextAtWholeCharacters) {
  // Every character is 10 pixels wide, whatever its bytes.
  const TextWidthFunction width = [](std::string_view text) {
    int32_t characters = 0;
    for (char c : text)
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    return characters * 10;
  };
  struct Case {
    const char* text;
    int32_t width;
    const char* fitted;
  };
  const Case kCases[] = {
      {"Цех : Ток", 90, "Цех : Ток"},     // fits exactly
      {"Цех : Ток", 200, "Цех : Ток"},
      {"Цех : Ток", 89, "...: Ток"},
      {"Цех : Ток", 60, "...Ток"},
      {"Цех : Ток", 40, "...к"},
      {"Цех : Ток", 30, "..."},           // only the dots fit
      {"Цех : Ток", 29, "..."},           // not even they do
      {"Цех : Ток", 0, "..."},
      {"", 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    std::string text = c.text;
    FitTextLeft(&text, width, c.width);
    EXPECT_EQ(text, c.fitted);
  }
}

}  // namespace
}  // namespace views
