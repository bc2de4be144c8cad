// Property pages against the real server in a fresh data folder: edits
// applied on a page reach the server and come back to a second client's
// mirror; a refused value sends nothing; and the record editor in the
// program, on a TIT, a TS, an IEC link and a MODBUS device (pictures kept
// beside the test).
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/live_server_test_fixture.h"
#include "client/qt/config/property_page_form.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "client/qt/screenshot.h"
#include "client/views/config/device_pages.h"
#include "client/views/config/signal_pages.h"
#include "common/base/exit_callback.h"
#include "common/model/config_table.h"
#include "gtest/gtest.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace ui {
namespace {

class PropertyPageE2eTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 20000;

  void SetUp() override {
    ASSERT_TRUE(server_.LogIn(loop_, "root"));
    history_.emplace(&server_.configuration());
    // The second client: a user without rights that only watches.
    ASSERT_TRUE(server_.ConnectMirror(loop_, "Клиент 1", &mirror_));
    scroll_.resize(520, 700);
    scroll_.setWidgetResizable(true);
    scroll_.show();
  }
  void TearDown() override { CloseForm(); }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  void Open(std::unique_ptr<views::PropertyPage> page, model::TableKind kind, int32_t id) {
    CloseForm();
    page_ = std::move(page);
    page_->SetTable(&server_.configuration(), &server_.configuration().schema().GetTable(kind));
    page_->SetRows({id});
    page_->set_edit_recorder([this](model::TableKind table, const void* old_row,
                                    const void* new_row, views::PropertyPage::EditOutcome outcome) {
      history_->RecordEditRow(table, old_row, new_row, std::move(outcome));
    });
    form_ = std::make_unique<PropertyPageForm>(&scroll_, page_.get());
    page_->Create(form_.get());
    page_->Revert();
  }
  void CloseForm() {
    if (page_) page_->Create(nullptr);
    form_.reset();
    page_.reset();
  }
  void Type(uint16_t id, const char* text) {
    auto* edit = qobject_cast<QLineEdit*>(form_->GetItem(id));
    ASSERT_NE(edit, nullptr) << id;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromUtf8(text));
  }
  void Apply() { static_cast<QPushButton*>(form_->GetItem(views::PropertyPage::kApply))->click(); }
  template <class Record>
  const Record* Mirror(int32_t id) {
    return mirror_.configuration->schema().GetTable(Record::kKind).template Find<Record>(id);
  }
  bool HistoryIdle() const { return !history_->busy(); }

  // The program with a record editor demo: its picture beside the test.
  void Picture(const std::string& demo) {
    const std::string picture = std::string(PICTURE_FOLDER) + "/record_editor_" + demo + ".png";
    std::filesystem::remove(picture);
    const std::string folder = temp_dir_.path() + "/" + demo;
    std::filesystem::create_directories(folder + "/data");
    server::test::Process client(
        CLIENT_BINARY,
        {"--test-offscreen", "--test-demo=" + demo,
         "--test-server-port=" + std::to_string(server_.server().port()),
         "--test-screenshot=" + picture,
         "--test-quit-after=1000"},
        {"XDG_CONFIG_HOME=" + folder + "/config", "XDG_DATA_HOME=" + folder + "/share",
         "SCADA_DATA_DIR=" + folder + "/data"});
    const int status = client.WaitForExit();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << demo << client.Output();
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(ReadPngFile(picture, &width, &height, &pixels)) << demo;
    EXPECT_EQ(width, 1024);
  }

  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 240000};
  base::ExitCallbackStack exit_stack_;
  test_support::ScopedTempDir temp_dir_{"property_page_e2e"};
  test_support::ScopedTempDir server_dir_{"property_page_e2e_server"};
  app::test::LiveServerLink server_{server_dir_.path()};
  app::test::LiveServerLink::Mirror mirror_;
  // Sends to the mirror of the login; made once logged in.
  std::optional<app::EditHistory> history_;
  QScrollArea scroll_;
  std::unique_ptr<views::PropertyPage> page_;
  std::unique_ptr<PropertyPageForm> form_;
};

TEST_F(PropertyPageE2eTest, PageEditsReachTheMirrorAndRefusedValuesSendNothing) {
  // TIT.3's range: only the two limits typed change.
  const model::TitRecord before = *Mirror<model::TitRecord>(3);
  Open(std::make_unique<views::TitPage>(), model::TABLE_TIT, 3);
  Type(views::TitPage::kEuLo, "-50");
  Type(views::TitPage::kEuHi, "250.5");
  Apply();
  ASSERT_TRUE(RunUntil([&] {
    const auto* tit = Mirror<model::TitRecord>(3);
    return tit->eu_lo == -50 && tit->eu_hi == 250.5;
  })) << server_.Output();
  model::TitRecord expected = before;
  expected.eu_lo = -50;
  expected.eu_hi = 250.5;
  EXPECT_EQ(std::memcmp(Mirror<model::TitRecord>(3), &expected, sizeof expected), 0);
  ASSERT_TRUE(RunUntil([&] { return HistoryIdle(); }));

  // A limit that is no number: named, nothing sent.
  std::vector<std::string> boxes;
  {
    ScopedMessageBoxAnswerer answerer([&](const MessageBoxRequest& request) {
      boxes.push_back(request.text);
      return kAnswerOk;
    });
    Type(views::TitPage::kIrHi, "1e");
    Apply();
  }
  EXPECT_EQ(boxes, std::vector<std::string>{"Введено неверное значение."});
  EXPECT_FALSE(history_->busy());
  EXPECT_EQ(std::memcmp(Mirror<model::TitRecord>(3), &expected, sizeof expected), 0);

  // The IEC device: a poll period and the clock synchronisation.
  Open(std::make_unique<views::IecDevPage>(), model::TABLE_IEC_DEV, 1);
  Type(views::IecDevPage::kPoll1, "60");
  auto* sync = qobject_cast<QCheckBox*>(form_->GetItem(views::IecDevPage::kSync));
  sync->click();
  Apply();
  ASSERT_TRUE(RunUntil([&] {
    const auto* device = Mirror<model::IecDevRecord>(1);
    return device->poll[0] == 60 && device->sync == 1;
  })) << server_.Output();
  EXPECT_EQ(Mirror<model::IecDevRecord>(1)->name.Get(), "Устройство 1");

  // A MODBUS device to picture, then the program's record editors.
  model::ModbusDeviceRecord modbus{};
  server_.configuration().schema().GetTable(model::TABLE_MODBUS_DEVICES).InitRecord(&modbus);
  modbus.id = 1;
  modbus.name.Set("Счётчик электроэнергии");
  modbus.address = 17;
  modbus.repeat_count = 3;
  history_->RecordInsert(model::TABLE_MODBUS_DEVICES, &modbus);
  ASSERT_TRUE(RunUntil([&] { return Mirror<model::ModbusDeviceRecord>(1) != nullptr; }))
      << server_.Output();
  ASSERT_TRUE(RunUntil([&] { return HistoryIdle(); }));
  CloseForm();
  server_.LogOut();
  for (const char* demo : {"config", "config-ts", "config-iec", "config-modbus"})
    ASSERT_NO_FATAL_FAILURE(Picture(demo));
}

}  // namespace
}  // namespace ui
