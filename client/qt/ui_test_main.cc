// The main of the toolkit's tests: one QApplication for the whole binary on
// Qt's offscreen platform, with the settings folder ($XDG_CONFIG_HOME) in a
// private temporary folder (the runtime folder too) that is removed at the
// end.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "client/qt/application.h"
#include "gtest/gtest.h"

int main(int argc, char** argv) {
  std::string folder = (std::filesystem::temp_directory_path() / "client-ui-test-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return 2;
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);  // private (0700), as Qt wants it
  int result;
  {
    ui::Application app(argc, argv, /*offscreen=*/true);
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}
