#include "client/qt/shell/x11_test_main.h"

#include <stdlib.h>

#include <memory>

#include "client/qt/application.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace client {

test_support::XDisplay* g_display = nullptr;

}  // namespace client

// Qt's X11 platform asks the session bus through libdbus, which keeps a
// buffer to the end: not this program's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  test_support::ScopedTempDir folder("client-x11-test");
  setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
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
