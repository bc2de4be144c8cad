// The real server process, started in a fresh data folder and stopped the
// ways an operator or the service manager stops it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "server/app/sqlite_tool.h"
#include "testing/test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using server::RunSqliteTool;
using Clock = std::chrono::steady_clock;
constexpr auto kTimeLimit = 30s;

using test_support::ReadFile;
using test_support::ScopedTempDir;

// One child process with its output collected, from a pipe or a terminal.
class Process {
 public:
  Process(const std::string& binary, std::vector<std::string> args,
          std::vector<std::string> env, bool terminal = false) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    args.insert(args.begin(), binary);

    int out[2] = {-1, -1};
    if (terminal) {
      pid_ = forkpty(&output_fd_, nullptr, nullptr, nullptr);
    } else {
      EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
      pid_ = fork();
    }
    if (pid_ == 0) {
      if (!terminal) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
      }
      std::vector<char*> argv, envp;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (std::string& e : environment) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(binary.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (!terminal) {
      close(out[1]);
      output_fd_ = out[0];
    }
    fcntl(output_fd_, F_SETFL, O_NONBLOCK);
  }

  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_fd_ >= 0) close(output_fd_);
  }

  pid_t pid() const { return pid_; }

  // All output so far.
  const std::string& Output() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(output_fd_, buffer, sizeof buffer)) > 0) output_.append(buffer, n);
    return output_;
  }

  bool WaitForOutput(const std::string& text) {
    for (auto end = Clock::now() + kTimeLimit; Clock::now() < end;) {
      if (Output().find(text) != std::string::npos) return true;
      pollfd p{output_fd_, POLLIN, 0};
      poll(&p, 1, 50);
    }
    return false;
  }

  // The wait status; -1 when the process did not end in time. Between
  // checks `between` runs (for example to press a key again).
  int WaitForExit(const std::function<void()>& between = nullptr) {
    for (auto end = Clock::now() + kTimeLimit; Clock::now() < end;) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        Output();
        return status;
      }
      if (between) between();
      Output();
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(output_fd_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  bool exited_ = false;
  std::string output_;
};

// The lines of the console output without their time prefix.
std::vector<std::string> ConsoleLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t text = line.find(": ");
    if (line.size() > 14 && line[2] == ':' && text == 12) lines.push_back(line.substr(14));
  }
  return lines;
}

bool Exited(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

class ServerE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  std::vector<std::string> Env(std::vector<std::string> more = {}) {
    more.push_back("SCADA_DATA_DIR=" + folder_);
    return more;
  }

  // The server has taken its lock (so it runs past its signal set-up).
  bool WaitForLock(pid_t pid) {
    for (auto end = Clock::now() + kTimeLimit; Clock::now() < end;) {
      if (ReadFile(folder_ + "/server.lock") == std::to_string(pid) + "\n") return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  ScopedTempDir temp_dir_{"server_e2e"};
  const std::string folder_ = temp_dir_.path();
};

const std::vector<std::string> kStartAndStopLines = {
    "Starting Configuration Server...",
    "Starting History Server...",
    "Starting Event Server...",
    "Starting Real-Time Server...",
    "Stopping Real-Time Server...",
    "[rt-server] Destroyed",
    "Stopping Event Server...",
    "[events] Destroyed",
    "Stopping History Server...",
    "[history] Destroyed",
    "Stopping Configuration Server...",
    "[cfg_server] Destroyed",
};

TEST_F(ServerE2eTest, StopSignalsShutDownInOrder) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Process server(TEST_SERVER_BINARY, {}, Env());
    ASSERT_TRUE(server.WaitForOutput("Starting Real-Time Server...")) << server.Output();
    kill(server.pid(), signal);
    int status = server.WaitForExit();
    EXPECT_TRUE(Exited(status, 0)) << status << "\n" << server.Output();
    EXPECT_EQ(ConsoleLines(server.Output()), kStartAndStopLines) << server.Output();
  }
  // Each component wrote its log file, once per run.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/logs")) {
    (void)entry;
    ++files;
  }
  EXPECT_GE(files, 4u);
}

TEST_F(ServerE2eTest, EscOnTheTerminalStopsTheServer) {
  Process server(TEST_SERVER_BINARY, {}, Env(), /*terminal=*/true);
  ASSERT_TRUE(server.WaitForOutput("Starting Real-Time Server...")) << server.Output();
  // The key watch starts right after start-up; press Esc until it is seen.
  int status = server.WaitForExit([&] { server.Type("\x1b"); });
  EXPECT_TRUE(Exited(status, 0)) << status << "\n" << server.Output();
  EXPECT_NE(server.Output().find("Stopping Configuration Server..."), std::string::npos);
}

TEST_F(ServerE2eTest, ArrowKeysDoNotStopTheServer) {
  Process server(TEST_SERVER_BINARY, {}, Env(), /*terminal=*/true);
  ASSERT_TRUE(server.WaitForOutput("Starting Real-Time Server...")) << server.Output();
  for (int i = 0; i < 20; ++i) {
    server.Type("\x1b[A\x1b[B\x1bOP");
    std::this_thread::sleep_for(10ms);
  }
  kill(server.pid(), SIGTERM);
  EXPECT_TRUE(Exited(server.WaitForExit(), 0));
  // Stopped by the signal, after all the arrows had been read.
  EXPECT_NE(server.Output().find("Stopping Real-Time Server..."), std::string::npos);
}

TEST_F(ServerE2eTest, ASecondInstanceTellsTheFirstAndExitsWithMinusOne) {
  Process first(SERVER_BINARY, {}, Env());
  ASSERT_TRUE(WaitForLock(first.pid()));
  {
    Process second(SERVER_BINARY, {}, Env());
    int status = second.WaitForExit();
    EXPECT_TRUE(Exited(status, 255)) << status;
    EXPECT_NE(second.Output().find("is already running (process " +
                                   std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.Output();
  }
  EXPECT_TRUE(first.WaitForOutput("Another instance was started; it has exited"));
  kill(first.pid(), SIGTERM);
  EXPECT_TRUE(Exited(first.WaitForExit(), 0));
}

TEST_F(ServerE2eTest, InstallAndUninstallWriteAndRemoveTheUnit) {
  std::string units = folder_ + "/units";
  std::filesystem::create_directory(units);
  std::vector<std::string> env = Env({"SCADA_UNIT_DIR=" + units});
  std::string unit = units + "/MarbelquistScadaServer.service";
  std::string binary = std::filesystem::canonical(SERVER_BINARY).string();

  Process install(SERVER_BINARY, {"/Install"}, env);
  EXPECT_TRUE(Exited(install.WaitForExit(), 0)) << install.Output();
  std::string text = ReadFile(unit);
  EXPECT_NE(text.find("ExecStart=\"" + binary + "\" \"-service\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(text.find("Description=Marbelquist SCADA Server\n"), std::string::npos);
  EXPECT_NE(text.find("Environment=\"SCADA_DATA_DIR=" + folder_ + "\"\n"), std::string::npos);

  Process again(SERVER_BINARY, {"-i"}, env);
  EXPECT_TRUE(Exited(again.WaitForExit(), 0));
  EXPECT_EQ(ReadFile(unit), text);

  Process uninstall(SERVER_BINARY, {"-UNINSTALL", "-service"}, env);
  EXPECT_TRUE(Exited(uninstall.WaitForExit(), 0)) << uninstall.Output();
  EXPECT_FALSE(std::filesystem::exists(unit));
  Process uninstall_again(SERVER_BINARY, {"/u"}, env);
  EXPECT_TRUE(Exited(uninstall_again.WaitForExit(), 0));
}

TEST_F(ServerE2eTest, ServiceModeNotifiesReadyAndStopping) {
  std::string socket_path = folder_ + "/notify";
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto receive = [fd]() -> std::string {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return "(nothing)";
    char buffer[128] = {};
    ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
    return std::string(buffer, n > 0 ? n : 0);
  };

  Process service(TEST_SERVER_BINARY, {"-service"}, Env({"NOTIFY_SOCKET=" + socket_path}));
  EXPECT_EQ(receive(), "READY=1");
  EXPECT_NE(service.Output().find("Starting Real-Time Server..."), std::string::npos);

  // The service holds the instance lock as a console instance would.
  Process console(TEST_SERVER_BINARY, {}, Env());
  EXPECT_TRUE(Exited(console.WaitForExit(), 255));

  kill(service.pid(), SIGTERM);
  EXPECT_EQ(receive(), "STOPPING=1");
  EXPECT_TRUE(Exited(service.WaitForExit(), 0)) << service.Output();
  EXPECT_EQ(ConsoleLines(service.Output()), kStartAndStopLines);
  close(fd);
}

TEST_F(ServerE2eTest, TheFirstStartWritesTheDefaultConfiguration) {
  const std::string file = folder_ + "/configuration.gb";
  const char* kCounts =
      "SELECT (SELECT count(*) FROM \"TS\"), (SELECT count(*) FROM \"TIT\"), "
      "(SELECT count(*) FROM \"GROUP\"), (SELECT count(*) FROM \"USER\"), "
      "(SELECT count(*) FROM \"HISTORICAL_DB\"), (SELECT count(*) FROM \"SIM_ITEM\"), "
      "(SELECT count(*) FROM \"IEC_LINK\"), (SELECT count(*) FROM \"IEC_DEV\"), "
      "(SELECT count(*) FROM \"TS_PARAMS\"), (SELECT count(*) FROM \"SERVER_PARAMS\")";
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    Process server(SERVER_BINARY, {}, Env());
    ASSERT_TRUE(server.WaitForOutput("[cfg_server] Warning: user \"root\" (id 11) has rights and "
                                     "an empty password"))
        << server.Output();
    kill(server.pid(), SIGTERM);
    EXPECT_TRUE(Exited(server.WaitForExit(), 0)) << server.Output();
    EXPECT_NE(server.Output().find("[cfg_server] Opening configuration..."), std::string::npos);
    EXPECT_EQ(RunSqliteTool(file, kCounts), "10|12|2|11|2|1|1|1|1|0\n");
  }
  EXPECT_EQ(RunSqliteTool(file, "SELECT count(*) FROM sqlite_master WHERE name = \"FILE\""), "0\n");

  // The last user is root, with both rights.
  std::string hex = RunSqliteTool(file, "SELECT hex(raw) FROM \"USER\" ORDER BY oid DESC LIMIT 1");
  while (!hex.empty() && hex.back() == '\n') hex.pop_back();
  std::vector<uint8_t> raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    raw.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  model::UserRecord root{};
  model::UnpackRow(model::FindRecordType(model::TABLE_USER)->fields, &root, raw.data(), raw.size());
  EXPECT_EQ(root.id, 11);
  EXPECT_EQ(root.name.Get(), "root");
  EXPECT_EQ(root.rights, 3);
}

TEST_F(ServerE2eTest, AnUnreadablePasswordFileRefusesStart) {
  const std::string record48 = std::string("\x05\x00\x00\x00\x30", 5) + std::string(48, 'v');
  struct Case {
    const char* what;
    std::string file;
    const char* fault;
  };
  const Case kCases[] = {
      {"empty", "", "the file is empty"},
      {"unknown version", "\x03", "unknown version 3"},
      {"a value of 47 bytes", std::string("\x02\x05\x00\x00\x00\x2f", 6) + std::string(47, 'v'),
       "user 5 has a value of 47 bytes, not 48"},
      {"a truncated record", "\x02" + record48 + std::string("\x06\x00", 2), "truncated record"},
  };
  const std::string path = folder_ + "/passw.dat";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.file;
    }
    Process server(SERVER_BINARY, {}, Env());
    const int status = server.WaitForExit();
    EXPECT_TRUE(Exited(status, 1)) << status << "\n" << server.Output();
    EXPECT_NE(server.Output().find("Start-up failed: Cannot read " + path + ": " + c.fault),
              std::string::npos)
        << server.Output();
    EXPECT_EQ(ReadFile(path), c.file);
  }
}

TEST_F(ServerE2eTest, ACrashWritesOneReport) {
  Process server(SERVER_BINARY, {}, Env());
  ASSERT_TRUE(WaitForLock(server.pid()));
  kill(server.pid(), SIGSEGV);
  int status = server.WaitForExit();
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::vector<std::string> reports;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/logs"))
    if (entry.path().extension() == ".dmp") reports.push_back(entry.path().string());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(std::filesystem::path(reports[0]).filename().string().rfind("server_", 0), 0u);
  EXPECT_NE(ReadFile(reports[0]).find("signal 11 (SEGV)"), std::string::npos);
}

}  // namespace
