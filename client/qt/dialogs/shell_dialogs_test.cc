/*
 * Drives the shell's dialogs, boxes and menus as an operator would, without anyone at the screen.
 * Since RunModal blocks, a test first posts a step that waits for the dialog, then makes the
 * blocking call; the step fills in the edits and presses a key from inside the dialog's own loop.
 * Message boxes are answered with OK by the fixture, which records their text and owner, and
 * pop-up menus are answered by a hook.
 */
#include "client/qt/dialogs/shell_dialogs.h"

#include <memory>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "client/app/operator_prompts.h"
#include "client/qt/controls/command_menu.h"
#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/dialogs/operator_prompt_dialogs.h"
#include "client/qt/dialogs/shell_helpers.h"
#include "client/qt/hosted_loop.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"
#include "testing/loop_guard.h"

namespace ui {
namespace {

// A store that keeps the password requests.
class PasswordStore : public model::TestConfigStore {
 public:
  // Calls back before returning, so the result is already in the test's vector when ChangePassword
  // returns 7. The fields are joined by single spaces: user 12 with an empty old password gives
  // two spaces in a row.
  int32_t SetPassword(model::SubscriptionTarget*, int32_t user_id, std::string_view old_password,
                      std::string_view new_password, ResultCallback callback) override {
    sent.push_back(std::to_string(user_id) + " " + std::string(old_password) + " " +
                   std::string(new_password));
    callback(7, 0);
    return 7;
  }
  std::vector<std::string> sent;
};

// Gives the tests a visible main window and stands in for the user at message boxes. The loop is
// declared first because the guard takes its address.
class ShellDialogsTest : public ::testing::Test {
 protected:
  ShellDialogsTest() {
    owner_.resize(400, 300);
    owner_.show();
    SetMainWindowHandle(&owner_);
    // Without an answerer a message box would wait for a click that never comes.
    answerer_ = std::make_unique<ScopedMessageBoxAnswerer>([this](const MessageBoxRequest& request) {
      boxes_.push_back(request.caption + ": " + request.text);
      box_owners_.push_back(request.owner);
      return kAnswerOk;
    });
  }
  ~ShellDialogsTest() override {
    // The main window handle is cleared here, before owner_ is destroyed, so it never points at a
    // dead widget.
    answerer_.reset();
    SetMainWindowHandle(nullptr);
  }

  void WhenShown(DialogHost* dialog, std::function<void()> fn) {
    ui::WhenShown(&loop_, dialog, std::move(fn));
  }
  // Runs fn once some dialog of this kind is the active modal one.
  void WhenModal(std::function<void(QWidget*)> fn) {
    // Posts itself again until a visible modal window exists, so it can be called before the
    // dialog is created. The task holds its own copy of fn, which may therefore outlive the
    // caller's.
    loop_.PostTask([this, fn] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr && modal->isVisible()) {
        fn(modal);
      } else {
        WhenModal(fn);
      }
    });
  }
  static void Type(QWidget* window, const char* name, const std::string& text) {
    auto* edit = window->findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(QString::fromStdString(text));
  }

  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 10000};
  QWidget owner_;
  std::unique_ptr<ScopedMessageBoxAnswerer> answerer_;
  std::vector<std::string> boxes_;
  std::vector<QWidget*> box_owners_;
};

TEST_F(ShellDialogsTest, APasswordConfirmedWrongIsAskedAgain) {
  PasswordDialog dialog;
  WhenShown(&dialog, [&] {
    for (uint16_t id : {PasswordDialog::kCurrent, PasswordDialog::kNew, PasswordDialog::kConfirm}) {
      auto* edit = static_cast<QLineEdit*>(dialog.GetItem(id));
      EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    }
    static_cast<QLineEdit*>(dialog.GetItem(PasswordDialog::kCurrent))->setText("старый");
    static_cast<QLineEdit*>(dialog.GetItem(PasswordDialog::kNew))->setText("новый");
    // One letter short of the new password, so the first OK has to be refused.
    static_cast<QLineEdit*>(dialog.GetItem(PasswordDialog::kConfirm))->setText("новы");
    // click() runs OnOK before it returns, so the box has been answered by the next line.
    static_cast<QPushButton*>(dialog.GetItem(DialogHost::kOk))->click();
    EXPECT_TRUE(dialog.running());
    EXPECT_EQ(boxes_, std::vector<std::string>{
                          "Задать пароль: Подтвержденный пароль введен неверно."});
    EXPECT_EQ(box_owners_.back(), dialog.window());
    // Only the confirmation is corrected; the other two edits must have kept their text for Return
    // to succeed.
    static_cast<QLineEdit*>(dialog.GetItem(PasswordDialog::kConfirm))->setText("новый");
    QTest::keyClick(dialog.GetItem(PasswordDialog::kConfirm), Qt::Key_Return);
  });
  EXPECT_EQ(dialog.RunModal(&owner_), 1);
  EXPECT_EQ(dialog.current_password(), "старый");
  EXPECT_EQ(dialog.new_password(), "новый");
  EXPECT_EQ(dialog.dialog_id(), 229);
}

TEST_F(ShellDialogsTest, ChangePasswordSendsOnlyOnOk) {
  PasswordStore store;
  std::vector<base::StatusCode> results;
  // Both runs enter the same acceptable passwords, so the closing key alone decides whether
  // anything is sent.
  auto fill_and = [this](Qt::Key key) {
    WhenModal([key](QWidget* window) {
      const auto edits = window->findChildren<QLineEdit*>();
      ASSERT_EQ(edits.size(), 3);
      // The current password is left empty: the dialog does not judge it, and it reaches the store
      // as it is.
      edits[0]->setText("");
      edits[1]->setText("секрет");
      edits[2]->setText("секрет");
      QTest::keyClick(edits[2], key);
    });
  };
  fill_and(Qt::Key_Escape);
  EXPECT_EQ(ChangePassword(&owner_, &store, 12, [&](base::StatusCode r) { results.push_back(r); }),
            0);
  EXPECT_TRUE(store.sent.empty());
  fill_and(Qt::Key_Return);
  EXPECT_EQ(ChangePassword(&owner_, &store, 12, [&](base::StatusCode r) { results.push_back(r); }),
            7);
  EXPECT_EQ(store.sent, std::vector<std::string>{"12  секрет"});
  // One result for two runs: the cancelled one never called back.
  EXPECT_EQ(results, std::vector<base::StatusCode>{0});
}

TEST_F(ShellDialogsTest, InputTextGivesTheEditedTextOnlyOnOk) {
  std::string text = "50";
  WhenModal([](QWidget* window) {
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Фильтр"));
    auto* edit = window->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "50");
    // The edit is changed before Escape, which shows that a cancel drops the change instead of
    // merely finding none.
    edit->setText("90");
    QTest::keyClick(edit, Qt::Key_Escape);
  });
  EXPECT_FALSE(InputTextDialog::Ask(&owner_, &text, "Порог:", "Фильтр"));
  EXPECT_EQ(text, "50");
  WhenModal([](QWidget* window) {
    auto* edit = window->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // Letters outside ASCII check the way from the edit back to a std::string in UTF-8.
    edit->setText("Ёлка 1");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  EXPECT_TRUE(InputTextDialog::Ask(&owner_, &text, "Порог:", "Фильтр"));
  EXPECT_EQ(text, "Ёлка 1");
}

// The views' prompts, once installed, are these dialogs and boxes over the
// active window.
TEST_F(ShellDialogsTest, InstalledOperatorPromptsAreTheShellsDialogs) {
  InstallOperatorPrompts();
  std::string text = "0";
  WhenModal([](QWidget* window) {
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Фильтр"));
    auto* edit = window->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText("150");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  EXPECT_TRUE(app::AskText(&text, "Порог:", "Фильтр"));
  EXPECT_EQ(text, "150");

  const app::EventInterval interval{134116992000000000ULL, true, 134117856000000000ULL, true};
  // A copy goes to the dialog, so the comparison after Escape can tell whether it was touched.
  app::EventInterval edited = interval;
  WhenModal([](QWidget* window) {
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Интервал"));
    QTest::keyClick(window, Qt::Key_Escape);
  });
  EXPECT_FALSE(app::AskInterval(&edited));
  EXPECT_EQ(edited, interval);

  app::ShowMessage("Введите число от 0 до 100.", "Фильтр", app::MessageIcon::kError);
  EXPECT_EQ(boxes_, std::vector<std::string>{"Фильтр: Введите число от 0 до 100."});
  EXPECT_EQ(box_owners_.back(), &owner_);
  // The askers are set for the whole process; clearing them keeps these dialogs out of later
  // tests.
  app::SetTextAsker(nullptr);
  app::SetIntervalAsker(nullptr);
  app::SetMessageShower(nullptr);
}

TEST_F(ShellDialogsTest, TheProgressDialogReportsCancelOnce) {
  int cancels = 0;
  std::unique_ptr<app::EditProgress> progress = MakeProgressDialog([&] { ++cancels; });
  progress->SetRange(10);
  progress->SetPosition(4);
  progress->SetText(u"Правка ТИТ 3...");
  // The interface knows nothing of widgets and the window class is local to its source file, so a
  // cross-cast is the way to reach the widget.
  auto* window = dynamic_cast<QWidget*>(progress.get());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->parentWidget(), &owner_);
  EXPECT_FALSE(progress->IsCancelled());
  auto* cancel = window->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  // The click makes the count 1. The close that follows finds the flag set and returns before the
  // callback.
  cancel->click();
  window->close();  // the close box cancels too, but only once in all
  EXPECT_TRUE(progress->IsCancelled());
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(window->isVisible());  // the history closes it
  // Destroying the window detaches it from owner_, which therefore does not delete it a second
  // time.
  progress.reset();
}

TEST_F(ShellDialogsTest, WarningsAndPopupMenusBelongToTheMainWindow) {
  ShowWarning("Осторожно", "Сводка");
  EXPECT_EQ(boxes_, std::vector<std::string>{"Сводка: Осторожно"});
  EXPECT_EQ(box_owners_.back(), &owner_);
  EXPECT_EQ(GetMainWindowHandle(), &owner_);

  QMenu menu;
  InsertMenuCommand(&menu, -1, 111, "Квитировать все", 0);
  InsertMenuCommand(&menu, -1, 110, "Квитировать", 0);
  std::vector<int32_t> points;
  // The hook picks the second action. 111 went in first and 110 after it, both at position -1, so
  // an answer of 110 shows that -1 appends.
  SetPopupMenuHookForTesting([&](QMenu* shown, int32_t x, int32_t y) {
    points.insert(points.end(), {x, y});
    return MenuCommandId(shown->actions().at(1));
  });
  EXPECT_EQ(ShowPopupMenu(&menu, 30, 40, true), 110);
  EXPECT_EQ(ShowPopupMenu(nullptr, 0, 0, false), 0);
  // One point for two calls: the null menu was answered with 0 before the hook was reached.
  EXPECT_EQ(points, (std::vector<int32_t>{30, 40}));
  SetPopupMenuHookForTesting(nullptr);
}

}  // namespace
}  // namespace ui
