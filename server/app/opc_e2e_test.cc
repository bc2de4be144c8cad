// The OPC classes end to end: the real `server` in a data folder of the
// test, the real `client` offscreen serving its bridge, and `opc-probe` as
// the other program of the same user. Every folder the three use is the
// test's own (the bridge's socket in a private runtime folder).
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/message_loop.h"
#include "common/model/metrix_data_wire.h"
#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"

namespace {

using server::test::Process;
using server::test::ProcessClock;

std::string g_client;  // --client=PATH
std::string g_probe;   // --probe=PATH

constexpr char kNoServerAt[] = "opc-probe: no server at ";
// Quit timers far beyond what the steps take (a few seconds on two loaded
// cores); the watch case waits for its own as the end of a run mid-watch.
constexpr char kQuitLate[] = "--test-quit-after=600000";
constexpr char kQuitWatched[] = "--test-quit-after=40000";
constexpr auto kServedLimit = std::chrono::seconds(90);

// The default configuration: "Клиент 1" (id 1) has no rights until the
// test gives it the control right; root's session is the client's.
constexpr int32_t kOperatorId = 1;
const char kOperator[] = "Клиент 1";
constexpr int32_t kRightControl = 2;

// Whether a line of `text` holds every one of the pieces.
bool HasLineWith(const std::string& text, const std::vector<std::string>& pieces) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    bool all = true;
    for (const std::string& piece : pieces) all = all && line.find(piece) != std::string::npos;
    if (all) return true;
  }
  return false;
}

class OpcE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(g_client.empty() || g_probe.empty()) << "run with --client=PATH --probe=PATH";
    folder_ = (std::filesystem::temp_directory_path() / "opc-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    for (const char* sub : {"data", "server", "run"})
      std::filesystem::create_directories(folder_ + "/" + sub);
    ASSERT_EQ(chmod((folder_ + "/run").c_str(), 0700), 0);
    env_ = {"XDG_CONFIG_HOME=" + folder_ + "/config", "XDG_DATA_HOME=" + folder_ + "/share",
            "SCADA_DATA_DIR=" + folder_ + "/data", "XDG_RUNTIME_DIR=" + folder_ + "/run"};
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs a program of the test's user to its end: the exit code, -1 when
  // it did not exit.
  int Run(const std::string& binary, std::vector<std::string> args, std::string* output) {
    Process process(binary, std::move(args), env_);
    const int status = process.WaitForExit();
    *output = process.Output();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Probe(std::vector<std::string> args, std::string* output) {
    return Run(g_probe, std::move(args), output);
  }
  // `opc-probe browse` again until its listing satisfies `done` (the client
  // needs its time to start and to load the configuration): the last
  // listing, or nothing when the time ran out.
  std::optional<std::string> BrowseUntil(Process& client,
                                         const std::function<bool(const std::string&)>& done) {
    std::string output;
    for (auto end = ProcessClock::now() + kServedLimit; ProcessClock::now() < end;) {
      if (Probe({"browse"}, &output) == 0 && done(output)) return output;
      if (client.HasExited(nullptr)) break;
      usleep(100 * 1000);
    }
    ADD_FAILURE() << "last browse: " << output << "\nclient: " << client.Output();
    return std::nullopt;
  }

  // A group through `opc-probe --script` with NOPE.1 and TIT.1 added to it:
  // the probe's output.
  std::string AddNopeAndTit() {
    const std::string script = folder_ + "/add-items.jsonl";
    std::ofstream(script)
        << R"({"jsonrpc":"2.0","id":1,"method":"CoCreateInstance","params":)"
        << R"({"rclsid":"{F48299BD-F154-4B14-A74A-BF2DBA88A9DC}",)"
        << R"("riid":"{39C13A4D-011E-11D0-9675-0020AFD8ADB3}"}})" "\n"
        << R"({"jsonrpc":"2.0","id":2,"method":"IOPCServer.AddGroup","params":{"this":1,)"
        << R"("dwRequestedUpdateRate":0,"hClientGroup":1,)"
        << R"("riid":"{39C13A54-011E-11D0-9675-0020AFD8ADB3}"}})" "\n"
        << R"({"jsonrpc":"2.0","id":3,"method":"IOPCItemMgt.AddItems","params":{"this":2,)"
        << R"("dwCount":2,"pItemArray":[{"szItemID":"NOPE.1","hClient":1},)"
        << R"({"szItemID":"TIT.1","hClient":2}]}})" "\n";
    std::string output;
    Probe({"--script", script}, &output);
    return output;
  }

  void StartServer() {
    server_ = std::make_unique<server::test::ServerProcess>(SERVER_BINARY, folder_ + "/server",
                                                            std::vector<std::string>{});
    ASSERT_TRUE(server_->ready()) << server_->Output();
  }
  std::unique_ptr<Process> StartClient(std::vector<std::string> args) {
    args.push_back("--test-offscreen");
    args.push_back("--test-server-port=" + std::to_string(server_->port()));
    return std::make_unique<Process>(g_client, std::move(args), env_);
  }
  // The wait status of a process given until the limit to end.
  static int WaitLong(Process& process) {
    for (auto end = ProcessClock::now() + std::chrono::seconds(180); ProcessClock::now() < end;) {
      const int status = process.WaitForExit();
      if (status != -1) return status;
    }
    return -1;
  }

  std::string folder_;
  std::vector<std::string> env_;
  std::unique_ptr<server::test::ServerProcess> server_;
};

// Without a running client the probe finds the class RegServer wrote (by
// its version-independent ProgID, through CurVer) and the socket it names,
// and ends with 3: no server.
TEST_F(OpcE2eTest, TheProbeFindsWhatRegServerWroteAndNoServerWithoutAClient) {
  std::string output;
  EXPECT_EQ(Probe({"browse"}, &output), 3);
  EXPECT_NE(output.find("opc-probe: no class Marbelquist.ScadaOpc registered"), std::string::npos)
      << output;

  ASSERT_EQ(Run(g_client, {"/RegServer"}, &output), 0) << output;
  const std::string socket = folder_ + "/run/Marbelquist/";
  for (const char* prog_id : {"Marbelquist.ScadaOpc", "Marbelquist.ScadaOpc.3",
                              "Marbelquist.ScadaOpcHda", "Marbelquist.ScadaOpcHda.1"}) {
    SCOPED_TRACE(prog_id);
    EXPECT_EQ(Probe({"--class", prog_id, "browse"}, &output), 3);
    EXPECT_EQ(output.rfind(kNoServerAt + socket, 0), 0u) << output;
  }
}

// During the login dialog the bridge already serves, with an empty root:
// the configuration has not loaded.
TEST_F(OpcE2eTest, TheBridgeServesAnEmptyRootDuringTheLoginDialog) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::string output;
  ASSERT_EQ(Run(g_client, {"/RegServer"}, &output), 0) << output;
  std::unique_ptr<Process> client = StartClient({kQuitLate});
  std::optional<std::string> listing =
      BrowseUntil(*client, [](const std::string&) { return true; });
  ASSERT_TRUE(listing);
  EXPECT_EQ(*listing, "");
  // An item id of no kind is refused before the configuration is there:
  // 0xC0040007, the unknown item.
  const std::string added = AddNopeAndTit();
  EXPECT_NE(added.find(R"("ppErrors":[-1073479673,0])"), std::string::npos) << added;
  EXPECT_FALSE(client->HasExited(nullptr)) << client->Output();
}

// Logged in as root: the tree of the default configuration, live values
// with their changes, HDA handles, and the end of the run mid-watch.
TEST_F(OpcE2eTest, LoggedInTheProbeBrowsesWatchesAndSeesTheRunEnd) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  base::MessagePumpLoop loop;
  std::string output;
  // "Клиент 1" gets the control right, for the manual value later.
  {
    base::NetError result = base::net::ERR_FAILED;
    auto root = server::test::LogInClient(server_->port(), "root", "", &result);
    ASSERT_EQ(result, base::net::OK);
    server::test::ConfigurationClient config(root.get());
    model::FieldValueList rights(*model::FindRecordType(model::TABLE_USER));
    rights.SetValue(model::FIELD_RIGHTS, kRightControl);
    std::optional<server::test::ConfigReply> reply =
        config.WaitReply(config.Update(model::TABLE_USER, kOperatorId, rights.values()));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->result, 0);
  }
  ASSERT_EQ(Run(g_client, {"/RegServer"}, &output), 0) << output;
  std::unique_ptr<Process> client = StartClient({"--test-demo=login-root", kQuitWatched});

  std::optional<std::string> listing = BrowseUntil(*client, [](const std::string& text) {
    return text.find("Статистика сервера\n") != std::string::npos;
  });
  ASSERT_TRUE(listing);
  EXPECT_EQ(*listing, "Устройство МЭК-104\nСтатистика сервера\n");
  EXPECT_EQ(Probe({"browse", "--flat"}, &output), 0) << output;
  EXPECT_NE(output.find("TIT.1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("TS.1\n"), std::string::npos) << output;
  // A branch's listed name browses into it as its path does.
  EXPECT_EQ(Probe({"call", "IOPCBrowseServerAddressSpace.GetItemID",
                   R"({"szItemDataID":"Статистика сервера"})"},
                  &output),
            0)
      << output;
  const size_t path_at = output.find("\"szItemID\":\"");
  ASSERT_NE(path_at, std::string::npos) << output;
  const size_t path_start = path_at + 12;
  const std::string path = output.substr(path_start, output.find('"', path_start) - path_start);
  std::string by_path;
  EXPECT_EQ(Probe({"browse", path}, &by_path), 0) << by_path;
  EXPECT_NE(by_path, "");
  EXPECT_EQ(Probe({"browse", "Статистика сервера"}, &output), 0) << output;
  EXPECT_EQ(output, by_path);
  const std::string added = AddNopeAndTit();
  EXPECT_NE(added.find(R"("ppErrors":[-1073479673,0])"), std::string::npos) << added;

  EXPECT_EQ(Probe({"hda-handles", "TIT.1", "nonsense"}, &output), 1);
  EXPECT_EQ(output, "TIT.1\t0\t0x00000000\nnonsense\t-\t0xC0040008\n");
  EXPECT_EQ(Probe({"--class", "Marbelquist.ScadaOpcHda", "call", "IOPCHDA_AsyncRead.ReadRaw",
                   R"({"htStartTime":{"bString":true,"szTime":"NOW-1H"},)"
                   R"("htEndTime":{"bString":true,"szTime":"NOW"},"dwNumItems":0,"phServer":[]})"},
                  &output),
            1);
  EXPECT_NE(output.find("\"hr\":" + std::to_string(static_cast<int32_t>(0x80004001))),
            std::string::npos)
      << output;

  // TIT.1 as a double once the server's first sample is there; TS.1, of
  // the disabled device, not yet good.
  Process watch(g_probe, {"watch", "TIT.1", "TS.1"}, env_);
  ASSERT_TRUE(watch.WaitForOutput(R"("item":"TIT.1","quality":192,)")) << watch.Output();
  EXPECT_TRUE(HasLineWith(watch.Output(), {R"("item":"TIT.1","quality":192,)", R"("vt":5})"}))
      << watch.Output();
  ASSERT_TRUE(watch.WaitForOutput(R"("item":"TS.1",)")) << watch.Output();
  EXPECT_FALSE(HasLineWith(watch.Output(), {R"("item":"TS.1","quality":192,)"})) << watch.Output();

  // TS.1 set to 1 by hand through a link of the test.
  {
    base::NetError result = base::net::ERR_FAILED;
    auto link = server::test::LogInClient(server_->port(), kOperator, "", &result);
    ASSERT_EQ(result, base::net::OK);
    server::test::TestClient::Endpoint metrix = link->Connect("MetrixData");
    ASSERT_TRUE(metrix.ok());
    ASSERT_TRUE(link->Send(metrix.remote_id, model::kMetrixControl, int32_t{1},
                           uint8_t{model::TABLE_TS}, int32_t{1}, 1.0,
                           model::kControlManual | model::kControlLockFirst));
    std::optional<server::test::ClientMessage> done =
        link->Take(metrix.local_id, model::kMetrixDone);
    int32_t request = 0, code = -1;
    ASSERT_TRUE(done && done->Read(&request, &code));
    EXPECT_EQ(code, 0);
  }
  ASSERT_TRUE(watch.WaitForOutput(R"("item":"TS.1","quality":192,)")) << watch.Output();
  EXPECT_TRUE(HasLineWith(watch.Output(),
                          {R"("item":"TS.1","quality":192,)", R"("value":-1,"vt":11})"}))
      << watch.Output();

  // The quit timer ends the run mid-watch: the stream ends, both exit 0.
  const int status = WaitLong(*client);
  ASSERT_TRUE(WIFEXITED(status)) << status << client->Output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << client->Output();
  EXPECT_EQ(client->Output().find("Sanitizer"), std::string::npos) << client->Output();
  EXPECT_EQ(client->Output().find("runtime error"), std::string::npos) << client->Output();
  const int watched = watch.WaitForExit();
  ASSERT_TRUE(WIFEXITED(watched)) << watch.Output();
  EXPECT_EQ(WEXITSTATUS(watched), 0) << watch.Output();
  // The socket went with the client.
  EXPECT_EQ(Probe({"browse"}, &output), 3) << output;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::pair<std::string, std::string*> kPaths[] = {{"--client=", &g_client},
                                                        {"--probe=", &g_probe}};
  for (int i = 1; i < argc; ++i) {
    for (const auto& [prefix, path] : kPaths) {
      if (std::string_view(argv[i]).starts_with(prefix)) *path = argv[i] + prefix.size();
    }
  }
  return RUN_ALL_TESTS();
}
