// For tests of dialogs run with RunModal: WhenShown runs a step on the loop
// once the dialog's window is up, from inside its nested run.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

#include <QWidget>
#include <functional>

#include "client/qt/dialog_host.h"
#include "common/base/message_loop.h"

namespace ui {

inline void WhenShown(base::IoMessageLoop* loop, DialogHost* dialog, std::function<void()> fn) {
  loop->PostTask([loop, dialog, fn] {
    if (dialog->window() != nullptr && dialog->window()->isVisible()) {
      fn();
    } else {
      WhenShown(loop, dialog, fn);
    }
  });
}

}  // namespace ui
