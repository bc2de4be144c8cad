// The programs of cases on a real X server share one main
// (x11_test_main.cc): it starts Xvfb on a free display, points Qt at it and
// runs the cases; without Xvfb they run offscreen and skip. Typist types
// into the program's windows as an operator does.
//
// Thread contract: the test's thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/x_display.h"

namespace client {

// The program's display; null when Xvfb is not installed.
extern test_support::XDisplay* g_display;

// Keys (or clicks) typed into a window of the program by xdotool, in the
// order an operator goes: once the window is on the screen, xdotool gives
// it the focus; once the program has taken the focus (the window is its
// active window), the commands follow. A key sent any earlier could go to
// the window that had the focus before, however long a test waited. A timer
// moves it on in whatever loop runs meanwhile, a modal dialog's too.
class Typist {
 public:
  // `window` finds the window, null while there is none; `commands` are
  // xdotool's ("key", "Return").
  Typist(std::function<QWidget*()> window, std::vector<std::string> commands);
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  // True once xdotool has run the commands, or failed.
  bool done() const { return stage_ == Stage::kDone; }
  // Whether the focus and the commands went well; xdotool's output when
  // not. Waits for xdotool (with its time limit) when it has not ended.
  bool Finish(std::string* output);

 private:
  enum class Stage { kWaitingForTheWindow, kFocusing, kWaitingForTheFocus, kTyping, kDone };
  void Poll();
  // Takes xdotool's end (its wait status); false when it failed. Done
  // after a failure or the commands.
  bool Ended(int status);

  std::function<QWidget*()> window_;
  std::vector<std::string> commands_;
  Stage stage_ = Stage::kWaitingForTheWindow;
  std::unique_ptr<server::test::Process> tool_;
  bool failed_ = false;
  std::string output_;
  QTimer timer_;
};

}  // namespace client
