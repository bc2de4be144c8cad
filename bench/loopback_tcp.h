// Raw TCP on loopback for benchmarks that compare with it: a connected pair
// of blocking sockets, and a writer thread that sends `count` times the same
// chunk (one send() call per chunk) each time a batch is asked for, while
// the calling thread reads the whole batch.
//
// Thread contract: made, used and destroyed on the benchmark's thread; the
// writer thread is its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

class LoopbackTcp {
 public:
  LoopbackTcp(std::vector<uint8_t> chunk, uint64_t count)
      : chunk_(std::move(chunk)), count_(count), buffer_(64 * 1024) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      sender_ = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(sender_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        receiver_ = accept(listener, nullptr, nullptr);
    }
    close(listener);
    if (ok()) writer_ = std::thread([this] { Write(); });
  }
  ~LoopbackTcp() {
    done_ = true;
    go_.release();
    if (writer_.joinable()) writer_.join();
    if (sender_ >= 0) close(sender_);
    if (receiver_ >= 0) close(receiver_);
  }
  LoopbackTcp(const LoopbackTcp&) = delete;
  LoopbackTcp& operator=(const LoopbackTcp&) = delete;

  bool ok() const { return sender_ >= 0 && receiver_ >= 0; }
  uint64_t batch_bytes() const { return chunk_.size() * count_; }

  // One batch sent by the writer and read here in full; false when the
  // connection failed.
  bool RunBatch() {
    go_.release();
    for (uint64_t got = 0; got < batch_bytes();) {
      ssize_t n = recv(receiver_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return false;
      got += static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  void Write() {
    for (;;) {
      go_.acquire();
      if (done_) return;
      for (uint64_t i = 0; i < count_; ++i) {
        for (size_t sent = 0; sent < chunk_.size();) {
          ssize_t n = send(sender_, chunk_.data() + sent, chunk_.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += static_cast<size_t>(n);
        }
      }
    }
  }

  const std::vector<uint8_t> chunk_;
  const uint64_t count_;
  std::vector<uint8_t> buffer_;
  int sender_ = -1;
  int receiver_ = -1;
  std::counting_semaphore<> go_{0};
  std::atomic<bool> done_{false};
  std::thread writer_;
};

}  // namespace bench
