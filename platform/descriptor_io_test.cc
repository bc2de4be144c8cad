#include "platform/descriptor_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

constexpr int kBoundMs = 50;
// What a case's call gives: EAGAIN, having waited the bound; or as many
// bytes as the pipe holds.
constexpr ssize_t kWaitedTheBound = -1;
constexpr ssize_t kThePipesSize = -2;

// A pipe and a pseudo-terminal in key mode, all of their descriptions
// blocking, as a program is given them.
class SharedDescriptions {
 public:
  SharedDescriptions() {
    if (pipe2(pipe_, O_CLOEXEC) != 0 ||
        openpty(&master_, &terminal_, nullptr, nullptr, nullptr) != 0)
      return;
    termios keys;
    tcgetattr(terminal_, &keys);
    keys.c_lflag &= ~(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    valid_ = tcsetattr(terminal_, TCSANOW, &keys) == 0;
    pipe_size_ = static_cast<size_t>(fcntl(pipe_[0], F_GETPIPE_SZ));
  }
  ~SharedDescriptions() {
    for (int fd : {pipe_[0], pipe_[1], master_, terminal_})
      if (fd >= 0) close(fd);
  }

  bool valid() const { return valid_; }
  int pipe_in() const { return pipe_[0]; }
  int pipe_out() const { return pipe_[1]; }
  int terminal() const { return terminal_; }
  int master() const { return master_; }
  size_t pipe_size() const { return pipe_size_; }

  // Fills the pipe to the brim, the description left as it was.
  void FillPipe() {
    const int flags = fcntl(pipe_[1], F_GETFL);
    fcntl(pipe_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (write(pipe_[1], chunk.data(), chunk.size()) > 0) {
    }
    fcntl(pipe_[1], F_SETFL, flags);
  }
  // Empties the pipe without waiting.
  void DrainPipe() {
    char buffer[4096];
    pollfd ready{pipe_[0], POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && read(pipe_[0], buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int pipe_[2] = {-1, -1};
  int master_ = -1;
  int terminal_ = -1;
  size_t pipe_size_ = 0;
  bool valid_ = false;
};

// A call that would wait for good on a blocking description returns once it
// has waited the bound, with what it did; the description keeps its flags;
// and the timer that bounded it interrupts nothing after.
TEST(DescriptorIoTest, ACallOnASharedDescriptionWaitsTheBoundAtMost) {
  struct Case {
    const char* what;
    std::function<void(SharedDescriptions&)> set_up;
    std::function<ssize_t(SharedDescriptions&)> call;
    // Frees a call that waits, so that the test ends either way.
    std::function<void(SharedDescriptions&)> free;
    ssize_t result;  // bytes, or one of the two above
  };
  char buffer[256];
  const std::vector<Case> cases = {
      {"a write to a full pipe", [](SharedDescriptions& d) { d.FillPipe(); },
       [&](SharedDescriptions& d) { return WriteWithin(d.pipe_out(), "x", 1, kBoundMs); },
       [](SharedDescriptions& d) { d.DrainPipe(); }, kWaitedTheBound},
      {"a read of an empty pipe", nullptr,
       [&](SharedDescriptions& d) {
         return ReadWithin(d.pipe_in(), buffer, sizeof buffer, kBoundMs);
       },
       [](SharedDescriptions& d) { (void)!write(d.pipe_out(), "x", 1); }, kWaitedTheBound},
      {"a read of a terminal nobody types on", nullptr,
       [&](SharedDescriptions& d) {
         return ReadWithin(d.terminal(), buffer, sizeof buffer, kBoundMs);
       },
       [](SharedDescriptions& d) { (void)!write(d.master(), "x", 1); }, kWaitedTheBound},
      {"a write to a terminal paused (Ctrl-S)",
       [](SharedDescriptions& d) { tcflow(d.terminal(), TCOOFF); },
       [&](SharedDescriptions& d) { return WriteWithin(d.terminal(), "x", 1, kBoundMs); },
       [](SharedDescriptions& d) { tcflow(d.terminal(), TCOON); }, kWaitedTheBound},
      {"a write of more than the pipe has room for", nullptr,
       [&](SharedDescriptions& d) {
         const std::string more(2 * d.pipe_size(), 'x');
         return WriteWithin(d.pipe_out(), more.data(), more.size(), kBoundMs);
       },
       [](SharedDescriptions& d) { d.DrainPipe(); }, kThePipesSize},
      {"a read of what waits", [](SharedDescriptions& d) { (void)!write(d.master(), "ab", 2); },
       [&](SharedDescriptions& d) {
         return ReadWithin(d.terminal(), buffer, sizeof buffer, kBoundMs);
       },
       nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedDescriptions descriptions;
    ASSERT_TRUE(descriptions.valid());
    if (c.set_up) c.set_up(descriptions);
    int error = 0;
    auto called = std::async(std::launch::async, [&] {
      const ssize_t n = c.call(descriptions);
      error = errno;
      // A signal of the bound still on its way would cut this wait short.
      pollfd nothing{descriptions.pipe_in(), 0, 0};
      const int later = poll(&nothing, 1, 4 * kBoundMs);
      return std::make_pair(n, later < 0 ? errno : 0);
    });
    const bool returned = called.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned && c.free) c.free(descriptions);
    const auto [n, later_error] = called.get();
    ASSERT_TRUE(returned) << "the call waited past its bound";
    if (c.result == kWaitedTheBound) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(error, EAGAIN) << strerror(error);
    } else {
      EXPECT_EQ(n, c.result == kThePipesSize ? static_cast<ssize_t>(descriptions.pipe_size())
                                             : c.result);
    }
    EXPECT_EQ(later_error, 0) << "a later call was interrupted: " << strerror(later_error);
    for (int fd : {descriptions.pipe_in(), descriptions.pipe_out(), descriptions.terminal()})
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << fd;
  }
}

}  // namespace
}  // namespace platform
