// The object commands of a view: what each object offers and enables by its
// record type, its row and the user's rights; what the commands open,
// record and report; the registry of server replies; the drag data.
#include "client/views/objects/object_command_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/local_event_log.h"
#include "client/app/operator_prompts.h"
#include "client/app/profile_store.h"
#include "client/app/save_file_prompt.h"
#include "client/views/objects/command_registry.h"
#include "client/views/objects/object_operations.h"
#include "client/views/objects/objects_test_fixture.h"
#include "common/base/code_page.h"
#include "common/base/string_util.h"
#include "common/model/object_tree.h"
#include "testing/run_until.h"

namespace views {
namespace {

using model::RowRef;
using test::RecordingSite;
using test::RecordingView;

// Masks over the two rights bits. The commands ask by bit number and the fixture shifts: with
// kControl (2), bit 1 gives (2 >> 1) & 1 = 1 and bit 0 gives 0.
constexpr uint32_t kConfigure = 1;
constexpr uint32_t kControl = 2;
constexpr uint32_t kAll = 3;

// The ids are repeated by hand in the item names of data_, in the control item text and in the
// expected paths, such as "TS.1" and "GROUP.4", so changing one here means changing those too.
constexpr RowRef kPlainTs{model::TABLE_TS, 1};   // no CONTROL_ITEM, not locked
constexpr RowRef kLockedTs{model::TABLE_TS, 2};  // CONTROL_ITEM, locked
constexpr RowRef kTit{model::TABLE_TIT, 3};
constexpr RowRef kGroup{model::TABLE_GROUP, 4};
constexpr RowRef kPort{model::TABLE_MODBUS_PORTS, 5};
constexpr RowRef kOffDevice{model::TABLE_MODBUS_DEVICES, 6};  // disabled
constexpr RowRef kOnDevice{model::TABLE_IEC_DEV, 7};
constexpr RowRef kUser{model::TABLE_USER, 8};
constexpr RowRef kLink{model::TABLE_IEC_LINK, 9};

// Builds a small configuration, live items for its signals and one command set over them. Member
// order matters: the set keeps a reference to parts_ and a pointer to view_, and parts_ points at
// the members above it, so the set is declared after them and destroyed before them.
class ObjectCommandSetTest : public ::testing::Test {
 protected:
  // The body runs once the members are built, so the set already exists while the configuration is
  // still empty. The set has no object yet; tests bind one only after the rows and items are
  // ready.
  ObjectCommandSetTest() {
    config_.AddGroup(kGroup.id, 0, "Цех");
    config_.AddTs(kPlainTs.id, kGroup.id, "Выключатель");
    // The control item text and the lock are what set this signal apart from kPlainTs: the first
    // enables command 115, the second command 117.
    config_.AddTs(kLockedTs.id, kGroup.id, "Задвижка", "{IEC_DEV.7!5}", true);
    config_.AddTit(kTit.id, kGroup.id, "Ток", "А");
    auto port = model::MakeRecord<model::ModbusPortRecord>(kPort.id);
    port.name.Set("Линия");
    config_.Add(port);
    auto device = model::MakeRecord<model::ModbusDeviceRecord>(kOffDevice.id);
    device.parent = kPort.id;
    device.name.Set("Счётчик");
    // One device starts disabled and the other, below, enabled, so commands 146 and 147 are each
    // seen both enabled and greyed.
    device.disabled = 1;
    config_.Add(device);
    auto link = model::MakeRecord<model::IecLinkRecord>(kLink.id);
    link.name.Set("Направление");
    config_.Add(link);
    auto iec = model::MakeRecord<model::IecDevRecord>(kOnDevice.id);
    iec.parent = kLink.id;
    iec.name.Set("КП");
    iec.disabled = 0;
    config_.Add(iec);
    auto user = model::MakeRecord<model::UserRecord>(kUser.id);
    user.name.Set("Оператор");
    config_.Add(user);
    config_.Loaded();
    // The items name their rows, as the client's do.
    for (RowRef ref : {kPlainTs, kLockedTs, kTit}) {
      // The links stay in keep_ for the whole test rather than for one turn of the loop. The name
      // is built from kind and id, so {TABLE_TS, 1} becomes "TS.1", and it has to be among the
      // names given to data_.
      keep_.emplace_back(std::make_unique<model::ItemLink>());
      keep_.back()->Resolve(&data_,
                            model::KindName(ref.kind) + std::string(".") + std::to_string(ref.id));
      data_.Get(keep_.back()->name())->row = ref;
    }
  }
  // The warning box is shared by the whole program, and tests install lambdas that capture their
  // own locals. Without the reset, a later warning would call into a test that has ended.
  ~ObjectCommandSetTest() override { app::SetWarningBox(nullptr); }

  test_support::FakeTicks clock_;
  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_stack_;  // the singletons'
  test::ObjectsConfiguration config_;
  // Three signals and one formula. A name not listed here, such as "TS.99", is how the tests get a
  // value that cannot be opened.
  model::TestMetrixData data_{{"TS.1", "TS.2", "TIT.3", "TS.1*2"}};
  std::vector<std::unique_ptr<model::ItemLink>> keep_;
  RecordingSite site_;
  app::LocalEventLog log_;
  app::EditHistory history_{&config_.store, &log_};
  app::ProfileStore profile_;
  CommandRegistry registry_{profile_};
  // What the commands reach; a test puts its dialogs in.
  ObjectCommandParts parts_{.config_store = &config_.store,
                            .site = &site_,
                            .edit_history = &history_,
                            .local_event_log = &log_,
                            .user_rights = [this](int32_t bit) { return (rights_ >> bit) & 1; },
                            .command_registry = &registry_,
                            .metrix_data = &data_};
  RecordingView view_{104};
  ObjectCommandSet set_{&view_, &parts_};
  uint32_t rights_ = kAll;
};

// Walks a table of objects and rights and compares, command by command, whether the set offers it
// and whether it is enabled. A command not listed in a case is not checked by that case.
TEST_F(ObjectCommandSetTest, OffersAndEnablesByObjectStateAndRights) {
  // Offered: '-' no, 'e' enabled, 'd' disabled.
  struct Case {
    const char* what;
    RowRef object;  // null: nothing selected
    uint32_t rights;
    std::vector<std::pair<int32_t, char>> commands;
  };
  // Compare neighbouring cases to see what decides. With the control right, the plain TS has 115
  // and 117 greyed and the locked one with a control item has both enabled; with only the
  // configure right they vanish, while 119 appears.
  const Case kCases[] = {
      {"nothing selected", {}, kAll,
       {{110, '-'}, {114, '-'}, {115, '-'}, {119, '-'}, {130, '-'}, {131, '-'}, {139, '-'},
        {142, '-'}, {146, '-'}, {40004, '-'}, {135, '-'}}},
      {"TS without CONTROL_ITEM", kPlainTs, kControl,
       {{110, 'd'}, {114, 'e'}, {115, 'd'}, {116, 'e'}, {117, 'd'}, {118, '-'}, {119, '-'},
        {130, 'e'}, {139, 'e'}, {140, 'e'}, {146, '-'}, {147, '-'}, {142, '-'}, {180, 'e'},
        {138, '-'}}},
      {"locked TS with CONTROL_ITEM", kLockedTs, kControl, {{115, 'e'}, {117, 'e'}}},
      {"TS without the control right", kPlainTs, kConfigure,
       {{115, '-'}, {116, '-'}, {117, '-'}, {140, '-'}, {119, 'e'}, {120, '-'}, {146, '-'}}},
      {"TIT", kTit, kControl, {{118, 'e'}, {119, '-'}}},
      {"group", kGroup, kAll,
       {{110, '-'}, {114, '-'}, {130, 'e'}, {131, 'e'}, {139, 'e'}, {137, 'e'}, {151, '-'},
        {119, 'e'}, {120, 'e'}, {174, 'e'}, {175, 'e'}, {40001, 'e'}, {40004, 'e'},
        {40010, '-'}, {135, '-'}}},
      {"group without the configure right", kGroup, kControl,
       {{120, '-'}, {174, '-'}, {40001, '-'}}},
      {"MODBUS port", kPort, kAll,
       {{130, '-'}, {131, '-'}, {139, '-'}, {142, 'e'}, {146, 'd'}, {147, 'e'}, {40003, 'e'},
        {40011, '-'}}},
      {"disabled device", kOffDevice, kAll, {{146, 'e'}, {147, 'd'}, {142, 'e'}, {149, '-'}}},
      {"enabled IEC device", kOnDevice, kAll, {{146, 'd'}, {147, 'e'}, {149, 'e'}}},
      {"devices without the configure right", kOnDevice, kControl,
       {{146, '-'}, {147, '-'}, {149, '-'}, {142, 'e'}}},
      {"IEC link", kLink, kAll, {{40011, 'e'}, {135, '-'}, {120, 'e'}}},
      {"user", kUser, kAll, {{145, 'e'}, {146, '-'}}},
      {"user without the configure right", kUser, kControl, {{145, '-'}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The rights are set before the object, so they hold both for what is read while binding and
    // for what is read when a command is queried.
    rights_ = c.rights;
    set_.SetObject(c.object);
    for (const auto& [id, expected] : c.commands) {
      SCOPED_TRACE(id);
      app::CommandTarget* target = set_.FindCommandTarget(id);
      // Whether a command is enabled is asked only once a target is found. A null target therefore
      // gives '-' and never 'd', which keeps "not offered" apart from "offered but greyed".
      const char offered = target == nullptr ? '-' : set_.IsCommandEnabled(id) ? 'e' : 'd';
      EXPECT_EQ(offered, expected);
      if (target) {
        EXPECT_EQ(target, &set_);
      }
    }
  }
}

// Takes the set through its states with each setter, then checks that it follows its bound item.
// The calls up to the count of 8 are numbered by that check, so a setter added among them changes
// it.
TEST_F(ObjectCommandSetTest, StatesFollowTheSettersAndTellTheView) {
  EXPECT_EQ(set_.state(), ObjectCommandSet::kNone);
  set_.SetObject(kTit);
  EXPECT_EQ(set_.state(), ObjectCommandSet::kValue);
  ASSERT_NE(set_.value_link(), nullptr);
  EXPECT_NE(set_.GetItemRow(), nullptr);
  set_.SetObject(kGroup);
  EXPECT_EQ(set_.state(), ObjectCommandSet::kObject);
  EXPECT_EQ(set_.value_link(), nullptr);
  set_.SetObject({model::TABLE_TS, 0});  // acts as Clear
  EXPECT_EQ(set_.state(), ObjectCommandSet::kNone);
  // A TS whose value cannot be opened clears the set.
  set_.SetObject({model::TABLE_TS, 99});
  // The failed open leaves no half-bound object: the state and the object reference are both back
  // to empty.
  EXPECT_EQ(set_.state(), ObjectCommandSet::kNone);
  EXPECT_EQ(set_.object(), RowRef{});
  set_.SetMultiple();
  EXPECT_EQ(set_.state(), ObjectCommandSet::kMultiple);

  // A formula: a value without an object.
  model::ItemLink formula;
  // The item of a formula names no row, so the set has a live value but an empty object and no
  // configuration row.
  formula.Resolve(&data_, "TS.1*2");
  set_.SetFromRef(formula);
  EXPECT_EQ(set_.state(), ObjectCommandSet::kValue);
  EXPECT_EQ(set_.object(), RowRef{});
  EXPECT_EQ(set_.GetItemRow(), nullptr);
  // The argument is the very link the set holds. The setter must not drop its old link before it
  // has finished with the argument; the name checked next would be lost.
  set_.SetFromRef(*set_.value_link());  // its own link
  EXPECT_EQ(set_.value_link()->name(), "TS.1*2");
  // A link that was never resolved has no source, and the set treats it as nothing selected.
  set_.SetFromRef(model::ItemLink());
  EXPECT_EQ(set_.state(), ObjectCommandSet::kNone);
  // One notice for each setter call so far: three objects, the TS that cannot be opened, the
  // multiple state, the formula, its own link and the empty link make 8. Failing or setting the
  // same value again still tells the view once.
  EXPECT_EQ(view_.selection_changes, 8);

  // The item's row is read again when its configuration changes.
  set_.SetObject(kTit);
  // Sampled after SetObject, which itself tells the view, so that the item's own changes are
  // counted alone.
  const int told = view_.selection_changes;
  data_.Get("TIT.3")->row = {model::TABLE_TIT, 30};
  // The row has already changed, yet a value notice must not make the set read it. Only the
  // configuration bit, 0x2, does, and then the view is told exactly once.
  data_.Get("TIT.3")->NotifyChange(model::kChangeValue);  // a value: nothing
  EXPECT_EQ(set_.object(), kTit);
  data_.Get("TIT.3")->NotifyChange(0x2);
  EXPECT_EQ(set_.object(), (RowRef{model::TABLE_TIT, 30}));
  EXPECT_EQ(view_.selection_changes, told + 1);
}

// Held (a menu up), the set keeps its object whatever the view sets
// meanwhile, and takes the view's latest on release. A command run while
// held on an object deleted meanwhile is still offered and enabled, tells
// the operator and does nothing: no window, no dialog, nothing recorded.
TEST_F(ObjectCommandSetTest, AHeldSetActsOnItsObjectOrTellsItHasGone) {
  std::vector<std::string> told;
  app::SetMessageShower([&](const std::string& text, const std::string& caption, app::MessageIcon) {
    told.push_back(caption + ": " + text);
  });
  int dialogs = 0;
  // The dialogs only count their calls, so a command that wrongly went on to its dialog shows as a
  // count above zero.
  parts_.dialogs.manual_input = [&](const model::ItemLink&, bool) { ++dialogs; };
  parts_.dialogs.setpoint = [&](const model::TitRecord&) { ++dialogs; };
  set_.SetObject(kTit);
  set_.Hold();
  // Two changes arrive during the hold and only the later one counts: after the release the state
  // is kNone from Clear, not kObject from the group.
  set_.SetObject(kGroup);
  set_.Clear();
  EXPECT_EQ(set_.object(), kTit);
  set_.Release();
  EXPECT_EQ(set_.state(), ObjectCommandSet::kNone);

  // An empty group of its own, so deleting it leaves alone kGroup, the parent of the signals that
  // the other cases use and add again.
  config_.AddGroup(40, 0, "Пустая");
  struct Case {
    RowRef object;
    int32_t command;
    const char* action;
  };
  const Case kCases[] = {
      {kTit, app::kParametersCommand, "Параметры"},
      {kTit, app::kManualInputCommand, "Ручной ввод"},
      {kLockedTs, app::kControlCommand, "Управление"},
      {kTit, app::kSetpointsCommand, "Уставки"},
      {{model::TABLE_GROUP, 40}, app::CreateCommand(model::TABLE_TIT), "Объект ТИТ"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.action);
    // The order is the point of the case: bind, check that the command is offered, hold, and only
    // then delete. The offers are captured when the hold begins, so deleting first would leave
    // nothing to keep.
    set_.SetObject(c.object);
    ASSERT_EQ(set_.FindCommandTarget(c.command), &set_);
    set_.Hold();
    config_.store.ApplyRowDelete(c.object.kind, c.object.id);
    set_.Clear();  // the view's selection moves on
    told.clear();
    site_.opened.clear();
    // Counted after the deletion, so that only requests caused by the command itself can make a
    // difference.
    const size_t requests = config_.store.requests.size();
    // Offered and enabled as the menu showed it.
    ASSERT_EQ(set_.FindCommandTarget(c.command), &set_);
    EXPECT_TRUE(set_.IsCommandEnabled(c.command));
    set_.OnCommand(c.command);
    // The waiting Clear is applied here, after the command has run on the held object.
    set_.Release();
    EXPECT_EQ(told, std::vector<std::string>{std::string(app::kObjectGoneCaption) + ": " +
                                             app::ObjectGoneText(c.action, "")});
    EXPECT_TRUE(site_.opened.empty());
    EXPECT_EQ(dialogs, 0);
    // Edits reach the store from the message loop, not inside OnCommand. A few turns give a
    // wrongly recorded one time to appear before the count is compared.
    test_support::RunTurns(loop_, 3);
    EXPECT_EQ(config_.store.requests.size(), requests);
    // Three of the cases use kTit, so its row has to be back before the next one binds it.
    if (c.object == kTit) config_.AddTit(kTit.id, kGroup.id, "Ток", "А");
    if (c.object == kLockedTs) config_.AddTs(kLockedTs.id, kGroup.id, "Задвижка", "{IEC_DEV.7!5}", true);
  }
  // The lambda captures the local list by reference, so it must not stay installed after the test
  // returns.
  app::SetMessageShower(nullptr);
}

// Runs commands on single objects, on several and on a formula, and compares the windows the site
// was asked to open: their type, item paths and, for single objects, mode.
TEST_F(ObjectCommandSetTest, CommandsOpenTheirWindows) {
  struct Case {
    const char* what;
    RowRef object;
    int32_t command;
    int32_t window_type;  // 0: nothing opened
    std::vector<std::string> paths;
    const char* mode;  // the "Window" section's "mode", or null
  };
  // For a group the paths are its signals, and 180 on a TIT opens the same list through the group
  // it belongs to. Commands 139 and 151 open the same window type, 123, and differ only in the
  // "Current" mode.
  const Case kCases[] = {
      {"graph of a TS", kPlainTs, 130, 104, {"TS.1"}, nullptr},
      {"table of a group", kGroup, 131, 270, {"TS.1", "TS.2", "TIT.3"}, nullptr},
      {"summary of a group", kGroup, 137, 113, {"TS.1", "TS.2", "TIT.3"}, nullptr},
      {"values", kTit, 114, 114, {"TIT.3"}, nullptr},
      {"journal", kTit, 139, 123, {"TIT.3"}, "Current"},
      {"all events", kTit, 151, 123, {"TIT.3"}, nullptr},
      {"group's table", kTit, 180, 270, {"TS.1", "TS.2", "TIT.3"}, nullptr},
      {"parameters", kGroup, 119, 152, {"GROUP.4"}, nullptr},
      {"element parameters", kGroup, 120, 153, {"GROUP.4"}, nullptr},
      {"device log", kPort, 142, 126, {"MODBUS_PORTS.5"}, nullptr},
      {"transmission", kOnDevice, 149, 149, {"IEC_DEV.7"}, nullptr},
      {"journal of a port: nothing", kPort, 139, 0, {}, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    site_.opened.clear();
    set_.SetObject(c.object);
    set_.OnCommand(c.command);
    // OnCommand is called without asking for a target first, so this case shows that running a
    // command which is not offered for the object opens nothing.
    if (c.window_type == 0) {
      EXPECT_TRUE(site_.opened.empty());
      continue;
    }
    ASSERT_EQ(site_.opened.size(), 1u);
    const app::WindowDescriptor& opened = site_.opened[0];
    EXPECT_EQ(opened.type->id, c.window_type);
    EXPECT_EQ(RecordingSite::Paths(opened), c.paths);
    const app::StateSection* window = opened.FindSection("Window");
    // A missing "Window" section gives an empty string, but a section without "mode" gives "?". A
    // null mode in the table therefore requires that the section be absent altogether.
    EXPECT_EQ(window ? window->GetValue("mode", "?") : std::string(), c.mode ? c.mode : "");
  }

  // Several objects: the view's selection and title.
  view_.selection = {kTit, kPlainTs};
  view_.selection_title = "Выбор";
  set_.SetMultiple();
  site_.opened.clear();
  // Six commands give four windows: 114 and 119 need a single object and open nothing here. The
  // types checked below follow the order of the other four.
  for (int32_t command : {130, 131, 137, 139, 114, 119}) set_.OnCommand(command);
  ASSERT_EQ(site_.opened.size(), 4u);
  std::vector<int32_t> types;
  for (const app::WindowDescriptor& d : site_.opened) {
    types.push_back(d.type->id);
    EXPECT_EQ(d.title, "Выбор");
    EXPECT_EQ(RecordingSite::Paths(d), (std::vector<std::string>{"TS.1", "TIT.3"}));
  }
  EXPECT_EQ(types, (std::vector<int32_t>{104, 270, 113, 123}));

  // A formula opens windows of its text.
  model::ItemLink formula;
  formula.Resolve(&data_, "TS.1*2");
  set_.SetFromRef(formula);
  site_.opened.clear();
  // With no row behind the value, the windows that do open carry the formula's text as their only
  // path.
  for (int32_t command : {114, 130, 131, 137, 139, 119}) set_.OnCommand(command);
  ASSERT_EQ(site_.opened.size(), 4u);
  for (const app::WindowDescriptor& d : site_.opened)
    EXPECT_EQ(RecordingSite::Paths(d), (std::vector<std::string>{"TS.1*2"}));
}

// Checks the insert requests that creation commands lead to, then calls the functions that disable
// a device and read its state directly.
TEST_F(ObjectCommandSetTest, CreatingAndDisablingGoThroughTheEditHistory) {
  struct Case {
    const char* what;
    RowRef object;
    model::ObjectTreeNode* node;  // the view's current node
    int32_t command;
    const char* request;
    const char* name;
    int32_t parent;  // -1: no PARENT
    int protocol;    // -1: no PROTOCOL
  };
  model::ObjectTreeNode* group_node = config_.store.FindObjectNode(kGroup.kind, kGroup.id);
  model::ObjectTreeNode* equipment = config_.store.FindTree(model::TABLE_SUBS)->root();
  // The parent comes from the view's current node or, without one, from the selected object: both
  // of the first two cases give 4. At the equipment root it is 0. Commands 135 and 136 insert into
  // the same table and differ in the protocol, 1 against 0.
  const Case kCases[] = {
      {"a group in the group node", {}, group_node, 40004, "insert GROUP", "Группа", 4, -1},
      {"a TS below the selected group", kGroup, nullptr, 40001, "insert TS", "Объект ТС", 4, -1},
      {"an IEC-101 link at the root", {}, equipment, 135, "insert IEC_LINK", "Направление МЭК",
       0, 1},
      {"an IEC-104 link", {}, equipment, 136, "insert IEC_LINK", "Направление МЭК", 0, 0},
      {"a device below the link", kLink, nullptr, 40011, "insert IEC_DEV", "Устройство", 9, -1},
  };
  std::vector<std::string> warnings;
  // Collected so that a command that failed explains itself in the message of the wait below,
  // instead of showing only a timeout.
  app::SetWarningBox([&](const std::string& text, const std::string&) { warnings.push_back(text); });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    config_.store.requests.clear();
    // Node and object are both set anew in each round, null included, so a leftover from the
    // previous case cannot supply the parent.
    view_.current_node = c.node;
    set_.SetObject(c.object);
    ASSERT_EQ(set_.FindCommandTarget(c.command), &set_);
    set_.OnCommand(c.command);
    // The request arrives only after the loop has run, so reading the list right after OnCommand
    // would find it empty.
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !config_.store.requests.empty(); }))
        << testing::PrintToString(warnings);
    const test::RecordingStore::Request& request = config_.store.requests[0];
    EXPECT_EQ(request.what, c.request);
    std::map<uint8_t, std::string> values(request.values.begin(), request.values.end());
    // Names are stored in code page 1251. The conversion is strict, so bytes that do not convert
    // give "?", which matches no expected name.
    EXPECT_EQ(base::Cp1251ToUtf8Strict(values[model::FIELD_NAME]).value_or("?"), c.name);
    if (c.parent < 0) {
      EXPECT_EQ(values.count(model::FIELD_PARENT), 0u);
    } else {
      int32_t parent = -1;
      // The size is asserted first because the copy below always reads four bytes; a missing field
      // would be an empty string.
      ASSERT_EQ(values[model::FIELD_PARENT].size(), 4u);
      std::memcpy(&parent, values[model::FIELD_PARENT].data(), 4);
      EXPECT_EQ(parent, c.parent);
    }
    // Protocol 0 is expected as one zero byte, not as an empty string, so a field left out is told
    // apart from a field set to 0.
    if (c.protocol < 0)
      EXPECT_EQ(values.count(90), 0u);
    else
      EXPECT_EQ(values[90], std::string(1, static_cast<char>(c.protocol)));
  }
  view_.current_node = nullptr;
  config_.store.requests.clear();

  // Disabling records DISABLED = 1; a table without the field records
  // nothing; no table throws.
  EXPECT_TRUE(SetObjectDisabled(&config_.store, history_, kOnDevice, true));
  // The list was cleared above, so a size of exactly 1 means that this call alone made a request.
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return config_.store.requests.size() == 1; }));
  EXPECT_EQ(config_.store.requests.back().what, "update IEC_DEV 7");
  EXPECT_EQ(config_.store.requests.back().values,
            (std::vector<std::pair<uint8_t, std::string>>{{model::FIELD_DISABLED, "\x01"}}));
  EXPECT_FALSE(SetObjectDisabled(&config_.store, history_, kPlainTs, true));
  // Writing to a kind without a table throws, while asking whether such an object is disabled,
  // below, just answers false, as it does for a missing row.
  EXPECT_THROW(
      SetObjectDisabled(&config_.store, history_, {static_cast<model::TableKind>(40), 1}, true),
      std::runtime_error);
  EXPECT_TRUE(IsObjectDisabled(&config_.store, kPlainTs));  // no DISABLED: counts as disabled
  EXPECT_FALSE(IsObjectDisabled(&config_.store, {model::TABLE_MODBUS_DEVICES, 99}));
  EXPECT_FALSE(IsObjectDisabled(&config_.store, {static_cast<model::TableKind>(40), 1}));
}

// A request number is registered with its label, and the reply turns it into a local event at most
// once.
TEST_F(ObjectCommandSetTest, RepliesAreReportedOnceAsLocalEvents) {
  app::LocalEventLog& log = log_;
  CommandRegistry& registry = registry_;
  struct Case {
    bool show_write_ok;
    base::StatusCode result;
    int severity;  // -1: no event
  };
  // Success makes an event only while the profile asks for it; a failure makes one even with that
  // setting off.
  const Case kCases[] = {
      {true, 0, 0},
      {false, 0, -1},
      {false, base::kResultAccessDenied, 2},
      {true, base::kResultFail, 2},
  };
  // Gives the numbers 101 to 104. The unregistered ones are 1000 higher, from 1101 on, so they
  // never meet a registered one.
  int32_t request = 100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.result);
    profile_.show_write_ok = c.show_write_ok;
    log.Clear();
    registry.Register(++request, u"Снять блокировку", &log);
    registry.OnCommandResult(request + 1000, c.result);  // never registered
    EXPECT_TRUE(log.Events().empty());
    registry.OnCommandResult(request, c.result);
    // The first reply has used up the registration, so this one adds nothing and the size checked
    // below stays at one.
    registry.OnCommandResult(request, c.result);  // already answered
    if (c.severity < 0) {
      EXPECT_TRUE(log.Events().empty());
      continue;
    }
    ASSERT_EQ(log.Events().size(), 1u);
    EXPECT_EQ(log.Events()[0]->message,
              u"Снять блокировку - " + base::StatusText(c.result) + u".");
  }
  // Also covers the success that was not shown: its registration is dropped although it made no
  // event.
  EXPECT_EQ(registry.pending_count(), 0u);
}

// Commands 115 and 116 run through the set, then the function behind them is called directly for
// objects it has to turn down.
TEST_F(ObjectCommandSetTest, ManualInputRunsTheDialogForSignalsOnly) {
  std::vector<std::string> runs;
  ObjectDialogs dialogs;
  dialogs.manual_input = [&](const model::ItemLink& link, bool manual) {
    runs.push_back(link.name() + (manual ? " manual" : " control"));
  };
  // Assigned after the set was built; it takes effect because the set refers to parts_.
  parts_.dialogs = std::move(dialogs);
  std::vector<std::string> warnings;
  app::SetWarningBox([&](const std::string& text, const std::string& caption) {
    warnings.push_back(caption + ": " + text);
  });

  set_.SetObject(kLockedTs);
  set_.OnCommand(115);
  set_.OnCommand(116);
  // The last argument also picks the caption of a refusal: true gives the manual input caption,
  // false the control one.
  OpenManualInput(&config_.store, &data_, parts_.dialogs, kGroup, true);
  OpenManualInput(&config_.store, &data_, parts_.dialogs, kPort, false);
  OpenManualInput(&config_.store, &data_, parts_.dialogs, {model::TABLE_TS, 99},
                  true);  // cannot be opened
  EXPECT_EQ(runs, (std::vector<std::string>{"TS.2 control", "TS.2 manual"}));
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Ручной ввод: Операция не поддерживается для объектов данного типа.");
  EXPECT_EQ(warnings[1], "Управление: Операция не поддерживается для объектов данного типа.");
  // Only the caption is compared, since the rest is the text of whatever error opening the value
  // raised.
  EXPECT_EQ(warnings[2].rfind("Ручной ввод: ", 0), 0u);
}

// The id has four different bytes, so a wrong byte order shows: 0x01020304 must come out as 4, 3,
// 2, 1 after the type byte. No such row is in the configuration; the data is made from the
// reference alone.
TEST_F(ObjectCommandSetTest, DragDataIsTheTypeByteAndTheIdLittleEndian) {
  // With nothing selected the result is null rather than an object with no data.
  EXPECT_FALSE(set_.CreateDataObject());
  set_.SetObject({model::TABLE_IEC_DEV, 0x01020304});
  base::RefPtr<ui::DataObject> data = set_.CreateDataObject();
  ASSERT_TRUE(data);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(data->GetData(ui::kObjectDragFormat, &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{model::TABLE_IEC_DEV, 4, 3, 2, 1}));
  EXPECT_EQ(data->Formats().size(), 1u);
}

}  // namespace
}  // namespace views
