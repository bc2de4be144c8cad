// The program's Qt application object. It picks the platform (offscreen for
// tests and the test switch), gives every native widget the program's font
// (DejaVu Sans, 12 pixels) and a palette from the fixed system colours
// instead of the desktop's theme, and hands every key event dispatched from
// the top of Qt's loop to the thread's HostedMessageLoop, whose filters may
// consume it before it is delivered.
//
// Exactly one per process; it outlives the HostedMessageLoop and everything
// that shows a window.
//
// Thread contract: made, used and destroyed on the user-interface thread.
#pragma once

#include <memory>

#include "common/base/sequence_checker.h"

namespace base {
class IoMessageLoop;
}

namespace ui {

class Application {
 public:
  // argc and argv must live as long as the object. offscreen selects Qt's
  // offscreen platform (no display needed).
  Application(int& argc, char** argv, bool offscreen);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Quits the loop's run when the user closes the last window (a main
  // window or a dialog); null: no more.
  void QuitOnLastWindowClosed(base::IoMessageLoop* loop);

  // Asks every visible top-level window to close, as its close button does
  // (a window may refuse).
  static void CloseWindows();

 private:
  class QtApp;
  std::unique_ptr<QtApp> app_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
