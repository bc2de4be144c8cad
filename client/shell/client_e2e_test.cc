// The client program run with its test switch: exit codes and known pixels
// of the window's picture.
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/qt/screenshot.h"
#include "client/ui/canvas.h"
#include "gtest/gtest.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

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

// A tab's text without the suffix a graph shows while its history comes.
std::string TabText(std::string text) {
  constexpr std::string_view kRunning = " [Выполнение]";
  if (text.ends_with(kRunning)) text.resize(text.size() - kRunning.size());
  return text;
}

// What a dumped frame shows of the page's views and their items, without
// the values (which move): the panes' tabs, the trees' texts, and per view
// with grids its type, title and columns with the first column of its
// first grid (the names of a value table's rows, a sheet's labels; not the
// times of the values over a period) and the names of its tiles.
nlohmann::json ShownViews(const nlohmann::json& frame) {
  nlohmann::json shown = {{"panes", nlohmann::json::array()},
                          {"trees", nlohmann::json::array()},
                          {"views", nlohmann::json::array()}};
  if (frame.is_null()) return shown;
  for (const auto& pane : frame["panes"]) {
    nlohmann::json tabs = nlohmann::json::array();
    for (const auto& tab : pane["tabs"]) tabs.push_back(TabText(tab.get<std::string>()));
    shown["panes"].push_back(tabs);
  }
  for (const auto& tree : frame["trees"]) {
    nlohmann::json texts = nlohmann::json::array();
    for (const auto& item : tree["items"]) texts.push_back(item["text"]);
    shown["trees"].push_back({{"title", tree["title"]}, {"items", texts}});
  }
  constexpr int kPeriodValues = 114;
  for (const auto& view : frame["grids"]) {
    const nlohmann::json& grid = view["grids"][0];
    nlohmann::json names = nlohmann::json::array();
    if (view["type"] != kPeriodValues)
      for (const auto& row : grid["rows"]) names.push_back(row[0]);
    nlohmann::json tiles = nlohmann::json::array();
    if (view.contains("tiles"))
      for (const auto& tile : view["tiles"])
        tiles.push_back({tile["row"], tile["column"], tile["lines"][0]});
    shown["views"].push_back({{"type", view["type"]},
                              {"title", TabText(view["title"].get<std::string>())},
                              {"columns", grid["columns"]},
                              {"names", names},
                              {"tiles", tiles}});
  }
  return shown;
}

// The program's start-up: its folders private to the test.
class ClientStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(g_client.empty()) << "run with --client=PATH";
    folder_ = (std::filesystem::temp_directory_path() / "client-start-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    std::filesystem::create_directories(folder_ + "/data");
    std::filesystem::create_directories(folder_ + "/server");
    env_ = {"XDG_CONFIG_HOME=" + folder_ + "/config", "XDG_DATA_HOME=" + folder_ + "/share",
            "SCADA_DATA_DIR=" + folder_ + "/data"};
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs the program to its end: the exit code, -1 when it did not exit.
  int Run(std::vector<std::string> args, std::string* output = nullptr) {
    server::test::Process client(g_client, std::move(args), env_);
    const int status = client.WaitForExit();
    if (output != nullptr) *output = client.Output();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string ClientLog() {
    std::string text;
    const std::string logs = folder_ + "/data/logs";
    if (!std::filesystem::exists(logs)) return text;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
      if (entry.path().filename().string().rfind("client_", 0) == 0)
        text += test_support::ReadFile(entry.path().string());
    }
    return text;
  }
  void StartServer() {
    server_ = std::make_unique<server::test::ServerProcess>(SERVER_BINARY, folder_ + "/server",
                                                            std::vector<std::string>{});
    ASSERT_TRUE(server_->ready()) << server_->Output();
  }
  std::string Port() const { return "--test-server-port=" + std::to_string(server_->port()); }
  // The profile the last run saved, after xmllint has read it.
  std::string SavedProfile() {
    const std::string profile = folder_ + "/data/config.xml";
    EXPECT_TRUE(std::filesystem::exists(profile)) << ClientLog();
    EXPECT_EQ(system(("xmllint --noout '" + profile + "'").c_str()), 0);
    return test_support::ReadFile(profile);
  }
  // Runs a server demo against the server until `quit_after_ms` after the
  // main window showed; the frame it dumped at the end (null when the run
  // failed).
  nlohmann::json RunServerDemo(const std::string& demo, int quit_after_ms = 3000) {
    const std::string dump = folder_ + "/" + demo + ".json";
    std::filesystem::remove(dump);
    std::string output;
    const int code = Run({"--test-offscreen", "--test-demo=" + demo, Port(), "--test-dump=" + dump,
                          "--test-quit-after=" + std::to_string(quit_after_ms)},
                         &output);
    EXPECT_EQ(code, 0) << output << ClientLog();
    if (code != 0 || !std::filesystem::exists(dump)) return nullptr;
    return nlohmann::json::parse(test_support::ReadFile(dump));
  }

  std::string folder_;
  std::vector<std::string> env_;
  std::unique_ptr<server::test::ServerProcess> server_;
};

TEST_F(ClientStartTest, RegistrationWritesAndRemovesTheClassFilesAndStartsNothing) {
  const std::string opc = folder_ + "/share/Marbelquist/Marbelquist.ScadaOpc.3.class";
  const std::string hda = folder_ + "/share/Marbelquist/Marbelquist.ScadaOpcHda.1.class";
  std::string output;
  ASSERT_EQ(Run({"/RegServer"}, &output), 0) << output;
  const std::string canonical = std::filesystem::canonical(g_client).string();
  EXPECT_NE(test_support::ReadFile(opc).find("\nLocalServer32=" + canonical + "\n"), std::string::npos)
      << test_support::ReadFile(opc);
  EXPECT_NE(test_support::ReadFile(hda).find("ProgID=Marbelquist.ScadaOpcHda.1\n"), std::string::npos);
  EXPECT_EQ(ClientLog(), "");  // no application object, no log

  ASSERT_EQ(Run({"-unregserver"}, &output), 0) << output;
  EXPECT_FALSE(std::filesystem::exists(opc));
  EXPECT_FALSE(std::filesystem::exists(hda));

  // A data folder under a file: 1 and the reason.
  std::ofstream(folder_ + "/file") << "x";
  env_[1] = "XDG_DATA_HOME=" + folder_ + "/file";
  EXPECT_EQ(Run({"/RegServer"}, &output), 1);
  EXPECT_NE(output.find("client: cannot make"), std::string::npos) << output;
}

TEST_F(ClientStartTest, AQuitDuringTheLoginDialogCancelsItWithExitCode255) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string picture = folder_ + "/login.png";
  std::string output;
  ASSERT_EQ(Run({"--test-offscreen", Port(), "--test-screenshot=" + picture,
                 "--test-quit-after=1500", "/Embedding"},
                &output),
            255)
      << output;
  EXPECT_NE(ClientLog().find("[]\tLogin cancelled"), std::string::npos) << ClientLog();
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(ui::ReadPngFile(picture, &width, &height, &pixels));
  EXPECT_GE(width, 300);
}

// The trends demo: the graph of TIT.1 in front, its legend at the top-left
// corner of the plot with the line's black colour mark.
TEST_F(ClientStartTest, TheTrendsDemoShowsTheGraphOfTit1) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string picture = folder_ + "/trends.png";
  std::string output;
  ASSERT_EQ(Run({"--test-offscreen", "--test-demo=trends", Port(), "--test-screenshot=" + picture,
                 "--test-quit-after=2000"},
                &output),
            0)
      << output << ClientLog();
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(ui::ReadPngFile(picture, &width, &height, &pixels));
  ASSERT_EQ(width, 1024);
  // The colour mark (9 x 5 pixels) of the legend's first row, white beside.
  EXPECT_EQ(pixels[71 * static_cast<size_t>(width) + 213], ui::kBlack);
  EXPECT_EQ(pixels[71 * static_cast<size_t>(width) + 220], ui::kWhite);
}

TEST_F(ClientStartTest, TheLoginDemoLogsInAsRootAndShowsTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string picture = folder_ + "/main.png";
  std::string output;
  ASSERT_EQ(Run({"--test-offscreen", "--test-demo=login-root", Port(),
                 "--test-screenshot=" + picture, "--test-quit-after=300"},
                &output),
            0)
      << output << ClientLog();
  EXPECT_NE(ClientLog().find("[root]\tLogged in to the server \"\""), std::string::npos)
      << ClientLog();
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(ui::ReadPngFile(picture, &width, &height, &pixels));
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);

  // No server there: the login fails and the program ends with 255.
  server_->Stop();
  EXPECT_EQ(Run({"--test-offscreen", "--test-demo=login-root", Port(), "--test-quit-after=0"},
                &output),
            255)
      << output;
}

// The operator's profile: written when the run ends, valid XML, read at the
// next start; a page added between runs stays, and a load and save of an
// unchanged profile gives the same bytes.
TEST_F(ClientStartTest, TheProfileIsSavedAtTheEndAndReadAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string profile = folder_ + "/data/config.xml";
  const std::vector<std::string> args = {"--test-offscreen", "--test-demo=login-root", Port(),
                                         "--test-quit-after=200"};
  std::string output;
  ASSERT_EQ(Run(args, &output), 0) << output << ClientLog();
  std::string text = SavedProfile();
  EXPECT_NE(text.find("Лист 1"), std::string::npos) << text;
  EXPECT_NE(ClientLog().find("Profile saved"), std::string::npos) << ClientLog();

  const size_t end = text.find("</Pages>");
  ASSERT_NE(end, std::string::npos) << text;
  text.insert(end, "<Page id=\"7\" title=\"Второй лист\"/>");
  std::ofstream(profile, std::ios::trunc) << text;
  ASSERT_EQ(Run(args, &output), 0) << output << ClientLog();
  const std::string saved = test_support::ReadFile(profile);
  EXPECT_NE(saved.find("Второй лист"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Лист 1"), std::string::npos) << saved;
  EXPECT_FALSE(std::filesystem::exists(profile + ".bad"));

  ASSERT_EQ(Run(args, &output), 0) << output << ClientLog();
  EXPECT_EQ(test_support::ReadFile(profile), saved);
}

// What can stand in for a file the program reads: none of it may hold up
// the start or fill the memory.
struct FileKind {
  const char* what;
  std::function<void(const std::string&)> make;
  const char* logged;  // after the file's name
};
const FileKind kFileKinds[] = {
    {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     "is not a regular file"},
    {"a link to /dev/zero",
     [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
     "is not a regular file"},
    {"a sparse file of 300 MB",
     [](const std::string& path) {
       std::ofstream{path};
       std::filesystem::resize_file(path, 300u << 20);
     },
     "is larger than 16777216 bytes"},
};

// A profile that is no regular file, or a larger one than a profile can be,
// neither hangs nor swells the program: it is set aside as "config.xml.bad"
// and the program starts with a fresh profile, saved at its end.
TEST_F(ClientStartTest, AProfileThatIsADeviceAFifoOrTooLargeIsSetAside) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string profile = folder_ + "/data/config.xml";
  for (const FileKind& c : kFileKinds) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(profile);
    std::filesystem::remove(profile + ".bad");
    std::filesystem::remove_all(folder_ + "/data/logs");
    c.make(profile);
    std::string output;
    ASSERT_EQ(Run({"--test-offscreen", "--test-demo=login-root", Port(), "--test-quit-after=200"},
                  &output),
              0)
        << output << ClientLog();
    EXPECT_NE(ClientLog().find(std::string("config.xml ") + c.logged), std::string::npos)
        << ClientLog();
    std::error_code error;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(profile + ".bad", error)));
    EXPECT_NE(SavedProfile().find("Лист 1"), std::string::npos);
  }
}

// The user's settings file as any of them: the program starts, says so in
// its log, and has moved the thing aside for a fresh file.
TEST_F(ClientStartTest, ASettingsFileThatIsAFifoADeviceOrHugeIsMovedAside) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string settings = folder_ + "/config/Marbelquist/Dutyboard.conf";
  std::filesystem::create_directories(folder_ + "/config/Marbelquist");
  for (const FileKind& kind : kFileKinds) {
    SCOPED_TRACE(kind.what);
    std::filesystem::remove(settings);
    std::filesystem::remove(settings + ".bad");
    std::filesystem::remove_all(folder_ + "/data/logs");
    kind.make(settings);
    std::string output;
    ASSERT_EQ(Run({"--test-offscreen", "--test-demo=login-root", Port(), "--test-quit-after=200"},
                  &output),
              0)
        << output << ClientLog();
    EXPECT_NE(ClientLog().find("Settings not read: " + settings + " " + kind.logged +
                               "; moved to " + settings + ".bad"),
              std::string::npos)
        << ClientLog();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(settings + ".bad")));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(settings)));
  }
}

// A page saved with a scheme whose file then became any of them: every
// start shows the page with an empty scheme view and logs why.
TEST_F(ClientStartTest, ASchemeFileThatIsAFifoADeviceOrHugeIsRefusedAndLogged) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::string output;
  ASSERT_EQ(Run({"--test-offscreen", "--test-demo=scheme", Port(), "--test-quit-after=1000"},
                &output),
            0)
      << output << ClientLog();
  const std::string scheme = folder_ + "/data/public/demo.sde";
  ASSERT_TRUE(std::filesystem::exists(scheme));
  for (const FileKind& kind : kFileKinds) {
    SCOPED_TRACE(kind.what);
    std::filesystem::remove(scheme);
    std::filesystem::remove_all(folder_ + "/data/logs");
    kind.make(scheme);
    ASSERT_EQ(Run({"--test-offscreen", "--test-demo=login-root", Port(), "--test-quit-after=500"},
                  &output),
              0)
        << output << ClientLog();
    EXPECT_NE(ClientLog().find("Scheme " + scheme + " refused: the file " + kind.logged),
              std::string::npos)
        << ClientLog();
  }
}

// A FIFO at the name of the program's log file (here at every name the
// next ten minutes would give it) is neither waited for nor written: the
// program runs without its log and says so on its console.
TEST_F(ClientStartTest, AFifoAtTheLogFilesNameIsPassedByAndTold) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string logs = folder_ + "/data/logs";
  std::filesystem::create_directories(logs);
  const time_t now = time(nullptr);
  for (time_t t = now - 1; t < now + 600; ++t) {
    tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "/client_%Y%m%d_%H%M%S.log", &local);
    ASSERT_EQ(mkfifo((logs + name).c_str(), 0600), 0);
  }
  std::string output;
  ASSERT_EQ(Run({"--test-offscreen", "--test-demo=login-root", Port(), "--test-quit-after=200"},
                &output),
            0)
      << output;
  const std::string told = "Log file cannot be written in " + logs + " (client_";
  const size_t at = output.find(told);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_NE(output.find(" is not a regular file): the program runs without its log", at),
            std::string::npos)
      << output;
  for (const auto& entry : std::filesystem::directory_iterator(logs))
    EXPECT_TRUE(entry.is_fifo()) << entry.path();
}

// SIGTERM (a desktop's log-out) and SIGHUP end the program as its close box
// does: the profile is saved, and the session ends at the server, so the
// same user logs in again at once, without taking a session over.
TEST_F(ClientStartTest, AStopSignalSavesTheProfileAndEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string refused = "root: Session is already opened";
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(folder_ + "/data/config.xml");
    std::filesystem::remove_all(folder_ + "/data/logs");  // the run before's lines
    {
      server::test::Process client(g_client, {"--test-offscreen", "--test-demo=login-root", Port()},
                                   env_);
      // The page is loaded in the main window's making, just before it shows.
      bool shown = false;
      const int status = client.WaitForExit([&] {
        if (shown || ClientLog().find("Loading page") == std::string::npos) return;
        shown = true;
        kill(client.pid(), signal);
      });
      ASSERT_TRUE(shown) << ClientLog();
      ASSERT_TRUE(WIFEXITED(status)) << status << " " << client.Output() << ClientLog();
      EXPECT_EQ(WEXITSTATUS(status), 0) << client.Output();
    }
    EXPECT_NE(ClientLog().find("Stop signal " + std::to_string(signal)), std::string::npos)
        << ClientLog();
    EXPECT_NE(SavedProfile().find("Лист 1"), std::string::npos);

    std::string output;
    ASSERT_EQ(Run({"--test-offscreen", "--test-demo=login-root", Port(), "--test-quit-after=200"},
                  &output),
              0)
        << output << ClientLog();
    EXPECT_EQ(server_->Output().find(refused), std::string::npos) << server_->Output();
  }
}

// The scheme demo: the sample shipped beside the program, copied into the
// data folder's "public", shown on a page against the server; the scheme
// catalogue keeps its title and objects in "display-cache.xml".
TEST_F(ClientStartTest, TheSchemeDemoShowsTheShippedSampleBoundToTheServer) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string picture = folder_ + "/scheme.png";
  std::string output;
  ASSERT_EQ(Run({"--test-offscreen", "--test-demo=scheme", Port(), "--test-screenshot=" + picture,
                 "--test-quit-after=1500"},
                &output),
            0)
      << output << ClientLog();
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/data/public/demo.sde"));
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(ui::ReadPngFile(picture, &width, &height, &pixels));
  ASSERT_EQ(width, 1024);
  // The scheme's page colour beside its frame, below the view's tab.
  EXPECT_EQ(pixels[static_cast<size_t>(100) * width + 620], 0xFFF0F4F4u);
  const std::string cache = test_support::ReadFile(folder_ + "/data/display-cache.xml");
  EXPECT_NE(cache.find("title=\"Демонстрационная схема\""), std::string::npos) << cache;
  EXPECT_NE(cache.find("path=\"TS.1\""), std::string::npos) << cache;
  EXPECT_NE(cache.find("path=\"TIT.1\""), std::string::npos) << cache;
}

// The favourites the demo makes survive a restart: the profile the next
// start reads it saves again byte for byte, and the favourites demo, run
// again over the favourites read back, opens the first favourite as the
// same view (a table of TIT.1 and TIT.2) a second time.
TEST_F(ClientStartTest, AFavoriteFolderSurvivesARestartAndOpensTheSameView) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const nlohmann::json made = ShownViews(RunServerDemo("favorites"));
  const std::string saved = SavedProfile();
  EXPECT_NE(saved.find("<Folder title=\"Токи фидеров\">"), std::string::npos) << saved;
  EXPECT_NE(saved.find("title=\"Таблица токов\""), std::string::npos) << saved;
  const auto views_titled = [](const nlohmann::json& shown, const std::string& title) {
    nlohmann::json views = nlohmann::json::array();
    for (const auto& view : shown["views"])
      if (view["title"] == title) views.push_back(view);
    return views;
  };
  const nlohmann::json opened = views_titled(made, "Таблица токов");
  ASSERT_EQ(opened.size(), 1u) << made;
  EXPECT_EQ(opened[0]["type"], 270);
  ASSERT_EQ(opened[0]["names"].size(), 3u) << opened;  // two rows and the hint line
  EXPECT_NE(opened[0]["names"][0], "");

  // Restarted: the profile read and saved again is the same.
  const nlohmann::json restarted = ShownViews(RunServerDemo("login-root"));
  EXPECT_EQ(SavedProfile(), saved);
  EXPECT_EQ(restarted["panes"], made["panes"]);

  // The favourites read back show the same tree, and the first one opens
  // the same view again beside the one the page kept.
  const nlohmann::json reopened = ShownViews(RunServerDemo("favorites"));
  const auto tree_titled = [](const nlohmann::json& shown, const std::string& title) {
    for (const auto& tree : shown["trees"])
      if (tree["title"] == title) return tree["items"];
    return nlohmann::json();
  };
  EXPECT_EQ(tree_titled(reopened, "Избранное"), tree_titled(made, "Избранное")) << reopened;
  EXPECT_FALSE(tree_titled(made, "Избранное").empty()) << made;
  EXPECT_EQ(views_titled(reopened, "Таблица токов"), nlohmann::json({opened[0], opened[0]}))
      << reopened;
}

// A page with the graph of TIT.1, its values over a period, the cells view
// and the user table (the trends and sheets demos): after a restart the
// same views show the same items, and the profile read and saved again is
// the same, byte for byte, twice.
TEST_F(ClientStartTest, APageOfTrendsAndSheetsSurvivesARestart) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  RunServerDemo("trends");
  const nlohmann::json before = ShownViews(RunServerDemo("sheets"));
  const std::string saved = SavedProfile();
  for (const char* type : {"type=\"Graph\"", "type=\"TimeVal\"", "type=\"Cells\"",
                           "type=\"CusTable\""})
    EXPECT_NE(saved.find(type), std::string::npos) << type << "\n" << saved;
  std::vector<int> types;
  for (const auto& view : before["views"]) types.push_back(view["type"]);
  for (int type : {114, 106, 112})
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type << before;

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const nlohmann::json frame = RunServerDemo("login-root");
    EXPECT_EQ(ShownViews(frame), before);
    EXPECT_EQ(SavedProfile(), saved);
    // The sheet's formula that does not compile still says so.
    for (const auto& view : frame["grids"]) {
      if (view["type"] == 112) {
        EXPECT_EQ(view["grids"][0]["rows"][3][1], "#ОШИБКА?");
      }
    }
  }
}

TEST_F(ClientStartTest, ACrashWritesItsReportIntoTheLogsFolder) {
  server::test::Process client(g_client, {"--test-offscreen"}, env_);
  // Once the application object has opened its log, the handler is in place.
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    started = ClientLog().find("[MetrixData] Create") != std::string::npos;
    if (!started) usleep(50 * 1000);
  }
  ASSERT_TRUE(started) << client.Output();
  kill(client.pid(), SIGSEGV);
  const int status = client.WaitForExit();
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  std::vector<std::string> reports;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/data/logs")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("client_", 0) == 0 && name.size() == 26 && name.ends_with(".dmp"))
      reports.push_back(name);
  }
  EXPECT_EQ(reports.size(), 1u) << client.Output();
}

// Automatic login with the password in the Secret Service of the test's
// D-Bus session (testing/with_keyring.sh).
TEST_F(ClientStartTest, AutomaticLoginTakesThePasswordFromTheSecretService) {
  if (system("printf 'Пароль-7' | secret-tool store --label=test application Dutyboard "
             "user root 2>/dev/null") != 0) {
    GTEST_SKIP() << "the Secret Service cannot be reached; run under testing/with_keyring.sh";
  }
  // A known initial password for root (the stored one).
  server_ = std::make_unique<server::test::ServerProcess>(
      SERVER_BINARY, folder_ + "/server",
      std::vector<std::string>{"SCADA_INITIAL_PASSWORD=Пароль-7"});
  ASSERT_TRUE(server_->ready()) << server_->Output();
  std::filesystem::create_directories(folder_ + "/config/Marbelquist");
  std::ofstream(folder_ + "/config/Marbelquist/Dutyboard.conf")
      << "User=root\nUserList=root\nHost=127.0.0.1\nAutoLogin=1\nTheme=dark\n";

  server::test::Process client(g_client, {"--test-offscreen", Port()}, env_);
  bool logged_in = false;
  for (int i = 0; i < 600 && !logged_in; ++i) {
    logged_in = ClientLog().find("[root]\tLogged in to the server \"127.0.0.1\"") !=
                std::string::npos;
    if (!logged_in) usleep(50 * 1000);
  }
  ASSERT_TRUE(logged_in) << ClientLog() << client.Output();
  const std::string settings = test_support::ReadFile(folder_ + "/config/Marbelquist/Dutyboard.conf");
  EXPECT_NE(settings.find("AutoLogin=1\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("Theme=dark\n"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("Пароль-7"), std::string::npos) << settings;
  FILE* lookup = popen("secret-tool lookup application Dutyboard user root", "r");
  ASSERT_NE(lookup, nullptr);
  char buffer[64] = {};
  const size_t n = fread(buffer, 1, sizeof buffer - 1, lookup);
  pclose(lookup);
  EXPECT_EQ(std::string(buffer, n), "Пароль-7");
}

// The frame of an automatic login, written when the test switch ends the
// run: the default page's panes, the configure menu of root, its status.
TEST_F(ClientStartTest, TheDumpOfAnAutomaticLoginShowsTheDefaultPanes) {
  if (system("printf 'Пароль-8' | secret-tool store --label=test application Dutyboard "
             "user root 2>/dev/null") != 0) {
    GTEST_SKIP() << "the Secret Service cannot be reached; run under testing/with_keyring.sh";
  }
  server_ = std::make_unique<server::test::ServerProcess>(
      SERVER_BINARY, folder_ + "/server",
      std::vector<std::string>{"SCADA_INITIAL_PASSWORD=Пароль-8"});
  ASSERT_TRUE(server_->ready()) << server_->Output();
  std::filesystem::create_directories(folder_ + "/config/Marbelquist");
  std::ofstream(folder_ + "/config/Marbelquist/Dutyboard.conf")
      << "User=root\nUserList=root\nHost=127.0.0.1\nAutoLogin=1\n";
  const std::string dump = folder_ + "/frame.json";
  const std::string picture = folder_ + "/main.png";
  std::string output;
  // The times count from the start: long enough for the login under load.
  ASSERT_EQ(Run({"--test-offscreen", Port(), "--test-dump=" + dump, "--test-screenshot=" + picture,
                 "--test-quit-after=8000"},
                &output),
            0)
      << output << ClientLog();
  EXPECT_FALSE(std::filesystem::exists(dump + ".tmp"));
  nlohmann::json frame = nlohmann::json::parse(test_support::ReadFile(dump));
  EXPECT_EQ(frame["title"], "Dutyboard - Лист 1 (Сервер: 127.0.0.1)");
  EXPECT_EQ(frame["status"], nlohmann::json({"Готов", "Нет событий", "root", "Подключен"}))
      << frame["status"];
  ASSERT_FALSE(frame["menus"].empty());
  EXPECT_EQ(frame["menus"][0]["title"], "Данные");
  EXPECT_EQ(frame["menus"].back()["title"], "Лист");
  // The graph of TIT 1 and 2 is titled with its first line's name (while
  // its history comes, " [Выполнение]" follows).
  const std::string graph = "Статистика сервера : Загрузка процессора сервером";
  const nlohmann::json tabs = {{"Объекты", "Портфолио"}, {"Оборудование"}, {graph, "Таблица"}};
  ASSERT_EQ(frame["panes"].size(), tabs.size()) << frame["panes"];
  std::string graph_tab = frame["panes"][2]["tabs"][0];
  if (graph_tab.ends_with(" [Выполнение]")) graph_tab.resize(graph.size());
  frame["panes"][2]["tabs"][0] = graph_tab;
  for (size_t i = 0; i < tabs.size(); ++i) EXPECT_EQ(frame["panes"][i]["tabs"], tabs[i]);
  EXPECT_TRUE(frame["panes"][2]["central"].get<bool>());
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(ui::ReadPngFile(picture, &width, &height, &pixels));
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
}

// The event panel and the journal on the page against the server: both
// tabs shown, the journal's day asked for, the unacknowledged rows green.
TEST_F(ClientStartTest, TheJournalDemoShowsThePanelAndTheJournal) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string dump = folder_ + "/frame.json";
  const std::string picture = folder_ + "/journal.png";
  std::string output;
  ASSERT_EQ(Run({"--test-offscreen", "--test-demo=journal", Port(), "--test-dump=" + dump,
                 "--test-screenshot=" + picture, "--test-quit-after=6000"},
                &output),
            0)
      << output << ClientLog();
  EXPECT_NE(ClientLog().find("Query events from"), std::string::npos) << ClientLog();
  const nlohmann::json frame = nlohmann::json::parse(test_support::ReadFile(dump));
  std::vector<std::string> tabs;
  for (const auto& pane : frame["panes"])
    for (const auto& tab : pane["tabs"]) tabs.push_back(tab.get<std::string>());
  EXPECT_NE(std::find(tabs.begin(), tabs.end(), "События"), tabs.end()) << frame["panes"];
  EXPECT_NE(std::find(tabs.begin(), tabs.end(), "Журнал событий за день"), tabs.end())
      << frame["panes"];
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(ui::ReadPngFile(picture, &width, &height, &pixels));
  // The local event's rows, at least, in the panel and the journal: two
  // rows of green across several hundred pixels each.
  const auto green = std::count(pixels.begin(), pixels.end(), 0xFF00FF00u);
  EXPECT_GT(green, 2 * 500 * 12);
}

// The sheets demo against the real server: the user table's labels, its
// live formulas over TIT.1 (the server's CPU load) and the error of a
// formula that does not compile; the tiles' lines of the cells view behind.
TEST_F(ClientStartTest, TheSheetsDemoDumpsTheSheetAndTheTiles) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string dump = folder_ + "/frame.json";
  const std::string picture = folder_ + "/sheets.png";
  std::string output;
  ASSERT_EQ(Run({"--test-offscreen", "--test-demo=sheets", Port(), "--test-dump=" + dump,
                 "--test-screenshot=" + picture, "--test-quit-after=3000"},
                &output),
            0)
      << output << ClientLog();
  const nlohmann::json frame = nlohmann::json::parse(test_support::ReadFile(dump));
  const nlohmann::json* sheet = nullptr;
  const nlohmann::json* cells = nullptr;
  for (const auto& view : frame["grids"]) {
    if (view["type"] == 112) sheet = &view;
    if (view["type"] == 106) cells = &view;
  }
  ASSERT_NE(sheet, nullptr) << frame["grids"];
  ASSERT_NE(cells, nullptr) << frame["grids"];
  const auto& rows = (*sheet)["grids"][0]["rows"];
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[0][0], "Ток фазы");
  EXPECT_EQ(rows[3][1], "#ОШИБКА?");
  const std::string value = rows[0][1].get<std::string>();
  const std::string twice = rows[1][1].get<std::string>();
  EXPECT_FALSE(value.empty()) << rows[0];
  EXPECT_FALSE(twice.empty()) << rows[1];
  EXPECT_NE(value, "#ОШИБКА?");
  const auto& tiles = (*cells)["tiles"];
  ASSERT_EQ(tiles.size(), 3u) << tiles;
  EXPECT_EQ(tiles[0]["column"], 0);
  ASSERT_EQ(tiles[0]["lines"].size(), 4u);
  EXPECT_FALSE(tiles[0]["lines"][1].get<std::string>().empty()) << tiles[0];
  EXPECT_FALSE(tiles[0]["lines"][2].get<std::string>().empty()) << tiles[0];
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(ui::ReadPngFile(picture, &width, &height, &pixels));
  // The grey of the label cells shows.
  EXPECT_GT(std::count(pixels.begin(), pixels.end(), 0xFFE3E3E3u), 100 * 15);
}

// The operation demo against the real server: the value table's rows in
// the dump, with live values (TIT.1 is the server's CPU load, new every
// second) and the formula twice TIT.1; a second run shows a later update.
TEST_F(ClientStartTest, TheOperationDemoDumpsLiveRowsOfTheValueTable) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::vector<std::string> update_times;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::string dump = folder_ + "/operation" + std::to_string(run) + ".json";
    const std::string picture = folder_ + "/operation" + std::to_string(run) + ".png";
    std::string output;
    ASSERT_EQ(Run({"--test-offscreen", "--test-demo=operation", Port(), "--test-dump=" + dump,
                   "--test-screenshot=" + picture, "--test-quit-after=4000"},
                  &output),
              0)
        << output << ClientLog();
    const nlohmann::json frame = nlohmann::json::parse(test_support::ReadFile(dump));
    ASSERT_EQ(frame["panes"].size(), 2u) << frame["panes"];
    EXPECT_EQ(frame["panes"][0]["tabs"], nlohmann::json({"Таблица"}));
    EXPECT_EQ(frame["panes"][1]["tabs"], nlohmann::json({"Журнал событий за день"}));
    const nlohmann::json* table = nullptr;
    for (const nlohmann::json& view : frame["grids"])
      if (view["type"] == 270) table = &view;
    ASSERT_NE(table, nullptr) << frame["grids"];
    const nlohmann::json& grid = (*table)["grids"][0];
    EXPECT_EQ(grid["columns"], nlohmann::json({"Имя", "Значение", "Время изменения",
                                               "Время обновления", "Событие"}));
    const nlohmann::json& rows = grid["rows"];
    ASSERT_EQ(rows.size(), 4u) << rows;  // three rows and the hint line
    EXPECT_EQ(rows[2][0], "TIT.1*2");
    EXPECT_EQ(rows[3], nlohmann::json({"", "", "", "", ""}));
    const std::string tit = rows[0][1], twice = rows[2][1];
    ASSERT_FALSE(tit.empty()) << rows;
    ASSERT_FALSE(twice.empty()) << rows;
    // TIT.1 shows rounded with its units; the formula's number in full.
    EXPECT_NEAR(std::stod(twice), 2 * std::stod(tit), 0.1) << rows;
    update_times.push_back(rows[0][3]);
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(ui::ReadPngFile(picture, &width, &height, &pixels));
    EXPECT_EQ(width, 1024);
  }
  EXPECT_NE(update_times[0], update_times[1]);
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
