// The client program. Until the shell's start-up is built it shows a demo:
// the one the test switch names, else the element demo when it is built
// in, else the canvas demo.
#include <cstdio>
#include <memory>
#include <string>

#include "client/qt/application.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/screenshot.h"
#include "client/shell/demo_registry.h"
#include "client/shell/test_switch.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"

namespace {

// Ends the test run: the picture first, then the quit; a picture that
// could not be saved fails the run.
class QuitAfterTimer : public base::Timer {
 public:
  QuitAfterTimer(base::IoMessageLoop* loop, std::string screenshot)
      : loop_(loop), screenshot_(std::move(screenshot)) {}

 protected:
  void OnTimer() override {
    Stop();
    bool ok = true;
    if (!screenshot_.empty() && !ui::SaveWindowScreenshot(screenshot_)) {
      std::fprintf(stderr, "client: cannot save the window's picture to %s\n", screenshot_.c_str());
      ok = false;
    }
    loop_->Quit(ok ? 0 : 1);
  }

 private:
  base::IoMessageLoop* loop_;
  std::string screenshot_;
};

// Closes the windows as their close buttons do, once.
class CloseAfterTimer : public base::Timer {
 protected:
  void OnTimer() override {
    Stop();
    ui::Application::CloseWindows();
  }
};

}  // namespace

int main(int argc, char** argv) {
  shell::TestSwitch test_switch;
  std::string error;
  if (!shell::ParseTestSwitch(argc, argv, &test_switch, &error)) {
    std::fprintf(stderr, "client: %s\n", error.c_str());
    return 2;
  }
  std::string demo_name = test_switch.demo;
  if (demo_name.empty()) demo_name = shell::FindDemo("elements") ? "elements" : "canvas";
  const shell::DemoBuilder build_demo = shell::FindDemo(demo_name);
  if (build_demo == nullptr) {
    std::fprintf(stderr, "client: no demo named %s\n", demo_name.c_str());
    return 2;
  }

  ui::Application app(argc, argv, test_switch.offscreen);
  ui::HostedMessageLoop loop;
  app.QuitOnLastWindowClosed(&loop);
  int code;
  {
    // The singletons go before the loop and the application.
    base::ExitCallbackStack exit_callbacks;
    std::unique_ptr<shell::Demo> demo = build_demo();
    QuitAfterTimer quit_after(&loop, test_switch.screenshot);
    if (test_switch.quit_after_ms >= 0)
      quit_after.Start(static_cast<uint32_t>(test_switch.quit_after_ms));
    CloseAfterTimer close_after;
    if (test_switch.close_after_ms >= 0)
      close_after.Start(static_cast<uint32_t>(test_switch.close_after_ms));
    code = loop.Run();
  }
  app.QuitOnLastWindowClosed(nullptr);
  return code;
}
