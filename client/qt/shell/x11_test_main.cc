/*
 * Runs the test cases against an X server of their own when Xvfb is there, and types into their
 * windows through xdotool. main sets the folders, display and platform in the environment before
 * it builds the application, since Qt reads them while starting, and shares the display through
 * g_display. A Typist polls from a 20 ms timer, so its stages advance only while an event loop
 * runs; Finish waits out the typing stage and gives the verdict.
 */
#include "client/qt/shell/x11_test_main.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <QWindow>
#include <memory>
#include <utility>

#include "client/qt/application.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace client {

test_support::XDisplay* g_display = nullptr;

Typist::Typist(std::function<QWidget*()> window, std::vector<std::string> commands)
    : window_(std::move(window)), commands_(std::move(commands)) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start(20);
}

bool Typist::Finish(std::string* output) {
  // The earlier stages need the event loop, so they are not waited for but named below. Ended
  // leaves kDone here, so no message is added then.
  if (stage_ == Stage::kTyping) Ended(tool_->WaitForExit());
  *output = output_;
  if (stage_ == Stage::kWaitingForTheWindow) *output += "the window never came up";
  if (stage_ == Stage::kFocusing) *output += "xdotool never gave the window the focus";
  if (stage_ == Stage::kWaitingForTheFocus) *output += "the program never took the focus";
  return stage_ == Stage::kDone && !failed_;
}

void Typist::Poll() {
  QWidget* window = window_();
  int status = 0;
  switch (stage_) {
    case Stage::kWaitingForTheWindow:
      // Exposed once the display has mapped it: only then can it take the
      // focus.
      if (window == nullptr || window->windowHandle() == nullptr ||
          !window->windowHandle()->isExposed())
        return;
      tool_ = g_display->StartXDoTool({"windowfocus", "--sync", std::to_string(window->winId())});
      stage_ = Stage::kFocusing;
      return;
    case Stage::kFocusing:
      // After a failed focus Ended has already set kDone; returning here keeps the next line from
      // overwriting it.
      if (!tool_->HasExited(&status) || !Ended(status)) return;
      stage_ = Stage::kWaitingForTheFocus;
      return;
    case Stage::kWaitingForTheFocus:
      if (window == nullptr || !window->isActiveWindow()) return;
      tool_ = g_display->StartXDoTool(commands_);
      stage_ = Stage::kTyping;
      return;
    case Stage::kTyping:
      if (tool_->HasExited(&status)) Ended(status);
      return;
    case Stage::kDone:
      return;
  }
}

// Collects the output before the process is dropped. Exit code 0 in kFocusing keeps the timer
// running for the next stage; exit code 1 there sets failed_ and stops it.
bool Typist::Ended(int status) {
  output_ += tool_->Output();
  tool_.reset();
  const bool ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  failed_ |= !ok;
  if (!ok || stage_ == Stage::kTyping) {
    stage_ = Stage::kDone;
    timer_.stop();
  }
  return ok;
}

}  // namespace client

// Qt's X11 platform asks the session bus through libdbus, which keeps a
// buffer to the end: not this program's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  test_support::ScopedTempDir folder("client-x11-test");
  setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
  // Declared outside the inner block below, so the application is gone before the display object
  // is.
  std::unique_ptr<test_support::XDisplay> display;
  if (test_support::XDisplay::Installed()) {
    display = std::make_unique<test_support::XDisplay>();
    if (display->available()) {
      setenv("DISPLAY", display->name().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    client::g_display = display.get();
  }
  int result;
  {
    ui::Application app(argc, argv, /*offscreen=*/display == nullptr || !display->available());
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
