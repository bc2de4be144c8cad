// A fast MODBUS TCP slave on loopback, blocking, on a thread of its own:
// for the benchmarks that compare a MODBUS master with libmodbus's client
// on the same slave, and for the tests and benchmarks that feed the server
// values as fast as it polls. One connection at a time; every read of
// holding registers (any unit) is answered at once, with registers that
// count up (every read brings new values) or that never change (every read
// repeats the last). It counts the reads it answered, which is how a
// benchmark that runs the master in another process counts its polls.
//
// Thread contract: made and destroyed on one thread; answered() may be read
// from any.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace test_support {

class ModbusThreadSlave {
 public:
  enum class Registers { kCounting, kConstant };

  explicit ModbusThreadSlave(Registers registers = Registers::kCounting)
      : counting_(registers == Registers::kCounting) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ModbusThreadSlave() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    const int connection = connection_.exchange(-1);
    if (connection >= 0) shutdown(connection, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  ModbusThreadSlave(const ModbusThreadSlave&) = delete;
  ModbusThreadSlave& operator=(const ModbusThreadSlave&) = delete;

  // 0 when the slave could not listen.
  uint16_t port() const { return port_; }
  // Reads answered so far.
  int64_t answered() const { return answered_.load(std::memory_order_relaxed); }

 private:
  static bool ReadFully(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n = read(fd, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void Serve() {
    for (;;) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      int on = 1;  // each answer goes out at once, as a device's does
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      connection_ = fd;
      uint8_t request[12];
      uint8_t reply[9 + 2 * 125];
      while (ReadFully(fd, request, sizeof request)) {
        const unsigned count = std::min(125u, unsigned(request[10] << 8 | request[11]));
        const unsigned size = 2 * count;
        // Transaction and protocol as asked; length, unit, function, bytes.
        std::copy(request, request + 4, reply);
        reply[4] = static_cast<uint8_t>((3 + size) >> 8);
        reply[5] = static_cast<uint8_t>(3 + size);
        reply[6] = request[6];
        reply[7] = request[7];
        reply[8] = static_cast<uint8_t>(size);
        for (unsigned i = 0; i < count; ++i) {
          if (counting_) ++counter_;
          reply[9 + 2 * i] = static_cast<uint8_t>(counter_ >> 8);
          reply[10 + 2 * i] = static_cast<uint8_t>(counter_);
        }
        if (send(fd, reply, 9 + size, MSG_NOSIGNAL) != static_cast<ssize_t>(9 + size)) break;
        answered_.fetch_add(1, std::memory_order_relaxed);
      }
      if (connection_.exchange(-1) >= 0) close(fd);
    }
  }

  const bool counting_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connection_{-1};
  std::atomic<int64_t> answered_{0};
  uint16_t counter_ = 0;
  std::thread thread_;
};

}  // namespace test_support
