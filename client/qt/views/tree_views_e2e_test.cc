// The tree views against the real server in a fresh data folder, the test's
// link as the program's, and a second client's mirror beside it: the
// equipment's state pictures follow the server's "Enabled" and "Online",
// the trees follow inserts, moves and deletions, and a deletion from the
// equipment tree asks first and then leaves both mirrors.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/shell_context.h"
#include "client/app/window_type.h"
#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/link/metrix_data_proxy.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "client/qt/views/tree_views.h"
#include "client/views/objects/object_command_set.h"
#include "client/views/tree/objects_tree_model.h"
#include "client/views/tree/value_specs.h"
#include "common/base/exit_callback.h"
#include "common/model/packed_row.h"
#include "common/base/string_util.h"
#include "gtest/gtest.h"
#include "testing/modbus_slave.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace client {
namespace {

constexpr int32_t kEnable = 146;

class TreeViewsE2eTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 20000;

  void SetUp() override {
    server_ = std::make_unique<server::test::ServerProcess>(SERVER_BINARY, folder_.path(),
                                                            std::vector<std::string>{});
    ASSERT_TRUE(server_->ready()) << server_->Output();
    connection_ = std::make_unique<ClientConnection>();
    connection_->Connect("127.0.0.1", server_->port(), "root", "", false);
    configuration_ = std::make_unique<ConfigurationProxy>(connection_.get(), nullptr);
    metrix_ = std::make_unique<MetrixDataProxy>(connection_.get(), nullptr);
    other_connection_ = std::make_unique<ClientConnection>();
    other_connection_->Connect("127.0.0.1", server_->port(), "Клиент 1", "", false);
    other_ = std::make_unique<ConfigurationProxy>(other_connection_.get(), nullptr);
    ASSERT_TRUE(RunUntil([&] {
      return configuration_->loaded_once() && metrix_->IsConnected() && other_->loaded_once();
    })) << server_->Output();
    model::SetConfigStore(configuration_.get());
    model::SetMetrixData(metrix_.get());
    app::SetShellConnection(connection_.get());
  }
  void TearDown() override {
    view_.reset();
    exit_stack_.reset();  // the registry's links go before the MetrixData
    app::SetShellConnection(nullptr);
    model::SetMetrixData(nullptr);
    model::SetConfigStore(nullptr);
    if (metrix_) metrix_->DestroyCache();
  }
  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  int32_t FirstRow(model::TableKind kind) const {
    int32_t first = 0;
    configuration_->schema().GetTable(kind).ForEachRow([&](int32_t id, const void*) {
      if (first == 0) first = id;
    });
    return first;
  }
  // The picture of an object's node in the view's model; -2 without one.
  int32_t ImageOf(model::RowRef ref) const {
    model::ObjectTreeNode* object = view_->model()->tree()->FindNode(ref);
    const views::ObjectNode* node = object ? view_->model()->FindNode(object) : nullptr;
    return node != nullptr ? node->GetImage() : -2;
  }
  void Show(std::unique_ptr<EquipmentTree> view, int32_t type_id) {
    view_ = std::move(view);
    view_->Attach(nullptr, app::WindowDescriptor(app::FindWindowType(type_id)));
    window_.Create(nullptr);
    window_.SetContent(view_->content_element());
    window_.Show(ui::Size{300, 400}, view_->GetTitle());
  }

  ui::HostedMessageLoop loop_;
  std::unique_ptr<base::ExitCallbackStack> exit_stack_ = std::make_unique<base::ExitCallbackStack>();
  test_support::ScopedTempDir folder_{"tree_views_e2e"};
  std::unique_ptr<server::test::ServerProcess> server_;
  std::unique_ptr<ClientConnection> connection_;
  std::unique_ptr<ConfigurationProxy> configuration_;
  std::unique_ptr<MetrixDataProxy> metrix_;
  std::unique_ptr<ClientConnection> other_connection_;
  std::unique_ptr<ConfigurationProxy> other_;
  ui::ElementWindow window_;
  std::unique_ptr<EquipmentTree> view_;
};

TEST_F(TreeViewsE2eTest, StatesFollowTheServerAndADeletionAsksThenLeavesBothMirrors) {
  Show(std::make_unique<EquipmentTree>(
      std::make_unique<views::SubsystemTreeModel>(configuration_.get())), EquipmentTree::kTypeId);
  const model::RowRef link{model::TABLE_IEC_LINK, FirstRow(model::TABLE_IEC_LINK)};
  const model::RowRef device{model::TABLE_IEC_DEV, FirstRow(model::TABLE_IEC_DEV)};
  ASSERT_NE(link.id, 0);
  ASSERT_NE(device.id, 0);
  EXPECT_EQ(view_->model()->root()->GetText(0), "Все оборудование");

  // The default link is disabled: switched off.
  EXPECT_TRUE(RunUntil([&] { return ImageOf(link) == 7; })) << ImageOf(link);
  // Enabled without a peer: cut off.
  views::ObjectCommandSet commands(nullptr);
  commands.SetObject(link);
  ASSERT_EQ(commands.FindCommandTarget(kEnable), &commands);
  commands.OnCommand(kEnable);
  EXPECT_TRUE(RunUntil([&] { return ImageOf(link) == 3; })) << ImageOf(link);

  // Deleting the link asks with its path; Cancel keeps it, OK removes the
  // link and its device from both mirrors.
  view_->tree()->SelectItem(views::ItemOf(view_->model()->FindNode(
      view_->model()->tree()->FindNode(link))));
  ASSERT_EQ(view_->GetCurrentNode()->ref(), link);
  ASSERT_EQ(view_->FindCommandTarget(EquipmentTree::kDeleteCommand), view_.get());
  std::vector<std::string> asked;
  int32_t answer = ui::kAnswerCancel;
  ui::ScopedMessageBoxAnswerer answerer([&](const ui::MessageBoxRequest& request) {
    asked.push_back(request.caption + ": " + request.text);
    return answer;
  });
  const std::string path = view_->GetCurrentNode()->GetPath();
  view_->OnCommand(EquipmentTree::kDeleteCommand);
  answer = ui::kAnswerOk;
  view_->OnCommand(EquipmentTree::kDeleteCommand);
  const std::string question = "Удаление: Вы действительно хотите удалить " + path + "?";
  EXPECT_EQ(asked, (std::vector<std::string>{question, question}));
  const auto gone = [&](ConfigurationProxy* mirror) {
    return mirror->schema().GetTable(model::TABLE_IEC_LINK).FindRow(link.id) == nullptr &&
           mirror->schema().GetTable(model::TABLE_IEC_DEV).FindRow(device.id) == nullptr;
  };
  EXPECT_TRUE(RunUntil([&] { return gone(configuration_.get()) && gone(other_.get()); }))
      << server_->Output();
  EXPECT_EQ(ImageOf(link), -2);
  EXPECT_EQ(ImageOf(device), -2);
}

TEST_F(TreeViewsE2eTest, AModbusPortAndDeviceAgainstASlaveAreWorking) {
  if (!test_support::ModbusSlave::Available(test_support::ModbusSlave::Mode::kTcp))
    GTEST_SKIP() << "pymodbus missing";
  test_support::ModbusSlave slave({});
  ASSERT_TRUE(slave.ready()) << slave.Output();
  Show(std::make_unique<EquipmentTree>(
           std::make_unique<views::SubsystemTreeModel>(configuration_.get())),
       EquipmentTree::kTypeId);
  const auto new_row = [&](model::TableKind kind, const std::set<int32_t>& before) {
    int32_t found = 0;
    configuration_->schema().GetTable(kind).ForEachRow([&](int32_t id, const void*) {
      if (!before.contains(id)) found = id;
    });
    return found;
  };
  const auto rows = [&](model::TableKind kind) {
    std::set<int32_t> ids;
    configuration_->schema().GetTable(kind).ForEachRow(
        [&](int32_t id, const void*) { ids.insert(id); });
    return ids;
  };
  const std::set<int32_t> ports = rows(model::TABLE_MODBUS_PORTS);
  model::FieldValueList port_values(*model::FindRecordType(model::TABLE_MODBUS_PORTS));
  port_values.SetText(model::FIELD_NAME, "Линия MODBUS");
  port_values.SetText(model::FIELD_TRANSPORT,
                      base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", slave.port()));
  port_values.SetValue(model::FIELD_PORT_MODE, uint8_t{2});
  app::EditHistory::Instance().RecordInsertRows(model::TABLE_MODBUS_PORTS, port_values.values());
  int32_t port = 0;
  ASSERT_TRUE(RunUntil([&] { return (port = new_row(model::TABLE_MODBUS_PORTS, ports)) != 0; }))
      << server_->Output();
  const std::set<int32_t> devices = rows(model::TABLE_MODBUS_DEVICES);
  model::FieldValueList device_values(*model::FindRecordType(model::TABLE_MODBUS_DEVICES));
  device_values.SetValue(model::FIELD_PARENT, port);
  device_values.SetText(model::FIELD_NAME, "Счётчик");
  device_values.SetValue(model::FIELD_ADDRESS, uint8_t{1});
  device_values.SetValue(model::FIELD_REPEAT_COUNT, uint8_t{1});
  app::EditHistory::Instance().RecordInsertRows(model::TABLE_MODBUS_DEVICES,
                                                device_values.values());
  int32_t device = 0;
  ASSERT_TRUE(
      RunUntil([&] { return (device = new_row(model::TABLE_MODBUS_DEVICES, devices)) != 0; }))
      << server_->Output();
  EXPECT_TRUE(RunUntil([&] { return ImageOf({model::TABLE_MODBUS_PORTS, port}) == 2; }))
      << ImageOf({model::TABLE_MODBUS_PORTS, port}) << server_->Output() << slave.Output();
  EXPECT_TRUE(RunUntil([&] { return ImageOf({model::TABLE_MODBUS_DEVICES, device}) == 2; }))
      << ImageOf({model::TABLE_MODBUS_DEVICES, device}) << server_->Output();
}

TEST_F(TreeViewsE2eTest, TheObjectsTreeFollowsAnInsertAMoveAndADeletion) {
  Show(std::make_unique<ObjectsView>(configuration_.get()), ObjectsView::kTypeId);
  views::ObjectTreeModel* model = view_->model();
  const auto node_of = [&](model::RowRef ref) -> views::ObjectNode* {
    model::ObjectTreeNode* object = model->tree()->FindNode(ref);
    return object ? model->FindNode(object) : nullptr;
  };
  // A new group at the root.
  model::FieldValueList group(*model::FindRecordType(model::TABLE_GROUP));
  group.SetText(model::FIELD_NAME, "Новая группа");
  app::EditHistory::Instance().RecordInsertRows(model::TABLE_GROUP, group.values());
  int32_t group_id = 0;
  ASSERT_TRUE(RunUntil([&] {
    configuration_->schema().GetTable(model::TABLE_GROUP).ForEachRow([&](int32_t id, const void*) {
      if (node_of({model::TABLE_GROUP, id}) != nullptr &&
          node_of({model::TABLE_GROUP, id})->GetText(0) == "Новая группа")
        group_id = id;
    });
    return group_id != 0;
  })) << server_->Output();
  const views::ObjectNode* new_group = node_of({model::TABLE_GROUP, group_id});
  EXPECT_EQ(new_group->parent(), model->root());
  EXPECT_EQ(model->root()->child(model->root()->child_count() - 1), new_group);

  // A signal moved into it comes last there.
  const model::RowRef signal{model::TABLE_TIT, FirstRow(model::TABLE_TIT)};
  ASSERT_NE(signal.id, 0);
  model::FieldValueList parent(*model::FindRecordType(model::TABLE_TIT));
  parent.Set(model::FIELD_PARENT, &group_id, sizeof group_id);
  app::EditHistory::Instance().RecordEdit(model::TABLE_TIT, signal.id, parent.values());
  ASSERT_TRUE(RunUntil([&] {
    const views::ObjectNode* node = node_of(signal);
    return node != nullptr && node->parent() == new_group;
  })) << server_->Output();

  // Expanded with a live link, then deleted by the server.
  view_->tree()->ExpandItem(views::ItemOf(model->root()));
  view_->tree()->ExpandItem(views::ItemOf(const_cast<views::ObjectNode*>(new_group)));
  ASSERT_NE(static_cast<const ObjectsView*>(view_.get())->value_links().Find(node_of(signal)),
            nullptr);
  app::EditHistory::Instance().RecordDelete(model::TABLE_TIT, signal.id);
  ASSERT_TRUE(RunUntil([&] { return node_of(signal) == nullptr; })) << server_->Output();
  EXPECT_EQ(new_group->child_count(), 0u);
  EXPECT_TRUE(RunUntil([&] {
    return other_->schema().GetTable(model::TABLE_TIT).FindRow(signal.id) == nullptr;
  }));
}

}  // namespace
}  // namespace client
