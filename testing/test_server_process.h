// The real server process for end-to-end tests: Process runs a program with
// its output collected as it comes (from a pipe, or a terminal when keys are
// to be typed), so that a program that writes a lot never waits for the
// test to read; ServerProcess starts `server` in a data folder, listening on
// a port of its own, and waits until it serves.
//
// The port: one drawn from below the kernel's range of ephemeral ports
// (PickFreePort) and given in SCADA_TEST_LISTEN_PORT, so that a restart on
// it does not find it held as the local end of another test's connection;
// one taken in between by another program is drawn again. (A port the kernel
// hands out would soon be handed again to some outgoing connection.)
// The server runs in service mode, so that its READY=1 on a notify socket
// in the data folder says when it listens; every wait has a time limit.
//
// Thread contract: the test's thread only (a Process reads the output on a
// thread of its own).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/base/sequence_checker.h"
#include "gtest/gtest.h"

extern char** environ;

namespace server::test {

using ProcessClock = std::chrono::steady_clock;
inline constexpr auto kProcessTimeLimit = std::chrono::seconds(30);

// The descriptor limit (RLIMIT_NOFILE) a child starts with; a hard limit of
// 0 leaves the inherited one.
struct DescriptorLimits {
  uint64_t soft = 0;
  uint64_t hard = 0;
};

// One child process with its output collected, from a pipe or a terminal.
class Process {
 public:
  Process(const std::string& binary, std::vector<std::string> args, std::vector<std::string> env,
          bool terminal = false, DescriptorLimits descriptors = {}) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    args.insert(args.begin(), binary);

    // Made before the fork: the child must not allocate, since another
    // thread (a Process's reader) may hold the allocator's lock then.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2] = {-1, -1};
    if (terminal) {
      pid_ = forkpty(&output_fd_, nullptr, nullptr, nullptr);
    } else {
      EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
      pid_ = fork();
    }
    if (pid_ == 0) {
      if (descriptors.hard != 0) {
        rlimit limit{static_cast<rlim_t>(descriptors.soft), static_cast<rlim_t>(descriptors.hard)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      if (!terminal) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
      }
      execve(binary.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (!terminal) {
      close(out[1]);
      output_fd_ = out[0];
    }
    fcntl(output_fd_, F_SETFL, O_NONBLOCK);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reader_ = std::thread([this] { ReadOutput(); });
  }

  ~Process() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    Wake();
    reader_.join();
    if (output_fd_ >= 0) close(output_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // All output so far: also what the reader thread has not come to yet,
  // so that what the program wrote before it answered is there.
  std::string Output() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    std::lock_guard<std::mutex> hold(lock_);
    if (!held_ && !ended_ && !stopping_) ReadAvailableLocked(/*to_end=*/true);
    return output_;
  }

  // How often the text occurs in the output so far.
  size_t CountInOutput(const std::string& text) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    size_t count = 0;
    const std::string output = Output();
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
      ++count;
    return count;
  }

  bool WaitForOutput(const std::string& text) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    std::unique_lock<std::mutex> hold(lock_);
    return grown_.wait_until(hold, ProcessClock::now() + kProcessTimeLimit,
                             [&] { return output_.find(text) != std::string::npos; });
  }

  // The output is not read until ResumeOutput: what the program writes
  // fills the pipe, and then its writes wait (a console that nobody reads).
  void HoldOutput() { SetHeld(true); }
  void ResumeOutput() { SetHeld(false); }

  // True, with the wait status, once the process has ended and its output
  // is read to the end; never waits.
  bool HasExited(int* status) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;
      // All it wrote is in the pipe or the terminal now.
      std::lock_guard<std::mutex> hold(lock_);
      ReadAvailableLocked(/*to_end=*/true);
    }
    if (exited_ && status) *status = status_;
    return exited_;
  }

  // The wait status; -1 when the process did not end in time. Between
  // checks `between` runs (for example to press a key again).
  int WaitForExit(const std::function<void()>& between = nullptr) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    for (auto end = ProcessClock::now() + kProcessTimeLimit; ProcessClock::now() < end;) {
      int status;
      if (HasExited(&status)) return status;
      if (between) between();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(output_fd_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

 private:
  void SetHeld(bool held) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      held_ = held;
    }
    Wake();
  }
  void Wake() {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

  // The reader thread: the output as it comes, until its end or the
  // process object goes.
  void ReadOutput() {
    for (;;) {
      bool held;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_ || ended_) return;
        held = held_;
      }
      pollfd p[2] = {{wake_fd_, POLLIN, 0}, {held ? -1 : output_fd_, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[0].revents != 0) {
        uint64_t count;
        (void)!read(wake_fd_, &count, sizeof count);
      }
      if (held || p[1].revents == 0) continue;
      std::lock_guard<std::mutex> hold(lock_);
      ReadAvailableLocked(/*to_end=*/false);
    }
  }
  // Reads a chunk, or (to_end) all there is; under the lock, so that chunks
  // keep their order whoever reads.
  void ReadAvailableLocked(bool to_end) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(output_fd_, buffer, sizeof buffer);
      if (n > 0) {
        output_.append(buffer, static_cast<size_t>(n));
        if (to_end) continue;
        break;
      }
      if (n < 0 && errno == EINTR) continue;
      // The end, or a terminal whose other side has gone.
      if (n == 0 || errno != EAGAIN) ended_ = true;
      break;
    }
    grown_.notify_all();
  }

  pid_t pid_ = -1;
  int output_fd_ = -1;
  int wake_fd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::mutex lock_;
  std::condition_variable grown_;
  std::string output_;  // guarded by lock_, as are the flags below
  bool held_ = false;
  bool ended_ = false;
  bool stopping_ = false;
  std::thread reader_;

  SEQUENCE_CHECKER(sequence_checker_);
};

// A TCP port that nothing holds at the moment of asking; 0 when none was
// found. The port is drawn at random from below the kernel's range of
// ephemeral ports: a port the kernel handed out would soon be handed again,
// as the local end of some other test's outgoing connection, and the server
// would then find it taken.
inline uint16_t PickFreePort() {
  int ephemeral_low = 32768;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &ephemeral_low) != 1) ephemeral_low = 32768;
    std::fclose(range);
  }
  constexpr int kLowest = 10000;
  if (ephemeral_low <= kLowest + 1000) ephemeral_low = 65536;  // an odd range: use the top
  std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> pick(kLowest, std::min(ephemeral_low, 65536) - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(pick(random));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int on = 1;  // as the server binds its listener
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

// A socket of the test's listening on a port the kernel gives (the port in
// `*port`), so that a server told to listen there finds it taken; -1 when
// it cannot be made. The caller closes it.
inline int ListenOnAnyPort(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The setting that has the server listen on any free port and say which.
inline constexpr char kAnyPortSetting[] = "SCADA_TEST_LISTEN_PORT=0";

// The port in the first "[<who>] Listening on port <n>" of a log (the first
// "Listening on port <n>" when who is empty); 0 when there is none.
inline uint16_t FindListeningPort(const std::string& log, const std::string& who = "") {
  const std::string said = (who.empty() ? "" : "[" + who + "] ") + "Listening on port ";
  const size_t at = log.find(said);
  if (at == std::string::npos) return 0;
  const long port = std::strtol(log.c_str() + at + said.size(), nullptr, 10);
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

// The port a server started with kAnyPortSetting (or one of its listeners
// configured with port 0, named by `who`) says it listens on, once it has
// said so; 0 when it did not within the time limit.
inline uint16_t ListeningPort(Process& server, const std::string& who = "") {
  if (!server.WaitForOutput((who.empty() ? "" : "[" + who + "] ") + "Listening on port "))
    return 0;
  return FindListeningPort(server.Output(), who);
}

// The lines of one logger's files in a server's data folder
// ("logs/<logger>_<date>_<time>.log"), in the order of their names, which
// is the order they were begun; none when there are none.
inline std::vector<std::string> LogFileLines(const std::string& data_folder,
                                             const std::string& logger) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(data_folder + "/logs", error)) {
    if (entry.path().filename().string().starts_with(logger + "_"))
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const std::string& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  }
  return lines;
}

class ServerProcess {
 public:
  static constexpr int kAttempts = 5;

  // Starts `binary` as a service with SCADA_DATA_DIR = `folder`, the
  // variables in `env` and the descriptor limit, and waits until it is
  // ready (ready() tells). A nonzero `port` is used instead of any free one:
  // a restart on the port that clients know.
  ServerProcess(const std::string& binary, const std::string& folder,
                std::vector<std::string> env = {}, DescriptorLimits descriptors = {},
                uint16_t port = 0) {
    const std::string socket_path = folder + "/notify";
    notify_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    unlink(socket_path.c_str());
    if (bind(notify_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    env.push_back("SCADA_DATA_DIR=" + folder);
    env.push_back("NOTIFY_SOCKET=" + socket_path);
    env.push_back("");
    // A known port may still be held a moment by the server before; a port
    // drawn may have been taken since.
    for (int attempt = 0; attempt < kAttempts && !ready_; ++attempt) {
      const uint16_t listen = port != 0 ? port : PickFreePort();
      if (listen == 0) break;
      env.back() = "SCADA_TEST_LISTEN_PORT=" + std::to_string(listen);
      process_ = std::make_unique<Process>(binary, std::vector<std::string>{"-service"}, env,
                                           /*terminal=*/false, descriptors);
      ready_ = WaitForReady();
      port_ = listen;
      if (!ready_ && process_->Output().find("ADDRESS_IN_USE") == std::string::npos) break;
    }
    if (!ready_) port_ = 0;
  }
  ~ServerProcess() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    if (process_ && !process_->HasExited(nullptr)) Stop();
    if (notify_fd_ >= 0) close(notify_fd_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  Process& process() { return *process_; }
  std::string Output() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return process_->Output();
  }
  size_t CountInOutput(const std::string& text) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return process_->CountInOutput(text);
  }

  // Stops the server as the service manager does; the wait status, -1 when
  // it did not end in time.
  int Stop() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    kill(process_->pid(), SIGTERM);
    return process_->WaitForExit();
  }
  // Stops the server and expects it to end cleanly, with no sanitizer
  // report in its output.
  void ExpectCleanStop() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    const int status = Stop();
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << Output();
    EXPECT_EQ(Output().find("runtime error"), std::string::npos);
    EXPECT_EQ(Output().find("Sanitizer"), std::string::npos);
  }

 private:
  // READY=1 on the notify socket, or false once the process has ended or
  // the time limit has passed.
  bool WaitForReady() {
    for (auto end = ProcessClock::now() + kProcessTimeLimit; ProcessClock::now() < end;) {
      pollfd p{notify_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) {
        char buffer[128] = {};
        ssize_t n = recv(notify_fd_, buffer, sizeof buffer - 1, 0);
        if (n > 0 && std::string(buffer, n) == "READY=1") return true;
      }
      if (process_->HasExited(nullptr)) return false;
    }
    return false;
  }

  int notify_fd_ = -1;
  uint16_t port_ = 0;
  bool ready_ = false;
  std::unique_ptr<Process> process_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server::test
