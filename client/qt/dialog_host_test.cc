/*
 * Runs real dialogs through RunModal on a hosted loop and checks how they end, what their control
 * handlers hear and what they leave behind. RunModal blocks until the dialog ends, so a test first
 * posts its steps with WhenShown and then makes the call; the steps run inside the nested run and
 * have to end it themselves. They leave their results in locals and in the dialog's call counters,
 * which are compared after RunModal has returned. The loop's dialog filter slot and run depth are
 * shared by nested and successive dialogs, so several tests also check that these are back to
 * empty.
 */
#include "client/qt/dialog_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

#include "client/qt/hosted_loop.h"
#include "gtest/gtest.h"
#include "testing/loop_guard.h"

namespace ui {
namespace {

using test_support::LoopGuard;

// The tests address these controls by number. 12 is a button that is neither OK nor Cancel, the
// items of 11 have the indexes 0 to 2, and the edit box starts with a text that the refusing OnOK
// below does not accept.
DialogTemplate NameDialog() {
  return {"Переименовать",
          {{DialogControl::kStaticId, DialogControl::kLabel, "Новое имя:"},
           {10, DialogControl::kEdit, "ТС1"},
           {11, DialogControl::kComboBox, "один\nдва\nтри"},
           {12, DialogControl::kButton, "Проверить"},
           {DialogHost::kOk, DialogControl::kButton, "OK"},
           {DialogHost::kCancel, DialogControl::kButton, "Отмена"}}};
}

// A dialog whose hooks are the test's.
class TestDialog : public DialogHost {
 public:
  explicit TestDialog(DialogTemplate dialog = NameDialog()) : DialogHost(7, std::move(dialog)) {}

  std::function<void()> on_init;
  std::function<void()> on_ok;  // null: the base's
  int ok_calls = 0;
  int cancel_calls = 0;

 protected:
  void OnInit() override {
    if (on_init) on_init();
  }
  void OnOK() override {
    // Counted before the hook runs, so on_ok already sees its own call: in the second OnOK
    // ok_calls is 2.
    ++ok_calls;
    if (on_ok) {
      on_ok();
    } else {
      DialogHost::OnOK();
    }
  }
  void OnCancel() override {
    ++cancel_calls;
    // There is no hook here: the base ends the dialog with code 2, so a cancel cannot be refused
    // in these tests.
    DialogHost::OnCancel();
  }
};

class DialogHostTest : public ::testing::Test {
 protected:
  HostedMessageLoop loop;
  // Declared after the loop it points to, so it is destroyed before it; the same holds for the
  // owner window.
  LoopGuard guard{&loop, 10000};
  QWidget owner;

  void SetUp() override {
    owner.resize(400, 300);
    owner.show();
  }

  // Runs fn on the loop once the dialog is shown.
  void WhenShown(DialogHost* dialog, std::function<void()> fn) {
    // Tries again in a new task instead of waiting in place, so the loop can go on building and
    // showing the window between two tries. It keeps posting until the window is visible, so the
    // dialog must really be run. Both the dialog and whatever fn captures by reference must live
    // until then; the tests call RunModal in the same scope.
    loop.PostTask([this, dialog, fn] {
      if (dialog->window() != nullptr && dialog->window()->isVisible()) {
        fn();
      } else {
        WhenShown(dialog, fn);
      }
    });
  }
};

TEST_F(DialogHostTest, KeysAndButtonsEndTheDialog) {
  // The base OnOK ends with 1 and OnCancel with 2, so Enter in the edit box expects 1, 1, 0 and
  // Esc expects 2, 0, 1. The call counts show what the code alone would hide, such as one key
  // press handled twice.
  struct Case {
    const char* name;
    std::function<void(TestDialog*)> act;
    int code;
    int ok_calls;
    int cancel_calls;
  } cases[] = {
      {"Enter in the edit box", [](TestDialog* d) { QTest::keyClick(d->GetItem(10), Qt::Key_Return); }, 1, 1, 0},
      {"Enter on Cancel presses Cancel",
       [](TestDialog* d) {
         // The focus has to move first, because the rule for Enter depends on the control that has
         // it. Cancel is then pressed and OnOK stays uncalled.
         d->GetItem(DialogHost::kCancel)->setFocus();
         QTest::keyClick(d->GetItem(DialogHost::kCancel), Qt::Key_Return);
       },
       2, 0, 1},
      {"Enter on another button", [](TestDialog* d) {
         // Only Cancel takes Enter for itself. On this button Enter still means OnOK, although the
         // button has the focus.
         d->GetItem(12)->setFocus();
         QTest::keyClick(d->GetItem(12), Qt::Key_Return);
       }, 1, 1, 0},
      // As a window system delivers keys: to the native window, which hands
      // them to its focus widget. OK is drawn as the default button.
      {"Enter at the native window",
       [](TestDialog* d) {
         EXPECT_TRUE(qobject_cast<QPushButton*>(d->GetItem(DialogHost::kOk))->isDefault());
         EXPECT_FALSE(qobject_cast<QPushButton*>(d->GetItem(DialogHost::kCancel))->isDefault());
         d->GetItem(10)->setFocus();
         QTest::keyClick(d->window()->windowHandle(), Qt::Key_Return);
       },
       1, 1, 0},
      {"Esc", [](TestDialog* d) { QTest::keyClick(d->GetItem(10), Qt::Key_Escape); }, 2, 0, 1},
      {"close box", [](TestDialog* d) { d->window()->close(); }, 2, 0, 1},
      {"OK clicked",
       [](TestDialog* d) { QTest::mouseClick(d->GetItem(DialogHost::kOk), Qt::LeftButton); }, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDialog dialog;
    // Capturing the case and the dialog by reference is enough, since RunModal returns within the
    // same turn of the loop.
    WhenShown(&dialog, [&] { c.act(&dialog); });
    EXPECT_EQ(dialog.RunModal(&owner), c.code);
    EXPECT_EQ(dialog.ok_calls, c.ok_calls);
    EXPECT_EQ(dialog.cancel_calls, c.cancel_calls);
    EXPECT_FALSE(dialog.running());
    // The window exists only during the run, so GetItem has to be used from inside it, and the
    // filter slot must be empty again before the next case starts.
    EXPECT_EQ(dialog.window(), nullptr);
    EXPECT_EQ(loop.dialog_filter(), nullptr);
  }
}

TEST_F(DialogHostTest, OkThatRefusesKeepsTheDialogOpenAndHandlersHearTheirControls) {
  TestDialog dialog;
  struct Recorder : ControlHandler {
    std::vector<uint16_t> codes;
    void OnNotify(uint16_t code) override { codes.push_back(code); }
  } check;
  struct Selection : ComboSelectionHandler::Listener {
    std::vector<int32_t> seen;
    void OnSelection(ComboSelectionHandler*, int32_t item, int32_t selection) override {
      EXPECT_EQ(item, -1);
      seen.push_back(selection);
    }
  } selection;
  ComboSelectionHandler combo(&dialog, 11, &selection);
  // Registers the handlers from OnInit, which RunModal calls before the steps below run. The
  // dialog does not own them, so they are locals that outlive the run.
  dialog.on_init = [&] {
    dialog.AddControlHandler(12, &check);
    dialog.AddControlHandler(11, &combo);
  };
  std::string text_at_ok;
  dialog.on_ok = [&] {
    text_at_ok = dialog.GetItemText(10);
    // This hook replaces the base's OnOK, so returning without EndModal is what keeps the dialog
    // open. The first Enter finds "ТС1" and is refused; the second finds "ТС2" and ends the run
    // with 1, which makes two calls in all.
    if (text_at_ok == "ТС2") dialog.EndModal(1);
  };
  WhenShown(&dialog, [&] {
    QTest::keyClick(dialog.GetItem(10), Qt::Key_Return);  // refused
    EXPECT_TRUE(dialog.window()->isVisible());
    QTest::mouseClick(dialog.GetItem(12), Qt::LeftButton);
    // A selection changed by code is reported as well. Index 2 is "три", and the listener gets it
    // once, with item -1.
    static_cast<QComboBox*>(dialog.GetItem(11))->setCurrentIndex(2);
    // Label and edit box have no handler: swallowed.
    QTest::keyClicks(dialog.GetItem(10), "x");
    EXPECT_EQ(dialog.GetItemText(11), "три");
    auto* edit = static_cast<QLineEdit*>(dialog.GetItem(10));
    // Replaces the whole text, so the "x" typed above does not matter.
    edit->setText("ТС2");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  EXPECT_EQ(dialog.RunModal(&owner), 1);
  EXPECT_EQ(dialog.ok_calls, 2);
  EXPECT_EQ(text_at_ok, "ТС2");
  EXPECT_EQ(check.codes, std::vector<uint16_t>{kButtonClicked});
  EXPECT_EQ(selection.seen, std::vector<int32_t>{2});
}

// Inner dialog run from the outer's OnOK; either ends first.
TEST_F(DialogHostTest, NestedDialogsEndedInEitherOrder) {
  for (bool outer_first : {false, true}) {
    SCOPED_TRACE(outer_first ? "outer ended first" : "inner ended first");
    TestDialog outer;
    TestDialog inner;
    int inner_code = 0;
    bool outer_ran_on = false;
    outer.on_ok = [&] {
      WhenShown(&inner, [&] {
        EXPECT_EQ(loop.dialog_filter() != nullptr, true);
        if (outer_first) {
          // The outer dialog is still inside its OnOK here, waiting for the inner RunModal. Its
          // end is stored and takes effect when the inner run is over.
          outer.EndModal(5);  // must not end the inner run
          // Looked at in a later task, so the loop has had a turn after the outer dialog's end. A
          // quit that hit the wrong run would show here.
          loop.PostTask([&] {
            EXPECT_TRUE(inner.running());
            EXPECT_TRUE(outer.running());
            inner.EndModal(6);
          });
        } else {
          inner.EndModal(6);
        }
      });
      inner_code = inner.RunModal(outer.window());
      // The outer dialog's key filter is back.
      EXPECT_TRUE(outer.window()->isVisible());
      // With outer_first the outer dialog already has its code 5 and needs no second EndModal.
      // Otherwise it must still be running normally after the inner one, and is ended here with
      // the same code, so both orders expect 5 and 6.
      if (!outer_first) {
        outer_ran_on = true;
        outer.EndModal(5);
      }
    };
    WhenShown(&outer, [&] { QTest::keyClick(outer.GetItem(10), Qt::Key_Return); });
    EXPECT_EQ(outer.RunModal(&owner), 5);
    EXPECT_EQ(inner_code, 6);
    EXPECT_EQ(outer_ran_on, !outer_first);
    EXPECT_EQ(loop.dialog_filter(), nullptr);
    EXPECT_EQ(loop.run_depth(), 0);
  }
}

TEST_F(DialogHostTest, InnerDialogRestoresTheOuterKeyFilter) {
  TestDialog outer;
  TestDialog inner;
  MessageFilter* outer_filter = nullptr;
  MessageFilter* inner_filter = nullptr;
  outer.on_ok = [&] {
    // The second Enter comes from the task posted below. Without this branch it would open the
    // inner dialog again.
    if (outer.ok_calls > 1) {
      outer.EndModal(1);
      return;
    }
    outer_filter = loop.dialog_filter();
    WhenShown(&inner, [&] {
      inner_filter = loop.dialog_filter();
      inner.EndModal(2);
    });
    inner.RunModal(outer.window());
    // The filters are only compared by address. That the outer one also works again is shown by
    // the posted Enter, which arrives after this OnOK has returned and raises ok_calls to 2.
    EXPECT_EQ(loop.dialog_filter(), outer_filter);
    // Enter goes to the outer dialog again.
    loop.PostTask([&] { QTest::keyClick(outer.GetItem(10), Qt::Key_Return); });
  };
  WhenShown(&outer, [&] { QTest::keyClick(outer.GetItem(10), Qt::Key_Return); });
  EXPECT_EQ(outer.RunModal(&owner), 1);
  EXPECT_NE(outer_filter, nullptr);
  EXPECT_NE(inner_filter, nullptr);
  EXPECT_NE(inner_filter, outer_filter);
  EXPECT_EQ(outer.ok_calls, 2);
}

TEST_F(DialogHostTest, EndOutsideTheRunOnlyStoresAndBrokenDialogsRunNothing) {
  TestDialog dialog;
  dialog.EndModal(3);  // no quit left waiting for the next run
  bool task_ran = false;
  WhenShown(&dialog, [&] {
    task_ran = true;
    dialog.EndModal(4);
  });
  // The result is 4, not the 3 stored before the run, and the steps did run, so the early EndModal
  // neither ended this run nor gave its code. A null owner is accepted.
  EXPECT_EQ(dialog.RunModal(nullptr), 4);
  EXPECT_TRUE(task_ran);

  // Ended from OnInit: no run at all.
  TestDialog at_init;
  at_init.on_init = [&] { at_init.EndModal(9); };
  EXPECT_EQ(at_init.RunModal(&owner), 9);

  // One table has no controls and the other uses id 10 twice. Both must give -1 without calling
  // OnOK or OnCancel.
  const DialogTemplate broken[] = {
      {"пусто", {}},
      {"два раза", {{10, DialogControl::kEdit, ""}, {10, DialogControl::kButton, "OK"}}},
  };
  for (const DialogTemplate& t : broken) {
    TestDialog bad(t);
    EXPECT_EQ(bad.RunModal(&owner), -1) << t.title;
    EXPECT_EQ(bad.ok_calls + bad.cancel_calls, 0);
    EXPECT_EQ(loop.run_depth(), 0);
  }
  // The loop's next run is not ended by a stray quit.
  bool quit_by_test = false;
  // If one of the dialogs above had left a quit behind, Run would return before this task and the
  // flag would stay false.
  loop.PostTask([&] {
    quit_by_test = true;
    loop.Quit();
  });
  loop.Run();
  EXPECT_TRUE(quit_by_test);
}

TEST_F(DialogHostTest, CheckBoxPasswordAndEditableComboBox) {
  TestDialog dialog({"Вход",
                     {{DialogControl::kStaticId, DialogControl::kLabel, "&Имя:"},
                      {20, DialogControl::kEditComboBox, "яблоко\nберёза\nастра"},
                      {DialogControl::kStaticId, DialogControl::kLabel, "Без мнемоники"},
                      {21, DialogControl::kPassword, ""},
                      {22, DialogControl::kCheckBox, "Запомнить"},
                      {DialogHost::kOk, DialogControl::kButton, "OK"}}});
  struct Handler : ControlHandler {
    void OnNotify(uint16_t code) override { codes.push_back(code); }
    std::vector<uint16_t> codes;
  } check_handler;
  // Registered before RunModal, while no control exists yet; the handler still hears the check box
  // once the dialog is shown.
  dialog.AddControlHandler(22, &check_handler);
  WhenShown(&dialog, [&] {
    QWidget* window = dialog.window();
    // The combo box sorts its items and starts with an empty text.
    EXPECT_EQ(dialog.GetComboItems(20), (std::vector<std::string>{"астра", "берёза", "яблоко"}));
    EXPECT_EQ(dialog.GetItemText(20), "");
    QTest::keyClicks(dialog.GetItem(20), "typed");
    dialog.AddComboItem(20, "дуб");
    EXPECT_EQ(dialog.GetItemText(20), "typed");  // adding keeps what is typed
    // Sorting puts the new item between "берёза" and "яблоко", which is index 2 of four, although
    // it was added last.
    EXPECT_EQ(dialog.GetComboItems(20)[2], "дуб");

    // The label's mnemonic belongs to the control after it; a label without
    // one takes none.
    auto labels = window->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->buddy(), dialog.GetItem(20));
    EXPECT_EQ(labels[1]->buddy(), nullptr);

    auto* password = qobject_cast<QLineEdit*>(dialog.GetItem(21));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    dialog.SetItemText(21, "тайна");
    EXPECT_EQ(dialog.GetItemText(21), "тайна");

    EXPECT_FALSE(dialog.IsChecked(22));
    QTest::mouseClick(dialog.GetItem(22), Qt::LeftButton);
    EXPECT_TRUE(dialog.IsChecked(22));
    EXPECT_EQ(check_handler.codes, std::vector<uint16_t>{kButtonClicked});
    dialog.SetChecked(22, false);  // by the program: no notification
    EXPECT_FALSE(dialog.IsChecked(22));
    // The click above gave the one code in the list; clearing the box from code must leave the
    // count at 1.
    EXPECT_EQ(check_handler.codes.size(), 1u);

    dialog.EnableItem(21, false);
    EXPECT_FALSE(dialog.GetItem(21)->isEnabled());
    // For an editable combo box the focus goes with a selection in its inner line edit, so the
    // whole typed text is expected there.
    dialog.FocusItem(20);
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog.GetItem(20))->lineEdit()->selectedText(), "typed");
    dialog.EndModal(1);
  });
  EXPECT_EQ(dialog.RunModal(&owner), 1);
}

}  // namespace
}  // namespace ui
