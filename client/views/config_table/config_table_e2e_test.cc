// The table views against the real server in a fresh data folder, logged
// in as root, with a second connection ("Клиент 1") whose mirror shows what
// the server took: a cell edit (a TS's device), an edit over a selection, a
// paste of copied rows into a group, a deletion after asking, the transmission
// table's drop and address edit, and the data view's row edit. A text the
// field does not take is refused before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/edit_prompts.h"
#include "client/app/live_server_test_fixture.h"
#include "client/app/window_type.h"
#include "client/ui/key_codes.h"
#include "client/views/config_table/config_table_test_support.h"
#include "client/views/config_table/config_table_view.h"
#include "client/views/config_table/data_view.h"
#include "client/views/config_table/record_clip.h"
#include "client/views/config_table/transmission_view.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/model/packed_row.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace views {
namespace {

constexpr int32_t kDeviceColumn = 2;
constexpr int32_t kSeverityColumn = 9;

class ConfigTableE2eTest : public testing::Test {
 protected:
  static constexpr int kWaitMs = 30000;

  void SetUp() override {
    ASSERT_TRUE(server_.LogIn(loop_, "root"));
    history_.emplace(&server_.configuration());
    ASSERT_TRUE(server_.ConnectMirror(loop_, "Клиент 1", &second_));
    clipboard_.clear();
    app::SetClipboardAccess(
        [this](std::string_view, const std::vector<uint8_t>& bytes) {
          clipboard_ = bytes;
          return true;
        },
        [this](std::string_view, std::vector<uint8_t>* bytes, size_t) {
          *bytes = clipboard_;
          return !clipboard_.empty();
        });
  }
  void TearDown() override {
    app::SetClipboardAccess(nullptr, nullptr);
    app::SetConfirmBox(nullptr);
  }
  // The views record through the test's history over root's connection.
  app::ViewContext Context() {
    app::ViewContext context = test::EditingContext(*history_, &server_.configuration());
    context.connection = &server_.connection();
    return context;
  }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  // Inserts a row through the edit history and waits until both mirrors
  // have it; its id, 0 when it never came.
  int32_t InsertAndWait(model::TableKind kind, const model::FieldValueList& values,
                        const std::string& name) {
    history_->RecordInsertRows(kind, values.values());
    int32_t id = 0;
    const bool came = RunUntil([&] {
      id = FindByName(*second_.configuration, kind, name);
      return id != 0 && FindByName(server_.configuration(), kind, name) == id;
    });
    return came ? id : 0;
  }
  static int32_t FindByName(const model::ConfigStore& store, model::TableKind kind,
                            const std::string& name) {
    const void* row = store.FindRowByName(kind, name);
    int32_t id = 0;
    if (row != nullptr) std::memcpy(&id, row, sizeof id);
    return id;
  }
  static const model::TagRecord* Tag(const model::ConfigStore& store, model::TableKind kind,
                                     int32_t id) {
    return static_cast<const model::TagRecord*>(store.schema().GetTable(kind).FindRow(id));
  }
  template <class View>
  void Attach(View& view, int32_t type_id, const std::string& item, const std::string& path = "") {
    app::WindowDescriptor descriptor(app::FindWindowType(type_id));
    descriptor.path = path;
    if (!item.empty()) descriptor.AddSection("Item").SetValue("path", item);
    view.Attach(nullptr, descriptor);
  }
  static void Select(ui::GridElement* grid, int32_t row, int32_t column, int32_t rows,
                     int32_t columns) {
    ui::CellRange range;
    range.SetCells(row, column, rows, columns);
    grid->SetSelection(range, false);
  }

  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_stack_;
  test_support::ScopedTempDir folder_{"config_table_e2e"};
  app::test::LiveServerLink server_{folder_.path()};  // root, on the program's link
  app::test::LiveServerLink::Mirror second_;          // "Клиент 1"
  // Sends to the mirror of the login; made once logged in.
  std::optional<app::EditHistory> history_;
  std::vector<uint8_t> clipboard_;
};

TEST_F(ConfigTableE2eTest, TableEditsReachTheSecondMirror) {
  client::ConfigurationProxy& program = server_.configuration();
  client::ConfigurationProxy& second = *second_.configuration;
  // A group with two TS, a disabled IEC link with a device.
  model::FieldValueList group(*model::FindRecordType(model::TABLE_GROUP));
  group.SetText(model::FIELD_NAME, "Подстанция");
  const int32_t group_id = InsertAndWait(model::TABLE_GROUP, group, "Подстанция");
  ASSERT_NE(group_id, 0) << server_.Output();
  model::FieldValueList link(*model::FindRecordType(model::TABLE_IEC_LINK));
  link.SetText(model::FIELD_NAME, "Линия");
  link.SetValue(model::FIELD_DISABLED, uint8_t{1});
  const int32_t link_id = InsertAndWait(model::TABLE_IEC_LINK, link, "Линия");
  ASSERT_NE(link_id, 0) << server_.Output();
  model::FieldValueList device(*model::FindRecordType(model::TABLE_IEC_DEV));
  device.SetText(model::FIELD_NAME, "КП");
  device.SetValue(model::FIELD_PARENT, link_id);
  const int32_t device_id = InsertAndWait(model::TABLE_IEC_DEV, device, "КП");
  ASSERT_NE(device_id, 0) << server_.Output();
  int32_t ts[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::string name = "Выключатель " + std::to_string(i + 1);
    model::FieldValueList values(*model::FindRecordType(model::TABLE_TS));
    values.SetText(model::FIELD_NAME, name);
    values.SetValue(model::FIELD_PARENT, group_id);
    values.SetText(model::FIELD_C1_ITEM, "ТС" + std::to_string(i + 1));
    ts[i] = InsertAndWait(model::TABLE_TS, values, name);
    ASSERT_NE(ts[i], 0) << server_.Output();
  }

  const size_t ts_count = second.schema().GetTable(model::TABLE_TS).row_count();
  ConfigTableView table(Context(), nullptr);
  Attach(table, ConfigTableView::kTableEditorType, "GROUP." + std::to_string(group_id));
  ASSERT_EQ(table.row_count(), 2);
  ASSERT_EQ(table.GetRowTitle(0), "TS." + std::to_string(ts[0]));

  // A device chosen for the first TS: the braced address in both mirrors,
  // and the cell shows the device's path once the mirror reports it.
  const std::string path = program.GetObjectTreePath(model::TABLE_IEC_DEV, device_id);
  ASSERT_TRUE(table.SetCellText(0, kDeviceColumn, path));
  const std::string address = "{IEC_DEV." + std::to_string(device_id) + "!ТС1}";
  ASSERT_TRUE(RunUntil([&] { return Tag(second, model::TABLE_TS, ts[0])->c1_item.Get() == address; }))
      << server_.Output();
  ASSERT_TRUE(RunUntil([&] { return table.GetCellText(0, kDeviceColumn) == path; }));

  // A text the field does not take is refused before sending; the two
  // cells of a selection get one value.
  EXPECT_FALSE(table.SetCellText(1, kSeverityColumn, "300"));
  Select(table.grid(), 0, kSeverityColumn, 2, 1);
  EXPECT_TRUE(table.CommitEdit(table.grid(), 0, kSeverityColumn, "4"));
  // In both mirrors: the copy below reads the program's.
  ASSERT_TRUE(RunUntil([&] {
    for (const client::ConfigurationProxy* mirror : {&second, &program}) {
      if (Tag(*mirror, model::TABLE_TS, ts[0])->severity != 4 ||
          Tag(*mirror, model::TABLE_TS, ts[1])->severity != 4)
        return false;
    }
    return true;
  })) << server_.Output();

  // The two rows copied and pasted over a selection: two new TS in the
  // group, with new ids, the copied fields and the group as parent.
  Select(table.grid(), 0, 0, 2, 3);
  table.OnCommand(app::kCopyCommand);
  ASSERT_FALSE(clipboard_.empty());
  Select(table.grid(), 1, 4, 1, 2);
  ASSERT_TRUE(table.PasteRecords());
  ASSERT_TRUE(RunUntil([&] { return second.schema().GetTable(model::TABLE_TS).row_count() == ts_count + 2; }))
      << server_.Output();
  // The rows reach the mirrors before their inserts are answered.
  ASSERT_TRUE(RunUntil([&] { return table.row_count() == 4 && !history_->busy(); }));
  int pasted = 0;
  second.schema().GetTable(model::TABLE_TS).ForEachRow([&](int32_t id, const void* row) {
    const auto* tag = static_cast<const model::TagRecord*>(row);
    if (id == ts[0] || id == ts[1] || tag->parent != group_id) return;
    EXPECT_EQ(tag->severity, 4);
    ++pasted;
  });
  EXPECT_EQ(pasted, 2);

  // A cut block, and a block of a type the group cannot hold, record
  // nothing at all.
  const std::vector<uint8_t> good = clipboard_;
  clipboard_.resize(good.size() - 1);
  EXPECT_FALSE(table.PasteRecords());
  std::map<uint8_t, std::vector<const void*>> users;
  program.schema().GetTable(model::TABLE_USER).ForEachRow(
      [&](int32_t, const void* row) { users[model::TABLE_USER].push_back(row); });
  std::map<uint8_t, std::vector<const void*>> mixed = users;
  mixed[model::TABLE_TS].push_back(program.schema().GetTable(model::TABLE_TS).FindRow(ts[0]));
  clipboard_ = BuildRecordClip(mixed);
  EXPECT_FALSE(table.PasteRecords());
  EXPECT_FALSE(history_->busy());
  clipboard_ = good;

  // 129 asks: Cancel keeps the rows, OK deletes the selected ones.
  int asked = 0;
  bool answer = false;
  app::SetConfirmBox([&](const std::string&, const std::string&) {
    ++asked;
    return answer;
  });
  Select(table.grid(), 2, 0, 2, 1);
  table.OnCommand(app::kDeleteCommand);
  EXPECT_EQ(asked, 1);
  answer = true;
  table.OnCommand(app::kDeleteCommand);
  EXPECT_EQ(asked, 2);
  ASSERT_TRUE(RunUntil([&] { return second.schema().GetTable(model::TABLE_TS).row_count() == ts_count; }))
      << server_.Output();
  ASSERT_TRUE(RunUntil([&] { return table.row_count() == 2; }));

  // The transmission table of the device: a dropped TS becomes a record,
  // its address is typed.
  TransmissionView transmission{Context()};
  Attach(transmission, TransmissionView::kTypeId, "IEC_DEV." + std::to_string(device_id));
  transmission.AddObject({model::TABLE_TS, ts[1]}, 0);
  ASSERT_TRUE(RunUntil([&] { return transmission.row_count() == 1; })) << server_.Output();
  const int32_t transmission_id = transmission.rows().front().id;
  EXPECT_FALSE(transmission.CommitEdit(transmission.grid(), 0, 1, "12x"));
  EXPECT_TRUE(transmission.CommitEdit(transmission.grid(), 0, 1, "1001"));
  ASSERT_TRUE(RunUntil([&] {
    bool found = false;
    second.schema().GetTable(model::TABLE_IEC_TRANSMIT).ForEachRow([&](int32_t, const void* row) {
      const auto* r = static_cast<const model::IecTransmitRecord*>(row);
      found |= r->device == device_id && r->item_rid == ts[1] && r->device_item == 1001;
    });
    return found;
  })) << server_.Output();
  // The view reads the program's mirror, which may hear of it after the second.
  EXPECT_TRUE(RunUntil([&] { return transmission.GetCellText(0, 1) == "1001"; }))
      << transmission.GetCellText(0, 1);
  // 129 asks here too; OK deletes the selected record.
  Select(transmission.grid(), 0, 0, 1, 2);
  transmission.OnCommand(app::kDeleteCommand);
  EXPECT_EQ(asked, 3);
  ASSERT_TRUE(RunUntil([&] { return transmission.row_count() == 0; })) << server_.Output();
  EXPECT_TRUE(RunUntil([&] {
    return second.schema().GetTable(model::TABLE_IEC_TRANSMIT).FindRow(transmission_id) == nullptr;
  })) << server_.Output();

  // The data view: two fields of a row, sent when the row is left.
  DataView data{Context()};
  Attach(data, DataView::kTypeId, "", "ts");
  const model::RecordType& type = data.table()->type();
  const int32_t name = type.FieldIndex(model::FIELD_NAME);
  const int32_t severity = type.FieldIndex(38);
  const auto row = static_cast<int32_t>(
      std::find(data.ids().begin(), data.ids().end(), ts[0]) - data.ids().begin());
  ASSERT_LT(row, static_cast<int32_t>(data.ids().size()));
  Select(data.grid(), row, name, 1, 1);
  ASSERT_TRUE(data.CommitEdit(data.grid(), row, name, "Разъединитель"));
  ASSERT_TRUE(data.CommitEdit(data.grid(), row, severity, "2"));
  Select(data.grid(), data.row_count() - 1, name, 1, 1);
  ASSERT_TRUE(RunUntil([&] {
    const model::TagRecord* tag = Tag(second, model::TABLE_TS, ts[0]);
    return tag->name.Get() == "Разъединитель" && tag->severity == 2;
  })) << server_.Output();
  EXPECT_EQ(server_.server().Stop(), 0) << server_.Output();
}

}  // namespace
}  // namespace views
