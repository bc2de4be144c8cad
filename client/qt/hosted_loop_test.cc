/*
 * Drives HostedMessageLoop with real Qt widgets, modal loops, sockets and threads, and checks the
 * Qt key conversion beside it. The loop tests start work from a short timer or a posted task and
 * call Run, which blocks until a callback calls Quit; the checks follow once it has returned. The
 * callbacks capture the test's locals by reference, so work and handlers must be stopped or
 * removed before those locals go. The filter test mostly sends keys straight to a widget without
 * Run, and reads one log shared by its filters to see who was asked and in what order.
 */
#include "client/qt/hosted_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPoint>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/callback_timer.h"
#include "testing/loop_guard.h"

namespace ui {
namespace {

using test_support::CallbackTimer;
using test_support::LoopGuard;

// A connected socket pair, closed at the end.
struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
  // If socketpair fails, the destructor then closes -1, which merely returns an error, and not
  // some unrelated descriptor.
  int fds[2] = {-1, -1};
};

// A modal loop of some kind: Open runs it until Close ends it.
struct Modal {
  const char* name;
  // Must set *close before it blocks, since a timer calls it from inside the modal loop. What it
  // stores refers to locals of open, so it is good only while open runs.
  std::function<void(HostedMessageLoop&, std::function<void()>* close)> open;
};

const Modal kModals[] = {
    {"QMessageBox",
     [](HostedMessageLoop&, std::function<void()>* close) {
       QMessageBox box(QMessageBox::Information, "Сообщение", "Текст");
       *close = [&box] { box.done(0); };
       box.exec();
     }},
    {"QDialog",
     [](HostedMessageLoop&, std::function<void()>* close) {
       QDialog dialog;
       *close = [&dialog] { dialog.done(0); };
       dialog.exec();
     }},
    {"QMenu",
     [](HostedMessageLoop&, std::function<void()>* close) {
       QMenu menu;
       menu.addAction("Открыть");
       *close = [&menu] { menu.close(); };
       menu.exec(QPoint(10, 10));
     }},
    {"nested Run",
     [](HostedMessageLoop& loop, std::function<void()>* close) {
       *close = [&loop] { loop.Quit(); };
       loop.Run();
     }},
};

// Inside every kind of modal loop our timers, descriptors and tasks go on,
// and our timer ends the modal loop.
TEST(HostedLoopTest, WorkGoesOnInsideModalLoops) {
  HostedMessageLoop loop;
  // One loop serves all the kinds in turn, so each round has to leave it with no run in progress
  // and no descriptor watched.
  for (const Modal& modal : kModals) {
    SCOPED_TRACE(modal.name);
    LoopGuard guard(&loop, 5000);
    SocketPair sockets;
    bool modal_open = false;
    bool timer_inside = false, task_inside = false, socket_inside = false;
    std::function<void()> close;

    // The callbacks store modal_open and not simply true, so work counts only if it ran while the
    // modal loop was open.
    CallbackTimer twenty_ms([&] { timer_inside = modal_open; });
    const auto watch =
        loop.WatchDescriptor(sockets.fds[0], platform::Poller::kReadable, [&](uint32_t) {
          char byte;
          if (read(sockets.fds[0], &byte, 1) == 1) socket_inside = modal_open;
        });
    std::thread poster;
    // Polls until all three kinds of work have been seen inside, then ends the modal loop from our
    // own timer. If one kind stalled, this timer would never close it.
    CallbackTimer closer([&] {
      if (timer_inside && task_inside && socket_inside && close) close();
    });
    // The modal loop is opened from a timer callback, so everything inside it must be served while
    // this callback is still on the stack.
    CallbackTimer opener([&] {
      opener.Stop();
      twenty_ms.Start(20);
      closer.Start(1);
      poster = std::thread([&] {
        loop.PostTask([&] { task_inside = modal_open; });
        EXPECT_EQ(write(sockets.fds[1], "x", 1), 1);
      });
      // Set after the thread has started, yet without a race: the posted task and the socket
      // callback run on this thread, which is busy here until the modal loop starts.
      modal_open = true;
      modal.open(loop, &close);
      modal_open = false;
      // The nested run, if that was the modal loop, has ended by now, so this quit reaches the
      // outer run.
      loop.Quit();
    });
    opener.Start(0);
    EXPECT_EQ(loop.Run(), 0);
    // The thread uses the loop and the sockets, so it must finish before they go.
    poster.join();
    loop.Unwatch(watch);
    EXPECT_TRUE(timer_inside);
    EXPECT_TRUE(task_inside);
    EXPECT_TRUE(socket_inside);
    EXPECT_FALSE(guard.fired());
  }
}

TEST(HostedLoopTest, QuitEndsOnlyTheInnermostRun) {
  HostedMessageLoop loop;
  LoopGuard guard(&loop, 5000);
  std::vector<std::string> order;
  loop.PostTask([&] {
    EXPECT_EQ(loop.run_depth(), 1);
    loop.PostTask([&] {
      // From another thread, while a message box of Qt's runs inside our
      // nested run: the box stays until it is closed, then our run ends.
      QMessageBox box;
      CallbackTimer closer([&] {
        closer.Stop();
        order.push_back("box closed");
        box.done(0);
      });
      // Joined before the box opens, so the quit is already made when exec starts. It marks the
      // nested run, which can't return until this task does, and so only after the box closes.
      std::thread([&] { loop.Quit(7); }).join();
      closer.Start(30);
      box.exec();
    });
    // The task above was posted but not yet run, so it is this nested run that picks it up, at
    // depth 2.
    order.push_back("nested " + std::to_string(loop.Run()));
    EXPECT_EQ(loop.run_depth(), 1);
    loop.PostTask([&] { loop.Quit(3); });
  });
  order.push_back("outer " + std::to_string(loop.Run()));
  EXPECT_EQ(order, (std::vector<std::string>{"box closed", "nested 7", "outer 3"}));
  EXPECT_EQ(loop.run_depth(), 0);

  // A quit that found no run ends the next one at once.
  loop.Quit(5);
  EXPECT_EQ(loop.Run(), 5);
}

// The outer timer has a 1 ms period, but its callback runs a nested loop for three 5 ms ticks, so
// it comes due again many times inside. A fired count of 1 shows that it is held back meanwhile.
TEST(HostedLoopTest, TimerRunningTheLoopIsNotFiredAgainInside) {
  HostedMessageLoop loop;
  LoopGuard guard(&loop, 5000);
  int inner_ticks = 0;
  CallbackTimer inner([&] {
    if (++inner_ticks == 3) loop.Quit();
  });
  CallbackTimer outer([&] {
    // Should the timer fire again inside, this return keeps it from nesting deeper, and the count
    // below reports the failure.
    if (outer.fired > 1) return;
    inner.Start(5);
    loop.Run();
    inner.Stop();
    loop.Quit();
  });
  outer.Start(1);
  loop.Run();
  EXPECT_EQ(inner_ticks, 3);
  EXPECT_EQ(outer.fired, 1);
}

class CountingIdleHandler : public base::IdleHandler {
 public:
  int count = 0;
  std::function<void()> on_idle;
  void OnIdle() override {
    // Raised before on_idle, so the callback's comparison already includes the present call.
    ++count;
    if (on_idle) on_idle();
  }
};

// Idle handlers are asked once Qt's loop has handled its events and is about
// to sleep, though none of our own work woke it.
TEST(HostedLoopTest, IdleHandlersRunWhenQtRunsOutOfWork) {
  HostedMessageLoop loop;
  LoopGuard guard(&loop, 5000);
  CountingIdleHandler idle;
  int count_at_qt_event = -1;
  idle.on_idle = [&] {
    // With a count of 4 at the Qt event, the fifth call quits; -1 means that the event has not
    // come yet.
    if (count_at_qt_event >= 0 && idle.count > count_at_qt_event) loop.Quit();
  };
  loop.AddIdleHandler(&idle);
  // A timer of Qt's and not of our loop, so its event gives our loop no work of its own.
  QTimer::singleShot(20, [&] { count_at_qt_event = idle.count; });
  loop.Run();
  loop.RemoveIdleHandler(&idle);
  EXPECT_FALSE(guard.fired());
}

// Records the keys it sees and consumes those it is told to.
class RecordingFilter : public MessageFilter {
 public:
  // The default of 0 matches no key that has a code, so such a filter lets those through.
  RecordingFilter(std::string name, std::vector<std::string>* log, uint32_t consume = 0)
      : name_(std::move(name)), log_(log), consume_(consume) {}
  std::function<void()> on_key;

  bool PreTranslateMessage(const KeyMessage& message) override {
    // keyClick sends a press and a release; skipping releases gives one log entry a click.
    if (message.kind != KeyMessage::kKeyDown) return false;
    log_->push_back(name_ + ":" + std::to_string(message.key));
    if (on_key) on_key();
    return message.key == consume_;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  uint32_t consume_;
};

TEST(KeyCodeTest, QtKeysBecomeVirtualKeyNumbers) {
  struct Case {
    int qt_key;
    bool keypad;
    uint32_t code;
  };
  // The pairs that differ only in keypad matter most: 7 is 0x37 or 0x67, and minus is 0xBD or
  // 0x6D.
  const Case kCases[] = {
      {Qt::Key_A, false, 0x41},       {Qt::Key_Z, false, 0x5A},      {Qt::Key_7, false, 0x37},
      {Qt::Key_7, true, 0x67},        {Qt::Key_F1, false, 0x70},     {Qt::Key_F12, false, 0x7B},
      {Qt::Key_Enter, true, 0x0D},    {Qt::Key_Escape, false, 0x1B}, {Qt::Key_Delete, false, 0x2E},
      {Qt::Key_Minus, true, 0x6D},    {Qt::Key_Minus, false, 0xBD},   {Qt::Key_Period, true, 0x6E},
      {Qt::Key_Backtab, false, 0x09}, {Qt::Key_unknown, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.qt_key << (c.keypad ? " keypad" : ""));
    EXPECT_EQ(KeyCodeFromQt(c.qt_key, c.keypad), c.code);
  }
}

class KeyWidget : public QWidget {
 public:
  std::vector<int> keys;

 protected:
  // Sees only what the filters let through, and records Qt's key, not the virtual-key number.
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

TEST(HostedLoopTest, KeysMeetTheDialogFilterThenTheNewestFilterFirst) {
  HostedMessageLoop loop;
  std::vector<std::string> log;
  RecordingFilter dialog("dialog", &log, 'D');
  RecordingFilter older("older", &log, 'O');
  RecordingFilter newer("newer", &log);
  KeyWidget widget;
  widget.show();

  loop.SetDialogFilter(&dialog);
  loop.AddMessageFilter(&older);
  loop.AddMessageFilter(&newer);
  QTest::keyClick(&widget, Qt::Key_A);
  QTest::keyClick(&widget, Qt::Key_D);
  QTest::keyClick(&widget, Qt::Key_O);
  // A passes all three, D stops at the dialog filter, and O passes newer but is consumed by older.
  // So the widget gets A alone.
  EXPECT_EQ(log, (std::vector<std::string>{"dialog:65", "newer:65", "older:65", "dialog:68",
                                           "dialog:79", "newer:79", "older:79"}));
  EXPECT_EQ(widget.keys, (std::vector<int>{Qt::Key_A}));

  // A filter removing another mid-key: the removed one is not reached.
  log.clear();
  newer.on_key = [&] { loop.RemoveMessageFilter(&older); };
  QTest::keyClick(&widget, Qt::Key_B);
  EXPECT_EQ(log, (std::vector<std::string>{"dialog:66", "newer:66"}));

  // Inside a loop of Qt's own (a message box) the filters stay out.
  log.clear();
  CallbackTimer typer([&] {
    typer.Stop();
    QWidget* box = QApplication::activeModalWidget();
    // A failed ASSERT leaves only this lambda, not the test.
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_C);
    QTest::keyClick(box, Qt::Key_Escape);
  });
  typer.Start(10);
  // Blocks until the typer's Escape closes the box.
  QMessageBox::information(nullptr, "Сообщение", "Текст");
  EXPECT_TRUE(log.empty());

  // Inside our own run they are back.
  loop.PostTask([&] {
    QTest::keyClick(&widget, Qt::Key_E);
    loop.Quit();
  });
  loop.Run();
  // The on_key of newer is still set and removes older a second time, so removing an absent filter
  // must do no harm.
  EXPECT_EQ(log, (std::vector<std::string>{"dialog:69", "newer:69"}));

  // The loop doesn't own the filters, and they are destroyed before it, so they are taken out
  // first.
  loop.SetDialogFilter(nullptr);
  loop.RemoveMessageFilter(&newer);
}

}  // namespace
}  // namespace ui
