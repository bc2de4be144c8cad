// The manual input and control dialog against the real server in a fresh
// data folder: the value and the commands go through the client's
// MetrixData to the server, the condition comes from the configuration the
// server sends.
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/live_server_test_fixture.h"
#include "client/link/timed_data.h"
#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/dialogs/manual_input_dialog.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "common/base/exit_callback.h"
#include "common/base/status.h"
#include "common/model/config_table.h"
#include "common/model/tvq.h"
#include "gtest/gtest.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace ui {
namespace {

using D = ManualInputDialog;

// The dialog's MetrixData in front of the proxy: it passes everything on
// and keeps the flags of every write.
class CountingMetrixData : public model::MetrixData {
 public:
  explicit CountingMetrixData(model::MetrixData* target) : MetrixData(nullptr), target_(target) {}

  model::ItemSubscriptionSet::Key Control(model::ItemSubscriptionSet* subscriber, uint8_t kind,
                                          int32_t id, double value, int32_t user_id,
                                          uint32_t flags) override {
    writes.push_back(flags);
    return target_->Control(subscriber, kind, id, value, user_id, flags);
  }
  model::Item* OpenItem(std::string_view address) override { return target_->OpenItem(address); }

  std::vector<uint32_t> writes;

 private:
  model::MetrixData* target_;
};

class ManualInputE2eTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 20000;

  void SetUp() override {
    ASSERT_TRUE(server_.LogIn(loop_));
    history_.emplace(&server_.configuration());
    counting_ = std::make_unique<CountingMetrixData>(&server_.metrix());
    // The CPU load of the server: it has a value once a second.
    link_ = std::make_unique<model::ItemLink>(counting_->OpenItem("TIT.1"));
    ASSERT_TRUE(RunUntil([&] { return !model::IsNoValue(Tit1().current().value); }))
        << server_.Output();
    owner_.resize(500, 400);
    owner_.show();
  }
  void TearDown() override {
    link_.reset();
    counting_.reset();
  }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  // Changes TIT.1 through the edit history and waits for the server's copy.
  void EditTit1(const std::function<void(model::TitRecord*)>& change) {
    const model::ConfigTable& table = server_.configuration().schema().GetTable(model::TABLE_TIT);
    model::TitRecord changed = *table.Find<model::TitRecord>(1);
    change(&changed);
    history_->RecordEditRow(model::TABLE_TIT, table.Find<model::TitRecord>(1), &changed);
    ASSERT_TRUE(RunUntil([&] {
      return std::memcmp(table.Find<model::TitRecord>(1), &changed, sizeof changed) == 0;
    })) << server_.Output();
  }
  client::TimedData& Tit1() { return *static_cast<client::TimedData*>(link_->source()); }
  static void Type(D* dialog, const char* text) {
    static_cast<QLineEdit*>(dialog->GetItem(D::kValue))->setText(QString::fromUtf8(text));
  }
  static void Ok(D* dialog) { static_cast<QPushButton*>(dialog->GetItem(D::kOk))->click(); }

  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 120000};
  base::ExitCallbackStack exit_stack_;
  test_support::ScopedTempDir temp_dir_{"manual_input_e2e"};
  app::test::LiveServerLink server_{temp_dir_.path()};
  // Sends to the mirror of the login; made once logged in.
  std::optional<app::EditHistory> history_;
  std::unique_ptr<CountingMetrixData> counting_;
  std::unique_ptr<model::ItemLink> link_;
  QWidget owner_;
  std::vector<std::string> boxes_;
  int32_t answer_ = kAnswerOk;
  ScopedMessageBoxAnswerer answerer_{[this](const MessageBoxRequest& request) {
    boxes_.push_back(request.caption + ": " + request.text);
    return answer_;
  }};
};

TEST_F(ManualInputE2eTest, AManualValueArrivesAndACommaIsRefused) {
  D dialog(&server_.configuration(), counting_.get(), *link_, true, /*confirm_control=*/true);
  const int32_t code = RunWithSteps(&dialog, &owner_,
                                    {{AtOnce(), [&] {
                                        Type(&dialog, "12,5");
                                        Ok(&dialog);
                                        EXPECT_TRUE(counting_->writes.empty());
                                        Type(&dialog, "12.5");
                                        Ok(&dialog);
                                      }}});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(boxes_, std::vector<std::string>{"Ручной ввод: Введено неверное значение. Используйте "
                                             "точку в качестве разделителя десятичных разрядов."});
  EXPECT_EQ(counting_->writes, std::vector<uint32_t>{D::kManual | D::kLockFirst});
  // Locked first, so the sampler does not overwrite it.
  ASSERT_TRUE(RunUntil([&] {
    return Tit1().current().value == 12.5 && (Tit1().current().qualifier & model::QUALITY_MANUAL);
  })) << server_.Output();
}

TEST_F(ManualInputE2eTest, AControlWhoseConfirmationIsCancelledSendsNothingMore) {
  // The server selects a TIT that has a control item at once.
  ASSERT_NO_FATAL_FAILURE(
      EditTit1([](model::TitRecord* tit) { tit->tag.control_item.Set("{IEC_DEV.1!101}"); }));
  answer_ = kAnswerCancel;
  D dialog(&server_.configuration(), counting_.get(), *link_, false, /*confirm_control=*/true);
  const int32_t code = RunWithSteps(
      &dialog, &owner_,
      {{AtOnce(),
        [&] {
          Type(&dialog, "50");
          Ok(&dialog);
        }},
       // The server selects at once; the operator is asked and says no.
       {[&] { return !boxes_.empty(); },
        [&] {
          EXPECT_EQ(boxes_[0].rfind("Управление: Удаленное устройство готово к исполнению "
                                    "команды.\n\nПеревести ",
                                    0),
                    0u)
              << boxes_[0];
          EXPECT_TRUE(dialog.GetItem(D::kOk)->isEnabled());
          EXPECT_EQ(dialog.GetItemText(D::kStatus), "");
        }},
       // A round trip to the server later, still nothing more went out.
       {[&] { return server_.metrix().pending_operation_count() == 0; },
        [&] {
          EXPECT_EQ(counting_->writes, std::vector<uint32_t>{D::kSelect});
          EXPECT_TRUE(dialog.running());
          dialog.window()->close();
        }}});
  EXPECT_EQ(code, 2);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(counting_->writes, std::vector<uint32_t>{D::kSelect});
}

TEST_F(ManualInputE2eTest, AConditionOfZeroFromTheServerDisablesOk) {
  // TIT.1 gets a condition that is 0 once the memory load has a value.
  ASSERT_NO_FATAL_FAILURE(
      EditTit1([](model::TitRecord* tit) { tit->tag.control_cond.Set("TIT.2*0"); }));

  D dialog(&server_.configuration(), counting_.get(), *link_, false, /*confirm_control=*/true);
  const int32_t code =
      RunWithSteps(&dialog, &owner_,
                   {{[&] { return dialog.GetItemText(D::kCondition) == "Нарушение"; },
                     [&] {
                       EXPECT_FALSE(dialog.GetItem(D::kOk)->isEnabled());
                       Ok(&dialog);
                       EXPECT_TRUE(counting_->writes.empty());
                       dialog.window()->close();
                     }}});
  EXPECT_EQ(code, 2);
}

// The server stops while the dialog is open: the status line says at once
// that it cannot be reached. A value sent then waits for the link, and the
// status line says so; when the program has logged in again the wait ends
// (the session could not be restored: the operation is reported aborted)
// and the dialog is as before, ready for the value again.
TEST_F(ManualInputE2eTest, WhileTheServerCannotBeReachedTheStatusLineSaysSo) {
  const uint16_t port = server_.server().port();
  std::unique_ptr<server::test::ServerProcess> restarted;
  D dialog(&server_.configuration(), counting_.get(), *link_, true, /*confirm_control=*/true,
           &server_.connection());
  const int32_t code = RunWithSteps(
      &dialog, &owner_,
      {{AtOnce(),
        [&] {
          EXPECT_EQ(dialog.GetItemText(D::kStatus), "");
          server_.server().Stop();
        }},
       {[&] { return !server_.connection().IsReachable(); },
        [&] {
          EXPECT_EQ(dialog.GetItemText(D::kStatus), D::kNoLinkText);
          Type(&dialog, "12.5");
          Ok(&dialog);
          EXPECT_EQ(counting_->writes, std::vector<uint32_t>{D::kManual | D::kLockFirst});
          EXPECT_EQ(dialog.GetItemText(D::kStatus), D::kWaitingForLinkText);
          EXPECT_FALSE(dialog.GetItem(D::kOk)->isEnabled());
          ExpectNothingCut(dialog.window());
          dialog.window()->grab().save(QString::fromStdString(temp_dir_.path() + "/no-link.png"));
          restarted = std::make_unique<server::test::ServerProcess>(
              SERVER_BINARY, temp_dir_.path(), std::vector<std::string>{},
              server::test::DescriptorLimits{}, port);
          ASSERT_TRUE(restarted->ready()) << restarted->Output();
        }},
       {[&] { return server_.connection().IsReachable() && !boxes_.empty(); },
        [&] {
          // Captioned after the window that sent the value.
          EXPECT_EQ(boxes_, std::vector<std::string>{"Ручной ввод: " +
                                                     base::StatusTextA(base::kResultAbort) + "."});
          EXPECT_EQ(dialog.GetItemText(D::kStatus), "");
          EXPECT_TRUE(dialog.GetItem(D::kOk)->isEnabled());
          dialog.window()->close();
        }}});
  EXPECT_EQ(code, 2);
}

}  // namespace
}  // namespace ui
