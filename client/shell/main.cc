// The client program: the registration switches, the demos of the test
// switch, or the workstation's run (the OPC class objects started around
// it).
#include <cstdio>
#include <memory>
#include <string>

#include "client/opc/class_table.h"
#include "client/qt/application.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/screenshot.h"
#include "client/qt/shell/client_app.h"
#include "client/shell/demo_registry.h"
#include "client/shell/startup_switch.h"
#include "client/shell/test_switch.h"
#include "common/base/exit_callback.h"
#include "common/base/file_path.h"
#include "common/base/message_loop.h"
#include "platform/signal_watcher.h"

namespace {

// Ends the test run: the picture first, then the quit of the innermost run
// (a dialog's run ends the dialog); a picture that could not be saved fails
// the run.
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

// The timers of the test switch on the thread's loop.
struct TestTimers {
  TestTimers(base::IoMessageLoop* loop, const shell::TestSwitch& test_switch)
      : quit_after(loop, test_switch.screenshot) {
    if (test_switch.quit_after_ms >= 0)
      quit_after.Start(static_cast<uint32_t>(test_switch.quit_after_ms));
    if (test_switch.close_after_ms >= 0)
      close_after.Start(static_cast<uint32_t>(test_switch.close_after_ms));
  }
  QuitAfterTimer quit_after;
  CloseAfterTimer close_after;
};

int Register(shell::StartupSwitch startup_switch) {
  std::string error;
  const std::string folder = opc::RegistrationFolder();
  const bool done = startup_switch == shell::StartupSwitch::kRegServer
                        ? opc::WriteRegistrationFiles(folder, base::GetModuleFilePath(),
                                                      opc::DefaultBridgeSocketPath(), &error)
                        : opc::RemoveRegistrationFiles(folder, &error);
  if (done) return 0;
  std::fprintf(stderr, "client: %s\n", error.c_str());
  return 1;
}

// A demo that needs no server: its window on the hosted loop.
int RunDemo(int argc, char** argv, const shell::TestSwitch& test_switch,
            shell::DemoBuilder build_demo) {
  ui::Application app(argc, argv, test_switch.offscreen);
  ui::HostedMessageLoop loop;
  app.QuitOnLastWindowClosed(&loop);
  int code;
  {
    // The singletons go before the loop and the application.
    base::ExitCallbackStack exit_callbacks;
    std::unique_ptr<shell::Demo> demo = build_demo();
    TestTimers timers(&loop, test_switch);
    code = loop.Run();
  }
  app.QuitOnLastWindowClosed(nullptr);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  shell::TestSwitch test_switch;
  std::string error;
  if (!shell::ParseTestSwitch(argc, argv, &test_switch, &error)) {
    std::fprintf(stderr, "client: %s\n", error.c_str());
    return 2;
  }
  const shell::StartupSwitch startup_switch = shell::ScanStartupSwitch(argc, argv);
  if (startup_switch != shell::StartupSwitch::kNone) return Register(startup_switch);

  client::ClientOptions options;
  if (test_switch.server_port != 0) options.port = test_switch.server_port;
  options.dump_path = test_switch.dump;
  if (!test_switch.demo.empty()) {
    if (shell::DemoBuilder build_demo = shell::FindDemo(test_switch.demo)) {
      return RunDemo(argc, argv, test_switch, build_demo);
    }
    const shell::ServerDemoBuilder build_demo = shell::FindServerDemo(test_switch.demo);
    if (build_demo == nullptr) {
      std::fprintf(stderr, "client: no demo named %s\n", test_switch.demo.c_str());
      return 2;
    }
    // Root with the initial password, on this machine.
    options.direct_login = true;
    options.user = "root";
    // The demo and its times begin with the main window; they go with the
    // program's singletons, before the connection.
    options.on_main_window_shown = [build_demo, &test_switch](client::ClientApp& app,
                                                              client::PageContainer& container) {
      shell::Demo* demo = build_demo(app, container).release();
      auto* timers = new TestTimers(base::IoMessageLoop::Current(), test_switch);
      base::RegisterExitCallback([demo, timers] {
        delete timers;
        delete demo;
      });
    };
  } else {
    // The times count from the start: a quit ends the login dialog too.
    options.make_loop_guest = [&test_switch] {
      return std::make_shared<TestTimers>(base::IoMessageLoop::Current(), test_switch);
    };
  }

  // The stop signals reach the run's watcher only (before Qt makes a
  // thread): SIGTERM and SIGHUP end the run as the close box does.
  platform::BlockControlSignals();
  ui::Application app(argc, argv, test_switch.offscreen);
  // Other programs may create the OPC objects while the application object
  // lives, also while the login dialog is open: it registers the classes
  // over its configuration store.
  opc::ClassObjectTable class_objects;
  options.class_objects = &class_objects;
  return client::RunClient(std::move(options), client::ShowCommand::kNormal);
}
