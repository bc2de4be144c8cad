// A real X display for the tests that drive the client's windows as an
// operator does, by keys and clicks: XDisplay starts Xvfb on a display it
// finds free itself (Xvfb picks the number and writes it back), and
// XDoTool runs xdotool against it. Keys typed this way go through the
// window system as an operator's do (focus, default buttons, the native
// window before the widget), which a test that sends events to a widget
// never sees.
//
// The display's keyboard has a Russian and a Latin group, the Russian one in
// force, as on an operator's desktop switched to Russian: xdotool types a
// Cyrillic letter as its key in that group, so the program reads it by the
// map and the group it already has, and never binds a spare key to a letter
// (the program could read such a key only after the binding is gone). For
// a Latin letter xdotool sets the Latin group around the key alone; Qt
// takes its text then, and finds a Latin shortcut (Ctrl+T) in either
// group, as it does for an operator typing in Russian.
//
// The tests skip when Xvfb is not installed (XDisplay::Installed); the
// project's setup script installs it with xdotool and setxkbmap.
//
// Thread contract: the test's thread only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/base/sequence_checker.h"
#include "testing/test_server_process.h"

namespace test_support {

class XDisplay {
 public:
  // How long Xvfb may take to come up, and an xdotool run to end.
  static constexpr auto kTimeLimit = std::chrono::seconds(60);

  // Xvfb and xdotool on the PATH.
  static bool Installed() { return OnPath("Xvfb"); }
  static bool HasXDoTool() { return OnPath("xdotool"); }

  // Starts Xvfb and loads the keyboard map; available() tells whether both
  // went well, error() why not.
  XDisplay() {
    if (!Installed()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
             // No key repeats: a key that xdotool holds down longer on a
             // loaded machine must still come once.
             "-ardelay", "60000", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The display's number and a newline once it serves.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + kTimeLimit;
    while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char buffer[16];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      error_ = "Xvfb did not start";
      return;
    }
    number.resize(number.find('\n'));
    // Loaded before any program connects: each reads the map once.
    std::string output;
    const int status = RunOn(":" + number, "setxkbmap", {"-layout", "ru,us"}, &output);
    if (status != 0) {
      error_ = "setxkbmap could not load the keyboard map (" + std::to_string(status) + "): " +
               output;
      return;
    }
    name_ = ":" + number;
  }
  ~XDisplay() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool available() const { return !name_.empty(); }
  // Why the display is not available.
  const std::string& error() const { return error_; }
  // ":N".
  const std::string& name() const { return name_; }

  // Runs xdotool with the arguments on this display to its end; its exit
  // code, -1 when it did not end in time. Its output goes to `output`.
  int XDoTool(std::vector<std::string> args, std::string* output = nullptr) const {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return RunOn(name_, "xdotool", std::move(args), output);
  }

  // Starts xdotool in the background, for keys meant for a window that the
  // test's own thread runs (a modal dialog's loop): its `search --sync`
  // waits for the window to show. The caller waits for its end.
  std::unique_ptr<server::test::Process> StartXDoTool(std::vector<std::string> args) const {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return std::make_unique<server::test::Process>(Which("xdotool"), std::move(args),
                                                   std::vector<std::string>{"DISPLAY=" + name_});
  }

  // The full path of a program on the PATH, or "" when there is none.
  static std::string Which(const std::string& program) {
    const char* path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= folders.size()) {
      size_t end = folders.find(':', begin);
      if (end == std::string::npos) end = folders.size();
      const std::string candidate = folders.substr(begin, end - begin) + "/" + program;
      if (end > begin && access(candidate.c_str(), X_OK) == 0) return candidate;
      begin = end + 1;
    }
    return "";
  }

 private:
  static bool OnPath(const std::string& program) { return !Which(program).empty(); }

  // Runs a program of the PATH on the display `name` to its end; its exit
  // code (127 when it could not run), -1 when it did not end in time. Its
  // output goes to `output`.
  static int RunOn(const std::string& name, const std::string& program,
                   std::vector<std::string> args, std::string* output = nullptr) {
    server::test::Process tool(Which(program), std::move(args), {"DISPLAY=" + name});
    const int status = tool.WaitForExit();
    if (output != nullptr) *output = tool.Output();
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  std::string name_;
  std::string error_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace test_support
