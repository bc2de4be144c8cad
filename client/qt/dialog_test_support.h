// For tests of dialogs run with RunModal: WhenShown runs a step on the loop
// once the dialog's window is up, from inside its nested run;
// ExpectNothingCut checks that every text of a shown window has the room
// it asks for.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <functional>

#include "client/qt/dialog_host.h"
#include "common/base/message_loop.h"
#include "gtest/gtest.h"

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
