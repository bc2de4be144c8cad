// For tests of dialogs run with RunModal: WhenShown runs a step on the loop
// once the dialog's window is up, from inside its nested run; RunWithSteps
// plays what an operator does, step by step as each becomes ready;
// ExpectNothingCut checks that every text of a shown window has the room
// it asks for.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

#include "client/qt/dialog_host.h"
#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/callback_timer.h"

namespace ui {

// Dialog: anything with window() (DialogHost, ModalDialog).
template <class Dialog>
void WhenShown(base::IoMessageLoop* loop, Dialog* dialog, std::function<void()> fn) {
  loop->PostTask([loop, dialog, fn] {
    if (dialog->window() != nullptr && dialog->window()->isVisible()) {
      fn();
    } else {
      WhenShown(loop, dialog, fn);
    }
  });
}

// One thing the operator does once `ready` holds.
struct DialogStep {
  std::function<bool()> ready;
  std::function<void()> act;
};

inline std::function<bool()> AtOnce() {
  return [] { return true; };
}

// Runs the dialog over `owner` while the steps run, each checked every
// 10 ms once the dialog is shown; the dialog's end code. Steps left over
// fail the test.
template <class Dialog>
int32_t RunWithSteps(Dialog* dialog, QWidget* owner, std::vector<DialogStep> steps) {
  std::deque<DialogStep> pending(steps.begin(), steps.end());
  test_support::CallbackTimer player([&] {
    while (!pending.empty() && dialog->window() != nullptr && dialog->window()->isVisible() &&
           pending.front().ready()) {
      DialogStep step = std::move(pending.front());
      pending.pop_front();
      step.act();
    }
  });
  player.Start(10);
  const int32_t code = dialog->RunModal(owner);
  EXPECT_TRUE(pending.empty()) << pending.size() << " steps left";
  return code;
}

// Labels, buttons and combo boxes that are shown get at least the width
// their text needs.
inline void ExpectNothingCut(QWidget* window) {
  ASSERT_NE(window, nullptr);
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    if (qobject_cast<QLabel*>(widget) == nullptr &&
        qobject_cast<QAbstractButton*>(widget) == nullptr &&
        qobject_cast<QComboBox*>(widget) == nullptr)
      continue;
    EXPECT_GE(widget->width(), widget->sizeHint().width())
        << widget->metaObject()->className() << " " << widget->objectName().toStdString();
  }
}

}  // namespace ui
