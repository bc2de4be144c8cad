// The client program run with its test switch: exit codes and known pixels
// of the window's picture.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/qt/screenshot.h"
#include "client/ui/canvas.h"
#include "gtest/gtest.h"
#include "testing/test_server_process.h"

namespace {

std::string g_client;  // --client=PATH

struct Pixel {
  int x, y;
  ui::Color color;
};

struct Case {
  const char* name;
  std::vector<std::string> args;  // the picture's path is added as FILE
  int exit_code;
  std::vector<Pixel> pixels;  // none: no picture expected
};

const ui::Color kFace = ui::SystemColor(ui::kColorBtnFace);

const Case kCases[] = {
    {"canvas demo",
     {"--test-offscreen", "--test-demo=canvas", "--test-screenshot=FILE", "--test-quit-after=200"},
     0,
     {{20, 20, ui::kRed},
      {109, 59, ui::kRed},
      {110, 59, kFace},
      {10, 70, ui::kBlue},
      {109, 119, ui::kBlue},
      {12, 72, kFace},
      {150, 10, ui::kWhite},
      {10, 130, ui::kGreen},
      {1023, 767, kFace}}},
    {"element demo",
     {"--test-offscreen", "--test-demo=elements", "--test-screenshot=FILE",
      "--test-quit-after=200"},
     0,
     {{5, 5, kFace},
      {30, 30, ui::kRed},
      {199, 99, ui::kRed},
      {200, 99, kFace},
      {30, 130, ui::kBlue},   // a hidden lime panel lies over it
      {215, 30, 0xFFEDDFDA},  // the theme's light fill (a splitter)
      {1023, 767, kFace}}},
    {"graph demo",
     {"--test-offscreen", "--test-demo=graph", "--test-screenshot=FILE", "--test-quit-after=200"},
     0,
     {{488, 3, ui::kBlack},     // the time marker's line in the upper plot
      {488, 380, ui::kBlack},   // and in the lower one
      {5, 80, ui::kBlack},      // the value marker at 8
      {1019, 142, 0xFF9E5A1F},  // the current value's tag, in the curve's colour
      {452, 750, ui::kBlack},   // the time marker's tag
      {100, 374, ui::kBlack},   // the line between the panes
      {1010, 760, ui::kWhite}}},
    {"controls demo",
     {"--test-offscreen", "--test-demo=controls", "--test-screenshot=FILE",
      "--test-quit-after=300"},
     0,
     {{1010, 14, kFace},        // right of the toolbar's buttons
      {326, 300, 0xFFEDDFDA},   // the splitter between the panes
      {100, 500, ui::kWhite},   // the tree
      {525, 121, 0xFFBFBFBF},   // a selected cell, inverted with dark grey
      {525, 104, ui::kWhite},   // the current cell keeps its look
      {517, 110, ui::kBlack}}},  // the selection's frame
    {"picture that cannot be written",
     {"--test-offscreen", "--test-demo=canvas", "--test-screenshot=/nonexistent/x.png",
      "--test-quit-after=0"},
     1,
     {}},
    // Closing the window ends the program, whichever demo it shows.
    {"canvas demo closed",
     {"--test-offscreen", "--test-demo=canvas", "--test-close-after=200"},
     0,
     {}},
    {"element demo closed",
     {"--test-offscreen", "--test-demo=elements", "--test-close-after=200"},
     0,
     {}},
    {"unknown demo", {"--test-offscreen", "--test-demo=nothing", "--test-quit-after=0"}, 2, {}},
    {"bad switch", {"--test-offscreen", "--test-quit-after=soon"}, 2, {}},
};

TEST(ClientProgramTest, TestSwitchShowsDemoSavesPictureAndQuits) {
  ASSERT_FALSE(g_client.empty()) << "run with --client=PATH";
  std::string folder = (std::filesystem::temp_directory_path() / "client-e2e-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string picture = folder + "/window.png";
    std::filesystem::remove(picture);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "--test-screenshot=FILE") arg = "--test-screenshot=" + picture;
    }
    server::test::Process client(g_client, args, {"XDG_CONFIG_HOME=" + folder});
    const int status = client.WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << client.Output();
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << client.Output();
    if (c.pixels.empty()) continue;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(ui::ReadPngFile(picture, &width, &height, &pixels));
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    EXPECT_FALSE(std::filesystem::exists(picture + ".tmp"));
    for (const Pixel& p : c.pixels) {
      SCOPED_TRACE(testing::Message() << "pixel " << p.x << "," << p.y);
      EXPECT_EQ(pixels[static_cast<size_t>(p.y) * width + p.x], p.color);
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--client=", 0) == 0) g_client = arg.substr(9);
  }
  return RUN_ALL_TESTS();
}
