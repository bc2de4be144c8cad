/*
 * Plays an operator's session against the dialog with a store, an item source and message boxes
 * that the tests control. Each test lists steps, pairs of a condition and an action, and Run works
 * through them inside the modal run and returns the code the dialog ended with. ScriptedMetrixData
 * records each write and leaves it open until a step completes it, which makes the states between
 * sending and reply observable. Message boxes are answered at once with answer_ and collected in
 * boxes_, so a step can wait for one to appear.
 */
#include "client/qt/dialogs/manual_input_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "common/base/exit_callback.h"
#include "common/base/status.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"
#include "testing/loop_guard.h"

namespace ui {
namespace {

using ManualD = ManualInputDialog;

// Opens the names it knows and keeps every write open until the test
// completes it.
class ScriptedMetrixData : public model::TestMetrixData, public model::ItemPublisher {
 public:
  using TestMetrixData::TestMetrixData;
  model::ItemSubscriptionSet::Key Control(model::ItemSubscriptionSet* subscriber, uint8_t kind,
                                          int32_t id, double value, int32_t user_id,
                                          uint32_t flags) override {
    // The base records the call in controls, which Flags and the tests read; the subscription
    // added next is what keeps the write open until Complete.
    TestMetrixData::Control(subscriber, kind, id, value, user_id, flags);
    const model::ItemSubscriptionSet::Key key = AddSubscription(subscriber);
    ids.push_back(key.id);
    return key;
  }
  // Ends the n-th write (from 0) with the status.
  void Complete(size_t n, base::StatusCode status) { CompleteSubscription(ids.at(n), status); }
  // The last write waits for its end.
  bool LastOpen() const { return !ids.empty() && HasSubscription(ids.back()); }

  // One id for each write since the fixture was made. A test that clears controls leaves these, so
  // the two indexes can then differ.
  std::vector<uint32_t> ids;
  std::vector<uint32_t> Flags() const {
    std::vector<uint32_t> flags;
    for (const ControlCall& call : controls) flags.push_back(call.flags);
    return flags;
  }
};

using Step = DialogStep;

class ManualInputDialogTest : public ::testing::Test {
 protected:
  ManualInputDialogTest() {
    // The id 1 is what ts_.params refers to below; through it the signal gets its own state labels
    // instead of the built-in ones.
    model::TsParamsRecord params = model::MakeRecord<model::TsParamsRecord>(1);
    params.lbl_open.Set("Открыта");
    params.lbl_close.Set("Закрыта");
    store_.schema().GetTable(model::TABLE_TS_PARAMS).InsertRow(&params);
    tit_.tag.name.Set("Давление");
    // Gives 42.5 as "42.5" and 7 as "7" in the texts the tests expect.
    tit_.fmt.Set("0.#");
    tit_.units.Set("кВ");
    store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit_);
    ts_.tag.name.Set("Задвижка");
    ts_.params = 1;
    store_.schema().GetTable(model::TABLE_TS).InsertRow(&ts_);
    store_.OnLoaded();
    owner_.resize(500, 400);
    owner_.show();
  }
  // The answerer's callback writes to boxes_ and reads answer_, so it goes while both still exist.
  ~ManualInputDialogTest() override { answerer_.reset(); }

  // A link to the object, whose value is `value`.
  std::unique_ptr<model::ItemLink> Link(const char* path, model::RowRef row, double value) {
    auto link = std::make_unique<model::ItemLink>(metrix_.OpenItem(path));
    model::TestItem* item = metrix_.Get(path);
    item->row = row;
    // Emitted before the dialog is made, so that OnInit already finds the value and can offer a
    // new one from it.
    item->Emit({value, 0, 1, 1});
    return link;
  }
  // The row is replaced under its id 1. Call this before the dialog runs, since the condition is
  // read once, in OnInit.
  void SetCondition(const char* text) {
    tit_.tag.control_cond.Set(text);
    store_.schema().GetTable(model::TABLE_TIT).DeleteRow(1);
    store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit_);
  }
  int32_t Run(ManualD* dialog, std::vector<Step> steps) {
    return RunWithSteps(dialog, &owner_, std::move(steps));
  }
  static std::function<bool()> Now() { return AtOnce(); }
  static void Ok(ManualD* dialog) { static_cast<QPushButton*>(dialog->GetItem(ManualD::kOk))->click(); }
  static bool OkEnabled(ManualD* dialog) { return dialog->GetItem(ManualD::kOk)->isEnabled(); }
  static void Type(ManualD* dialog, const char* text) {
    static_cast<QLineEdit*>(dialog->GetItem(ManualD::kValue))->setText(QString::fromUtf8(text));
  }

  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 10000};
  base::ExitCallbackStack exit_stack_;
  model::TestConfigStore store_;
  model::TitRecord tit_ = model::MakeRecord<model::TitRecord>(1);
  model::TsRecord ts_ = model::MakeRecord<model::TsRecord>(2);
  // The only names that open; "NOPE" in a condition fails to resolve for that reason.
  ScriptedMetrixData metrix_{{"TIT.1", "TS.2", "COND"}};
  QWidget owner_;
  std::vector<std::string> boxes_;
  // Read at the moment a box is asked for, so a step can change it for the boxes still to come.
  int32_t answer_ = kAnswerOk;
  std::unique_ptr<ScopedMessageBoxAnswerer> answerer_ = std::make_unique<ScopedMessageBoxAnswerer>(
      [this](const MessageBoxRequest& request) {
        boxes_.push_back(request.caption + ": " + request.text);
        return answer_;
      });
};

TEST_F(ManualInputDialogTest, TheConditionBlocksOkWhileItsValueIsZeroOrBad) {
  struct Case {
    const char* name;
    double value;
    uint32_t quality;
    const char* shown;
  };
  const Case kCases[] = {
      {"one", 1, 0, "Норма"},
      {"zero", 0, 0, "Нарушение"},
      {"no value is no zero", model::kNoValue, 0, "Норма"},
      {"offline", 1, model::QUALITY_OFFLINE, "Нарушение"},
      {"bad", 1, model::QUALITY_BAD, "Нарушение"},
      {"manual is fine", 1, model::QUALITY_MANUAL, "Норма"},
      {"stale", 1, model::QUALITY_STALE, "Нарушение"},
      {"misconfigured", 1, model::QUALITY_MISCONFIGURED, "Нарушение"},
      {"sporadic is fine", 5, model::QUALITY_SPORADIC, "Норма"},
      {"backup is fine", -2, model::QUALITY_BACKUP, "Норма"},
  };
  SetCondition("COND");
  auto link = Link("TIT.1", {model::TABLE_TIT, 1}, 42.5);
  ManualD dialog(&store_, &metrix_, *link, false, /*confirm_control=*/true);
  std::vector<Step> steps;
  for (const Case& c : kCases) {
    // The steps run after this loop has ended. They may hold c by reference because it refers to
    // an element of kCases, which outlives the run.
    steps.push_back({Now(), [&] { metrix_.Get("COND")->Emit({c.value, c.quality, 2, 2}); }});
    steps.push_back({Now(), [&] {
                       SCOPED_TRACE(c.name);
                       EXPECT_EQ(dialog.GetItemText(ManualD::kCondition), c.shown);
                       // The text and the button must agree, so a case names only the text.
                       EXPECT_EQ(OkEnabled(&dialog), std::string(c.shown) == "Норма");
                     }});
  }
  // OK while violated sends nothing.
  steps.push_back({Now(), [&] {
                     // The button is disabled by the time of the click; the check waits for the
                     // next step, so that something sent late would be seen too.
                     metrix_.Get("COND")->Emit({0, 0, 3, 3});
                     Ok(&dialog);
                   }});
  steps.push_back({Now(), [&] {
                     EXPECT_TRUE(metrix_.controls.empty());
                     ExpectNothingCut(dialog.window());
                     dialog.window()->close();
                   }});
  EXPECT_EQ(Run(&dialog, steps), 2);
}

TEST_F(ManualInputDialogTest, WithoutAConditionOrWithOneThatCannotBeOpened) {
  struct Case {
    const char* condition;
    const char* shown;
    bool ok;
  };
  // An empty text is no condition at all and leaves OK enabled; one that names no known item
  // blocks it.
  const Case kCases[] = {{"", "Не задано", true}, {"NOPE", "Нарушение", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.condition);
    SetCondition(c.condition);
    auto link = Link("TIT.1", {model::TABLE_TIT, 1}, 42.5);
    ManualD dialog(&store_, &metrix_, *link, true, /*confirm_control=*/true);
    EXPECT_EQ(Run(&dialog, {{Now(), [&] {
                               EXPECT_EQ(dialog.GetItemText(ManualD::kCondition), c.shown);
                               EXPECT_EQ(OkEnabled(&dialog), c.ok);
                               dialog.window()->close();
                             }}}),
              2);
  }
}

TEST_F(ManualInputDialogTest, AManualValueMustBeTheWholeTextWithAPoint) {
  auto link = Link("TIT.1", {model::TABLE_TIT, 1}, 42.5);
  ManualD dialog(&store_, &metrix_, *link, true, /*confirm_control=*/true);
  // A comma, trailing text, no digits, nothing, a blank, a value beyond the range of a double, and
  // a word that some parsers take for a number.
  const char* const kTypos[] = {"12,5", "12.5x", "abc", "", " ", "1e999", "nan"};
  std::vector<Step> steps{{Now(), [&] {
                             EXPECT_EQ(dialog.window()->windowTitle().toStdString(), "Ручной ввод");
                             EXPECT_EQ(dialog.GetItemText(ManualD::kName), "Давление");
                             EXPECT_EQ(dialog.GetItemText(ManualD::kCurrent), "42.5 кВ");
                             // The field holds the bare number, unlike the current value above, so
                             // that it can be sent unchanged.
                             EXPECT_EQ(dialog.GetItemText(ManualD::kValue), "42.5");
                             EXPECT_EQ(dialog.GetItemText(ManualD::kUnits), "кВ");
                             EXPECT_TRUE(dialog.IsChecked(ManualD::kLock));
                             EXPECT_TRUE(dialog.GetItem(ManualD::kLock)->isVisible());
                             ExpectNothingCut(dialog.window());
                           }}};
  for (const char* typo : kTypos) {
    // typo is copied, since the loop's own variable is gone by the time the step runs.
    steps.push_back({Now(), [&dialog, typo] {
                       Type(&dialog, typo);
                       // The separator box is answered inside the click, so the next step finds
                       // the dialog free again.
                       Ok(&dialog);
                     }});
  }
  steps.push_back({Now(), [&] {
                     EXPECT_TRUE(metrix_.controls.empty());
                     // The current value follows the object.
                     metrix_.Get("TIT.1")->Emit({7, 0, 3, 3});
                     // No step in between: the link tells the dialog of the change inside Emit.
                     EXPECT_EQ(dialog.GetItemText(ManualD::kCurrent), "7 кВ");
                     Type(&dialog, "12.5");
                     Ok(&dialog);
                     EXPECT_FALSE(OkEnabled(&dialog));
                     EXPECT_EQ(dialog.GetItemText(ManualD::kStatus), "Управление...");
                     metrix_.Complete(0, 0);
                   }});
  EXPECT_EQ(Run(&dialog, steps), 1);
  ASSERT_EQ(boxes_.size(), std::size(kTypos));
  EXPECT_EQ(boxes_[0],
            "Ручной ввод: Введено неверное значение. Используйте точку в качестве "
            "разделителя десятичных разрядов.");
  ASSERT_EQ(metrix_.controls.size(), 1u);
  EXPECT_EQ(metrix_.controls[0].kind, model::TABLE_TIT);
  EXPECT_EQ(metrix_.controls[0].id, 1);
  EXPECT_EQ(metrix_.controls[0].value, 12.5);
  // 2 | 4, that is 6: the lock box was left checked.
  EXPECT_EQ(metrix_.controls[0].flags, ManualD::kManual | ManualD::kLockFirst);
}

// A manual value that fails is told in a box captioned after the window
// that sent it; OK sends it again.
TEST_F(ManualInputDialogTest, AFailedManualValueIsToldUnderTheWindowsTitle) {
  auto link = Link("TIT.1", {model::TABLE_TIT, 1}, 42.5);
  ManualD dialog(&store_, &metrix_, *link, true, /*confirm_control=*/true);
  const Step steps[] = {
      {Now(), [&] {
         Type(&dialog, "60");
         Ok(&dialog);
         // The reply is handled from a posted task, so the box comes after this step; the next one
         // waits for it.
         metrix_.Complete(0, base::kResultAbort);
       }},
      {[&] { return boxes_.size() == 1; }, [&] {
         EXPECT_EQ(boxes_[0], "Ручной ввод: Операция прервана.");
         EXPECT_TRUE(OkEnabled(&dialog));
         Ok(&dialog);
         metrix_.Complete(1, 0);
       }},
  };
  EXPECT_EQ(Run(&dialog, {std::begin(steps), std::end(steps)}), 1);
  EXPECT_EQ(metrix_.controls.size(), 2u);
}

TEST_F(ManualInputDialogTest, AControlIsSelectedConfirmedAndExecuted) {
  auto link = Link("TIT.1", {model::TABLE_TIT, 1}, 42.5);
  ManualD dialog(&store_, &metrix_, *link, false, /*confirm_control=*/true);
  auto last = [&] { return metrix_.controls.size(); };
  size_t sent = 0;
  // Four writes in turn: 0 is a select that is refused, 1 a select that succeeds but is then
  // declined, 2 a select that is agreed to, 3 the execute.
  const Step steps[] = {
      {Now(), [&] {
         EXPECT_EQ(dialog.window()->windowTitle().toStdString(), "Управление");
         EXPECT_FALSE(dialog.GetItem(ManualD::kLock)->isVisible());
         Type(&dialog, "50");
         Ok(&dialog);
         EXPECT_EQ(dialog.GetItemText(ManualD::kStatus), "Подготовка к управлению...");
         // A refused select: the result's text, OK again.
         metrix_.Complete(0, base::kResultAccessDenied);
       }},
      {[&] { return boxes_.size() == 1; }, [&] {
         EXPECT_EQ(boxes_[0], "Подготовка к управлению: " +
                                  base::StatusTextA(base::kResultAccessDenied) + ".");
         // ShowFailure enables OK before it shows the box, so this holds as soon as the box is
         // recorded.
         EXPECT_TRUE(OkEnabled(&dialog));
         EXPECT_EQ(dialog.GetItemText(ManualD::kStatus), "");
         // Selected, then the operator thinks better of it.
         answer_ = kAnswerCancel;
         Ok(&dialog);
         metrix_.Complete(1, 0);
       }},
      {[&] { return boxes_.size() == 2; }, [&] {
         EXPECT_EQ(boxes_[1],
                   "Управление: Удаленное устройство готово к исполнению команды.\n\nПеревести "
                   "Давление в состояние 50 кВ?");
         EXPECT_TRUE(OkEnabled(&dialog));
         // Counted before the next OK: 2 means that the declined question led to no execute.
         sent = last();
         // Agreed this time: the execute follows and ends the dialog.
         answer_ = kAnswerOk;
         Ok(&dialog);
         metrix_.Complete(2, 0);
       }},
      {[&] { return last() == 4; }, [&] {
         // The execute is sent from the posted reply to the select, hence the wait for a fourth
         // write.
         EXPECT_EQ(dialog.GetItemText(ManualD::kStatus), "Управление...");
         metrix_.Complete(3, 0);
       }},
  };
  EXPECT_EQ(Run(&dialog, {std::begin(steps), std::end(steps)}), 1);
  EXPECT_EQ(sent, 2u);  // nothing went out after the cancelled confirmation
  EXPECT_EQ(metrix_.Flags(), (std::vector<uint32_t>{ManualD::kSelect, ManualD::kSelect, ManualD::kSelect,
                                                    ManualD::kExecute}));
  EXPECT_EQ(metrix_.controls[3].value, 50);
}

// The object renamed while the dialog is up (its item tells of the change
// of its configuration): "Объект:" names it as the confirmation will.
TEST_F(ManualInputDialogTest, AnObjectRenamedMeanwhileIsNamedAnew) {
  auto link = Link("TIT.1", {model::TABLE_TIT, 1}, 42.5);
  ManualD dialog(&store_, &metrix_, *link, false, /*confirm_control=*/true);
  const Step steps[] = {
      {Now(), [&] {
         EXPECT_EQ(dialog.GetItemText(ManualD::kName), "Давление");
         tit_.tag.name.Set("Давление на входе");
         store_.schema().GetTable(model::TABLE_TIT).DeleteRow(1);
         store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit_);
         // Follows the change in the store, because the dialog reads the name from there when it
         // is told.
         metrix_.Get("TIT.1")->NotifyChange(0x2);
         EXPECT_EQ(dialog.GetItemText(ManualD::kName), "Давление на входе");
         static_cast<QPushButton*>(dialog.GetItem(ManualD::kCancel))->click();
       }},
  };
  EXPECT_EQ(Run(&dialog, {std::begin(steps), std::end(steps)}), 2);
}

TEST_F(ManualInputDialogTest, ASignalOffersTheOtherStateByItsLabels) {
  struct Case {
    bool manual;
    double value;
    // Index in the list and value are the same number: 0 for the open label, 1 for the closed one.
    int offered;
    bool lock;
    double sent;
    std::vector<uint32_t> flags;
  };
  const Case kCases[] = {
      // Closed (1) offers "Открыта" (0); open (0) offers "Закрыта" (1).
      {true, 1, 0, true, 0, {ManualD::kManual | ManualD::kLockFirst}},
      {true, 0, 1, false, 1, {ManualD::kManual}},
      // Without a confirmation the execute follows the select at once.
      {false, 0, 1, true, 1, {ManualD::kSelect, ManualD::kExecute}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    // The cases share one fixture. Cleared here so that Flags gives this case's writes only; ids
    // keeps growing, so the last write is found by the size.
    metrix_.controls.clear();
    auto link = Link("TS.2", {model::TABLE_TS, 2}, c.value);
    ManualD dialog(&store_, &metrix_, *link, c.manual, /*confirm_control=*/false);
    const Step steps[] = {
        {Now(), [&] {
           EXPECT_EQ(dialog.dialog_id(), 212);
           EXPECT_EQ(dialog.GetComboItems(ManualD::kState),
                     (std::vector<std::string>{"Открыта", "Закрыта"}));
           EXPECT_EQ(dialog.GetComboSelection(ManualD::kState), c.offered);
           // Without the lock the flags are 2 alone, as in the second case.
           if (c.manual) dialog.SetChecked(ManualD::kLock, c.lock);
           ExpectNothingCut(dialog.window());
           Ok(&dialog);
         }},
        {[&] { return metrix_.LastOpen(); },
         [&] { metrix_.Complete(metrix_.ids.size() - 1, 0); }},
    };
    std::vector<Step> script(std::begin(steps), std::end(steps));
    // A select and an execute need a completion each. The repeated step waits, since LastOpen is
    // false from the end of the select until the execute has gone out.
    if (c.flags.size() == 2) script.push_back(script.back());
    EXPECT_EQ(Run(&dialog, script), 1);
    EXPECT_EQ(metrix_.Flags(), c.flags);
    EXPECT_EQ(metrix_.controls.back().value, c.sent);
  }
  // With no confirmation asked for and no failure, no box may appear.
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace ui
