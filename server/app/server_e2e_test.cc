// The real server process, started in a fresh data folder and stopped the
// ways an operator or the service manager stops it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/event_source_wire.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "server/app/core/user_session.h"
#include "testing/comm_test_support.h"
#include "testing/small_disk.h"
#include "testing/sqlite_tool.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using model::kConfigPasswordSet;
using model::kConfigRowChanged;
using model::kConfigUpdateDone;
using server::test::ClientMessage;
using server::test::ConfigReply;
using server::test::ConfigurationClient;
using server::test::kAnyPortSetting;
using server::test::LogInClient;
using server::test::ListeningPort;
using server::test::ListenOnAnyPort;
using server::test::Process;
using server::test::PickFreePort;
using server::test::kProcessTimeLimit;
using server::test::ProcessClock;
using server::test::RecordOf;
using server::test::RowChangeMessage;
using server::test::ServerProcess;
using server::test::TestClient;
using test_support::RunSqliteTool;
using Clock = std::chrono::steady_clock;
constexpr auto kTimeLimit = 30s;

using test_support::ReadFile;
using test_support::ScopedTempDir;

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

// The console lines that tell the start-up and shutdown order.
std::vector<std::string> OrderLines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::string& line : ConsoleLines(output)) {
    const bool order = line.rfind("Starting ", 0) == 0 || line.rfind("Stopping ", 0) == 0 ||
                       line.rfind("Destroying ", 0) == 0 ||
                       (line.front() == '[' && line.ends_with("] Destroyed"));
    if (order) lines.push_back(std::move(line));
  }
  return lines;
}

bool Exited(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

class ServerE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  // The data folder, and a port of its own to listen on.
  std::vector<std::string> Env(std::vector<std::string> more = {}) {
    more.push_back("SCADA_DATA_DIR=" + folder_);
    more.push_back(kAnyPortSetting);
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
    "Starting Session Manager...",
    "Destroying Session Manager...",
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
    // Started: a stop during the start ends it where it is.
    ASSERT_TRUE(server.WaitForOutput("Listening on port ")) << server.Output();
    kill(server.pid(), signal);
    int status = server.WaitForExit();
    EXPECT_TRUE(Exited(status, 0)) << status << "\n" << server.Output();
    EXPECT_EQ(OrderLines(server.Output()), kStartAndStopLines) << server.Output();
  }
  // Each component wrote its log file, once per run.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/logs")) {
    (void)entry;
    ++files;
  }
  EXPECT_GE(files, 4u);
}

// The console a pipe whose reader goes (`server | less`, and less quits):
// the server goes on serving, and stops cleanly when asked.
TEST_F(ServerE2eTest, AConsoleThatGoesAwayStopsNothing) {
  base::MessagePumpLoop loop;
  const std::string fifo = folder_ + "/console";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const uint16_t port = PickFreePort();
  ASSERT_NE(port, 0);
  Process server("/bin/sh", {"-c", "exec \"$0\" > \"$1\"", TEST_SERVER_BINARY, fifo},
                 {"SCADA_DATA_DIR=" + folder_, "SCADA_TEST_LISTEN_PORT=" + std::to_string(port)});
  std::string console;
  for (auto end = ProcessClock::now() + kProcessTimeLimit;
       console.find("is listening on port ") == std::string::npos && ProcessClock::now() < end;) {
    pollfd ready{reader, POLLIN, 0};
    if (poll(&ready, 1, 100) != 1) continue;
    char buffer[4096];
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) console.append(buffer, static_cast<size_t>(n));
  }
  close(reader);
  ASSERT_NE(console.find("is listening on port "), std::string::npos) << console;

  // Each connection writes console lines, to nobody now.
  for (int i = 0; i < 5; ++i) base::test::RawClient connection(port);
  base::NetError result = base::net::ERR_FAILED;
  auto workstation = LogInClient(port, "root", "", &result);
  EXPECT_EQ(result, base::net::OK) << server.Output();
  EXPECT_FALSE(server.HasExited(nullptr)) << server.Output();
  workstation.reset();
  kill(server.pid(), SIGTERM);
  const int status = server.WaitForExit();
  EXPECT_TRUE(Exited(status, 0)) << status << "\n" << server.Output();
}

// The state letter of a process in /proc ('T' stopped, 'Z' ended and not
// yet reaped); 0 once there is none.
char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

bool Gone(pid_t pid) { return ProcessState(pid) == 0 || ProcessState(pid) == 'Z'; }

// A child of `parent` whose name is `name`; -1 when there is none.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
      continue;
    if (stat.substr(open + 1, close - open - 1) == name &&
        std::strtol(stat.c_str() + close + 4, nullptr, 10) == parent)
      return static_cast<pid_t>(std::stol(pid));
  }
  return -1;
}

// Waits until `done` holds, for a generous time; false when it never did.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = kTimeLimit) {
  for (auto end = Clock::now() + limit; !done();) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The server takes connections on its workstations' port.
bool Listens(uint16_t port) {
  return WaitUntil([port] { return base::test::RawClient(port).connected(); });
}

// The server started by a shell: the process that holds the instance lock
// in the data folder; -1 when none did in time.
pid_t LockHolder(const std::string& folder) {
  pid_t pid = -1;
  WaitUntil([&] {
    pid = static_cast<pid_t>(std::atol(ReadFile(folder + "/server.lock").c_str()));
    return pid > 0;
  });
  return pid > 0 ? pid : -1;
}

// A server that a shell started, killed at the end of the test unless it
// has ended by then.
struct EndsWithTheTest {
  pid_t pid;
  ~EndsWithTheTest() {
    if (pid > 0) kill(pid, SIGKILL);
  }
  // Waits until it has ended, for a generous time.
  bool Ended() {
    if (!WaitUntil([&] { return Gone(pid); }, 60s)) return false;
    pid = -1;
    return true;
  }
};

// The terminal on a process's standard input, opened by the test to see its
// settings and what has been read of it.
class TerminalOf {
 public:
  explicit TerminalOf(pid_t pid) {
    std::error_code error;
    path_ = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", error);
    if (!error) fd_ = open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~TerminalOf() {
    if (fd_ >= 0) close(fd_);
  }
  TerminalOf(const TerminalOf&) = delete;
  TerminalOf& operator=(const TerminalOf&) = delete;

  bool valid() const { return fd_ >= 0; }
  // How many descriptors of the process hold the terminal open.
  int OpenIn(pid_t pid) const {
    int count = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      std::error_code gone;
      if (std::filesystem::read_symlink(entry.path(), gone) == path_) ++count;
    }
    return count;
  }
  // Set for keys (it no longer waits for whole lines): by the server, or by
  // a pager.
  bool InKeyMode() const {
    termios settings;
    return tcgetattr(fd_, &settings) == 0 && (settings.c_lflag & ICANON) == 0;
  }
  // Set for whole lines with echo, as a shell reads commands.
  bool InLineMode() const {
    termios settings;
    constexpr tcflag_t kLinesAndEcho = ICANON | ECHO;
    return tcgetattr(fd_, &settings) == 0 && (settings.c_lflag & kLinesAndEcho) == kLinesAndEcho;
  }
  // Bytes typed that the server has not read yet.
  int Unread() const {
    int count = -1;
    return ioctl(fd_, FIONREAD, &count) == 0 ? count : -1;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Presses Esc until the server has ended (the server reads it only in key
// mode, which it may be about to take again); false when it never did.
bool EscStops(Process& terminal, pid_t server) {
  return WaitUntil([&] {
    if (!Gone(server)) terminal.Type("\x1b");
    return Gone(server);
  });
}

// Opens a FIFO for writing and closes it again, once a reader waits on it:
// the reader reads its end and goes on. False when none came in time.
bool OpenGate(const std::string& fifo) {
  return WaitUntil([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
  });
}

// Opens and closes more connections than the console holds the lines of,
// each of which writes console lines, then waits for a login to be answered:
// the server has taken all the connections before it.
void FloodTheConsole(uint16_t port) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const size_t pipe_size = static_cast<size_t>(fcntl(ends[0], F_GETPIPE_SZ));  // as the console's
  close(ends[0]);
  close(ends[1]);
  // Each connection that opens and closes writes a console line at least
  // this long: more of them than a pipe and the console's buffer hold.
  constexpr size_t kLeastPerConnection = 40;
  const size_t connections =
      2 * (pipe_size + base::ConsoleLogSink::kMaxWaitingBytes) / kLeastPerConnection;
  for (size_t i = 0; i < connections; ++i) {
    base::test::RawClient connection(port);
    ASSERT_TRUE(connection.connected()) << i;
  }
  base::NetError result = base::net::ERR_FAILED;
  auto workstation = LogInClient(port, "root", "", &result, /*force=*/true);
  EXPECT_EQ(result, base::net::OK);
}

// The log files "console" of a data folder, where a stop counts the lines
// the console did not take.
std::string ConsoleLog(const std::string& folder) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/logs")) {
    if (entry.path().filename().string().rfind("console_", 0) == 0)
      text += ReadFile(entry.path().string());
  }
  return text;
}
constexpr char kDroppedAtTheEnd[] =
    " lines were dropped at the end: the console did not take them";

// `server | less` on a terminal: the pager and the server share the
// terminal, and the pager sets it as it likes and, when it quits, back as it
// found it, whichever of the two took the terminal first. The server goes
// on serving whatever the settings; once the pager has quit it takes the
// terminal again, so Esc stops it; and it puts back the settings the
// terminal had before either, never the pager's nor its own.
TEST_F(ServerE2eTest, PipedIntoAPagerOnATerminalTheServerServesAndStops) {
  base::MessagePumpLoop loop;
  struct Case {
    const char* what;
    // $0 the server, $1 the gate that holds back the one that comes second.
    const char* pipeline;
    bool pager_first;
  };
  const Case kCases[] = {
      {"the pager takes the terminal first",
       "{ echo; read gate < \"$1\"; exec \"$0\"; } | less", true},
      {"the server takes it first", "\"$0\" | { read gate < \"$1\"; exec less; }", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string folder = folder_ + "/" + (c.pager_first ? "pager" : "server");
    std::filesystem::create_directory(folder);
    const std::string gate = folder + "/gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    const std::string before = folder + "/stty-before", after = folder + "/stty-after";
    const uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    Process shell("/bin/sh",
                  {"-c",
                   std::string("unset LESS LESSOPEN LESSCLOSE; export TERM=xterm; ") +
                       "stty -a > \"$2\"; " + c.pipeline + "; stty -a > \"$3\"",
                   TEST_SERVER_BINARY, gate, before, after},
                  {"SCADA_DATA_DIR=" + folder, "SCADA_TEST_LISTEN_PORT=" + std::to_string(port)},
                  /*terminal=*/true);
    // The shell runs on its terminal.
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(before).empty(); })) << shell.Output();
    TerminalOf terminal(shell.pid());
    ASSERT_TRUE(terminal.valid());
    // The first sets the terminal its way (for keys) before the second starts.
    EndsWithTheTest ender{-1};
    if (c.pager_first) {
      ASSERT_TRUE(WaitUntil([&] { return terminal.InKeyMode(); })) << shell.Output();
      ASSERT_TRUE(OpenGate(gate));
    }
    const pid_t server = ender.pid = LockHolder(folder);
    ASSERT_GT(server, 0) << shell.Output();
    if (c.pager_first) {
      // The server has looked at the terminal while the pager holds it: it
      // has opened it for its keys, beside its standard input and error.
      ASSERT_TRUE(WaitUntil([&] { return terminal.OpenIn(server) >= 3; })) << shell.Output();
    } else {
      ASSERT_TRUE(WaitUntil([&] { return terminal.InKeyMode(); })) << shell.Output();
      ASSERT_TRUE(OpenGate(gate));
    }
    ASSERT_TRUE(Listens(port)) << shell.Output();
    pid_t less = -1;
    ASSERT_TRUE(WaitUntil([&] { return (less = ChildNamed(shell.pid(), "less")) > 0; }));
    // q until the pager has quit (it may not read keys yet, and the server
    // may take a q).
    ASSERT_TRUE(WaitUntil([&] {
      if (!Gone(less)) shell.Type("q");
      return Gone(less);
    })) << shell.Output();
    base::NetError result = base::net::ERR_FAILED;
    auto workstation = LogInClient(port, "root", "", &result);
    EXPECT_EQ(result, base::net::OK) << "no login answered once the pager had quit";
    workstation.reset();
    EXPECT_TRUE(EscStops(shell, server)) << "Esc did not stop the server after the pager";
    kill(server, SIGTERM);
    EXPECT_TRUE(ender.Ended()) << "the server did not end on SIGTERM";
    EXPECT_NE(shell.WaitForExit(), -1);
    EXPECT_EQ(ReadFile(after), ReadFile(before));
    EXPECT_NE(ReadFile(before).find(" icanon "), std::string::npos) << ReadFile(before);
  }
}

// Ctrl-Z, then `fg`, from an interactive shell: the shell sets the terminal
// its way meanwhile; back in the foreground, the server takes it again, and
// Esc stops it.
TEST_F(ServerE2eTest, BackInTheForegroundAfterCtrlZEscStopsTheServer) {
  base::MessagePumpLoop loop;
  Process shell("/bin/bash", {"--norc", "--noprofile", "-i"}, Env(), /*terminal=*/true);
  shell.Type(std::string("\"") + TEST_SERVER_BINARY + "\"\n");
  const pid_t server = LockHolder(folder_);
  ASSERT_GT(server, 0) << shell.Output();
  EndsWithTheTest ender{server};
  const uint16_t port = ListeningPort(shell);
  ASSERT_NE(port, 0) << shell.Output();
  TerminalOf terminal(server);
  ASSERT_TRUE(terminal.valid());
  ASSERT_TRUE(WaitUntil([&] { return terminal.InKeyMode(); })) << shell.Output();
  shell.Type("\x1a");
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(server) == 'T'; })) << shell.Output();
  // The shell puts its own settings back before it runs the job again.
  shell.Type("fg\n");
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(server) != 'T'; })) << shell.Output();
  EXPECT_TRUE(EscStops(shell, server)) << "Esc did not stop the server after fg\n"
                                       << shell.Output();
  EXPECT_TRUE(ender.Ended());
  EXPECT_NE(shell.Output().find("Stopping Configuration Server..."), std::string::npos);
}

// `server &` from an interactive shell, its console on the terminal, which
// is set to stop the writes of the background (`stty tostop`): the server is
// never stopped by the terminal, writes its console there, serves, and ends
// on SIGTERM.
TEST_F(ServerE2eTest, StartedInTheBackgroundOfAShellTheServerServes) {
  base::MessagePumpLoop loop;
  const uint16_t port = PickFreePort();
  ASSERT_NE(port, 0);
  Process shell("/bin/bash", {"--norc", "--noprofile", "-i"},
                {"SCADA_DATA_DIR=" + folder_, "SCADA_TEST_LISTEN_PORT=" + std::to_string(port)},
                /*terminal=*/true);
  shell.Type(std::string("stty tostop; \"") + TEST_SERVER_BINARY + "\" &\n");
  const pid_t server = LockHolder(folder_);
  ASSERT_GT(server, 0) << shell.Output();
  EndsWithTheTest ender{server};
  ASSERT_TRUE(Listens(port)) << "state " << ProcessState(server) << "\n" << shell.Output();
  base::NetError result = base::net::ERR_FAILED;
  auto workstation = LogInClient(port, "root", "", &result);
  EXPECT_EQ(result, base::net::OK) << "state " << ProcessState(server);
  workstation.reset();
  EXPECT_NE(ProcessState(server), 'T');
  EXPECT_TRUE(shell.WaitForOutput("] root: Authorized")) << shell.Output();
  // A new prompt's job report would name it "Stopped".
  shell.Type("jobs\n");
  kill(server, SIGTERM);
  EXPECT_TRUE(ender.Ended()) << "the server did not end on SIGTERM";
  EXPECT_EQ(shell.Output().find("Stopped"), std::string::npos) << shell.Output();
}

// A stop signal the server was started with ignored stays ignored: `nohup`
// asks it to outlive a hangup (the terminal closing at logout), a script's
// background job to outlive an interrupt. The server serves on after the
// signal, and SIGTERM still stops it.
TEST_F(ServerE2eTest, AStopSignalIgnoredAtStartStopsNothing) {
  base::MessagePumpLoop loop;
  struct Case {
    const char* what;
    std::string binary;
    std::vector<std::string> args;
    int signal;
  };
  const Case kCases[] = {
      {"nohup, and a hangup", "/usr/bin/nohup", {TEST_SERVER_BINARY}, SIGHUP},
      {"a script's background job, and an interrupt",
       "/bin/sh",
       {"-c", "\"$0\" & wait", TEST_SERVER_BINARY},
       SIGINT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Process started(c.binary, c.args, Env());
    const pid_t server = LockHolder(folder_);
    ASSERT_GT(server, 0) << started.Output();
    EndsWithTheTest ender{server};
    const uint16_t port = ListeningPort(started);
    ASSERT_NE(port, 0) << started.Output();
    kill(server, c.signal);
    // The note of a second instance comes after it: had the signal been
    // taken, the stop it asked for would have come first.
    kill(server, SIGUSR1);
    EXPECT_TRUE(started.WaitForOutput("Another instance was started; it has exited"))
        << started.Output();
    base::NetError result = base::net::ERR_FAILED;
    auto workstation = LogInClient(port, "root", "", &result);
    EXPECT_EQ(result, base::net::OK) << started.Output();
    workstation.reset();
    EXPECT_EQ(started.Output().find("Destroying Session Manager..."), std::string::npos);
    kill(server, SIGTERM);
    EXPECT_TRUE(ender.Ended()) << "the server did not end on SIGTERM";
    EXPECT_TRUE(Exited(started.WaitForExit(), 0)) << started.Output();
    EXPECT_EQ(OrderLines(started.Output()), kStartAndStopLines) << started.Output();
  }
}

// The server started as another user (`su scada -c server`) on a terminal
// owned by root: the terminal cannot be opened anew, so the keys and the
// console go through the descriptors the server was given, and neither may
// wait. Esc stops it; and with the terminal paused (Ctrl-S) under a flood
// of console lines, SIGTERM ends it within the console's wait, the lines
// the console did not take counted.
TEST_F(ServerE2eTest, AsAnotherUserOnTheTerminalKeysWorkAndAStopEnds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to start the server as another user";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* what;
    bool paused;  // else Esc
  };
  const Case kCases[] = {{"Esc", false}, {"Ctrl-S, a flood, SIGTERM", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir folder("server_e2e_nobody");
    ASSERT_EQ(chown(folder.path().c_str(), kNobody, kNobody), 0);
    Process server("/usr/bin/setpriv",
                   {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                    "--clear-groups", TEST_SERVER_BINARY},
                   {"SCADA_DATA_DIR=" + folder.path(), kAnyPortSetting}, /*terminal=*/true);
    const uint16_t port = ListeningPort(server);
    ASSERT_NE(port, 0) << server.Output();
    // The terminal is root's: opening it anew is refused to the server.
    const std::string terminal =
        std::filesystem::read_symlink("/proc/" + std::to_string(server.pid()) + "/fd/0");
    struct stat owner;
    ASSERT_EQ(stat(terminal.c_str(), &owner), 0);
    ASSERT_EQ(owner.st_uid, 0u);
    ASSERT_EQ(owner.st_mode & S_IROTH, 0u);
    int status = -1;
    if (!c.paused) {
      status = server.WaitForExit([&] { server.Type("\x1b"); });
      EXPECT_TRUE(Exited(status, 0)) << "Esc did not stop the server\n" << server.Output();
      continue;
    }
    server.Type("\x13");
    base::MessagePumpLoop loop;
    FloodTheConsole(port);
    kill(server.pid(), SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return server.HasExited(&status); }, 60s))
        << "the server did not end with its terminal paused";
    server.Type("\x11");  // frees a server that waits, so that the test ends either way
    EXPECT_TRUE(Exited(server.WaitForExit(), 0)) << server.Output();
    const std::string counted = ConsoleLog(folder.path());
    EXPECT_NE(counted.find(kDroppedAtTheEnd), std::string::npos) << counted;
  }
}

// A console that nobody reads, full, at a stop: the server ends all the
// same, within the console's wait; the lines the console did not take are
// counted in the log files, and the instance lock is free for the next start.
TEST_F(ServerE2eTest, AStopEndsWhateverTheConsoleTakes) {
  base::MessagePumpLoop loop;
  Process server(TEST_SERVER_BINARY, {}, Env());
  const uint16_t port = ListeningPort(server);
  ASSERT_NE(port, 0) << server.Output();
  server.HoldOutput();
  FloodTheConsole(port);

  kill(server.pid(), SIGTERM);
  int status = -1;
  EXPECT_TRUE(WaitUntil([&] { return server.HasExited(&status); }, 60s))
      << "the server did not end with its console unread";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string counted = ConsoleLog(folder_);
  EXPECT_NE(counted.find(kDroppedAtTheEnd), std::string::npos) << counted;

  Process next(TEST_SERVER_BINARY, {}, Env());
  EXPECT_NE(ListeningPort(next), 0) << next.Output();
  kill(next.pid(), SIGTERM);
  EXPECT_TRUE(Exited(next.WaitForExit(), 0)) << next.Output();
}

// Started with some of its standard descriptors closed, the server has them
// on /dev/null and writes its console into none of its files: the instance
// lock holds its id alone after connections that each write console lines.
TEST_F(ServerE2eTest, ClosedStandardDescriptorsBecomeNoneOfTheServersFiles) {
  base::MessagePumpLoop loop;
  struct Case {
    const char* closed;
    std::vector<int> descriptors;
  };
  const Case kCases[] = {{">&-", {1}}, {"2>&-", {2}}, {"<&- >&- 2>&-", {0, 1, 2}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.closed);
    const uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    Process server("/bin/sh", {"-c", std::string("exec \"$0\" ") + c.closed, TEST_SERVER_BINARY},
                   {"SCADA_DATA_DIR=" + folder_, "SCADA_TEST_LISTEN_PORT=" + std::to_string(port)});
    ASSERT_TRUE(Listens(port)) << server.Output();
    for (int fd : c.descriptors) {
      std::error_code error;
      EXPECT_EQ(std::filesystem::read_symlink(
                    "/proc/" + std::to_string(server.pid()) + "/fd/" + std::to_string(fd), error)
                    .string(),
                "/dev/null")
          << fd;
    }
    for (int i = 0; i < 20; ++i) base::test::RawClient connection(port);
    base::NetError result = base::net::ERR_FAILED;
    auto workstation = LogInClient(port, "root", "", &result);
    EXPECT_EQ(result, base::net::OK);
    workstation.reset();
    const std::string lock = ReadFile(folder_ + "/server.lock");
    EXPECT_TRUE(lock == std::to_string(server.pid()) + "\n") << lock.substr(0, 200);
    kill(server.pid(), SIGTERM);
    EXPECT_TRUE(Exited(server.WaitForExit(), 0)) << server.Output();
  }
}

TEST_F(ServerE2eTest, APortInUseFailsTheStartAfterTheComponentsHaveStarted) {
  // Somebody else listens on the port.
  uint16_t taken_port = 0;
  const int taken = ListenOnAnyPort(&taken_port);
  ASSERT_GE(taken, 0);
  const std::string port = std::to_string(taken_port);

  Process server(TEST_SERVER_BINARY, {},
                 {"SCADA_DATA_DIR=" + folder_, "SCADA_TEST_LISTEN_PORT=" + port});
  const int status = server.WaitForExit();
  close(taken);
  EXPECT_TRUE(Exited(status, 1)) << status << "\n" << server.Output();
  // Every component had started; all of them are stopped in reverse order.
  EXPECT_EQ(OrderLines(server.Output()), kStartAndStopLines) << server.Output();
  for (const std::string& line :
       {"[SessionManager] Listening on 'tcp;passive;port=" + port + "'",
        std::string("[SessionManager] Fatal error ADDRESS_IN_USE"),
        "Start-up failed: Cannot listen on 'tcp;passive;port=" + port + "'"}) {
    EXPECT_NE(server.Output().find(line), std::string::npos) << line << "\n" << server.Output();
  }
}

TEST_F(ServerE2eTest, EscOnTheTerminalStopsTheServer) {
  Process server(TEST_SERVER_BINARY, {}, Env(), /*terminal=*/true);
  ASSERT_TRUE(server.WaitForOutput("Starting Real-Time Server...")) << server.Output();
  // The key watch starts right after start-up; press Esc until it is seen.
  int status = server.WaitForExit([&] { server.Type("\x1b"); });
  EXPECT_TRUE(Exited(status, 0)) << status << "\n" << server.Output();
  EXPECT_NE(server.Output().find("Stopping Configuration Server..."), std::string::npos);
}

// However the server ends, the terminal it set for keys has its settings
// back: whole lines and echo, as the shell reads commands.
TEST_F(ServerE2eTest, TheTerminalHasItsSettingsBackHoweverTheServerEnds) {
  struct Case {
    const char* what;
    int signal;  // 0: Esc
  };
  const Case kCases[] = {
      {"Esc", 0}, {"SIGTERM", SIGTERM}, {"a crash", SIGSEGV}, {"an abort", SIGABRT}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Process server(TEST_SERVER_BINARY, {}, Env(), /*terminal=*/true);
    ASSERT_NE(ListeningPort(server), 0) << server.Output();
    TerminalOf terminal(server.pid());
    ASSERT_TRUE(terminal.valid());
    ASSERT_TRUE(WaitUntil([&] { return terminal.InKeyMode(); })) << server.Output();
    if (c.signal != 0) kill(server.pid(), c.signal);
    const int status = server.WaitForExit([&] {
      if (c.signal == 0) server.Type("\x1b");
    });
    ASSERT_NE(status, -1) << server.Output();
    EXPECT_TRUE(terminal.InLineMode()) << status << "\n" << server.Output();
  }
}

TEST_F(ServerE2eTest, ArrowKeysDoNotStopTheServer) {
  Process server(TEST_SERVER_BINARY, {}, {"SCADA_DATA_DIR=" + folder_, kAnyPortSetting},
                 /*terminal=*/true);
  const uint16_t port = ListeningPort(server);
  ASSERT_NE(port, 0) << server.Output();
  TerminalOf terminal(server.pid());
  ASSERT_TRUE(terminal.valid());
  int status = 0;
  auto running = [&] { return !server.HasExited(&status); };
  for (auto end = Clock::now() + kTimeLimit; running() && !terminal.InKeyMode() && Clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(terminal.InKeyMode()) << server.Output();

  // Types the bytes and waits until the server has read them; false when
  // it stopped instead.
  auto type_and_wait = [&](const std::string& keys) {
    server.Type(keys);
    bool seen = false;  // the bytes reached the terminal before the server read them
    const auto typed = Clock::now();
    for (auto end = typed + kTimeLimit; running() && Clock::now() < end;) {
      const int unread = terminal.Unread();
      if (unread > 0) seen = true;
      // Read, or read before the test saw it (within one 50 ms watch).
      if (unread == 0 && (seen || Clock::now() - typed > 60ms)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  // Each key comes in two reads, the ESC alone in the first, as over a slow
  // remote line.
  for (const char* rest : {"[A", "[B", "OP", "[1;5C", "[15~"}) {
    SCOPED_TRACE(rest);
    ASSERT_TRUE(type_and_wait("\x1b")) << server.Output();
    ASSERT_TRUE(type_and_wait(rest)) << server.Output();
  }
  // Well past the time a lone ESC takes to count, the server still serves.
  base::MessagePumpLoop loop;
  base::NetError result = base::net::ERR_FAILED;
  auto client = LogInClient(port, "root", "", &result);
  EXPECT_EQ(result, base::net::OK);
  EXPECT_TRUE(running()) << server.Output();
  EXPECT_EQ(server.Output().find("Destroying Session Manager..."), std::string::npos)
      << server.Output();

  // Esc stops it, in order.
  client.reset();
  server.Type("\x1b");
  status = server.WaitForExit();
  EXPECT_TRUE(Exited(status, 0)) << status << "\n" << server.Output();
  EXPECT_NE(server.Output().find("Stopping Configuration Server..."), std::string::npos);
}

// A process of the test's own that holds SIGUSR1 back: a signal sent to it
// stays pending, for the test to see.
class SignalCatcher {
 public:
  SignalCatcher() {
    pid_ = fork();
    if (pid_ == 0) {
      sigset_t usr1;
      sigemptyset(&usr1);
      sigaddset(&usr1, SIGUSR1);
      sigprocmask(SIG_BLOCK, &usr1, nullptr);
      for (;;) pause();
    }
  }
  ~SignalCatcher() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

  pid_t pid() const { return pid_; }
  // Whether SIGUSR1 is in a signal set of the process's status: "SigBlk"
  // (it holds it back: before that a SIGUSR1 would end it), "ShdPnd" (one
  // was sent to it and waits).
  bool Usr1In(const std::string& set) const {
    const std::string status = ReadFile("/proc/" + std::to_string(pid_) + "/status");
    const size_t at = status.find("\n" + set + ":");
    return at != std::string::npos &&
           (std::strtoull(status.c_str() + at + set.size() + 2, nullptr, 16) &
            (1ull << (SIGUSR1 - 1))) != 0;
  }

 private:
  pid_t pid_ = -1;
};

// The lock file edited (or stale) to name another process: the second
// instance tells the lock's real holder, names it, and signals nobody else.
TEST_F(ServerE2eTest, ASecondInstanceTellsTheLockHolderAndExitsWithMinusOne) {
  Process first(SERVER_BINARY, {}, Env());
  ASSERT_TRUE(WaitForLock(first.pid()));
  SignalCatcher foreign;
  ASSERT_GT(foreign.pid(), 0);
  for (auto end = Clock::now() + kTimeLimit; !foreign.Usr1In("SigBlk") && Clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(foreign.Usr1In("SigBlk"));
  std::ofstream(folder_ + "/server.lock", std::ios::trunc) << foreign.pid() << "\n";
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
  EXPECT_FALSE(foreign.Usr1In("ShdPnd"));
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
  EXPECT_EQ(OrderLines(service.Output()), kStartAndStopLines) << service.Output();
  close(fd);
}

// The row counts of a configuration file, and those of the default
// configuration (with root).
const char kCounts[] =
    "SELECT (SELECT count(*) FROM \"TS\"), (SELECT count(*) FROM \"TIT\"), "
    "(SELECT count(*) FROM \"GROUP\"), (SELECT count(*) FROM \"USER\"), "
    "(SELECT count(*) FROM \"HISTORICAL_DB\"), (SELECT count(*) FROM \"SIM_ITEM\"), "
    "(SELECT count(*) FROM \"IEC_LINK\"), (SELECT count(*) FROM \"IEC_DEV\"), "
    "(SELECT count(*) FROM \"TS_PARAMS\"), (SELECT count(*) FROM \"SERVER_PARAMS\")";
const char kDefaultCounts[] = "10|12|2|11|2|1|1|1|1|0\n";

TEST_F(ServerE2eTest, TheFirstStartWritesTheDefaultConfiguration) {
  const std::string file = folder_ + "/configuration.gb";
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    Process server(SERVER_BINARY, {}, Env());
    ASSERT_TRUE(server.WaitForOutput("[cfg_server] Warning: user \"root\" (id 11) has rights and "
                                     "an empty password"))
        << server.Output();
    kill(server.pid(), SIGTERM);
    EXPECT_TRUE(Exited(server.WaitForExit(), 0)) << server.Output();
    EXPECT_NE(server.Output().find("[cfg_server] Opening configuration..."), std::string::npos);
    EXPECT_EQ(RunSqliteTool(file, kCounts), kDefaultCounts);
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

TEST_F(ServerE2eTest, AKillDuringTheFirstStartLeavesNoPartOfAConfiguration) {
  // The start window: twice what one first start takes here, so the kills
  // fall all over it however fast this build is.
  int window_ms;
  {
    const auto started = Clock::now();
    ServerProcess first(SERVER_BINARY, folder_);
    ASSERT_TRUE(first.ready()) << first.Output();
    window_ms = 2 * static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
                            .count());
    ASSERT_TRUE(Exited(first.Stop(), 0));
  }
  // A dozen kills spread over the window: enough to fall on both sides of
  // the file's making, few enough that a loaded machine gets through them.
  const int step_ms = std::max(5, window_ms / 11);
  int kills = 0;
  int whole_after_kill = 0;
  for (int delay_ms = 0; delay_ms <= window_ms; delay_ms += step_ms, ++kills) {
    SCOPED_TRACE(delay_ms);
    ScopedTempDir dir("first_start");
    const std::string file = dir.path() + "/configuration.gb";
    {
      Process first(SERVER_BINARY, {}, {"SCADA_DATA_DIR=" + dir.path(), kAnyPortSetting});
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      kill(first.pid(), SIGKILL);
      ASSERT_NE(first.WaitForExit(), -1);
    }
    // No file, or the whole configuration: never a part of it.
    if (std::filesystem::exists(file)) {
      EXPECT_EQ(RunSqliteTool(file, kCounts), kDefaultCounts);
      ++whole_after_kill;
    }
    // The next start comes up with the whole default configuration.
    ServerProcess second(SERVER_BINARY, dir.path());
    ASSERT_TRUE(second.ready()) << second.Output();
    EXPECT_EQ(RunSqliteTool(file, kCounts), kDefaultCounts);
    EXPECT_TRUE(Exited(second.Stop(), 0));
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp-journal"));
  }
  // The kills fell both before and after the file was made.
  EXPECT_GT(whole_after_kill, 0);
  EXPECT_LT(whole_after_kill, kills);
}

TEST_F(ServerE2eTest, AnIncompleteConfigurationRefusesStartAndStaysAsItWas) {
  const std::string file = folder_ + "/configuration.gb";
  {
    ServerProcess first(SERVER_BINARY, folder_);
    ASSERT_TRUE(first.ready()) << first.Output();
    ASSERT_TRUE(Exited(first.Stop(), 0));
  }
  const std::string good = ReadFile(file);
  const std::string afresh = "; move the file away to start afresh with the default configuration";
  struct Case {
    const char* what;
    const char* damage;  // SQL on the good file; none: an empty file
    std::string line;
  };
  const Case kCases[] = {
      {"an empty file", nullptr, file + " holds no configuration tables" + afresh},
      {"a table missing", "DROP TABLE \"TIT\"", file + " lacks the table TIT" + afresh},
      {"no users", "DELETE FROM \"USER\"",
       file + " has no users (its USER table is empty)" + afresh},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << (c.damage ? good : "");
    if (c.damage) {
      ASSERT_EQ(RunSqliteTool(file, c.damage), "");
    }
    const std::string damaged = ReadFile(file);
    Process server(SERVER_BINARY, {}, Env());
    EXPECT_TRUE(Exited(server.WaitForExit(), 1)) << server.Output();
    const std::vector<std::string> lines = ConsoleLines(server.Output());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Start-up failed: " + c.line), 1)
        << server.Output();
    EXPECT_EQ(ReadFile(file), damaged);
  }
}

// "passw.dat" missing beside the configuration is warned about, with every
// user that now has the empty password, only when it was there and is
// gone: a start leaves one behind, also when no password was ever set.
TEST_F(ServerE2eTest, AMissingPasswordFileIsWarnedAboutWithEveryUser) {
  std::string users;
  for (int n = 1; n <= 10; ++n) users += "\"Клиент " + std::to_string(n) + "\" (id " + std::to_string(n) + "), ";
  const std::string passwords = folder_ + "/passw.dat";
  const std::string warning = "Warning: " + passwords +
                              " is missing; these users now have an empty password: " + users +
                              "\"root\" (id 11)";
  struct Start {
    const char* what;
    bool remove;  // passw.dat removed before it
    int warnings;
  };
  const Start kStarts[] = {
      {"the first, in a new folder", false, 0},
      {"the second: the first left a passwords file", false, 0},
      {"after the passwords file was removed", true, 1},
      {"the next: that start left one again", false, 0},
  };
  for (const Start& start : kStarts) {
    SCOPED_TRACE(start.what);
    if (start.remove) {
      ASSERT_TRUE(std::filesystem::remove(passwords));
    }
    ServerProcess server(SERVER_BINARY, folder_);
    ASSERT_TRUE(server.ready()) << server.Output();
    ASSERT_TRUE(Exited(server.Stop(), 0));
    const std::vector<std::string> lines = ConsoleLines(server.Output());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[cfg_server] " + warning), start.warnings)
        << server.Output();
    EXPECT_EQ(ReadFile(passwords), "\x02");  // no password was ever set
  }
  std::string files;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/logs"))
    if (entry.path().filename().string().rfind("cfg_server_", 0) == 0)
      files += ReadFile(entry.path().string());
  EXPECT_NE(files.find("| " + warning + "\r\n"), std::string::npos) << files;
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

// A password file, or the initial password's file, that is no regular
// file or far larger than one can be: the start neither waits for a
// writer nor reads it whole, ends at once with a line naming the file,
// and leaves the file as it was (no passwords are made up in its place).
TEST_F(ServerE2eTest, APasswordFileThatIsAFifoADeviceOrHugeEndsTheStart) {
  const std::string passwords = folder_ + "/passw.dat";
  const std::string initial = folder_ + "/initial-password";
  struct Kind {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* fault;  // after the file's name
    std::filesystem::file_type type;
  };
  const Kind kKinds[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "is not a regular file", std::filesystem::file_type::fifo},
      {"a link to /dev/zero",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "is not a regular file", std::filesystem::file_type::symlink},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       "is not a regular file", std::filesystem::file_type::directory},
      {"a sparse file of 1.5 GB",
       [](const std::string& path) {
         std::ofstream(path) << '\x02';
         std::filesystem::resize_file(path, 1536ull << 20);
       },
       "is larger than ", std::filesystem::file_type::regular},
  };
  struct Target {
    const char* what;
    std::string path;
    std::vector<std::string> env;
    std::string line;  // before the fault
  };
  const Target kTargets[] = {
      {"passw.dat", passwords, {}, "Start-up failed: The password file " + passwords + " "},
      {"SCADA_INITIAL_PASSWORD_FILE",
       initial,
       {"SCADA_INITIAL_PASSWORD_FILE=" + initial},
       "Start-up failed: The initial password file " + initial + " "},
  };
  for (const Target& target : kTargets) {
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(std::string(target.what) + " as " + kind.what);
      std::filesystem::remove_all(target.path);
      kind.make(target.path);
      Process server(SERVER_BINARY, {}, Env(target.env));
      const int status = server.WaitForExit();
      EXPECT_TRUE(Exited(status, 1)) << status << "\n" << server.Output();
      EXPECT_NE(server.Output().find(target.line + kind.fault), std::string::npos)
          << server.Output();
      EXPECT_EQ(std::filesystem::symlink_status(target.path).type(), kind.type);
      if (kind.type == std::filesystem::file_type::regular) {
        EXPECT_EQ(std::filesystem::file_size(target.path), 1536ull << 20);
      }
      if (target.path != passwords) {
        EXPECT_FALSE(std::filesystem::exists(passwords));
      }
      std::filesystem::remove_all(target.path);
    }
  }
}

// A stop asked while the passwords of a version-1 file are converted (a
// digest each, seconds for the most a start converts) ends the start at
// once: nothing else starts, the file stays as it was, and the exit is a
// stop's.
TEST_F(ServerE2eTest, AStopDuringThePasswordConversionEndsTheStart) {
  const std::string path = folder_ + "/passw.dat";
  std::string file = "\x01";
  for (int32_t id = 1; id <= 1000; ++id) {
    const std::string value = "pw" + std::to_string(id);
    char head[5];
    std::memcpy(head, &id, 4);
    head[4] = static_cast<char>(value.size());
    file += std::string(head, 5) + value;
  }
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << file;
    }
    Process server(SERVER_BINARY, {}, Env());
    ASSERT_TRUE(server.WaitForOutput("Converting 1000 passwords of " + path)) << server.Output();
    kill(server.pid(), signal);
    const int status = server.WaitForExit();
    EXPECT_TRUE(Exited(status, 0)) << status << "\n" << server.Output();
    EXPECT_NE(server.Output().find("Stopped during start-up"), std::string::npos)
        << server.Output();
    EXPECT_EQ(server.Output().find("Starting History Server..."), std::string::npos)
        << server.Output();
    EXPECT_EQ(ReadFile(path), file);
  }
}

// "configuration.gb" as a link to what is not there (a mount not there
// yet) is no missing configuration: the start ends naming the link, and
// no default configuration takes its place.
TEST_F(ServerE2eTest, AConfigurationLinkToNothingRefusesTheStart) {
  const std::string link = folder_ + "/configuration.gb";
  const std::string target = folder_ + "/mount/configuration.gb";
  std::filesystem::create_symlink(target, link);
  Process server(SERVER_BINARY, {}, Env());
  const int status = server.WaitForExit();
  EXPECT_TRUE(Exited(status, 1)) << status << "\n" << server.Output();
  EXPECT_NE(server.Output().find("Start-up failed: " + link + " is a link to " + target +
                                 ", which does not exist"),
            std::string::npos)
      << server.Output();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), target);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(link + ".tmp"));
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

// A network of the test's own: this thread (and the processes it starts)
// moves into a new network namespace whose loopback is up and has, beside
// 127.0.0.1, the address kAddress, which is not a loopback one. Nothing in
// it reaches any other machine. The thread moves back when it goes.
class PrivateNetwork {
 public:
  static constexpr char kAddress[] = "198.51.100.7";

  PrivateNetwork() {
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
      why_ = "no network namespace to come back to";
      return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
      why_ = std::string("no network namespace of the test's own: ") + std::strerror(errno);
      return;
    }
    entered_ = true;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // A second address on the loopback interface (an alias).
    ifreq alias{};
    std::strcpy(alias.ifr_name, "lo:1");
    auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    address->sin_family = AF_INET;
    inet_pton(AF_INET, kAddress, &address->sin_addr);
    up = up && ioctl(fd, SIOCSIFADDR, &alias) == 0;
    if (fd >= 0) close(fd);
    if (!up) why_ = std::string("the private network cannot be set up: ") + std::strerror(errno);
  }
  ~PrivateNetwork() {
    if (entered_) {
      EXPECT_EQ(setns(home_, CLONE_NEWNET), 0) << std::strerror(errno);
    }
    if (home_ >= 0) close(home_);
  }
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  // Empty when the network is there, else why not.
  const std::string& why_not() const { return why_; }

 private:
  int home_ = -1;
  bool entered_ = false;
  std::string why_;
};

// Workstations against the real server: logins, the configuration service,
// rights and passwords.
class SessionsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  void StartServer(std::vector<std::string> env = {}) {
    server_.reset();
    server_ = std::make_unique<ServerProcess>(SERVER_BINARY, folder_, std::move(env));
    ASSERT_TRUE(server_->ready()) << server_->Output();
  }
  std::unique_ptr<TestClient> Client(const std::string& user, const std::string& password,
                                     base::NetError* result, bool force = false) {
    return LogInClient(server_->port(), user, password, result, force);
  }
  std::unique_ptr<TestClient> LogIn(const std::string& user) {
    base::NetError result;
    auto client = Client(user, "", &result);
    EXPECT_EQ(result, base::net::OK) << user;
    return client;
  }
  // "root" and "Клиент 1" logged in, each with a "Configuration" connection.
  void StartWithRootAndOperator() {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    root_ = LogIn("root");
    admin_ = std::make_unique<ConfigurationClient>(root_.get());
    operator_ = LogIn("Клиент 1");
    operator_config_ = std::make_unique<ConfigurationClient>(operator_.get());
  }
  // How often the text occurs in the server's output.
  size_t Count(const std::string& text) { return server_->CountInOutput(text); }
  // Whether an event, unacknowledged, whose text `matches` is among the
  // open events that a new "EventSource" connection of the client is sent.
  bool HasOpenEvent(TestClient* client, const std::function<bool(const std::string&)>& matches) {
    TestClient::Endpoint source = client->Connect("EventSource");
    if (!source.ok() || !client->Send(source.remote_id, model::kEventSendOpen)) return false;
    return client
        ->TakeIf(source.local_id,
                 [&](const server::test::ClientMessage& m) {
                   model::EventRecord event;
                   return m.type == model::kEventRecordMessage && m.Read(&event) &&
                          !event.acked && matches(base::WideToNarrow(event.message));
                 })
        .has_value();
  }
  // Everything the server wrote: its console and its log files.
  std::string AllOutput() {
    std::string all = server_->Output();
    for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/logs"))
      all += ReadFile(entry.path().string());
    return all;
  }

  base::MessagePumpLoop loop_;
  ScopedTempDir temp_dir_{"sessions_e2e"};
  const std::string folder_ = temp_dir_.path();
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<TestClient> root_;
  std::unique_ptr<ConfigurationClient> admin_;
  std::unique_ptr<TestClient> operator_;
  std::unique_ptr<ConfigurationClient> operator_config_;
};

TEST_F(SessionsE2eTest, TheFirstStartServesTheDefaultRowsAndRoot) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto root = LogIn("root");
  EXPECT_EQ(root->user_id(), 11);
  EXPECT_EQ(root->rights(), 3);
  ConfigurationClient config(root.get());
  ASSERT_TRUE(config.connected());

  struct Case {
    model::TableKind kind;
    size_t rows;
  };
  const Case kCases[] = {
      {model::TABLE_TS, 10},          {model::TABLE_TIT, 12},
      {model::TABLE_MODBUS_DEVICES, 0}, {model::TABLE_GROUP, 2},
      {model::TABLE_USER, 11},        {model::TABLE_HISTORICAL_DB, 2},
      {model::TABLE_SUBS, 0},         {model::TABLE_EXPR, 0},
      {model::TABLE_SIM_ITEM, 1},     {model::TABLE_IEC_LINK, 1},
      {model::TABLE_IEC_DEV, 1},      {model::TABLE_MODBUS_PORTS, 0},
      {model::TABLE_FILE, 0},         {model::TABLE_TS_PARAMS, 1},
      {model::TABLE_SERVER_PARAMS, 0}, {model::TABLE_IEC_TRANSMIT, 0},
      {model::TABLE_STATISTICS_DEVICES, 0},
  };
  std::map<int, ConfigurationClient::Rows> tables;
  for (const Case& c : kCases) {
    SCOPED_TRACE(model::KindName(c.kind));
    std::optional<ConfigurationClient::Rows> rows = config.Subscribe(c.kind);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), c.rows);
    tables[c.kind] = *rows;
  }
  const auto& users = tables[model::TABLE_USER];
  EXPECT_EQ(RecordOf<model::UserRecord>(users, 11).name.Get(), "root");
  EXPECT_EQ(RecordOf<model::UserRecord>(users, 11).rights, 3);
  EXPECT_EQ(RecordOf<model::UserRecord>(users, 3).name.Get(), "Клиент 3");
  EXPECT_EQ(RecordOf<model::UserRecord>(users, 3).rights, 0);
  EXPECT_EQ(RecordOf<model::GroupRecord>(tables[model::TABLE_GROUP], 1).name.Get(),
            "Статистика сервера");

  EXPECT_TRUE(Exited(server_->Stop(), 0)) << server_->Output();
  // The session manager starts after the components and goes before them.
  const std::vector<std::string> lines = OrderLines(server_->Output());
  auto starting = std::find(lines.begin(), lines.end(), "Starting Session Manager...");
  ASSERT_NE(starting, lines.end());
  EXPECT_EQ(std::count_if(starting, lines.end(),
                          [](const std::string& l) { return l.rfind("Starting ", 0) == 0; }),
            1);
  ASSERT_NE(starting + 1, lines.end());
  EXPECT_EQ(starting[1], "Destroying Session Manager...");
  EXPECT_EQ(lines.back(), "[cfg_server] Destroyed");
  EXPECT_EQ(Count("[SessionManager] Listening on 'tcp;passive;port=" +
                  std::to_string(server_->port()) + "'"),
            1u);
  EXPECT_EQ(Count("[SessionManager] Session:root: login from TCP 127.0.0.1:"), 1u);
}

TEST_F(SessionsE2eTest, LoginsAreDecidedAndLoggedWithoutThePassword) {
  const std::string password = "e2e-секрет";
  ASSERT_NO_FATAL_FAILURE(StartServer({"SCADA_INITIAL_PASSWORD=" + password}));
  struct Case {
    const char* what;
    const char* user;
    std::string password;
    bool force;
    base::NetError result;
    const char* line;
  };
  const Case kCases[] = {
      {"unknown user", "никто", password, false, base::net::ERR_NETWORK_ACCESS_DENIED,
       "User никто is not found"},
      {"wrong password", "root", "", false, base::net::ERR_NETWORK_ACCESS_DENIED,
       "Incorrect password for user root"},
      {"Cyrillic name in other case", "кЛИЕНТ 3", password, false, base::net::OK,
       "кЛИЕНТ 3: Authorized"},
      {"first login", "root", password, false, base::net::OK, "root: Authorized"},
      {"second login", "ROOT", password, false, base::net::ERR_SSL_BAD_PEER_PUBLIC_KEY,
       "ROOT: Session is already opened"},
      {"forced login", "Root", password, true, base::net::OK,
       "Root: Forced logoff for existing session Session:root"},
  };
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    base::NetError result;
    clients.push_back(Client(c.user, c.password, &result, c.force));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Count(std::string("[SessionManager] ") + c.line), 1u) << server_->Output();
  }
  EXPECT_EQ(clients[2]->user_id(), 3);
  // The first root session was taken over: it ends, the new one serves.
  EXPECT_TRUE(clients[3]->WaitForClose());
  EXPECT_TRUE(clients[5]->Connect("Configuration").ok());
  EXPECT_EQ(Count("[SessionManager] Login request from TCP 127.0.0.1:"), std::size(kCases));
  EXPECT_EQ(Count("Authorization failed (NETWORK_ACCESS_DENIED)"), 2u);
  EXPECT_EQ(Count("Authorization failed (SSL_BAD_PEER_PUBLIC_KEY)"), 1u);

  EXPECT_TRUE(Exited(server_->Stop(), 0));
  EXPECT_EQ(AllOutput().find("секрет"), std::string::npos);
}

// The accounts a first start makes have no password: they serve whoever is
// at the machine, and nobody who only reaches its port.
TEST_F(SessionsE2eTest, TheEmptyPasswordLogsInOnlyFromThisMachine) {
  PrivateNetwork network;
  if (!network.why_not().empty()) GTEST_SKIP() << network.why_not();
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ(Count("[SessionManager] Accounts with an empty password, which may log in only from "
                  "this machine: Клиент 1, Клиент 2, Клиент 3, Клиент 4, Клиент 5, Клиент 6, "
                  "Клиент 7, Клиент 8, Клиент 9, Клиент 10, root"),
            1u)
      << server_->Output();
  struct Case {
    const char* user;
    const char* host;  // the client's address is the one it connects to
    base::NetError result;
    const char* line;
  };
  const std::string refused = std::string("may log in only from this machine, not from ") +
                              PrivateNetwork::kAddress;
  const Case kCases[] = {
      {"root", PrivateNetwork::kAddress, base::net::ERR_NETWORK_ACCESS_DENIED,
       "User root has no password and "},
      {"Клиент 2", PrivateNetwork::kAddress, base::net::ERR_NETWORK_ACCESS_DENIED,
       "User Клиент 2 has no password and "},
      {"root", "127.0.0.1", base::net::OK, "root: Authorized"},
      {"Клиент 2", "127.0.0.1", base::net::OK, "Клиент 2: Authorized"},
  };
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " from " + c.host);
    auto client = std::make_unique<TestClient>(server_->port(), c.host);
    EXPECT_EQ(client->Login(c.user, ""), c.result);
    std::string line = std::string("[SessionManager] ") + c.line;
    if (c.result != base::net::OK) line += refused;
    EXPECT_EQ(Count(line), 1u) << server_->Output();
    clients.push_back(std::move(client));
  }
  EXPECT_EQ(Count("Authorization failed (NETWORK_ACCESS_DENIED)"), 2u);
  EXPECT_TRUE(Exited(server_->Stop(), 0));
}

// A session's channels are bounded: past the bound a connect is refused
// with a result code and a line, and the session serves on.
TEST_F(SessionsE2eTest, ASessionOpensAtMostItsBoundOfChannels) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto client = LogIn("Клиент 1");
  ASSERT_TRUE(client);
  constexpr int32_t kBound = static_cast<int32_t>(server::UserSession::kMaxChannels);
  // The connects in batches (a workstation opens its channels as it shows
  // items), and one past the bound; endpoint ids 0 to kBound.
  constexpr int32_t kBatch = 500;
  for (int32_t first = 0; first <= kBound; first += kBatch) {
    const int32_t last = std::min(first + kBatch, kBound + 1);
    for (int32_t id = first; id < last; ++id)
      ASSERT_TRUE(client->Send(base::kControlRoutingId, base::kConnectMessageType, id,
                               std::string("History"), std::string()));
    // The server's lines are read meanwhile: a full console pipe would
    // stop it.
    ASSERT_TRUE(client->WaitUntil([&] {
      server_->Output();
      return client->received().size() >= size_t(last);
    })) << client->received().size() << " answers";
  }
  std::map<uint8_t, int> answers;
  int32_t refused_id = -1, refusal = 0, kept_handler = -1;
  for (const ClientMessage& message : client->received()) {
    ++answers[message.type];
    int32_t value = 0;
    ASSERT_TRUE(message.Read(&value));
    if (message.type == base::kConnectFailedMessageType) {
      refused_id = message.routing_id;
      refusal = value;
    } else if (message.routing_id == 0) {
      kept_handler = value;
    }
  }
  EXPECT_EQ(answers[base::kConnectedMessageType], kBound);
  EXPECT_EQ(answers[base::kConnectFailedMessageType], 1);
  EXPECT_EQ(refused_id, kBound);
  EXPECT_EQ(static_cast<uint32_t>(refusal),
            static_cast<uint32_t>(base::ResultFromErrno(EMFILE)));  // too many open files
  EXPECT_EQ(Count("[SessionManager] [Клиент 1] Connect History refused: the session has 10000 "
                  "channels open, the most it may"),
            1u);
  // One channel closed makes room for one more; the session goes on.
  ASSERT_TRUE(client->Send(kept_handler, base::kReleaseMessageType));
  ASSERT_TRUE(client->Send(base::kControlRoutingId, base::kConnectMessageType, kBound + 1,
                           std::string("History"), std::string()));
  EXPECT_TRUE(client->Take(kBound + 1, base::kConnectedMessageType));
  EXPECT_TRUE(client->is_open());
  EXPECT_TRUE(Exited(server_->Stop(), 0));
}

TEST_F(SessionsE2eTest, TheAuditTrailKeepsLoginsEditsAndPasswordChangesButNoPassword) {
  const std::string password = "e2e-секрет";
  ASSERT_NO_FATAL_FAILURE(StartServer({"SCADA_INITIAL_PASSWORD=" + password}));
  const std::string typed(200, 'x');  // more than a user name holds
  struct Login {
    std::string user;
    std::string password;
    bool force;
    base::NetError result;
  };
  const Login kLogins[] = {
      {"root", "неверный", false, base::net::ERR_NETWORK_ACCESS_DENIED},
      {typed, password, false, base::net::ERR_NETWORK_ACCESS_DENIED},
      {"root", password, false, base::net::OK},
      {"ROOT", password, true, base::net::OK},
  };
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const Login& l : kLogins) {
    base::NetError result;
    clients.push_back(Client(l.user, l.password, &result, l.force));
    ASSERT_EQ(result, l.result) << l.user;
  }
  ConfigurationClient config(clients.back().get());
  ASSERT_TRUE(config.connected()) << server_->Output();
  model::FieldValueList row(*model::FindRecordType(model::TABLE_TS));
  row.SetText(model::FIELD_NAME, "Аудит");
  row.SetValue(model::FIELD_PARENT, int32_t{2});
  std::optional<ConfigReply> inserted = config.WaitReply(config.Insert(model::TABLE_TS, row.values()));
  ASSERT_TRUE(inserted);
  ASSERT_EQ(inserted->new_id, 11);
  std::optional<ConfigReply> updated = config.WaitReply(config.Update(model::TABLE_TS, 11, row.values()));
  ASSERT_TRUE(updated);
  std::optional<ConfigReply> deleted = config.WaitReply(config.Delete(model::TABLE_TS, 11, false));
  ASSERT_TRUE(deleted);
  std::optional<ConfigReply> set = config.WaitReply(config.SetPassword(2, password, "новый-секрет"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->result, 0);
  EXPECT_TRUE(Exited(server_->Stop(), 0));

  std::string audit;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/logs"))
    if (entry.path().filename().string().rfind("audit_", 0) == 0)
      audit += ReadFile(entry.path().string());
  std::vector<std::string> lines;
  std::istringstream in(audit);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Each line of the trail: its text after the time, or for a login, its
  // text after the peer's port.
  const std::string login = "| Login from \"TCP 127.0.0.1:";
  const std::string kExpected[] = {
      "\" as \"root\": refused (NETWORK_ACCESS_DENIED)\r",
      "\" as \"" + typed.substr(0, 50) + "\": refused (NETWORK_ACCESS_DENIED)\r",
      "\" as \"root\": accepted\r",
      "| Take-over by \"ROOT\": session \"Session:root\" closed\r",
      "\" as \"ROOT\": accepted\r",
      "| Configuration insert of TS row 11 by user \"root\" (id 11): done\r",
      "| Configuration update of TS row 11 by user \"root\" (id 11): done\r",
      "| Configuration delete of TS row 11 by user \"root\" (id 11): done\r",
      "| Password of user \"Клиент 2\" (id 2) set by user \"root\" (id 11): done\r",
  };
  auto next = lines.begin();
  for (const std::string& expected : kExpected) {
    // In this order, each after the one before.
    next = std::find_if(next, lines.end(), [&](const std::string& line) {
      return line.ends_with(expected) && (expected[0] != '"' || line.find(login) == 13);
    });
    ASSERT_NE(next, lines.end()) << expected << "\n" << audit;
  }
  EXPECT_EQ(audit.find(typed.substr(0, 51)), std::string::npos);
  const std::string all = AllOutput();
  for (const char* secret : {"секрет", "неверный"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// A "logs" that cannot be written leaves the server without its log and
// audit files: it says so at once on the console and raises an event for the
// operators, and once the folder can be written the files are used.
TEST_F(SessionsE2eTest, AnUnwritableLogFolderIsToldAndUsedOnceItCanBeWritten) {
  const std::string logs = folder_ + "/logs";
  struct Case {
    const char* what;
    std::function<bool()> spoil;  // false: the case cannot be made here
    std::function<void()> mend;
    const char* error;
  };
  const Case kCases[] = {
      {"a plain file",
       [&] { return bool(std::ofstream(logs) << "in the way"); },
       [&] {
         ASSERT_EQ(unlink(logs.c_str()), 0);
         // The server tries again on its own and may have made the folder
         // already.
         ASSERT_TRUE(mkdir(logs.c_str(), 0755) == 0 ||
                     (errno == EEXIST && std::filesystem::is_directory(logs)))
             << std::strerror(errno);
       },
       "Not a directory"},
      {"a read-only mount",
       [&] {
         return mkdir(logs.c_str(), 0755) == 0 &&
                mount("tmpfs", logs.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
       },
       [&] { ASSERT_EQ(mount("tmpfs", logs.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0); },
       "Read-only file system"},
  };
  // A mount made by a case goes however the case ends.
  struct Unmount {
    const std::string& path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(logs);
    const Unmount unmount{logs};
    if (!c.spoil()) {
      std::cout << "skipped " << c.what << ": " << std::strerror(errno) << "\n";
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(StartServer({"SCADA_TEST_LOG_RETRY_MS=200"}));
    const std::string told = "Log files cannot be written in " + logs + " (" + c.error + ")";
    EXPECT_EQ(Count(told), 1u) << server_->Output();

    // The operators see it among the events awaiting acknowledgement (the
    // case before left its own event open).
    std::unique_ptr<TestClient> root = LogIn("root");
    const std::string text = "Журналы сервера не записываются: папка " + logs + " недоступна (" +
                             c.error + ")";
    EXPECT_TRUE(HasOpenEvent(root.get(), [&](const std::string& event) { return event == text; }))
        << server_->Output();

    ASSERT_NO_FATAL_FAILURE(c.mend());
    ASSERT_TRUE(server_->process().WaitForOutput("Log files are written again in " + logs))
        << server_->Output();
    root.reset();
    std::unique_ptr<TestClient> again = LogIn("Клиент 1");
    again.reset();
    EXPECT_TRUE(Exited(server_->Stop(), 0));
    std::map<std::string, std::string> files;  // by the part before the date
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
      const std::string name = entry.path().filename().string();
      files[name.substr(0, name.find('_'))] += ReadFile(entry.path().string());
    }
    for (const char* part : {"audit", "cfg", "history", "events", "rt-server"}) {
      SCOPED_TRACE(part);
      ASSERT_TRUE(files.contains(part));
      EXPECT_NE(files[part].find("| Version: 1.8.1505\r\n"), std::string::npos);
    }
    EXPECT_NE(files["audit"].find("\" as \"Клиент 1\": accepted\r\n"), std::string::npos)
        << files["audit"];
    EXPECT_NE(files["rt-server"].find("| Destroyed"), std::string::npos);
  }
}

// The names a sink's log files would have, "<prefix>_<yyyymmdd>_<hhmmss>.log"
// of the local time, for each second from now on for `seconds`.
std::vector<std::string> LogFileNames(const std::string& prefix, int seconds) {
  std::vector<std::string> names;
  const time_t now = time(nullptr);
  for (time_t t = now - 1; t < now + seconds; ++t) {
    tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "_%Y%m%d_%H%M%S.log", &local);
    names.push_back(prefix + name);
  }
  return names;
}

// A FIFO at the name of a log file the server opens at its start (here the
// configuration component's, for every second the start may take) is not
// waited for: the server starts, tells it once on the console and to the
// operators, and uses the next name once the FIFO has gone.
TEST_F(SessionsE2eTest, AFifoAtALogFilesNameIsToldAndPassedBy) {
  const std::string logs = folder_ + "/logs";
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  const std::vector<std::string> fifos = LogFileNames("cfg_server", 600);
  for (const std::string& name : fifos) ASSERT_EQ(mkfifo((logs + "/" + name).c_str(), 0644), 0);
  ASSERT_NO_FATAL_FAILURE(StartServer({"SCADA_TEST_LOG_RETRY_MS=200"}));
  const std::string told = "Log files cannot be written in " + logs + " (cfg_server_";
  EXPECT_EQ(Count(told), 1u) << server_->Output();
  const std::string output = server_->Output();
  const size_t at = output.find(told);
  ASSERT_NE(at, std::string::npos) << output;
  const std::string name = output.substr(at + told.size() - 11, fifos[0].size());
  EXPECT_NE(std::find(fifos.begin(), fifos.end(), name), fifos.end()) << name;
  const std::string why = name + " is not a regular file";
  EXPECT_NE(output.find(told.substr(0, told.size() - 11) + why + "): the server runs"),
            std::string::npos)
      << output;
  std::unique_ptr<TestClient> root = LogIn("root");
  EXPECT_TRUE(HasOpenEvent(root.get(), [&](const std::string& event) {
    return event == "Журналы сервера не записываются: папка " + logs + " недоступна (" + why + ")";
  })) << output;

  for (const std::string& fifo : fifos) std::filesystem::remove(logs + "/" + fifo);
  ASSERT_TRUE(server_->process().WaitForOutput("Log files are written again in " + logs +
                                               "; lines lost meanwhile: "))
      << server_->Output();
  root.reset();
  EXPECT_TRUE(Exited(server_->Stop(), 0));
  std::string cfg;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    ASSERT_TRUE(entry.is_regular_file()) << entry.path();
    if (entry.path().filename().string().rfind("cfg_server_", 0) == 0)
      cfg += ReadFile(entry.path().string());
  }
  EXPECT_NE(cfg.find("| Version: 1.8.1505\r\n"), std::string::npos) << cfg;
  // The retries go on over the second's turn, so the loss may be told with
  // a later second's name than the first message's.
  EXPECT_TRUE(std::any_of(fifos.begin(), fifos.end(), [&](const std::string& fifo) {
    return cfg.find("| Lines lost because the file could not be written (" + fifo +
                    " is not a regular file): ") != std::string::npos;
  })) << cfg;
}

// A logs folder that fills while the server runs (a small mount of its
// own): the first write that fails is told once on the console and to the
// operators, however many fail after it; once there is room again the
// server says so with the number of lines lost, and the audit trail marks
// the gap and goes on.
TEST_F(SessionsE2eTest, ALogsFolderThatFillsIsToldOnceAndItsEndWithTheLinesLost) {
  test_support::ScopedSmallDisk disk(folder_ + "/logs", "256k");
  if (!disk.mounted()) GTEST_SKIP() << "no mount of the test's own: " << disk.error();
  const std::string& logs = disk.path();
  ASSERT_NO_FATAL_FAILURE(StartServer({"SCADA_TEST_LOG_RETRY_MS=200"}));
  // The rest of the room taken.
  ASSERT_TRUE(disk.Fill());
  // Logins (each taking the one before over) write to the audit trail
  // until its file's last page is full: its size a whole number of pages
  // that logins no longer change.
  auto log_in = [this] {
    base::NetError result;
    Client("Клиент 1", "", &result, /*force=*/true);
    EXPECT_EQ(result, base::net::OK);
  };
  auto audit_size = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(logs))
      if (entry.path().filename().string().rfind("audit_", 0) == 0) return entry.file_size();
    return std::uintmax_t{0};
  };
  std::uintmax_t full = 0;
  int unchanged = 0;
  for (int i = 0; i < 2000 && unchanged < 3; ++i) {
    log_in();
    const std::uintmax_t size = audit_size();
    unchanged = size % 4096 == 0 && size == full ? unchanged + 1 : 0;
    full = size;
  }
  ASSERT_EQ(unchanged, 3) << full;
  const std::string told = "Log files cannot be written in " + logs + " (No space left on device)";
  ASSERT_TRUE(server_->process().WaitForOutput(told)) << server_->Output();
  for (int i = 0; i < 20; ++i) log_in();
  std::unique_ptr<TestClient> root = LogIn("root");
  EXPECT_TRUE(HasOpenEvent(root.get(), [&](const std::string& event) {
    return event == "Журналы сервера не записываются: папка " + logs +
                        " недоступна (No space left on device)";
  })) << server_->Output();
  root.reset();

  ASSERT_TRUE(disk.Free());
  const std::string again = "Log files are written again in " + logs + "; lines lost meanwhile: ";
  ASSERT_TRUE(server_->process().WaitForOutput(again)) << server_->Output();
  const std::string output = server_->Output();
  EXPECT_GE(std::strtoull(output.c_str() + output.find(again) + again.size(), nullptr, 10), 20u);
  EXPECT_EQ(Count(told), 1u);
  LogIn("Клиент 2");
  EXPECT_TRUE(Exited(server_->Stop(), 0));
  std::string audit;
  for (const auto& entry : std::filesystem::directory_iterator(logs))
    if (entry.path().filename().string().rfind("audit_", 0) == 0)
      audit += ReadFile(entry.path().string());
  const size_t gap =
      audit.find("| Lines lost because the file could not be written (No space left on device): ");
  ASSERT_NE(gap, std::string::npos) << audit;
  EXPECT_NE(audit.find("\" as \"Клиент 2\": accepted\r\n", gap), std::string::npos) << audit;
}

// The logs folder replaced by a link while the server runs: the next log
// file is not made where the link leads, and no file there is deleted; the
// server tells it as a folder that cannot be written.
TEST_F(SessionsE2eTest, ALogsFolderReplacedByALinkIsNotFollowed) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"SCADA_TEST_LOG_RETRY_MS=200"}));
  const std::string logs = folder_ + "/logs";
  const std::string target = folder_ + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  // Named as old files of the audit trail.
  for (int day = 1; day <= 12; ++day)
    std::ofstream(target + "/audit_202301" + (day < 10 ? "0" : "") + std::to_string(day) +
                  "_120000.log")
        << "old\r\n";
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> untouched = listing();
  std::unique_ptr<TestClient> root = LogIn("root");
  ConfigurationClient config(root.get());
  ASSERT_TRUE(config.connected());
  ASSERT_EQ(rename(logs.c_str(), (logs + ".real").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), logs.c_str()), 0);

  // Inserts, each a line of the audit trail, until its file is full and
  // the next one is due.
  const std::string told =
      "Log files cannot be written in " + logs + " (it is a symbolic link, not a folder)";
  model::FieldValueList values(*model::FindRecordType(model::TABLE_GROUP));
  values.SetText(model::FIELD_NAME, "Группа");
  for (int round = 0; round < 50 && Count(told) == 0 && listing() == untouched; ++round) {
    std::vector<int32_t> requests;
    for (int i = 0; i < 200; ++i)
      requests.push_back(config.Insert(model::TABLE_GROUP, values.values()));
    for (const int32_t request : requests) ASSERT_TRUE(config.WaitReply(request));
  }
  EXPECT_EQ(listing(), untouched);
  ASSERT_TRUE(server_->process().WaitForOutput(told)) << server_->Output();

  ASSERT_EQ(unlink(logs.c_str()), 0);
  ASSERT_EQ(rename((logs + ".real").c_str(), logs.c_str()), 0);
  ASSERT_TRUE(server_->process().WaitForOutput("Log files are written again in " + logs))
      << server_->Output();
  root.reset();
  EXPECT_TRUE(Exited(server_->Stop(), 0));
  EXPECT_EQ(listing(), untouched);
}

TEST_F(SessionsE2eTest, AnEditReachesOtherSessionsOnlyWithTheRightAndIsKept) {
  ASSERT_NO_FATAL_FAILURE(StartWithRootAndOperator());
  ConfigurationClient& admin = *admin_;
  ConfigurationClient& watcher = *operator_config_;
  ASSERT_TRUE(admin.Subscribe(model::TABLE_TS));
  ASSERT_TRUE(watcher.Subscribe(model::TABLE_TS));
  auto rename = [](const std::string& name) {
    model::FieldValueList values(*model::FindRecordType(model::TABLE_TS));
    values.SetText(model::FIELD_NAME, name);
    return values;
  };

  // Without the right: refused, and nobody hears of it.
  const int32_t refused = watcher.Update(model::TABLE_TS, 1, rename("Чужая правка").values());
  std::optional<ConfigReply> reply = watcher.WaitReply(refused);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, model::kConfigUpdateDone);
  EXPECT_EQ(reply->result, base::kResultAccessDenied);

  // With it: the editor hears of its change before the reply, the other
  // session hears of it as its first change.
  const int32_t accepted = admin.Update(model::TABLE_TS, 1, rename("Выключатель В-1").values());
  std::optional<ClientMessage> first = admin.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, model::kConfigRowChanged);
  std::optional<ClientMessage> second = admin.Next();
  ASSERT_TRUE(second);
  reply = ConfigurationClient::ParseReply(*second);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->request_id, accepted);
  EXPECT_EQ(reply->result, 0);
  std::optional<RowChangeMessage> change = watcher.NextChange();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->row_id, 1);
  ASSERT_EQ(change->fields.size(), 1u);
  model::TagRecord expected{};
  expected.name.Set("Выключатель В-1");
  EXPECT_EQ(change->fields[0].second, expected.name.raw());

  // Kept across a restart.
  EXPECT_TRUE(Exited(server_->Stop(), 0));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto root = LogIn("root");
  ConfigurationClient again(root.get());
  std::optional<ConfigurationClient::Rows> rows = again.Subscribe(model::TABLE_TS);
  ASSERT_TRUE(rows);
  EXPECT_EQ(RecordOf<model::TsRecord>(*rows, 1).tag.name.Get(), "Выключатель В-1");
}

// Requests sent in one write on one channel are answered in the order they
// were made, the refusals its handler makes itself among the database's
// answers.
TEST_F(SessionsE2eTest, RepliesFollowTheOrderOfTheRequestsRefusalsAmongThem) {
  ASSERT_NO_FATAL_FAILURE(StartWithRootAndOperator());
  constexpr int32_t kRoot = 11;
  constexpr int32_t kDemoted = 2;  // "Клиент 2", given both rights here
  model::FieldValueList both(*model::FindRecordType(model::TABLE_USER));
  both.SetValue(model::FIELD_RIGHTS, int32_t{3});
  std::optional<ConfigReply> given =
      admin_->WaitReply(admin_->Update(model::TABLE_USER, kDemoted, both.values()));
  ASSERT_TRUE(given);
  ASSERT_EQ(given->result, 0);
  auto demoted = LogIn("Клиент 2");
  ConfigurationClient by_demoted(demoted.get());

  auto insert = [](ConfigurationClient* config) {
    model::FieldValueList values(*model::FindRecordType(model::TABLE_GROUP));
    values.SetText(model::FIELD_NAME, "Группа");
    return config->Insert(model::TABLE_GROUP, values.values());
  };
  model::FieldValueList control_only(*model::FindRecordType(model::TABLE_USER));
  control_only.SetValue(model::FIELD_RIGHTS, int32_t{2});
  struct Case {
    const char* what;
    ConfigurationClient* config;
    std::function<std::vector<int32_t>()> send;
    std::vector<int32_t> results;
  };
  const Case kCases[] = {
      {"insert, insert, deleting the own USER row", admin_.get(),
       [&] {
         return std::vector<int32_t>{insert(admin_.get()), insert(admin_.get()),
                                     admin_->Delete(model::TABLE_USER, kRoot, false)};
       },
       {0, 0, base::kResultFail}},
      {"insert, the own RIGHTS set to 2, insert", &by_demoted,
       [&] {
         return std::vector<int32_t>{
             insert(&by_demoted),
             by_demoted.Update(model::TABLE_USER, kDemoted, control_only.values()),
             insert(&by_demoted)};
       },
       {0, 0, base::kResultAccessDenied}},
      {"the own password without the right to configure, then an insert",
       operator_config_.get(),
       [&] {
         return std::vector<int32_t>{operator_config_->SetPassword(1, "", "другой"),
                                     insert(operator_config_.get())};
       },
       {0, base::kResultAccessDenied}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<int32_t> requests = c.send();
    std::vector<int32_t> answered;
    std::vector<int32_t> results;
    while (answered.size() < requests.size()) {
      std::optional<ClientMessage> message = c.config->Next();
      ASSERT_TRUE(message);
      if (std::optional<ConfigReply> reply = ConfigurationClient::ParseReply(*message)) {
        answered.push_back(reply->request_id);
        results.push_back(reply->result);
      }
    }
    EXPECT_EQ(answered, requests);
    EXPECT_EQ(results, c.results);
  }

  // A subscription asked after an insert is answered after it, with the row
  // the insert stored.
  SCOPED_TRACE("an insert, then a subscription to its table");
  const int32_t inserted = insert(admin_.get());
  ASSERT_TRUE(admin_->SendSubscribe(model::TABLE_GROUP));
  std::optional<int32_t> new_id;
  for (;;) {
    std::optional<ClientMessage> message = admin_->Next();
    ASSERT_TRUE(message);
    if (std::optional<ConfigReply> reply = ConfigurationClient::ParseReply(*message)) {
      ASSERT_EQ(reply->request_id, inserted);
      ASSERT_EQ(reply->result, 0);
      new_id = reply->new_id;
      continue;
    }
    if (message->type != model::kConfigSnapshot) continue;
    ASSERT_TRUE(new_id) << "the snapshot came before the reply to the insert asked first";
    std::optional<ConfigurationClient::Rows> rows = ConfigurationClient::ParseSnapshot(*message);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->count(*new_id), 1u);
    break;
  }
}

// Ids are never given twice over the configuration's life: an id freed by
// a deletion stays given after a restart (the events of the deleted object
// would otherwise pass for the new one's), also in a file kept before the
// highest ids given were recorded.
TEST_F(SessionsE2eTest, ADeletedObjectsIdIsNotGivenAgainAfterARestart) {
  struct Case {
    const char* what;
    model::TableKind kind;
    bool file_without_record;  // the id deleted is then the highest in use
  };
  const Case kCases[] = {
      {"TS", model::TABLE_TS, false},
      {"TIT", model::TABLE_TIT, false},
      {"TS of a file without the record", model::TABLE_TS, true},
  };
  auto restart = [this] {
    EXPECT_TRUE(Exited(server_->Stop(), 0)) << server_->Output();
    StartServer();
  };
  ASSERT_NO_FATAL_FAILURE(StartServer());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each as a new session of root's, which takes the one before over.
    auto root = [this] {
      base::NetError result;
      auto client = Client("root", "", &result, /*force=*/true);
      EXPECT_EQ(result, base::net::OK);
      return client;
    };
    auto insert = [&]() -> int32_t {
      auto client = root();
      ConfigurationClient config(client.get());
      model::FieldValueList values(*model::FindRecordType(c.kind));
      values.SetText(model::FIELD_NAME, "Новый");
      std::optional<ConfigReply> reply = config.WaitReply(config.Insert(c.kind, values.values()));
      EXPECT_TRUE(reply && reply->result == 0);
      return reply ? reply->new_id : 0;
    };
    const int32_t id = insert();
    ASSERT_GT(id, 0);
    if (c.file_without_record) {
      EXPECT_TRUE(Exited(server_->Stop(), 0));
      EXPECT_EQ(test_support::RunSqliteTool(folder_ + "/configuration.gb", "DROP TABLE LAST_IDS"),
                "");
      ASSERT_NO_FATAL_FAILURE(StartServer());
    }
    {
      auto client = root();
      ConfigurationClient config(client.get());
      std::optional<ConfigReply> deleted = config.WaitReply(config.Delete(c.kind, id, true));
      ASSERT_TRUE(deleted);
      EXPECT_EQ(deleted->result, 0);
    }
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(insert(), id + 1);
  }
}

// A number from the environment, for a longer run by hand; `fallback`
// when it is not set.
unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

// Ids are never given twice over the configuration's life, whatever ends a
// run of the server: seeded runs of pipelined inserts and deletions on two
// tables, each run ended by a stop or by a kill while requests are under
// way, never have an insert answered with an id at or below one that an
// earlier answer gave or that a stored row had. SCADA_TEST_ID_SEED and
// SCADA_TEST_ID_RUNS give another seed and more runs.
TEST_F(SessionsE2eTest, IdsAreNeverGivenTwiceWhateverEndsARun) {
  const unsigned seed = EnvNumber("SCADA_TEST_ID_SEED", 72);
  const unsigned runs = EnvNumber("SCADA_TEST_ID_RUNS", 8);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto chance = [&](unsigned in) { return random() % in == 0; };
  const model::TableKind kKinds[] = {model::TABLE_TS, model::TABLE_TIT};
  std::map<uint8_t, int32_t> highest;         // answered or stored so far
  std::map<uint8_t, std::vector<int32_t>> rows;  // known to be stored, for deletions
  for (unsigned run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    auto root = LogIn("root");
    {
      // A row a kill left stored without its answer counts as given.
      ConfigurationClient stored(root.get());
      for (const model::TableKind kind : kKinds) {
        std::optional<ConfigurationClient::Rows> snapshot = stored.Subscribe(kind);
        ASSERT_TRUE(snapshot);
        rows[kind].clear();
        for (const auto& [id, row] : *snapshot) {
          rows[kind].push_back(id);
          highest[kind] = std::max(highest[kind], id);
        }
      }
      ASSERT_TRUE(stored.Release());
    }
    ConfigurationClient config(root.get());
    bool killed = false;
    for (unsigned burst = 0, bursts = 1 + random() % 4; burst < bursts && !killed; ++burst) {
      struct Sent {
        int32_t request;
        model::TableKind kind;
        bool insert;
      };
      std::vector<Sent> sent;
      for (unsigned i = 0, count = 1 + random() % 12; i < count; ++i) {
        const model::TableKind kind = kKinds[random() % 2];
        std::vector<int32_t>& ids = rows[kind];
        if (!ids.empty() && chance(3)) {
          std::swap(ids[random() % ids.size()], ids.back());
          sent.push_back({config.Delete(kind, ids.back(), false), kind, false});
          ids.pop_back();
        } else {
          model::FieldValueList values(*model::FindRecordType(kind));
          values.SetText(model::FIELD_NAME, "Сигнал");
          sent.push_back({config.Insert(kind, values.values()), kind, true});
        }
      }
      // The last burst may be cut by a kill after any number of answers.
      killed = burst + 1 == bursts && chance(2);
      const size_t answers = killed ? random() % (sent.size() + 1) : sent.size();
      for (size_t i = 0; i < answers; ++i) {
        std::optional<ConfigReply> reply = config.WaitReply(sent[i].request);
        ASSERT_TRUE(reply);
        if (!sent[i].insert || reply->result != 0) continue;
        EXPECT_GT(reply->new_id, highest[sent[i].kind]) << model::KindName(sent[i].kind);
        highest[sent[i].kind] = reply->new_id;
        rows[sent[i].kind].push_back(reply->new_id);
      }
    }
    if (killed) {
      kill(server_->process().pid(), SIGKILL);
      ASSERT_NE(server_->process().WaitForExit(), -1);
    } else {
      EXPECT_TRUE(Exited(server_->Stop(), 0)) << server_->Output();
    }
  }
}

TEST_F(SessionsE2eTest, PasswordsFollowTheRulesAndADeletedUserIsLoggedOff) {
  ASSERT_NO_FATAL_FAILURE(StartWithRootAndOperator());
  ConfigurationClient& by_root = *admin_;
  ConfigurationClient& by_op = *operator_config_;
  struct Case {
    const char* what;
    ConfigurationClient* caller;
    int32_t user;
    const char* old_password;
    const char* new_password;
    base::StatusCode result;
  };
  const Case kCases[] = {
      {"its own", &by_op, 1, "", "новый-1", 0},
      {"its own, old password wrong", &by_op, 1, "", "новый-2", base::STATUS_BAD_USER_OR_PASSWORD},
      {"another user's", &by_op, 2, "", "новый-3", base::kResultAccessDenied},
      {"another user's, by root", &by_root, 2, "", "новый-4", 0},
      {"no such user", &by_root, 99, "", "новый-5", base::kResultAccessDenied},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::optional<ConfigReply> reply =
        c.caller->WaitReply(c.caller->SetPassword(c.user, c.old_password, c.new_password));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, model::kConfigPasswordSet);
    EXPECT_EQ(reply->result, c.result);
  }
  struct Login {
    const char* user;
    const char* password;
    base::NetError result;
  };
  const Login kLogins[] = {
      {"Клиент 1", "", base::net::ERR_NETWORK_ACCESS_DENIED},
      {"Клиент 1", "новый-1", base::net::OK},
      {"Клиент 2", "новый-4", base::net::OK},
      {"Клиент 2", "новый-3", base::net::ERR_NETWORK_ACCESS_DENIED},
  };
  for (const Login& l : kLogins) {
    SCOPED_TRACE(std::string(l.user) + " " + l.password);
    base::NetError result;
    Client(l.user, l.password, &result, /*force=*/true);
    EXPECT_EQ(result, l.result);
  }

  // A logged-in user whose row is deleted is logged off.
  auto doomed = LogIn("Клиент 5");
  std::optional<ConfigReply> deleted =
      by_root.WaitReply(by_root.Delete(model::TABLE_USER, 5, true));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->result, 0);
  EXPECT_TRUE(doomed->WaitForClose());
  EXPECT_EQ(Count("[SessionManager] [Клиент 5] Close session because of user deletion"), 1u);
  base::NetError result;
  Client("Клиент 5", "", &result);
  EXPECT_EQ(result, base::net::ERR_NETWORK_ACCESS_DENIED);

  EXPECT_TRUE(Exited(server_->Stop(), 0));
  EXPECT_EQ(AllOutput().find("новый-"), std::string::npos);
}

}  // namespace
