// The tree views against the real server in a fresh data folder, the test's
// link as the program's, and a second client's mirror beside it: the
// equipment's state pictures follow the server's "Enabled" and "Online",
// the trees follow inserts, moves and deletions, a deletion from the
// equipment tree asks first and then leaves both mirrors, and a signal
// deleted from the objects view leaves the portfolio holding it.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/live_server_test_fixture.h"
#include "client/app/natural_compare.h"
#include "client/app/portfolio_list.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "client/qt/views/saved_views.h"
#include "client/qt/views/tree_views.h"
#include "client/views/objects/object_command_set.h"
#include "client/views/tree/objects_tree_model.h"
#include "client/views/tree/value_specs.h"
#include "common/base/exit_callback.h"
#include "common/model/packed_row.h"
#include "common/base/string_util.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"
#include "testing/modbus_slave.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace client {
namespace {

constexpr int32_t kEnable = 146;

class TreeViewsE2eTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 20000;

  void SetUp() override {
    ASSERT_TRUE(server_.LogIn(loop_));
    history_.emplace(&server_.configuration());
    ASSERT_TRUE(server_.ConnectMirror(loop_, "Клиент 1", &other_));
    configuration_ = &server_.configuration();
  }
  void TearDown() override {
    view_.reset();
    exit_stack_.reset();  // the registry's links and the portfolios go before the link
  }
  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  int32_t FirstRow(model::TableKind kind) const { return server_.FirstRow(kind); }
  // The node of an object in the view's model, or null.
  views::ObjectNode* NodeOf(model::RowRef ref) const {
    model::ObjectTreeNode* object = view_->model()->tree()->FindNode(ref);
    return object ? view_->model()->FindNode(object) : nullptr;
  }
  // The picture of an object's node in the view's model; -2 without one.
  int32_t ImageOf(model::RowRef ref) const {
    const views::ObjectNode* node = NodeOf(ref);
    return node != nullptr ? node->GetImage() : -2;
  }
  // Attaches the view as a page does and shows it in the window.
  static void Show(app::ViewWindow* view, int32_t type_id, ui::ElementWindow* window) {
    view->Attach(nullptr, app::WindowDescriptor(app::FindWindowType(type_id)));
    window->Create(nullptr);
    window->SetContent(view->content_element());
    window->Show(ui::Size{300, 400}, view->GetTitle());
  }
  // The views record their changes through the test's history.
  app::ViewContext Context() {
    app::ViewContext context;
    context.edit_history = &*history_;
    context.connection = &server_.connection();
    context.config_store = configuration_;
    context.metrix_data = &server_.metrix();
    return context;
  }
  void Show(std::unique_ptr<EquipmentTree> view, int32_t type_id) {
    view_ = std::move(view);
    Show(view_.get(), type_id, &window_);
  }

  ui::HostedMessageLoop loop_;
  std::unique_ptr<base::ExitCallbackStack> exit_stack_ = std::make_unique<base::ExitCallbackStack>();
  test_support::ScopedTempDir folder_{"tree_views_e2e"};
  app::test::LiveServerLink server_{folder_.path()};
  app::test::LiveServerLink::Mirror other_;
  ConfigurationProxy* configuration_ = nullptr;
  // Sends to the mirror of the login; made once logged in.
  std::optional<app::EditHistory> history_;
  ui::ElementWindow window_;
  // The equipment's states, made by the tests that show them.
  std::unique_ptr<views::ValueSpecRegistry> specs_;
  std::unique_ptr<EquipmentTree> view_;
};

TEST_F(TreeViewsE2eTest, StatesFollowTheServerAndADeletionAsksThenLeavesBothMirrors) {
  specs_ = std::make_unique<views::ValueSpecRegistry>(configuration_, &server_.metrix());
  Show(std::make_unique<EquipmentTree>(
           Context(), std::make_unique<views::SubsystemTreeModel>(configuration_, specs_.get())),
       EquipmentTree::kTypeId);
  const model::RowRef link{model::TABLE_IEC_LINK, FirstRow(model::TABLE_IEC_LINK)};
  const model::RowRef device{model::TABLE_IEC_DEV, FirstRow(model::TABLE_IEC_DEV)};
  ASSERT_NE(link.id, 0);
  ASSERT_NE(device.id, 0);
  EXPECT_EQ(view_->model()->root()->GetText(0), "Все оборудование");

  // The default link is disabled: switched off.
  EXPECT_TRUE(RunUntil([&] { return ImageOf(link) == 7; })) << ImageOf(link);
  // Enabled without a peer: cut off.
  const views::ObjectCommandParts parts{.config_store = configuration_,
                                        .edit_history = &*history_,
                                        .user_rights = server_.user_rights()};
  views::ObjectCommandSet commands(nullptr, &parts);
  commands.SetObject(link);
  ASSERT_EQ(commands.FindCommandTarget(kEnable), &commands);
  commands.OnCommand(kEnable);
  EXPECT_TRUE(RunUntil([&] { return ImageOf(link) == 3; })) << ImageOf(link);

  // Deleting the link asks with its path; Cancel keeps it, OK removes the
  // link and its device from both mirrors.
  view_->tree()->SelectItem(views::ItemOf(view_->model()->FindNode(
      view_->model()->tree()->FindNode(link))));
  ASSERT_EQ(view_->GetCurrentNode()->ref(), link);
  ASSERT_EQ(view_->FindCommandTarget(app::kDeleteCommand), view_.get());
  std::vector<std::string> asked;
  int32_t answer = ui::kAnswerCancel;
  ui::ScopedMessageBoxAnswerer answerer([&](const ui::MessageBoxRequest& request) {
    asked.push_back(request.caption + ": " + request.text);
    return answer;
  });
  const std::string path = view_->GetCurrentNode()->GetPath();
  view_->OnCommand(app::kDeleteCommand);
  answer = ui::kAnswerOk;
  view_->OnCommand(app::kDeleteCommand);
  const std::string question = "Удаление: Вы действительно хотите удалить " + path + "?";
  EXPECT_EQ(asked, (std::vector<std::string>{question, question}));
  const auto gone = [&](ConfigurationProxy* mirror) {
    return mirror->schema().GetTable(model::TABLE_IEC_LINK).FindRow(link.id) == nullptr &&
           mirror->schema().GetTable(model::TABLE_IEC_DEV).FindRow(device.id) == nullptr;
  };
  EXPECT_TRUE(RunUntil([&] { return gone(configuration_) && gone(other_.configuration.get()); }))
      << server_.Output();
  EXPECT_EQ(ImageOf(link), -2);
  EXPECT_EQ(ImageOf(device), -2);
}

TEST_F(TreeViewsE2eTest, AModbusPortAndDeviceAgainstASlaveAreWorking) {
  if (!test_support::ModbusSlave::Available(test_support::ModbusSlave::Mode::kTcp))
    GTEST_SKIP() << "pymodbus missing";
  test_support::ModbusSlave slave({});
  ASSERT_TRUE(slave.ready()) << slave.Output();
  specs_ = std::make_unique<views::ValueSpecRegistry>(configuration_, &server_.metrix());
  Show(std::make_unique<EquipmentTree>(
           Context(), std::make_unique<views::SubsystemTreeModel>(configuration_, specs_.get())),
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
  history_->RecordInsertRows(model::TABLE_MODBUS_PORTS, port_values.values());
  int32_t port = 0;
  ASSERT_TRUE(RunUntil([&] { return (port = new_row(model::TABLE_MODBUS_PORTS, ports)) != 0; }))
      << server_.Output();
  const std::set<int32_t> devices = rows(model::TABLE_MODBUS_DEVICES);
  model::FieldValueList device_values(*model::FindRecordType(model::TABLE_MODBUS_DEVICES));
  device_values.SetValue(model::FIELD_PARENT, port);
  device_values.SetText(model::FIELD_NAME, "Счётчик");
  device_values.SetValue(model::FIELD_ADDRESS, uint8_t{1});
  device_values.SetValue(model::FIELD_REPEAT_COUNT, uint8_t{1});
  history_->RecordInsertRows(model::TABLE_MODBUS_DEVICES, device_values.values());
  int32_t device = 0;
  ASSERT_TRUE(
      RunUntil([&] { return (device = new_row(model::TABLE_MODBUS_DEVICES, devices)) != 0; }))
      << server_.Output();
  EXPECT_TRUE(RunUntil([&] { return ImageOf({model::TABLE_MODBUS_PORTS, port}) == 2; }))
      << ImageOf({model::TABLE_MODBUS_PORTS, port}) << server_.Output() << slave.Output();
  EXPECT_TRUE(RunUntil([&] { return ImageOf({model::TABLE_MODBUS_DEVICES, device}) == 2; }))
      << ImageOf({model::TABLE_MODBUS_DEVICES, device}) << server_.Output();
}

TEST_F(TreeViewsE2eTest, TheObjectsTreeFollowsAnInsertAMoveAndADeletion) {
  Show(std::make_unique<ObjectsView>(Context(), configuration_), ObjectsView::kTypeId);
  views::ObjectTreeModel* model = view_->model();
  // A new group at the root.
  model::FieldValueList group(*model::FindRecordType(model::TABLE_GROUP));
  group.SetText(model::FIELD_NAME, "Новая группа");
  history_->RecordInsertRows(model::TABLE_GROUP, group.values());
  int32_t group_id = 0;
  ASSERT_TRUE(RunUntil([&] {
    configuration_->schema().GetTable(model::TABLE_GROUP).ForEachRow([&](int32_t id, const void*) {
      if (NodeOf({model::TABLE_GROUP, id}) != nullptr &&
          NodeOf({model::TABLE_GROUP, id})->GetText(0) == "Новая группа")
        group_id = id;
    });
    return group_id != 0;
  })) << server_.Output();
  const views::ObjectNode* new_group = NodeOf({model::TABLE_GROUP, group_id});
  EXPECT_EQ(new_group->parent(), model->root());
  // In its place by its name, as the groups before it.
  std::vector<std::string> names;
  for (size_t i = 0; i < model->root()->child_count(); ++i)
    names.push_back(model->root()->child(i)->GetText(0));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), app::NaturalLess()));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Новая группа"), 1);

  // A signal moved into it.
  const model::RowRef signal{model::TABLE_TIT, FirstRow(model::TABLE_TIT)};
  ASSERT_NE(signal.id, 0);
  model::FieldValueList parent(*model::FindRecordType(model::TABLE_TIT));
  parent.Set(model::FIELD_PARENT, &group_id, sizeof group_id);
  history_->RecordEdit(model::TABLE_TIT, signal.id, parent.values());
  ASSERT_TRUE(RunUntil([&] {
    const views::ObjectNode* node = NodeOf(signal);
    return node != nullptr && node->parent() == new_group;
  })) << server_.Output();

  // Expanded with a live link, then deleted by the server.
  view_->tree()->ExpandItem(views::ItemOf(model->root()));
  view_->tree()->ExpandItem(views::ItemOf(const_cast<views::ObjectNode*>(new_group)));
  ASSERT_NE(static_cast<const ObjectsView*>(view_.get())->value_links().Find(NodeOf(signal)),
            nullptr);
  history_->RecordDelete(model::TABLE_TIT, signal.id);
  ASSERT_TRUE(RunUntil([&] { return NodeOf(signal) == nullptr; })) << server_.Output();
  EXPECT_EQ(new_group->child_count(), 0u);
  EXPECT_TRUE(RunUntil([&] {
    return other_.configuration->schema().GetTable(model::TABLE_TIT).FindRow(signal.id) == nullptr;
  }));
}

// The program's portfolio view over the program's list, with TS.1 dropped
// into a portfolio; the objects view's Delete removes TS.1 from the
// configuration, and the portfolio lets it go with a log line.
TEST_F(TreeViewsE2eTest, ASignalDeletedFromTheObjectsViewLeavesItsPortfolio) {
  test_support::MainLogRecorder log;
  RegisterSavedViews();
  constexpr model::RowRef kTs1{model::TABLE_TS, 1};
  ASSERT_NE(configuration_->schema().GetTable(model::TABLE_TS).FindRow(kTs1.id), nullptr);
  ui::ElementWindow portfolio_window;
  app::PortfolioList list(configuration_);
  std::unique_ptr<app::ViewWindow> made =
      app::ViewFactory(PortfolioView::kTypeId, app::ViewContext{.portfolios = &list});
  auto* portfolios = dynamic_cast<PortfolioView*>(made.get());
  ASSERT_NE(portfolios, nullptr);
  Show(portfolios, PortfolioView::kTypeId, &portfolio_window);
  app::Portfolio* portfolio = list.CreatePortfolio();
  portfolios->tree()->SelectItem(views::ItemOf(portfolios->model()->FindPortfolioNode(portfolio)));
  ASSERT_EQ(portfolios->CurrentPortfolio(), portfolio);
  portfolios->AddObject(kTs1, 0);  // as a drop does
  ASSERT_EQ(portfolio->items, (std::set<model::RowRef>{kTs1}));
  ASSERT_NE(portfolios->model()->FindObjectNode(portfolio, kTs1), nullptr);

  // Deleted from the objects view, OK to the question.
  Show(std::make_unique<ObjectsView>(Context(), configuration_), ObjectsView::kTypeId);
  views::ObjectNode* ts1 = NodeOf(kTs1);
  ASSERT_NE(ts1, nullptr);
  std::vector<views::ViewNode*> above;
  for (views::ViewNode* node = ts1->parent(); node != nullptr; node = node->parent())
    above.insert(above.begin(), node);
  for (views::ViewNode* node : above) view_->tree()->ExpandItem(views::ItemOf(node));
  view_->tree()->SelectItem(views::ItemOf(ts1));
  ASSERT_EQ(view_->GetCurrentNode()->ref(), kTs1);
  ui::ScopedMessageBoxAnswerer answerer(
      [](const ui::MessageBoxRequest&) { return ui::kAnswerOk; });
  view_->OnCommand(app::kDeleteCommand);
  ASSERT_TRUE(RunUntil([&] { return portfolio->items.empty(); })) << server_.Output();
  EXPECT_EQ(portfolios->model()->FindObjectNode(portfolio, kTs1), nullptr);
  EXPECT_EQ(portfolios->model()->FindPortfolioNode(portfolio)->child_count(), 0u);
  EXPECT_EQ(log.Count("Portfolio Портфолио: item TS.1 is removed"), 1) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(NodeOf(kTs1), nullptr);
  EXPECT_TRUE(RunUntil([&] {
    return other_.configuration->schema().GetTable(model::TABLE_TS).FindRow(kTs1.id) == nullptr;
  }));
}

}  // namespace
}  // namespace client
