// The configuration table views over a store that applies their requests
// at once: rows, columns and cells of the group, formats, users and
// table-editor views, what typed texts send and what they refuse, edits
// over a selection, Delete, fill series, the copied block and its checks;
// the transmission table and the data view.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/edit_prompts.h"
#include "client/app/operator_prompts.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/controls/key_state.h"
#include "client/ui/data_object.h"
#include "client/ui/key_codes.h"
#include "client/views/config_table/config_fill.h"
#include "client/views/config_table/config_table_test_support.h"
#include "client/views/config_table/config_table_view.h"
#include "client/views/config_table/config_table_views.h"
#include "client/views/config_table/data_view.h"
#include "client/views/config_table/record_clip.h"
#include "client/views/config_table/transmission_view.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"

namespace views {
namespace {

using model::MakeRecord;

// Columns of the group table.
constexpr int32_t kDeviceColumn = 2;
// These numbers are positions in the group table's 21 columns. A column moved or inserted there
// shifts them, and the tests would then read or edit a neighbouring cell.
constexpr int32_t kItemColumn = 3;
constexpr int32_t kSeverityColumn = 9;
constexpr int32_t kEuLoColumn = 14;
constexpr int32_t kParamsColumn = 12;
// Columns of the formats table.
constexpr int32_t kLabelOpenColumn = 1;
constexpr int32_t kColorOpenColumn = 3;
constexpr int32_t kColorCloseColumn = 4;

// Seeds one small configuration for the tests. Group 1 holds TS 10, 11, 12, TIT 3, 4 and group 2;
// device 5 hangs under link 1; there are two formats and two users. Row numbers written in the
// tests follow from this data as the view sorts it: 0 to 2 are TS.12, TS.11, TS.10, then TIT.4,
// TIT.3, GROUP.2. Changing an item text here can renumber them.
class ConfigTableTest : public ::testing::Test {
 protected:
  // The rows go in before OnLoaded, so each test starts from a store that counts as loaded, and
  // the view types are registered before a test asks the factory for one.
  ConfigTableTest() {
    auto link = MakeRecord<model::IecLinkRecord>(1);
    link.name.Set("Линия");
    Insert(link);
    auto device = MakeRecord<model::IecDevRecord>(5);
    device.parent = 1;
    device.name.Set("КП");
    Insert(device);
    AddGroup(1, 0, "Станция");
    AddGroup(2, 1, "Подгруппа");
    AddTs(10, "ТС10");
    AddTs(11, "ТС2");
    AddTs(12, "ТС1");
    AddTit(3, "{IEC_DEV.5!1001}");
    AddTit(4, "abc");
    AddFormat(1, "Формат А", 4, 0);
    AddFormat(2, "Формат Б", 9, 255);
    // Inserted with the higher id first, so that the users view listing USER.1 before USER.2 shows
    // its own ordering and not the order of insertion.
    for (int32_t id : {2, 1}) {
      auto user = MakeRecord<model::UserRecord>(id);
      user.name.Set("Пользователь " + std::to_string(id));
      Insert(user);
    }
    store_.OnLoaded();
    RegisterConfigTableViews();
  }
  // These hooks outlive a test, and some tests install lambdas that capture their local variables
  // by reference. Left in place, a hook would be called later with dead locals.
  ~ConfigTableTest() override {
    app::SetClipboardAccess(nullptr, nullptr);
    app::SetConfirmBox(nullptr);
    ui::SetKeyStateSource(nullptr);
  }

  template <class Record>
  void Insert(const Record& record) {
    // Writes straight into the table, so the row does not turn up in Sent(). A view already
    // attached still learns of it, which lets a test use this as a change made on another
    // workstation.
    store_.schema().GetTable(Record::kKind).InsertRow(&record);
  }
  void AddGroup(int32_t id, int32_t parent, const char* name) {
    auto group = MakeRecord<model::GroupRecord>(id);
    group.parent = parent;
    group.name.Set(name);
    Insert(group);
  }
  void AddTs(int32_t id, const char* item) {
    auto ts = MakeRecord<model::TsRecord>(id);
    ts.tag.parent = 1;
    ts.tag.name.Set(std::string("Сигнал ") + item);
    ts.tag.c1_item.Set(item);
    // Format 1, which is why the format column of these rows reads "Формат А".
    ts.params = 1;
    Insert(ts);
  }
  void AddTit(int32_t id, const char* item) {
    auto tit = MakeRecord<model::TitRecord>(id);
    tit.tag.parent = 1;
    tit.tag.name.Set("Измерение " + std::to_string(id));
    // Takes the raw field text. "{IEC_DEV.5!1001}" carries a device and an address, which the view
    // splits over its device and item columns; "abc" has no device part.
    tit.tag.c1_item.Set(item);
    Insert(tit);
  }
  void AddFormat(int32_t id, const char* name, uint8_t open, uint8_t close) {
    auto format = MakeRecord<model::TsParamsRecord>(id);
    format.name.Set(name);
    // Colours are stored as numbers. With the values seeded above, 4 reads "Красный", while 0, 9
    // and 255 all read "<Стандартный>", so a number without a colour of its own falls back to the
    // default.
    format.clr_open = open;
    format.clr_close = close;
    Insert(format);
  }

  // A view of the type as the factory makes it, attached with an "Item"
  // path when one is given.
  template <class View>
  std::unique_ptr<View> Make(int32_t type_id, const char* item = nullptr, const char* path = "") {
    // The factory hands back the base window type. The cast checks that the type id really leads
    // to the class the test wants to work with.
    std::unique_ptr<app::ViewWindow> made =
        app::ViewFactory(type_id, test::EditingContext(history_, &store_));
    auto* view = dynamic_cast<View*>(made.get());
    EXPECT_NE(view, nullptr);
    app::WindowDescriptor descriptor(app::FindWindowType(type_id));
    descriptor.path = path;
    if (item != nullptr) descriptor.AddSection("Item").SetValue("path", item);
    made->Attach(nullptr, descriptor);
    // The base pointer owns the view until Attach has returned, so a throw there still frees it.
    // Ownership then passes to the typed pointer; without the release the view would be deleted
    // twice.
    made.release();
    return std::unique_ptr<View>(view);
  }
  std::unique_ptr<ConfigTableView> GroupTable() {
    return Make<ConfigTableView>(ConfigTableView::kTableEditorType, "GROUP.1");
  }
  static std::vector<std::string> RowTitles(ui::GridModel* model) {
    std::vector<std::string> titles;
    for (int32_t r = 0; r < model->row_count(); ++r) titles.push_back(model->GetRowTitle(r));
    return titles;
  }
  static void Select(ui::GridElement* grid, int32_t row, int32_t column, int32_t rows,
                     int32_t columns) {
    ui::CellRange range;
    range.SetCells(row, column, rows, columns);
    // A fatal assertion in a helper ends the helper alone. A test calling Select with a bad range
    // is marked failed but runs on with the old selection.
    ASSERT_TRUE(grid->SetSelection(range, false));
  }
  // The requests sent since the last call.
  std::vector<std::string> Sent() {
    // Edits are queued, so the loop has to run before the list of requests is complete. With an
    // applying store this is also the moment when the edited values reach the view.
    EXPECT_TRUE(test::DrainEdits(loop_, history_));
    std::vector<std::string> sent = std::move(store_.requests);
    // A moved-from vector has no guaranteed content. The explicit clear makes the next call start
    // from nothing.
    store_.requests.clear();
    return sent;
  }
  // The device column shows a full tree path. Asking the store for it keeps the expected text in
  // step with the seeded link and device names.
  std::string DevicePath() const { return store_.GetObjectTreePath(model::TABLE_IEC_DEV, 5); }

  // Members are built in this order and destroyed in reverse. The history holds the store's
  // address, so it has to come after the store and go before it.
  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_stack_;
  test::RecordingStore store_;
  app::EditHistory history_{&store_};
};

TEST_F(ConfigTableTest, GroupTableSortsByTypeThenNaturalItemThenId) {
  auto view = GroupTable();
  // Natural order puts ТС2 ahead of ТС10, where plain text order would not. TIT.4 precedes TIT.3
  // in spite of its higher id because "abc" sorts before "{IEC_DEV.5!1001}"; the address shown in
  // the cell, 1001, would have come first.
  EXPECT_EQ(RowTitles(view.get()), (std::vector<std::string>{"TS.12", "TS.11", "TS.10", "TIT.4",
                                                              "TIT.3", "GROUP.2"}));
  ASSERT_EQ(view->grid()->columns().size(), 21u);
  EXPECT_EQ(view->grid()->columns()[0].width, 100);
  EXPECT_EQ(view->grid()->columns()[9].alignment, ui::GridColumn::kRight);
  EXPECT_EQ(view->GetCurrentNode(), store_.FindObjectNode(model::TABLE_GROUP, 1));

  // A new TS takes its sorted place; a changed C1_ITEM keeps the row where
  // it is; a removed one goes.
  AddTs(13, "ТС3");
  // ТС3 falls between ТС2 and ТС10, which is row 2.
  EXPECT_EQ(RowTitles(view.get())[2], "TS.13");
  model::FieldValueList values(*model::FindRecordType(model::TABLE_TS));
  values.SetText(model::FIELD_C1_ITEM, "ТС0");
  store_.ApplyRowUpdate(model::TABLE_TS, 13, values.values());
  // Sorted afresh, ТС0 would move to row 0. Staying at row 2 means a row does not jump away from
  // the operator because its text was edited.
  EXPECT_EQ(RowTitles(view.get())[2], "TS.13");
  store_.ApplyRowDelete(model::TABLE_TS, 13);
  EXPECT_EQ(view->row_count(), 6);
}

TEST_F(ConfigTableTest, CellsOfTheGroupTable) {
  auto view = GroupTable();
  struct Case {
    int32_t row, column;
    const char* text;  // null: the device's tree path
    bool grey;
  };
  // Rows 0, 3, 4 and 5 are TS.12, TIT.4, TIT.3 and GROUP.2. TIT.3 shows its one stored text as two
  // cells, the device's path and "1001". TIT.4 has no device, so its device cell is empty but not
  // grey.
  const Case kCases[] = {
      {0, 0, "Сигнал ТС1", false},       {0, kDeviceColumn, "", false},
      {0, kItemColumn, "ТС1", false},    {0, kParamsColumn, "Формат А", false},
      {0, kEuLoColumn, "", true},        {0, 19, "", true},
      {4, kDeviceColumn, nullptr, false}, {4, kItemColumn, "1001", false},
      {3, kDeviceColumn, "", false},     {3, kItemColumn, "abc", false},
      {3, kParamsColumn, "", true},      {5, 0, "Подгруппа", false},
      {5, 1, "", true},                  {5, kDeviceColumn, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.row << ", " << c.column);
    ui::GridCellInfo info;
    info.row = c.row;
    info.column = c.column;
    view->GetCell(info);
    EXPECT_EQ(info.text, c.text ? std::string(c.text) : DevicePath());
    // Any background other than white counts as grey, so the exact shade can change without
    // touching this table.
    EXPECT_EQ(info.background != ui::kWhite, c.grey);
  }
  EXPECT_TRUE(view->CanEdit(view->grid(), 5, 0));
  EXPECT_FALSE(view->CanEdit(view->grid(), 5, 1));
  // This cell has a white background, as checked above, and still refuses editing. Colour alone
  // does not tell whether a cell can be edited.
  EXPECT_FALSE(view->CanEdit(view->grid(), 5, kDeviceColumn));
  // TIT.4 has no device yet; its empty cell has to be editable for one to be given.
  EXPECT_TRUE(view->CanEdit(view->grid(), 3, kDeviceColumn));
  EXPECT_FALSE(view->CanEdit(view->grid(), 0, kEuLoColumn));
}

TEST_F(ConfigTableTest, UsersFormatsAndTableEditorNodes) {
  auto users = Make<ConfigTableView>(ConfigTableView::kUsersType);
  EXPECT_EQ(RowTitles(users.get()), (std::vector<std::string>{"USER.1", "USER.2"}));
  ASSERT_EQ(users->grid()->columns().size(), 2u);
  EXPECT_EQ(users->grid()->columns()[0].title, "Имя");
  EXPECT_EQ(users->grid()->columns()[0].width, 150);
  EXPECT_EQ(users->grid()->columns()[1].title, "Права");
  EXPECT_EQ(users->grid()->columns()[1].width, 50);
  EXPECT_EQ(users->grid()->columns()[1].alignment, ui::GridColumn::kRight);

  auto formats = Make<ConfigTableView>(ConfigTableView::kFormatsType);
  ASSERT_EQ(formats->row_count(), 2);
  EXPECT_EQ(formats->GetCellText(0, kColorOpenColumn), "Красный");
  EXPECT_EQ(formats->GetCellText(0, kColorCloseColumn), "<Стандартный>");
  EXPECT_EQ(formats->GetCellText(1, kColorOpenColumn), "<Стандартный>");
  EXPECT_EQ(formats->GetCellText(1, kColorCloseColumn), "<Стандартный>");

  // A device's children under the name column alone; no "Item": empty.
  auto device = Make<ConfigTableView>(ConfigTableView::kTableEditorType, "IEC_LINK.1");
  EXPECT_EQ(RowTitles(device.get()), std::vector<std::string>{"IEC_DEV.5"});
  EXPECT_EQ(device->grid()->columns().size(), 1u);
  auto none = Make<ConfigTableView>(ConfigTableView::kTableEditorType);
  EXPECT_EQ(none->row_count(), 0);
  ASSERT_EQ(none->grid()->columns().size(), 1u);
  EXPECT_EQ(none->grid()->columns()[0].title, "Имя");

  // The table editor keeps its object; the node going empties the view.
  auto group = Make<ConfigTableView>(ConfigTableView::kTableEditorType, "GROUP.2");
  app::WindowDescriptor saved(app::FindWindowType(ConfigTableView::kTableEditorType));
  group->Save(saved);
  ASSERT_NE(saved.FindSection("Item"), nullptr);
  // What is saved is the short "GROUP.2" form, the same text Make passes in, so a saved window can
  // be opened again on its object.
  EXPECT_EQ(saved.FindSection("Item")->GetValue("path", ""), "GROUP.2");
  AddTs(14, "ТС14");
  model::FieldValueList values(*model::FindRecordType(model::TABLE_TS));
  values.SetValue(model::FIELD_PARENT, int32_t{2});
  // AddTs puts the new row under group 1. The update of its parent brings it into the view of
  // group 2, so the view must notice arrivals by update as well as by insertion.
  store_.ApplyRowUpdate(model::TABLE_TS, 14, values.values());
  EXPECT_EQ(group->row_count(), 1);
  store_.ApplyRowDelete(model::TABLE_TS, 14);
  // The group is already empty when it is deleted, so the row count alone would not show the
  // change. The null node and the fall back to a single column do.
  store_.ApplyRowDelete(model::TABLE_GROUP, 2);
  EXPECT_EQ(group->node(), nullptr);
  EXPECT_EQ(group->row_count(), 0);
  EXPECT_EQ(group->grid()->columns().size(), 1u);
}

// Each typed text alone, against the unchanged store: the request it
// sends, or none when it is refused.
TEST_F(ConfigTableTest, TypedTextsBecomeOneRequestOrAreRefused) {
  // Requests are recorded but not carried out, so no case can see the effect of an earlier one and
  // the cases can be reordered freely.
  store_.apply = false;
  auto group = GroupTable();
  auto formats = Make<ConfigTableView>(ConfigTableView::kFormatsType);
  const std::string long_item(60, 'x');
  struct Case {
    ConfigTableView* view;
    int32_t row, column;
    std::string text;
    const char* request;  // null: refused
  };
  // The device and item columns edit two halves of one field, and each keeps the other's half.
  // Address 2002 typed on TIT.3 gives {IEC_DEV.5!2002}; "<Нет>" as its device leaves the bare
  // 1001; a device given to TIT.4 wraps its text as {IEC_DEV.5!abc}. A device is accepted by its
  // full path, not by the name "КП" alone. Format names match whatever their case: "формат б"
  // finds format 2.
  const Case kCases[] = {
      {formats.get(), 0, kColorOpenColumn, "Зеленый", "update TS_PARAMS 1 CLR_OPEN=5"},
      {formats.get(), 0, kColorOpenColumn, "красный", nullptr},
      {formats.get(), 0, kColorOpenColumn, "<Стандартный>", "update TS_PARAMS 1 CLR_OPEN=0"},
      {formats.get(), 1, kColorCloseColumn, "", "update TS_PARAMS 2 CLR_CLOSE=0"},
      {formats.get(), 0, kLabelOpenColumn, "Вкл", "update TS_PARAMS 1 LBL_OPEN=Вкл"},
      {formats.get(), 0, kLabelOpenColumn, std::string(51, 'a'), nullptr},
      {group.get(), 0, kParamsColumn, "<Нет>", "update TS 12 PARAMS=0"},
      {group.get(), 0, kParamsColumn, "формат б", "update TS 12 PARAMS=2"},
      {group.get(), 0, kParamsColumn, "Формат В", nullptr},
      {group.get(), 0, kSeverityColumn, "300", nullptr},
      {group.get(), 0, kSeverityColumn, "abc", nullptr},
      {group.get(), 0, kSeverityColumn, "5", "update TS 12 SEVERITY=5"},
      {group.get(), 3, kDeviceColumn, "{device}", "update TIT 4 C1_ITEM={IEC_DEV.5!abc}"},
      {group.get(), 3, kDeviceColumn, "КП", nullptr},
      {group.get(), 4, kDeviceColumn, "<Нет>", "update TIT 3 C1_ITEM=1001"},
      {group.get(), 4, kDeviceColumn, "", "update TIT 3 C1_ITEM=1001"},
      {group.get(), 4, kItemColumn, "2002", "update TIT 3 C1_ITEM={IEC_DEV.5!2002}"},
      {group.get(), 4, kItemColumn, long_item, nullptr},
      {group.get(), 4, kItemColumn, "1001", nullptr},  // accepted, nothing differs
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The path comes from the store at run time, so the table holds a marker and the real text is
    // put in here.
    const std::string text = c.text == "{device}" ? DevicePath() : c.text;
    const bool accepted = c.view->SetCellText(c.row, c.column, text);
    const std::vector<std::string> sent = Sent();
    if (c.request != nullptr) {
      EXPECT_TRUE(accepted);
      EXPECT_EQ(sent, std::vector<std::string>{c.request});
    } else {
      // The return value is left unchecked here, since the last case is accepted and yet sends
      // nothing. The streamed front() is evaluated when the expectation fails, that is, when the
      // list has an element.
      EXPECT_TRUE(sent.empty()) << sent.front();
    }
  }
}

TEST_F(ConfigTableTest, EditsOverTheSelectionAndDeleteShowWhenTheStoreReports) {
  auto view = GroupTable();
  // Rows 0 to 4 are the TS and TIT rows; the group in row 5 stays out.
  Select(view->grid(), 0, kSeverityColumn, 5, 1);
  // The commit names row 0, but the text goes to each selected row: one edit, five requests.
  EXPECT_TRUE(view->CommitEdit(view->grid(), 0, kSeverityColumn, "7"));
  EXPECT_EQ(Sent().size(), 5u);
  // Sent() has run the loop and the store has applied the updates, so these texts come from the
  // store's report and not from the editor.
  for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(view->GetCellText(r, kSeverityColumn), "7");

  // A refused text keeps the editor open and changes nothing.
  EXPECT_FALSE(view->CommitEdit(view->grid(), 0, kSeverityColumn, "999"));
  EXPECT_TRUE(Sent().empty());

  Select(view->grid(), 1, kSeverityColumn, 2, 1);
  EXPECT_TRUE(view->OnKeyDown(view->grid(), ui::kKeyDelete));
  // Clearing is sent as an update with an empty value. Rows 1 and 2 are TS 11 and TS 10, and the
  // requests follow the order of the rows.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"update TS 11 SEVERITY=", "update TS 10 SEVERITY="}));
  EXPECT_EQ(view->GetCellText(1, kSeverityColumn), "");
  EXPECT_EQ(view->GetCellText(0, kSeverityColumn), "7");
  // False tells the grid that the view did not use the key.
  EXPECT_FALSE(view->OnKeyDown(view->grid(), ui::kKeyInsert));

  // Without the configure right, 129 does nothing.
  EXPECT_TRUE(view->IsCommandEnabled(app::kDeleteCommand));
  view->OnCommand(app::kDeleteCommand);
  EXPECT_TRUE(Sent().empty());
}

// The object the view's commands act on, as the view last told them.
class CurrentObject : public app::ObjectCommands {
 public:
  // The pointer is borrowed. The variable has to outlive the view that owns this object.
  explicit CurrentObject(model::RowRef* current) : current_(current) {}
  void Clear() override { *current_ = {}; }
  void SetMultiple() override { *current_ = {}; }
  void SetObject(model::RowRef object) override { *current_ = object; }
  void SetFromRef(const model::ItemLink&) override { *current_ = {}; }
  app::CommandTarget* FindCommandTarget(int32_t) override { return nullptr; }
  bool IsCommandEnabled(int32_t) override { return false; }
  bool IsCommandChecked(int32_t) override { return false; }
  void OnCommand(int32_t) override {}

 private:
  model::RowRef* current_;
};

TEST_F(ConfigTableTest, TheCursorAndTheCommandsFollowTheirObjectWhenOthersComeAndGo) {
  // Declared before the view, so it is still alive when the view and its commands are destroyed.
  model::RowRef current;
  app::ViewContext context = test::EditingContext(history_, &store_);
  // The view calls this to get its commands. Make() builds its own context, so this test has to
  // create and attach the view by hand.
  context.object_commands = [&current](app::SelectionSource*) {
    return std::make_unique<CurrentObject>(&current);
  };
  std::unique_ptr<app::ViewWindow> view =
      app::ViewFactory(ConfigTableView::kTableEditorType, context);
  app::WindowDescriptor descriptor(app::FindWindowType(ConfigTableView::kTableEditorType));
  descriptor.AddSection("Item").SetValue("path", "GROUP.1");
  view->Attach(nullptr, descriptor);
  // A second, non-owning pointer to the same object; the base pointer goes on owning it.
  auto* table = dynamic_cast<ConfigTableView*>(view.get());
  ASSERT_NE(table, nullptr);
  ASSERT_GE(table->rows().size(), 3u);
  // Expects a valid row. The grid reports -1 when it has no current row, and the cast would turn
  // that into a huge index.
  const auto row_object = [&](int32_t row) { return table->rows()[static_cast<size_t>(row)]->ref(); };

  // The cursor on the second row; the object of that row is deleted:
  // nothing is chosen, and the commands have no object, not the one that
  // moved up into the row.
  Select(table->grid(), 1, 0, 1, 1);
  // Row 1 is TS.11. After its deletion TS.10 takes row 1, and an index kept by the view would
  // silently point the commands at that other object.
  ASSERT_EQ(current, row_object(1));
  const model::RowRef second = row_object(1);
  store_.ApplyRowDelete(second.kind, second.id);
  EXPECT_EQ(current, model::RowRef{});
  EXPECT_EQ(table->grid()->GetCurrentRow(), -1);
  // The cursor on TIT.3, after the other TIT: a new object sorted in
  // before it, then deleted again. The cursor and the commands stay on
  // TIT.3.
  const model::RowRef kept{model::TABLE_TIT, 3};
  // Looked up by object, since the deletion above has already shifted the rows.
  for (size_t i = 0; i < table->rows().size(); ++i)
    if (table->rows()[i]->ref() == kept) Select(table->grid(), static_cast<int32_t>(i), 0, 1, 1);
  ASSERT_EQ(current, kept);
  // "a000" sorts before "abc", so both older TIT rows move down by one: TIT.3 goes from row 3 to
  // row 4, and back when the new object is deleted.
  AddTit(20, "a000");
  EXPECT_EQ(current, kept);
  EXPECT_EQ(row_object(table->grid()->GetCurrentRow()), kept);
  store_.ApplyRowDelete(model::TABLE_TIT, 20);
  EXPECT_EQ(current, kept);
  EXPECT_EQ(row_object(table->grid()->GetCurrentRow()), kept);
  // The last row deleted under the cursor: nothing is current any more, or
  // the row that is.
  const auto last = static_cast<int32_t>(table->rows().size()) - 1;
  Select(table->grid(), last, 0, 1, 1);
  const model::RowRef gone = row_object(last);
  store_.ApplyRowDelete(gone.kind, gone.id);
  const int32_t row = table->grid()->GetCurrentRow();
  // Either outcome is accepted, as long as the grid and the commands agree. The check for a
  // negative row has to come before the lookup.
  EXPECT_EQ(current, row >= 0 ? row_object(row) : model::RowRef{});
  EXPECT_NE(current, gone);
}

// The rows chosen, what another workstation then changes, and the objects
// the view has chosen after it.
struct ChosenRowsCase {
  const char* what;
  ui::CellRange chosen;
  // Runs after the selection is made and stands for the other workstation's change.
  std::function<void()> elsewhere;
  std::vector<model::RowRef> want;
};

// Rows chosen, then another workstation changes the table: the objects
// chosen are those still there, wherever their rows went; a row added
// among them is not chosen. Rows chosen on their headers count as well.
TEST_F(ConfigTableTest, TheRowsChosenStayOnTheirObjectsWhateverComesAndGoes) {
  const model::RowRef ts12{model::TABLE_TS, 12}, ts11{model::TABLE_TS, 11},
      ts10{model::TABLE_TS, 10};
  // The ranges read kind, first row, first column, row count, column count. {kCells, 1, 0, 2, 1}
  // is rows 1 and 2, TS.11 and TS.10. With ТС3 inserted between them the same objects lie in rows
  // 1 and 3, and the new row 2 must not count as chosen. A choice made on the headers has a column
  // count of 0.
  const ChosenRowsCase kCases[] = {
      {"a row above deleted", {ui::CellRange::kCells, 1, 0, 2, 1},
       [&] { store_.ApplyRowDelete(model::TABLE_TS, 12); }, {ts11, ts10}},
      {"a row inside deleted", {ui::CellRange::kCells, 0, 0, 3, 1},
       [&] { store_.ApplyRowDelete(model::TABLE_TS, 11); }, {ts12, ts10}},
      {"a row added inside", {ui::CellRange::kCells, 1, 0, 2, 1}, [&] { AddTs(13, "ТС3"); },
       {ts11, ts10}},
      {"a row added above", {ui::CellRange::kCells, 1, 0, 2, 1}, [&] { AddTs(14, "ТС0"); },
       {ts11, ts10}},
      {"whole rows chosen on their headers", {ui::CellRange::kRows, 1, 0, 2, 0},
       [&] { AddTs(14, "ТС0"); }, {ts11, ts10}},
  };
  for (const ChosenRowsCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh view over the shared store, so no selection carries over.
    auto view = GroupTable();
    ASSERT_TRUE(view->grid()->SetSelection(c.chosen, false));
    c.elsewhere();
    EXPECT_EQ(view->ChosenObjects(), c.want);
    // With several objects chosen, the current one is the first of them.
    EXPECT_EQ(view->CurrentObject(), c.want.front());
    // Put back as it was for the next case.
    for (const int32_t id : {12, 11}) {
      // A case removes or adds one row, so the missing are put back and the extra are deleted. The
      // next case counts on rows 0 to 2 being TS.12, TS.11 and TS.10 again.
      if (store_.schema().GetTable(model::TABLE_TS).FindRow(id) == nullptr)
        AddTs(id, id == 12 ? "ТС1" : "ТС2");
    }
    for (const int32_t id : {13, 14})
      if (store_.schema().GetTable(model::TABLE_TS).FindRow(id) != nullptr)
        store_.ApplyRowDelete(model::TABLE_TS, id);
  }
}

// Planning a fill and making its texts need neither a store nor a view, so this test does without
// the fixture.
TEST(ConfigFillTest, SeriesAwayFromTheSource) {
  auto range = [](int32_t row, int32_t column, int32_t rows, int32_t columns) {
    ui::CellRange r;
    r.SetCells(row, column, rows, columns);
    return r;
  };
  struct Case {
    const char* name;
    ui::CellRange source, target;
    std::vector<std::string> bases;  // the source's cells, first to last
    std::vector<std::string> written;
  };
  const std::string twenty = "ТС12345678901234567890";
  // Texts are listed in the order they are planned, nearest the source first: filling up from ТС5,
  // ТС6 gives ТС4, then ТС3. A text without a number is copied. So is one whose number does not
  // fit 64 bits, or would stop fitting: 9223372036854775807 plus one has no int64 value, and the
  // text stays as it is. Counting below zero is allowed, ТС0 to ТС-1.
  const Case kCases[] = {
      {"ТС1 down 3", range(0, 0, 1, 1), range(0, 0, 4, 1), {"ТС1"}, {"ТС2", "ТС3", "ТС4"}},
      {"ТС5 ТС6 up 2", range(2, 0, 2, 1), range(0, 0, 4, 1), {"ТС5", "ТС6"}, {"ТС4", "ТС3"}},
      {"ТС09 down", range(0, 0, 1, 1), range(0, 0, 2, 1), {"ТС09"}, {"ТС10"}},
      {"Насос down 2", range(0, 0, 1, 1), range(0, 0, 3, 1), {"Насос"}, {"Насос", "Насос"}},
      {"20 digits", range(0, 0, 1, 1), range(0, 0, 2, 1), {twenty}, {twenty}},
      {"past int64", range(0, 0, 1, 1), range(0, 0, 2, 1), {"x9223372036854775807"},
       {"x9223372036854775807"}},
      {"below zero", range(1, 0, 1, 1), range(0, 0, 2, 1), {"ТС0"}, {"ТС-1"}},
      {"A1 A2 right 2", range(0, 0, 1, 2), range(0, 0, 1, 4), {"A1", "A2"}, {"A3", "A4"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> written;
    // The target includes the source, but the plan leaves the source's own cells out: a target of
    // four rows over a source of one yields three cells.
    for (const FillCell& cell : PlanFill(c.source, c.target)) {
      // Each source here is a single row or a single column, so one of the two differences is zero
      // and their sum is the index in the list. A source of several rows and columns would need
      // another formula.
      const int32_t offset = (cell.base_row - c.source.row) + (cell.base_column - c.source.column);
      written.push_back(FillText(c.bases.at(static_cast<size_t>(offset)), cell.step));
    }
    EXPECT_EQ(written, c.written);
  }
}

bool g_control_held = false;
// Plays the keyboard: the global flag lets a test hold Control for one call and let it go again.
bool ControlState(uint32_t key) { return key == ui::kKeyControl && g_control_held; }

TEST_F(ConfigTableTest, FillWritesSeriesOrCopies) {
  auto view = GroupTable();
  // The items stay ТС1, ТС2, ТС10 throughout, so the second fill starts from the same texts as the
  // first.
  store_.apply = false;
  ui::CellRange source;
  source.SetCells(0, kItemColumn, 1, 1);
  ui::CellRange target;
  target.SetCells(0, kItemColumn, 3, 1);
  Select(view->grid(), 0, kItemColumn, 1, 1);
  view->OnFill(view->grid(), source, target);
  // TS.11 holds ТС2 already: nothing differs, nothing is sent for it.
  EXPECT_EQ(Sent(), std::vector<std::string>{"update TS 10 C1_ITEM=ТС3"});
  // After a fill the selection covers the whole target, source included.
  EXPECT_EQ(view->grid()->GetSelection().row_count, 3);

  ui::SetKeyStateSource(&ControlState);
  g_control_held = true;
  // The first fill widened the selection to three rows, so the source is selected again.
  Select(view->grid(), 0, kItemColumn, 1, 1);
  // With Control held the source is copied instead of counted on, so TS.11 now differs too and
  // both rows are sent.
  view->OnFill(view->grid(), source, target);
  g_control_held = false;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"update TS 11 C1_ITEM=ТС1",
                                              "update TS 10 C1_ITEM=ТС1"}));

  // A device column copies the device.
  source.SetCells(4, kDeviceColumn, 1, 1);
  // An upward fill: the source, TIT.3, is the lower of the two rows. TIT.4 receives the device and
  // keeps its own address, "abc".
  target.SetCells(3, kDeviceColumn, 2, 1);
  Select(view->grid(), 4, kDeviceColumn, 1, 1);
  view->OnFill(view->grid(), source, target);
  EXPECT_EQ(Sent(), std::vector<std::string>{"update TIT 4 C1_ITEM={IEC_DEV.5!abc}"});
}

// The rows of a group table as the store holds them.
std::map<uint8_t, std::vector<const void*>> Rows(const model::ConfigStore& store,
                                                 std::vector<model::RowRef> refs) {
  // The map orders the tables by kind, while rows of one kind keep the order of the refs. The
  // pointers lead into the store's own rows, so they are for use before the tables change, and
  // each ref must name an existing row.
  std::map<uint8_t, std::vector<const void*>> tables;
  for (model::RowRef ref : refs)
    tables[ref.kind].push_back(store.schema().GetTable(ref.kind).FindRow(ref.id));
  return tables;
}

TEST_F(ConfigTableTest, RecordBlockLayoutAndRoundTrip) {
  const std::vector<uint8_t> block = BuildRecordClip(
      Rows(store_, {{model::TABLE_TS, 10}, {model::TABLE_GROUP, 2}, {model::TABLE_TS, 11}}));
  // Two bytes open the block, each table adds a head of 7 bytes, a TS row takes 364 and a group
  // row 80: 2 + 7 + 728 + 7 + 80 = 824. A change in either record's size breaks this on purpose,
  // since blocks already copied would no longer match.
  ASSERT_EQ(block.size(), 2u + 7 + 2 * 364 + 7 + 80);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[1], 2);
  // A table head is the kind in one byte, the record size in two and the row count in four, low
  // byte first: 364 is 0x016C, stored as 6C 01.
  const std::vector<uint8_t> ts_head = {1, 364 & 0xFF, 364 >> 8, 2, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 2, block.begin() + 9), ts_head);
  // The block's two bytes, the TS head and two TS rows: 9 + 728 = 737. Though the group was asked
  // for between the two TS rows, it comes after both.
  const size_t group_at = 9 + 2 * 364;
  const std::vector<uint8_t> group_head = {4, 80, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + group_at, block.begin() + group_at + 7),
            group_head);

  std::vector<ClipRecord> records;
  std::string error;
  ASSERT_TRUE(ParseRecordClip(block, &records, &error)) << error;
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, model::TABLE_TS);
  // The second record is TS.11 byte for byte, so rows of one kind keep their order and nothing is
  // lost on the way.
  EXPECT_EQ(std::memcmp(records[1].bytes.data(),
                        store_.schema().GetTable(model::TABLE_TS).FindRow(11), 364),
            0);
  EXPECT_EQ(records[2].kind, model::TABLE_GROUP);

  // Every prefix short of the whole block is refused, whole.
  for (size_t size = 0; size < block.size(); ++size) {
    // The vector still holds three records from the good parse on the first pass, so this also
    // shows that a refusal empties what the caller passed in. A fatal assertion stops at the first
    // bad size instead of reporting hundreds.
    ASSERT_FALSE(ParseRecordClip(std::span(block.data(), size), &records, &error)) << size;
    ASSERT_TRUE(records.empty());
  }
}

TEST_F(ConfigTableTest, ForgedBlocksYieldNothing) {
  const std::vector<uint8_t> good =
      BuildRecordClip(Rows(store_, {{model::TABLE_TS, 10}, {model::TABLE_GROUP, 2}}));
  // Past the block's two bytes and the first head of seven, into the first TS row. This counts on
  // the tag standing at the start of that row.
  const size_t name_at = 9 + offsetof(model::TagRecord, name);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> forge;
  };
  // Byte 0 is the version, 1 the number of tables, 2 the first kind, 3 and 4 its record size, 5 to
  // 8 its row count. A count of 2 asks for another 364 bytes where 87 remain. A count of
  // 0xFFFFFFFF times 364 does not fit 32 bits, so a product computed that narrowly would wrap and
  // could pass the length check. The name is filled to its end, leaving no terminating zero.
  const Case kCases[] = {
      {"version 2", [](auto& b) { b[0] = 2; }},
      {"one table more", [](auto& b) { b[1] = 3; }},
      {"kind 32", [](auto& b) { b[2] = 32; }},
      {"kind 0", [](auto& b) { b[2] = 0; }},
      {"size of TIT", [](auto& b) { b[3] = 456 & 0xFF, b[4] = 456 >> 8; }},
      {"count 2", [](auto& b) { b[5] = 2; }},
      {"count past 32 bits of bytes", [](auto& b) { b[5] = b[6] = b[7] = b[8] = 0xFF; }},
      {"name unterminated",
       [name_at](auto& b) { std::fill(b.begin() + name_at, b.begin() + name_at + 101, 'a'); }},
      {"a byte after", [](auto& b) { b.push_back(0); }},
      {"past 61440 bytes", [](auto& b) { b.resize(kMaxRecordClipBytes + 1); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so one fault is tested at a time.
    std::vector<uint8_t> block = good;
    c.forge(block);
    std::vector<ClipRecord> records;
    std::string error;
    EXPECT_FALSE(ParseRecordClip(block, &records, &error));
    EXPECT_TRUE(records.empty());
  }
  // A copy that would pass the limit is refused whole.
  std::map<uint8_t, std::vector<const void*>> many;
  // 200 rows of 364 bytes make 72800, over the limit of 61440. The same row may be listed
  // repeatedly, which saves creating 200 objects.
  many[model::TABLE_TS].assign(200, store_.schema().GetTable(model::TABLE_TS).FindRow(10));
  EXPECT_THROW(BuildRecordClip(many), std::runtime_error);
}

TEST_F(ConfigTableTest, CopyPutsTheSelectedRowsOnTheClipboardPasteNeedsTheRight) {
  std::vector<uint8_t> clipboard;
  // A clipboard in memory: the first function stores the block, the second gives it back and
  // reports failure while it is empty.
  app::SetClipboardAccess(
      [&](std::string_view format, const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(format, ui::kRecordClipFormat);
        clipboard = bytes;
        return true;
      },
      [&](std::string_view, std::vector<uint8_t>* bytes, size_t) {
        *bytes = clipboard;
        return !clipboard.empty();
      });
  auto view = GroupTable();
  // Rows 1 to 5, two columns wide. The copy takes whole records however few columns are selected,
  // and the mixed kinds come out grouped: two TS, two TIT, one group.
  Select(view->grid(), 1, 0, 5, 2);
  view->OnCommand(app::kCopyCommand);
  std::vector<ClipRecord> records;
  std::string error;
  ASSERT_TRUE(ParseRecordClip(clipboard, &records, &error)) << error;
  std::vector<uint8_t> kinds;
  for (const ClipRecord& r : records) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{1, 1, 2, 2, 4}));

  // No connection, no configure right: nothing is recorded.
  EXPECT_FALSE(view->PasteRecords());
  EXPECT_TRUE(Sent().empty());
}

class TransmissionViewTest : public ConfigTableTest {
 protected:
  // Device 5 has records 1, 3 and 4; record 2 belongs to device 6 and must stay out of the view.
  // TS 10 appears twice under device 5, which the tests on removing objects and on keeping the
  // selection rely on.
  TransmissionViewTest() {
    AddTransmit(1, model::TABLE_TIT, 3, 5, 100);
    AddTransmit(2, model::TABLE_TS, 10, 6, 7);
    AddTransmit(3, model::TABLE_TS, 10, 5, 200);
    AddTransmit(4, model::TABLE_TS, 10, 5, 201);
  }
  void AddTransmit(int32_t id, uint8_t kind, int32_t item, int32_t device, int32_t address) {
    auto record = MakeRecord<model::IecTransmitRecord>(id);
    record.item_tid = kind;
    record.item_rid = item;
    record.device = device;
    record.device_item = address;
    Insert(record);
  }
  std::vector<int32_t> Ids(const TransmissionView& view) {
    std::vector<int32_t> ids;
    for (const auto& r : view.rows()) ids.push_back(r.id);
    return ids;
  }
};

TEST_F(TransmissionViewTest, ListsEditsDropsAndFollowsTheDevicesRecords) {
  auto view = Make<TransmissionView>(TransmissionView::kTypeId, "IEC_DEV.5");
  EXPECT_EQ(Ids(*view), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(view->GetCellText(0, 0), "Станция : Измерение 3");
  EXPECT_EQ(view->GetCellText(0, 1), "100");
  EXPECT_EQ(view->GetRowTitle(0), "");
  EXPECT_FALSE(view->CanEdit(view->grid(), 0, 0));

  store_.apply = false;
  // 4294967296 is 2 to the power of 32, which must not wrap round to 0. An empty text and a
  // leading space are refused as well, so an address is digits and nothing else.
  for (const char* text : {"abc", "-1", "12a", "4294967296", "", " 5"})
    EXPECT_FALSE(view->CommitEdit(view->grid(), 0, 1, text)) << text;
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(view->CommitEdit(view->grid(), 0, 1, "1001"));
  EXPECT_EQ(Sent(), std::vector<std::string>{"update IEC_TRANSMIT 1 DEVICE_ITEM=1001"});

  // The store applies requests again: a dropped object appears as a row only once its insert has
  // come back.
  store_.apply = true;
  view->AddObject({model::TABLE_TIT, 4}, 0);
  view->AddObject({model::TABLE_GROUP, 2}, 0);
  // Two drops, one request: the TIT is recorded and the group is ignored.
  ASSERT_EQ(Sent().size(), 1u);
  ASSERT_EQ(view->rows().size(), 4u);
  EXPECT_EQ(view->rows().back().item_rid, 4);
  EXPECT_EQ(view->rows().back().device, 5);
  EXPECT_TRUE(view->GetObjects().count({model::TABLE_TIT, 4}));

  // A record moved to another device leaves; an object with two rows stays
  // until both are gone; RemoveObject deletes every row of the object.
  model::FieldValueList moved(*model::FindRecordType(model::TABLE_IEC_TRANSMIT));
  moved.SetValue(model::FIELD_DEVICE, int32_t{6});
  store_.ApplyRowUpdate(model::TABLE_IEC_TRANSMIT, 1, moved.values());
  // Record 1 was the only row of TIT 3, so the object leaves with it. TS 10 below still has record
  // 4 after losing record 3.
  EXPECT_FALSE(view->GetObjects().count({model::TABLE_TIT, 3}));
  store_.ApplyRowDelete(model::TABLE_IEC_TRANSMIT, 3);
  EXPECT_TRUE(view->GetObjects().count({model::TABLE_TS, 10}));
  view->RemoveObject({model::TABLE_TS, 10});
  // One delete, because record 3 has already gone; record 4 is the last row of the object.
  EXPECT_EQ(Sent(), std::vector<std::string>{"delete IEC_TRANSMIT 4"});
  EXPECT_FALSE(view->GetObjects().count({model::TABLE_TS, 10}));

  app::WindowDescriptor saved(app::FindWindowType(TransmissionView::kTypeId));
  view->Save(saved);
  ASSERT_NE(saved.FindSection("Item"), nullptr);
  EXPECT_EQ(saved.FindSection("Item")->GetValue("path", ""), "IEC_DEV.5");
}

// The transmission table's rows chosen, then another workstation deletes
// or adds records: the rows chosen are those still there.
TEST_F(TransmissionViewTest, TheRowsChosenStayOnTheirRecordsWhateverComesAndGoes) {
  // The rows here stand for transmission records, not for the signals they name. Records 3 and 4
  // both name TS 10, so the signal would not tell them apart.
  const auto row = [](int32_t id) { return model::RowRef{model::TABLE_IEC_TRANSMIT, id}; };
  // Rows 0 to 2 are records 1, 3 and 4, so the last case, two rows from row 0, chooses 1 and 3.
  const ChosenRowsCase kCases[] = {
      {"a row above deleted", {ui::CellRange::kCells, 1, 0, 2, 1},
       [&] { store_.ApplyRowDelete(model::TABLE_IEC_TRANSMIT, 1); }, {row(3), row(4)}},
      {"a row inside deleted", {ui::CellRange::kCells, 0, 1, 3, 1},
       [&] { store_.ApplyRowDelete(model::TABLE_IEC_TRANSMIT, 3); }, {row(1), row(4)}},
      {"a row added", {ui::CellRange::kRows, 0, 0, 2, 0},
       [&] { AddTransmit(5, model::TABLE_TIT, 4, 5, 300); }, {row(1), row(3)}},
  };
  for (const ChosenRowsCase& c : kCases) {
    SCOPED_TRACE(c.what);
    auto view = Make<TransmissionView>(TransmissionView::kTypeId, "IEC_DEV.5");
    ASSERT_TRUE(view->grid()->SetSelection(c.chosen, false));
    c.elsewhere();
    EXPECT_EQ(view->ChosenObjects(), c.want);
    const model::ConfigTable& table = store_.schema().GetTable(model::TABLE_IEC_TRANSMIT);
    // Put back under their old ids, the records return to their old rows, which the next case's
    // row numbers need.
    if (table.FindRow(1) == nullptr) AddTransmit(1, model::TABLE_TIT, 3, 5, 100);
    if (table.FindRow(3) == nullptr) AddTransmit(3, model::TABLE_TS, 10, 5, 200);
    if (table.FindRow(5) != nullptr) store_.ApplyRowDelete(model::TABLE_IEC_TRANSMIT, 5);
  }
}

TEST_F(TransmissionViewTest, WithoutADeviceTakesNoDrops) {
  auto view = Make<TransmissionView>(TransmissionView::kTypeId);
  EXPECT_EQ(view->device(), 0);
  EXPECT_TRUE(view->rows().empty());
  auto data = ui::DataObject::Create();
  // The dragged object is five bytes: the kind, then the id with its low byte first, here 4.
  data->SetData(ui::kObjectDragFormat, {model::TABLE_TIT, 4, 0, 0, 0});
  EXPECT_FALSE(view->CanAccept(data.get()));
  // Called directly, past CanAccept, so AddObject has to refuse by itself when there is no device.
  view->AddObject({model::TABLE_TIT, 4}, 0);
  EXPECT_TRUE(Sent().empty());
}

class DataViewTest : public ConfigTableTest {};

TEST_F(DataViewTest, ChoosesItsTableByPath) {
  // The table name is matched whatever its case: "tit" finds TIT.
  EXPECT_EQ(Make<DataView>(DataView::kTypeId, nullptr, "tit")->table()->kind(), model::TABLE_TIT);
  auto view = Make<DataView>(DataView::kTypeId, nullptr, "нет такой");
  EXPECT_EQ(view->table()->kind(), model::TABLE_TS);
  app::WindowDescriptor saved(app::FindWindowType(DataView::kTypeId));
  view->Save(saved);
  // An unknown path falls back to TS, and the name of the table actually shown is saved in place
  // of the text that was not found.
  EXPECT_EQ(saved.path, "TS");
  // Three TS records and the row for a new one.
  EXPECT_EQ(view->row_count(), 4);
  EXPECT_FALSE(view->CanEdit(view->grid(), 0, 0));
}

TEST_F(DataViewTest, ANewRecordIsSentWithItsTypedFieldsOnEnter) {
  auto view = Make<DataView>(DataView::kTypeId, nullptr, "TS_PARAMS");
  // The last row stands for a record not yet made and shows "..." in its cells until something is
  // typed.
  const int32_t last = view->row_count() - 1;
  for (int32_t c = 0; c < 5; ++c) EXPECT_EQ(view->GetCellText(last, c), "...");
  EXPECT_TRUE(view->CommitEdit(view->grid(), last, 1, "Формат В"));
  // The first text typed gives the pending record its id, 3, next after formats 1 and 2. The
  // request further down carries the typed field without this id.
  EXPECT_EQ(view->GetCellText(last, 0), "3");
  ui::GridCellInfo info;
  info.row = last;
  info.column = 2;
  view->GetCell(info);
  // Column 2 was not typed in, so the colour marks the whole row as waiting to be sent and not
  // just the changed cell.
  EXPECT_EQ(info.background, ui::kYellow);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(view->OnKeyDown(view->grid(), ui::kKeyReturn));
  EXPECT_EQ(Sent(), std::vector<std::string>{"insert TS_PARAMS NAME=Формат В"});
  // The record shows above the new-record row.
  EXPECT_EQ(view->row_count(), 4);
  EXPECT_EQ(view->GetCellText(2, 1), "Формат В");
}

TEST_F(DataViewTest, TwoFieldsOfARowGoAsOneEditWhenTheRowIsLeft) {
  auto view = Make<DataView>(DataView::kTypeId, nullptr, "TS");
  // TS rows 10, 11, 12; the fields' indexes as the table lists them.
  auto index = [&](uint8_t id) { return view->table()->type().FieldIndex(id); };
  // These are field ids, which FieldIndex turns into positions; the data view's columns follow the
  // table's list of fields.
  const int32_t severity = index(38);
  const int32_t params = index(85);
  Select(view->grid(), 1, severity, 1, 1);
  EXPECT_FALSE(view->CommitEdit(view->grid(), 1, severity, "abc"));
  // A refused text must not open a pending edit, or leaving the row would send something.
  EXPECT_TRUE(view->changed_fields().empty());
  EXPECT_TRUE(view->CommitEdit(view->grid(), 1, params, "Формат Б"));
  EXPECT_TRUE(view->CommitEdit(view->grid(), 1, severity, "3"));
  EXPECT_EQ(view->edit_row(), 1);

  // A row removed above keeps the pending edit on its record.
  store_.ApplyRowDelete(model::TABLE_TS, 10);
  // The edit was on row 1, TS.11. With TS.10 gone that record is row 0, and the edit has to follow
  // it, or it would be written to TS.12.
  EXPECT_EQ(view->edit_row(), 0);
  // Row 2 is now the new-record row. Moving the cursor there leaves the edited row, and that is
  // what sends the edit.
  Select(view->grid(), 2, severity, 1, 1);
  // Both fields go in one request, in the table's field order: the severity comes first although
  // it was typed last.
  EXPECT_EQ(Sent(), std::vector<std::string>{"update TS 11 SEVERITY=3 PARAMS=2"});
  EXPECT_EQ(view->edit_row(), -1);
}

TEST_F(DataViewTest, ARecordDeletedMeanwhileDropsItsPendingEdit) {
  auto view = Make<DataView>(DataView::kTypeId, nullptr, "TS");
  // Row 2 is TS.12, the record deleted next.
  EXPECT_TRUE(view->CommitEdit(view->grid(), 2, view->table()->type().FieldIndex(model::FIELD_NAME),
                               "Новое имя"));
  store_.ApplyRowDelete(model::TABLE_TS, 12);
  EXPECT_FALSE(view->editing());
  // With the edit dropped, Enter has nothing to send and the key is reported as unused.
  EXPECT_FALSE(view->OnKeyDown(view->grid(), ui::kKeyReturn));
  EXPECT_TRUE(Sent().empty());

  // Delete asks first; Cancel deletes nothing, OK deletes the record.
  bool answer = false;
  app::SetConfirmBox([&](const std::string& text, const std::string& caption) {
    EXPECT_EQ(text, "Удалить текущую запись?");
    EXPECT_EQ(caption, "Удаление");
    return answer;
  });
  Select(view->grid(), 0, 1, 1, 1);
  // The key counts as handled even when the operator cancels.
  EXPECT_TRUE(view->OnKeyDown(view->grid(), ui::kKeyDelete));
  EXPECT_TRUE(Sent().empty());
  answer = true;
  EXPECT_TRUE(view->OnKeyDown(view->grid(), ui::kKeyDelete));
  EXPECT_EQ(Sent(), std::vector<std::string>{"delete TS 10"});
  EXPECT_EQ(view->row_count(), 2);
  // Row 1 is now the new-record row, which has no record behind it, so Delete is not taken there
  // even though the box would answer OK.
  Select(view->grid(), 1, 1, 1, 1);
  EXPECT_FALSE(view->OnKeyDown(view->grid(), ui::kKeyDelete));

  // Deleted elsewhere while the question is up: OK sends nothing and tells
  // the operator so.
  std::vector<std::string> told;
  app::SetMessageShower([&](const std::string& text, const std::string& caption, app::MessageIcon) {
    told.push_back(caption + ": " + text);
  });
  app::SetConfirmBox([&](const std::string&, const std::string&) {
    // The deletion happens inside the question, after the record was picked and before the answer
    // arrives. The view therefore has to look for the record again once the box returns.
    store_.ApplyRowDelete(model::TABLE_TS, 11);
    return true;
  });
  Select(view->grid(), 0, 1, 1, 1);
  EXPECT_TRUE(view->OnKeyDown(view->grid(), ui::kKeyDelete));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(told, std::vector<std::string>{std::string(app::kObjectGoneCaption) + ": " +
                                           app::ObjectGoneText("Удаление", "")});
  // The fixture's destructor does not reset this hook, and its lambda refers to the local list, so
  // the test takes it down itself.
  app::SetMessageShower(nullptr);
}

}  // namespace
}  // namespace views
