// A TCP proxy of the tests' own between a client and a server on loopback,
// which a test makes misbehave as a network does: Hold stops passing bytes
// either way (what arrives meanwhile waits, unread, in the sockets), Cut
// closes the client's side of every connection (its server side too, unread
// bytes and all), and Pass lets bytes through again. New connections are
// accepted at all times but while refused; while held, one is connected to
// the server only once bytes pass again. So a client whose session breaks
// can restore it through the proxy once it passes. Refuse closes the
// listener and cuts every connection, as a firewall or a network restart
// would: connections to the port are refused outright until Listen opens
// it again, on the same port.
//
// The proxy runs on a thread of its own, woken through a pipe; Hold, Cut
// and Pass return once that thread has taken them, so that what the test
// does next (a click that sends) meets the proxy in the new state.
//
// Built on the standard and POSIX libraries alone.
//
// Thread contract: the methods from the test's thread; the proxy's thread
// is its own and ends with the object.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

class TcpProxy {
 public:
  // Listens on a free loopback port, passing to 127.0.0.1:`target_port`;
  // port() is 0 when it could not listen.
  explicit TcpProxy(uint16_t target_port) : target_port_(target_port) {
    uint16_t port = 0;
    listen_fd_ = OpenListener(&port);
    if (listen_fd_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    port_ = port;
    thread_ = std::thread([this] { Run(); });
  }
  ~TcpProxy() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
      }
      const char byte = 0;
      (void)!write(wake_[1], &byte, 1);
      thread_.join();
    }
    for (const Pair& pair : pairs_) ClosePair(pair);
    for (int fd : {listen_fd_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
  }
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  uint16_t port() const { return port_; }

  void Hold() {
    Change([this] { passing_ = false; });
  }
  void Pass() {
    Change([this] { passing_ = true; });
  }
  void Cut() {
    Change([this] { cut_ = true; });
  }
  void Refuse() {
    Change([this] {
      refusing_ = true;
      cut_ = true;
    });
  }
  // False when the port could not be had again.
  bool Listen() {
    Change([this] { refusing_ = false; });
    std::lock_guard<std::mutex> lock(mutex_);
    return listen_fd_ >= 0;
  }

 private:
  struct Pair {
    int client = -1;
    int server = -1;  // -1 until bytes first pass
  };

  // Applies the change on the proxy's thread and waits until it has.
  template <class F>
  void Change(F change) {
    std::unique_lock<std::mutex> lock(mutex_);
    change();
    const uint64_t wanted = ++requested_;
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    taken_cv_.wait(lock, [&] { return taken_ >= wanted; });
  }

  // A listener on loopback at `*port` (0: any free port, stored back); -1
  // when it cannot be had.
  static int OpenListener(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(*port);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(fd);
      return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
  }

  static void ClosePair(const Pair& pair) {
    if (pair.client >= 0) close(pair.client);
    if (pair.server >= 0) close(pair.server);
  }

  int ConnectToServer() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(target_port_);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return fd;
    if (fd >= 0) close(fd);
    return -1;
  }

  // Moves what one side has to the other; false when either side ended.
  static bool Move(int from, int to) {
    char buffer[16384];
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = write(to, buffer + done, static_cast<size_t>(n - done));
      if (written <= 0) return false;
      done += written;
    }
    return true;
  }

  void Run() {
    while (true) {
      bool passing;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (cut_) {
          for (const Pair& pair : pairs_) ClosePair(pair);
          pairs_.clear();
          cut_ = false;
        }
        if (refusing_ && listen_fd_ >= 0) {
          close(listen_fd_);
          listen_fd_ = -1;
        } else if (!refusing_ && listen_fd_ < 0) {
          uint16_t port = port_;
          listen_fd_ = OpenListener(&port);
        }
        passing = passing_;
        if (passing) {
          for (Pair& pair : pairs_)
            if (pair.server < 0) pair.server = ConnectToServer();
        }
        taken_ = requested_;
      }
      taken_cv_.notify_all();
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      if (passing) {
        for (const Pair& pair : pairs_) {
          fds.push_back({pair.client, POLLIN, 0});
          fds.push_back({pair.server, POLLIN, 0});
        }
      }
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) {
        char drained[64];
        while (read(wake_[0], drained, sizeof drained) > 0) {
        }
      }
      if (fds[1].revents & POLLIN) {
        const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          pairs_.push_back({client, passing ? ConnectToServer() : -1});
        }
      }
      if (!passing) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!passing_ || cut_) continue;  // changed meanwhile: taken on the next turn
      std::vector<Pair> kept;
      for (size_t i = 0; i < pairs_.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
        const Pair& pair = pairs_[i];
        const pollfd& from_client = fds[2 + 2 * i];
        const pollfd& from_server = fds[2 + 2 * i + 1];
        bool alive = pair.server >= 0;
        if (alive && from_client.revents != 0) alive = Move(pair.client, pair.server);
        if (alive && from_server.revents != 0) alive = Move(pair.server, pair.client);
        if (alive) kept.push_back(pair);
        else ClosePair(pair);
      }
      // Pairs accepted during this turn come after those polled.
      for (size_t i = (fds.size() - 2) / 2; i < pairs_.size(); ++i) kept.push_back(pairs_[i]);
      pairs_ = std::move(kept);
    }
  }

  const uint16_t target_port_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable taken_cv_;
  uint64_t requested_ = 0;
  uint64_t taken_ = 0;
  bool passing_ = true;
  bool cut_ = false;
  bool refusing_ = false;
  bool stopping_ = false;
  std::vector<Pair> pairs_;
};

}  // namespace test_support
