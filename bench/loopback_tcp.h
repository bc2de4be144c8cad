// Raw TCP on loopback for benchmarks that compare with it, doing what an
// application does with a socket: one send() per message from the calling
// thread, and reads of up to 64 KB that take the bytes as they come, on a
// reader thread of its own or, with one thread, on the calling thread
// whenever the sending end is full and once the batch is sent. Both ends set
// TCP_NODELAY, as the system's sockets do, so that each send goes out at
// once. RunWindows holds the sender to a window as a protocol with
// acknowledgements does: each send waits for a 3-byte answer that the reader
// gives as soon as it has taken the whole send.
//
// Thread contract: made, used and destroyed on the benchmark's thread; the
// reader thread is its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <semaphore>
#include <thread>
#include <vector>

namespace bench {

// Sets TCP_NODELAY on a socket.
inline void SetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A blocking socket connected to 127.0.0.1:port with TCP_NODELAY, or -1.
inline int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  SetNoDelay(fd);
  return fd;
}

// Two blocking sockets connected to each other on loopback, both with
// TCP_NODELAY: `connecting` made the connection, `accepted` took it; each
// stays -1 when that failed.
inline void ConnectPair(int* connecting, int* accepted) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    *connecting = ConnectLoopback(ntohs(address.sin_port));
    if (*connecting >= 0) *accepted = accept(listener, nullptr, nullptr);
    if (*accepted >= 0) SetNoDelay(*accepted);
  }
  if (listener >= 0) close(listener);
}

// Sends `count` copies of `message`, one send() each (a short send goes on
// with the rest); false when the connection failed. With `advance` each send
// takes the `size` bytes behind the last instead, as a sender of one large
// buffer does.
inline bool SendEach(int fd, const uint8_t* message, size_t size, uint64_t count,
                     bool advance = false) {
  for (uint64_t i = 0; i < count; ++i, message += advance ? size : 0) {
    for (size_t sent = 0; sent < size;) {
      ssize_t n = send(fd, message + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
  }
  return true;
}

class LoopbackTcp {
 public:
  enum class Threads { kOne, kTwo };

  explicit LoopbackTcp(Threads threads) : buffer_(64 * 1024) {
    ConnectPair(&sender_, &receiver_);
    if (ok() && threads == Threads::kTwo) reader_ = std::thread([this] { Read(); });
  }
  ~LoopbackTcp() {
    done_ = true;
    go_.release();
    if (sender_ >= 0) shutdown(sender_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (sender_ >= 0) close(sender_);
    if (receiver_ >= 0) close(receiver_);
  }
  LoopbackTcp(const LoopbackTcp&) = delete;
  LoopbackTcp& operator=(const LoopbackTcp&) = delete;

  bool ok() const { return sender_ >= 0 && receiver_ >= 0; }

  // Sends `count` copies of the message, one send() each, and returns once
  // the reader has taken all of their bytes; false when the connection
  // failed. With `advance`, each send takes the next `size` bytes of one
  // buffer of size * count bytes instead.
  bool RunBatch(const uint8_t* message, size_t size, uint64_t count, bool advance = false) {
    if (!reader_.joinable()) return RunBatchOnOneThread(message, size, count, advance);
    expected_ = size * count;
    answer_every_ = 0;
    go_.release();
    bool sent = SendEach(sender_, message, size, count, advance);
    if (!sent) shutdown(sender_, SHUT_WR);  // the reader sees the end instead of waiting
    done_batch_.acquire();
    return sent && !failed_;
  }

  // Sends `count` copies of `window`, one send() each, each once the reader
  // has answered the one before; returns once the last is answered. False
  // when the connection failed. With `advance`, as RunBatch.
  bool RunWindows(const uint8_t* window, size_t size, uint64_t count, bool advance = false) {
    if (!reader_.joinable()) {
      for (uint64_t i = 0; i < count; ++i, window += advance ? size : 0) {
        if (!RunBatchOnOneThread(window, size, 1) || !Answer() || !TakeAnswer()) return false;
      }
      return true;
    }
    expected_ = size * count;
    answer_every_ = size;
    go_.release();
    bool sent = true;
    for (uint64_t i = 0; i < count && sent; ++i, window += advance ? size : 0)
      sent = SendEach(sender_, window, size, 1) && TakeAnswer();
    if (!sent) shutdown(sender_, SHUT_WR);
    done_batch_.acquire();
    return sent && !failed_;
  }

 private:
  static constexpr uint8_t kAnswer[3] = {3, 0, 5};

  bool Answer() { return SendEach(receiver_, kAnswer, sizeof kAnswer, 1); }
  bool TakeAnswer() {
    uint8_t answer[sizeof kAnswer];
    return recv(sender_, answer, sizeof answer, MSG_WAITALL) == sizeof answer;
  }

  bool RunBatchOnOneThread(const uint8_t* message, size_t size, uint64_t count,
                           bool advance = false) {
    uint64_t got = 0;
    // Takes what waits without blocking; false when the connection failed.
    auto drain = [&] {
      for (;;) {
        ssize_t n = recv(receiver_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n > 0) {
          got += static_cast<uint64_t>(n);
          continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
    };
    for (uint64_t i = 0; i < count; ++i, message += advance ? size : 0) {
      for (size_t sent = 0; sent < size;) {
        ssize_t n = send(sender_, message + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (!drain()) return false;
        } else {
          return false;
        }
      }
    }
    while (got < size * count) {
      ssize_t n = recv(receiver_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return false;
      got += static_cast<uint64_t>(n);
    }
    return true;
  }

  void Read() {
    for (;;) {
      go_.acquire();
      if (done_) return;
      for (uint64_t got = 0; got < expected_;) {
        ssize_t n = recv(receiver_, buffer_.data(), buffer_.size(), 0);
        if (n <= 0) {
          failed_ = true;
          break;
        }
        got += static_cast<uint64_t>(n);
        // A window is in (the sender waits for its answer before the next).
        if (answer_every_ != 0 && got % answer_every_ == 0 && !Answer()) {
          failed_ = true;
          break;
        }
      }
      done_batch_.release();
    }
  }

  std::vector<uint8_t> buffer_;
  int sender_ = -1;
  int receiver_ = -1;
  uint64_t expected_ = 0;      // set before go_ is released
  uint64_t answer_every_ = 0;  // the same; 0: no answers
  std::counting_semaphore<> go_{0};
  std::binary_semaphore done_batch_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> failed_{false};
  std::thread reader_;
};

}  // namespace bench
