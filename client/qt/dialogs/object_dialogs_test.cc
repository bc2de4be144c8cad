/*
 * Runs each of the three dialogs modally against a store that notes the requests and leaves them
 * unanswered. The callback handed to WhenShown plays the operator while RunModal blocks: it fills
 * the controls and presses OK. What follows RunModal checks the result code, the message boxes
 * caught in boxes_ and the edits held by history_. Where a request is expected, the loop is run
 * again until it has gone out, and then sent is read.
 */
#include "client/qt/dialogs/object_dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/operator_prompts.h"
#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/dialogs/operator_prompt_dialogs.h"
#include "client/qt/dialogs/shell_helpers.h"
#include "client/qt/hosted_loop.h"
#include "common/base/exit_callback.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"

namespace ui {
namespace {

// A store that keeps the requests and never answers them.
class RecordingStore : public model::TestConfigStore {
 public:
  // The callback is dropped without a call, so the first edit stays in flight and the ones behind
  // it stay queued. A series of three therefore shows as one entry here and two waiting in the
  // history.
  int32_t InsertRows(model::SubscriptionTarget*, model::TableKind kind,
                     std::span<const base::FieldValue>, InsertCallback) override {
    sent.push_back(std::string("insert ") + model::KindName(kind));
    return 1;
  }
  // Notes the table, the row id and the number of values: "update TIT 3 2" is two values for row
  // 3.
  int32_t UpdateRow(model::SubscriptionTarget*, model::TableKind kind, int32_t id,
                    std::span<const base::FieldValue> values, ResultCallback) override {
    sent.push_back(std::string("update ") + model::KindName(kind) + " " + std::to_string(id) +
                   " " + std::to_string(values.size()));
    return 1;
  }
  std::vector<std::string> sent;
};

// Holds group 2 for the dialogs that create objects and TIT 3 for the setpoints.
class ObjectDialogsTest : public ::testing::Test {
 protected:
  ObjectDialogsTest() {
    auto tit = model::MakeRecord<model::TitRecord>(3);
    tit.tag.name.Set("Давление");
    // Lo and LoLo are left unset, and the Lo edit is expected to be empty. With the format "0.##"
    // 80 must show as "80" and 0.5 as "0.5".
    tit.lim_hi = 80;
    tit.lim_hihi = 0.5;
    tit.fmt.Set("0.##");
    store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
    auto group = model::MakeRecord<model::GroupRecord>(2);
    group.name.Set("Насосная");
    store_.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
    store_.OnLoaded();
    owner_.resize(400, 300);
    owner_.show();
    // Each box is noted and answered with OK, so a refusal does not leave the test waiting for an
    // operator.
    answerer_ = std::make_unique<ScopedMessageBoxAnswerer>([this](const MessageBoxRequest& request) {
      boxes_.push_back(request.caption + ": " + request.text);
      return kAnswerOk;
    });
    // The program's boxes: what the dialogs tell through the operator
    // prompts reaches the answerer.
    InstallOperatorPrompts();
  }
  ~ObjectDialogsTest() override {
    // The shower is set through a free function and would outlast the fixture, so it is cleared
    // for the tests that follow.
    app::SetMessageShower(nullptr);
    // The answerer writes to boxes_, which is declared after it and would be destroyed first.
    // Resetting it here ends it while the vector still exists.
    answerer_.reset();
  }

  void WhenShown(DialogHost* dialog, std::function<void()> fn) {
    ui::WhenShown(&loop_, dialog, std::move(fn));
  }
  static void Type(DialogHost* dialog, uint16_t id, const char* text) {
    static_cast<QLineEdit*>(dialog->GetItem(id))->setText(QString::fromUtf8(text));
  }
  static void Ok(DialogHost* dialog) {
    static_cast<QPushButton*>(dialog->GetItem(DialogHost::kOk))->click();
  }

  // Declared first and so destroyed last, after the guard that holds a pointer to it.
  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 10000};
  RecordingStore store_;
  base::ExitCallbackStack exit_stack_;
  app::EditHistory history_{&store_};  // goes before the store
  QWidget owner_;
  std::unique_ptr<ScopedMessageBoxAnswerer> answerer_;
  std::vector<std::string> boxes_;
};

TEST_F(ObjectDialogsTest, ASeriesIsCheckedThenRecordedWhole) {
  ObjectSeriesDialog dialog(history_, &store_, 2);
  WhenShown(&dialog, [&] {
    auto* devices = static_cast<QComboBox*>(dialog.GetItem(ObjectSeriesDialog::kDevice));
    EXPECT_EQ(devices->itemText(0), QString::fromUtf8("<Сервер>"));
    EXPECT_EQ(dialog.GetItemText(ObjectSeriesDialog::kNamePrefix), "Канал");
    EXPECT_EQ(dialog.GetItemText(ObjectSeriesDialog::kType), "ТС");
    Type(&dialog, ObjectSeriesDialog::kStartAddress, "100");
    // No number, above the maximum of 1000, below 0, and empty: each OK adds one box, which makes
    // the four counted after RunModal.
    for (const char* bad : {"x", "1001", "-1", ""}) {
      Type(&dialog, ObjectSeriesDialog::kCount, bad);
      Ok(&dialog);
    }
    // A refused OK must neither end the dialog nor leave part of a series in the history.
    EXPECT_TRUE(dialog.running());
    EXPECT_EQ(history_.queued_count(), 0u);
    Type(&dialog, ObjectSeriesDialog::kCount, "3");
    Ok(&dialog);
  });
  EXPECT_EQ(dialog.RunModal(&owner_), 1);
  ASSERT_EQ(boxes_.size(), 4u);
  EXPECT_EQ(boxes_[0], "Создание серии объектов: Введите целое число от 0 до 1000.");
  // One in flight (never answered here), two waiting.
  app::EditHistory& history = history_;
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return history.in_flight(); }));
  EXPECT_EQ(history.queued_count(), 2u);
  EXPECT_EQ(store_.sent, std::vector<std::string>{"insert TS"});
}

// A dialog that makes objects in a group finds the group again on OK: one
// deleted meanwhile is told, the dialog ends and nothing is recorded.
TEST_F(ObjectDialogsTest, ADialogForAGroupThatWentSaysSoOnOk) {
  // Holds a factory and not a finished dialog, since the group must be back in the store before
  // each dialog is built.
  struct Case {
    const char* action;
    std::function<std::unique_ptr<DialogHost>()> make;
  };
  const Case kCases[] = {
      {"Создание серии объектов",
       [&] { return std::make_unique<ObjectSeriesDialog>(history_, &store_, 2); }},
      {"Создание сервисных объектов",
       [&] { return std::make_unique<ServiceObjectsDialog>(history_, &store_, 2); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.action);
    boxes_.clear();
    auto group = model::MakeRecord<model::GroupRecord>(2);
    // The first pass still has the fixture's group; the second finds it deleted by the first and
    // inserts it again.
    if (store_.schema().GetTable(model::TABLE_GROUP).FindRow(2) == nullptr)
      store_.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
    std::unique_ptr<DialogHost> dialog = c.make();
    WhenShown(dialog.get(), [&] {
      // Deleted with the dialog already open, so the group is there at construction and gone by
      // OK.
      store_.ApplyRowDelete(model::TABLE_GROUP, 2);
      Ok(dialog.get());
    });
    EXPECT_EQ(dialog->RunModal(&owner_), 2);
    EXPECT_EQ(boxes_, std::vector<std::string>{std::string(app::kObjectGoneCaption) + ": " +
                                               app::ObjectGoneText(c.action, "")});
    EXPECT_FALSE(history_.busy());
  }
}

TEST_F(ObjectDialogsTest, ServiceObjectsAreMadeForTheChosenChannels) {
  ServiceObjectsDialog dialog(history_, &store_, 2);
  WhenShown(&dialog, [&] {
    auto* list = static_cast<QListWidget*>(dialog.GetItem(ServiceObjectsDialog::kChannels));
    ASSERT_EQ(list->count(), 4);  // the server's own channels
    EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("<Загрузка процессора>"));
    // Row 1 between the two stays unselected. Two TITs must follow, one in flight and one queued.
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    Ok(&dialog);
  });
  EXPECT_EQ(dialog.RunModal(&owner_), 1);
  app::EditHistory& history = history_;
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return history.in_flight(); }));
  EXPECT_EQ(history.queued_count(), 1u);
  EXPECT_EQ(store_.sent, std::vector<std::string>{"insert TIT"});
}

TEST_F(ObjectDialogsTest, SetpointsRefuseTyposAndEmptyTurnsALimitOff) {
  SetpointDialog dialog(history_, &store_,
                        *store_.schema().GetTable(model::TABLE_TIT).Find<model::TitRecord>(3));
  WhenShown(&dialog, [&] {
    EXPECT_EQ(dialog.GetItemText(SetpointDialog::kName), "Давление");
    EXPECT_EQ(dialog.GetItemText(SetpointDialog::kHi), "80");
    EXPECT_EQ(dialog.GetItemText(SetpointDialog::kLo), "");
    EXPECT_EQ(dialog.GetItemText(SetpointDialog::kHiHi), "0.5");  // as its format lays it out
    for (const char* typo : {"12,5", "abc"}) {
      Type(&dialog, SetpointDialog::kLo, typo);
      Ok(&dialog);
    }
    EXPECT_TRUE(dialog.running());
    EXPECT_EQ(history_.queued_count(), 0u);
    // One limit gains a value and one loses its own; with HiHi left alone, these are the two
    // values in "update TIT 3 2".
    Type(&dialog, SetpointDialog::kLo, "12.5");
    Type(&dialog, SetpointDialog::kHi, "");
    Ok(&dialog);
  });
  EXPECT_EQ(dialog.RunModal(&owner_), 1);
  EXPECT_EQ(boxes_, std::vector<std::string>(
                        2, "Уставки: Введено неверное значение. Используйте точку в качестве "
                           "разделителя десятичных разрядов."));
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !store_.sent.empty(); }));
  EXPECT_EQ(store_.sent, std::vector<std::string>{"update TIT 3 2"});
}

TEST_F(ObjectDialogsTest, ASetpointOfADeletedObjectIsReported) {
  SetpointDialog dialog(history_, &store_,
                        *store_.schema().GetTable(model::TABLE_TIT).Find<model::TitRecord>(3));
  WhenShown(&dialog, [&] {
    // The dialog holds its own copy of the row, so the report can still name "Давление" after the
    // row has left the table.
    store_.schema().GetTable(model::TABLE_TIT).DeleteRow(3);
    Ok(&dialog);
  });
  EXPECT_EQ(dialog.RunModal(&owner_), 2);
  EXPECT_EQ(boxes_, std::vector<std::string>{std::string(app::kObjectGoneCaption) + ": " +
                                             app::ObjectGoneText("Уставки", "Давление")});
  EXPECT_EQ(history_.queued_count(), 0u);
}

}  // namespace
}  // namespace ui
