// IEC 60870-5-104 for end-to-end tests of the real server, written from the
// standard and sharing nothing with the server's own stack: Iec104Master is
// a controlling station that connects to the server's controlled station;
// Iec104FieldStation is a controlled station that the server's IEC link
// connects to. Field sizes are those of the standard's profile: a cause of
// two octets (originator address 0), a common address of two, an IOA of
// three.
//
// Each endpoint runs its connection on a thread of its own, so that it
// keeps the link alive while the test waits for something else: it
// acknowledges every I-frame at once with an S-frame (unless told to hold
// its acknowledgements), confirms TESTFR, and
// (the field station) confirms STARTDT and STOPDT and answers ASDUs through
// its handler. What arrived is kept in order; WaitFor polls it with a
// generous limit. A sequence error is counted, never thrown.
//
// Thread contract: the public methods from the test's thread; the handler
// runs on the endpoint's thread and may call Send.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline constexpr auto kIec104Wait = std::chrono::seconds(60);

// Causes of transmission and flags of the cause octet.
inline constexpr uint8_t kCotSpontaneous = 3;
inline constexpr uint8_t kCotActivation = 6;
inline constexpr uint8_t kCotActivationCon = 7;
inline constexpr uint8_t kCotTermination = 10;
inline constexpr uint8_t kCotInterrogated = 20;
inline constexpr uint8_t kCotUnknownType = 44;
inline constexpr uint8_t kCotUnknownCa = 46;
inline constexpr uint8_t kCotUnknownIoa = 47;
inline constexpr uint8_t kCotNegative = 0x40;

struct Iec104Object {
  uint32_t ioa = 0;
  std::vector<uint8_t> element;  // the information element after the IOA
};

struct Iec104Asdu {
  uint8_t type = 0;
  uint8_t cause = 0;  // the first cause octet, with P/N and T
  uint16_t ca = 0;
  std::vector<Iec104Object> objects;
  std::vector<uint8_t> octets;  // the whole ASDU as it travelled
  // False when the octets do not hold the objects the count promises (a
  // malformed ASDU mirrored back): `objects` is then empty.
  bool whole = true;
  // Its I-frame's place among those of its connection (0 for the first).
  uint64_t index = 0;

  uint8_t cot() const { return cause & 0x3F; }
  bool negative() const { return (cause & kCotNegative) != 0; }
};

// Octets of the information element of the types the tests use; -1 for
// others.
inline int Iec104ElementSize(uint8_t type) {
  switch (type) {
    case 102: return 0;
    case 1: case 45: case 46: case 70: case 100: case 101: case 105: return 1;
    case 13: case 50: case 112: return 5;
    case 30: return 8;
    case 36: return 12;
    case 103: return 7;
    default: return -1;
  }
}

inline std::vector<uint8_t> EncodeIec104Asdu(uint8_t type, uint8_t cause, uint16_t ca,
                                             const std::vector<Iec104Object>& objects) {
  std::vector<uint8_t> octets = {type, static_cast<uint8_t>(objects.size()), cause, 0,
                                 static_cast<uint8_t>(ca & 0xFF), static_cast<uint8_t>(ca >> 8)};
  for (const Iec104Object& object : objects) {
    for (int i = 0; i < 3; ++i) octets.push_back(static_cast<uint8_t>(object.ioa >> (8 * i)));
    octets.insert(octets.end(), object.element.begin(), object.element.end());
  }
  return octets;
}

// Objects are split only for the types of Iec104ElementSize, without SQ.
// Null for fewer octets than a header.
inline std::optional<Iec104Asdu> DecodeIec104Asdu(const uint8_t* data, size_t size) {
  if (size < 6) return std::nullopt;
  Iec104Asdu asdu;
  asdu.type = data[0];
  asdu.cause = data[2];
  asdu.ca = static_cast<uint16_t>(data[4] | data[5] << 8);
  asdu.octets.assign(data, data + size);
  const int element = Iec104ElementSize(asdu.type);
  const int count = data[1] & 0x7F;
  if (element < 0 || (data[1] & 0x80) != 0) return asdu;
  if (size != 6 + static_cast<size_t>(count) * (3 + element)) {
    asdu.whole = false;
    return asdu;
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t* at = data + 6 + i * (3 + element);
    asdu.objects.push_back({static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16),
                            std::vector<uint8_t>(at + 3, at + 3 + element)});
  }
  return asdu;
}

// CP56Time2a of the local time `offset_ms` from now.
inline std::vector<uint8_t> Cp56FromNow(int64_t offset_ms) {
  const auto at = std::chrono::system_clock::now() + std::chrono::milliseconds(offset_ms);
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         at.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  const int milliseconds = local.tm_sec * 1000 + static_cast<int>(ms % 1000);
  return {static_cast<uint8_t>(milliseconds & 0xFF), static_cast<uint8_t>(milliseconds >> 8),
          static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_hour),
          static_cast<uint8_t>(local.tm_mday | ((local.tm_wday == 0 ? 7 : local.tm_wday) << 5)),
          static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_year % 100)};
}

// The fields of a CP56Time2a that name the moment (not the day of the week,
// the summer-time or the IV bits), as text.
inline std::string Cp56Text(const uint8_t* tag) {
  char text[48];
  std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d:%05d", tag[4] & 0x1F, tag[5] & 0x0F,
                tag[6] & 0x7F, tag[3] & 0x1F, tag[2] & 0x3F, tag[0] | tag[1] << 8);
  return text;
}

// Elements of the monitoring and command types.
inline std::vector<uint8_t> SinglePointElement(bool on, uint8_t quality,
                                               const std::vector<uint8_t>& cp56) {
  std::vector<uint8_t> element = {static_cast<uint8_t>(quality | (on ? 1 : 0))};
  element.insert(element.end(), cp56.begin(), cp56.end());
  return element;
}
inline std::vector<uint8_t> FloatElement(float value, uint8_t qds, const std::vector<uint8_t>& cp56) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  std::vector<uint8_t> element = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                  static_cast<uint8_t>(bits >> 16),
                                  static_cast<uint8_t>(bits >> 24), qds};
  element.insert(element.end(), cp56.begin(), cp56.end());
  return element;
}
inline float FloatOf(const Iec104Object& object) {
  const std::vector<uint8_t>& e = object.element;
  return std::bit_cast<float>(static_cast<uint32_t>(e[0] | e[1] << 8 | e[2] << 16) |
                              static_cast<uint32_t>(e[3]) << 24);
}

class Iec104Endpoint {
 public:
  using Handler = std::function<void(Iec104Endpoint&, const Iec104Asdu&)>;

  virtual ~Iec104Endpoint() { Stop(); }
  Iec104Endpoint(const Iec104Endpoint&) = delete;
  Iec104Endpoint& operator=(const Iec104Endpoint&) = delete;

  // Queues an ASDU; it goes out in an I-frame on the endpoint's thread.
  void Send(std::vector<uint8_t> asdu) {
    std::lock_guard<std::mutex> lock(mutex_);
    outbox_.push_back(std::move(asdu));
  }
  void Send(uint8_t type, uint8_t cause, uint16_t ca, const std::vector<Iec104Object>& objects) {
    Send(EncodeIec104Asdu(type, cause, ca, objects));
  }
  // Queues ASDUs that leave together, in one write.
  void SendTogether(const std::vector<std::vector<uint8_t>>& asdus) {
    std::lock_guard<std::mutex> lock(mutex_);
    outbox_.insert(outbox_.end(), asdus.begin(), asdus.end());
  }

  // Every ASDU received on the current connection so far, in order.
  std::vector<Iec104Asdu> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // Forgets what was received.
  void ClearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  // Polls `done` over what was received until it holds or the limit passes.
  bool WaitFor(const std::function<bool(const std::vector<Iec104Asdu>&)>& done) {
    for (auto end = std::chrono::steady_clock::now() + kIec104Wait;
         std::chrono::steady_clock::now() < end;) {
      if (done(Received())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool connected() const { return connected_; }
  bool started() const { return started_; }
  int sequence_errors() const { return sequence_errors_; }
  // I-frames received on the connection, and how many of them the N(R)
  // written so far acknowledges (in S-frames and in the endpoint's own
  // I-frames; not those of SendSFrame, which may be anything).
  uint64_t received_frames() const { return received_frames_; }
  uint64_t acknowledged_frames() const { return acknowledged_frames_; }
  // While set, received I-frames are not acknowledged (the peer's window
  // fills).
  void HoldAcknowledgements(bool hold) { hold_acknowledgements_ = hold; }
  // An S-frame acknowledging every I-frame received so far; returns once
  // it is written (or the connection is gone).
  void AcknowledgeAll() {
    acknowledge_all_ = true;
    for (auto end = std::chrono::steady_clock::now() + kIec104Wait;
         acknowledge_all_ && connected_ && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // An S-frame of the N(R) given, whatever was received; it counts as no
  // acknowledgement.
  void SendSFrame(uint16_t receive_number) {
    const uint16_t nr = static_cast<uint16_t>(receive_number << 1);
    std::lock_guard<std::mutex> lock(mutex_);
    s_outbox_.push_back(nr);
  }
  // Closes the connection at once (an RST when `reset`), on the endpoint's
  // thread.
  void Close(bool reset) {
    reset_ = reset;
    close_ = true;
    for (auto end = std::chrono::steady_clock::now() + kIec104Wait;
         close_ && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 protected:
  Iec104Endpoint() = default;

  void Run() { thread_ = std::thread([this] { Loop(); }); }
  void Stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    CloseConnection();
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
  }
  void SendU(uint8_t control) {
    std::lock_guard<std::mutex> lock(mutex_);
    u_outbox_.push_back(control);
  }
  // On the thread: a U-frame of the peer, and what the role answers.
  virtual void OnU(uint8_t control) {
    if (control == 0x43) WriteFrame({0x83, 0, 0, 0});  // TESTFR con
  }
  virtual void OnConnected() {}

  void CloseConnection() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    connected_ = false;
    started_ = false;
  }

  Handler handler_;
  int fd_ = -1;
  int listen_fd_ = -1;
  std::atomic<bool> connected_{false};
  std::atomic<bool> started_{false};
  // Set by the test's thread, done on the endpoint's.
  std::atomic<bool> drop_{false};
  std::mutex mutex_;
  // ASDUs to go in I-frames right behind a STARTDT act, in the same write.
  std::vector<std::vector<uint8_t>> with_start_;

 private:
  void Loop() {
    std::vector<uint8_t> buffer;
    while (!quit_) {
      if (drop_) {
        drop_ = false;
        CloseConnection();
        if (listen_fd_ >= 0) close(listen_fd_);
        listen_fd_ = -1;
      }
      if (fd_ < 0 && listen_fd_ >= 0) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) {
          const int fd = accept(listen_fd_, nullptr, nullptr);
          if (fd >= 0) Adopt(fd);
        }
        continue;
      }
      if (close_) {
        if (fd_ >= 0 && reset_) {
          const linger hard{1, 0};
          setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        CloseConnection();
        buffer.clear();
        close_ = false;
      }
      if (fd_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      Flush();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) != 1) continue;
      uint8_t chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        CloseConnection();
        buffer.clear();
        continue;
      }
      buffer.insert(buffer.end(), chunk, chunk + n);
      while (buffer.size() >= 2 && buffer.size() >= 2u + buffer[1]) {
        if (buffer[0] != 0x68 || buffer[1] < 4) {
          ++sequence_errors_;
          CloseConnection();
          buffer.clear();
          break;
        }
        const std::vector<uint8_t> apdu(buffer.begin(), buffer.begin() + 2 + buffer[1]);
        buffer.erase(buffer.begin(), buffer.begin() + 2 + buffer[1]);
        OnApdu(apdu);
      }
    }
  }

 protected:
  void Adopt(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.clear();
      outbox_.clear();
      u_outbox_.clear();
      s_outbox_.clear();
      with_start_.clear();
    }
    fd_ = fd;
    send_number_ = 0;
    receive_number_ = 0;
    received_frames_ = 0;
    acknowledged_frames_ = 0;
    connected_ = true;
    OnConnected();
  }

 private:
  void OnApdu(const std::vector<uint8_t>& apdu) {
    const uint8_t control = apdu[2];
    if ((control & 1) == 0) {
      const uint16_t number = static_cast<uint16_t>((apdu[2] | apdu[3] << 8) >> 1);
      if (number != receive_number_) ++sequence_errors_;
      receive_number_ = static_cast<uint16_t>((number + 1) % 32768);
      const uint64_t index = received_frames_;
      ++received_frames_;
      if (!hold_acknowledgements_) WriteAcknowledgement();
      std::optional<Iec104Asdu> asdu = DecodeIec104Asdu(apdu.data() + 6, apdu.size() - 6);
      if (!asdu) {
        ++sequence_errors_;
        return;
      }
      asdu->index = index;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(*asdu);
      }
      if (handler_) handler_(*this, *asdu);
      return;
    }
    if ((control & 3) == 3) OnU(control);
  }

  // Sends what the test and the handler queued.
  void Flush() {
    std::deque<std::vector<uint8_t>> asdus;
    std::deque<uint8_t> us;
    std::deque<uint16_t> ss;
    std::vector<std::vector<uint8_t>> with_start;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      us.swap(u_outbox_);
      ss.swap(s_outbox_);
      with_start.swap(with_start_);
      if (started_) asdus.swap(outbox_);
    }
    for (uint8_t control : us) WriteFrame({control, 0, 0, 0});
    for (uint16_t nr : ss)
      WriteFrame({0x01, 0x00, static_cast<uint8_t>(nr & 0xFF), static_cast<uint8_t>(nr >> 8)});
    if (acknowledge_all_.exchange(false)) WriteAcknowledgement();
    // The I-frames queued together leave in one write, so that the peer
    // reads them together (a request repeated at once, say); those sent
    // with a start follow its STARTDT act in that write.
    std::vector<uint8_t> apdus;
    if (!with_start.empty()) apdus = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    auto add = [&](const std::vector<uint8_t>& asdu) {
      const uint16_t ns = static_cast<uint16_t>(send_number_ << 1);
      const uint16_t nr = static_cast<uint16_t>(receive_number_ << 1);
      const uint8_t header[] = {0x68, static_cast<uint8_t>(asdu.size() + 4),
                                static_cast<uint8_t>(ns & 0xFF), static_cast<uint8_t>(ns >> 8),
                                static_cast<uint8_t>(nr & 0xFF), static_cast<uint8_t>(nr >> 8)};
      apdus.insert(apdus.end(), std::begin(header), std::end(header));
      apdus.insert(apdus.end(), asdu.begin(), asdu.end());
      send_number_ = static_cast<uint16_t>((send_number_ + 1) % 32768);
    };
    for (const std::vector<uint8_t>& asdu : with_start) add(asdu);
    for (const std::vector<uint8_t>& asdu : asdus) add(asdu);
    if (apdus.empty()) return;
    // Each I-frame acknowledges what was received.
    const uint64_t received = received_frames_;
    Write(apdus);
    if (fd_ >= 0) acknowledged_frames_ = received;
  }

  // An S-frame acknowledging every I-frame received.
  void WriteAcknowledgement() {
    const uint64_t received = received_frames_;
    const uint16_t nr = static_cast<uint16_t>(receive_number_ << 1);
    WriteFrame({0x01, 0x00, static_cast<uint8_t>(nr & 0xFF), static_cast<uint8_t>(nr >> 8)});
    if (fd_ >= 0) acknowledged_frames_ = received;
  }

 protected:
  void WriteFrame(const std::vector<uint8_t>& control) {
    std::vector<uint8_t> apdu = {0x68, 0x04};
    apdu.insert(apdu.end(), control.begin(), control.end());
    Write(apdu);
  }

 private:
  void Write(const std::vector<uint8_t>& octets) {
    size_t done = 0;
    while (fd_ >= 0 && done < octets.size()) {
      const ssize_t n = send(fd_, octets.data() + done, octets.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        CloseConnection();
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<int> sequence_errors_{0};
  std::atomic<uint64_t> received_frames_{0};
  std::atomic<uint64_t> acknowledged_frames_{0};
  std::atomic<bool> hold_acknowledgements_{false};
  std::atomic<bool> acknowledge_all_{false};
  std::atomic<bool> close_{false};
  std::atomic<bool> reset_{false};
  std::deque<std::vector<uint8_t>> outbox_;
  std::deque<uint8_t> u_outbox_;
  std::deque<uint16_t> s_outbox_;  // N(R) shifted as it travels
  std::vector<Iec104Asdu> received_;
  uint16_t send_number_ = 0;
  uint16_t receive_number_ = 0;
};

// The controlling station: connects to 127.0.0.1:port (retrying until the
// server listens) and starts and stops the data transfer when told; until
// then it only answers the station's test frames.
class Iec104Master : public Iec104Endpoint {
 public:
  explicit Iec104Master(uint16_t port) {
    for (auto end = std::chrono::steady_clock::now() + kIec104Wait;
         std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        Adopt(fd);
        break;
      }
      close(fd);
    }
    Run();
  }
  ~Iec104Master() override { Stop(); }

  // STARTDT act, then its confirmation; false when none came.
  bool StartDt() {
    start_confirmed_ = false;
    SendU(0x07);
    return WaitUntil([&] { return start_confirmed_.load(); });
  }
  // STARTDT act with the ASDU's I-frame right behind it in one write (the
  // peer reads them together), then the confirmation of the start.
  bool StartDtWith(std::vector<uint8_t> asdu) {
    start_confirmed_ = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      with_start_.push_back(std::move(asdu));
    }
    return WaitUntil([&] { return start_confirmed_.load(); });
  }
  // STOPDT act, then its confirmation.
  bool StopDt() {
    SendStopDt();
    return WaitUntil([&] { return stop_confirmed_.load(); });
  }
  // STOPDT act alone; stop_confirmed() tells when it is confirmed.
  void SendStopDt() {
    stop_confirmed_ = false;
    SendU(0x13);
  }
  bool stop_confirmed() const { return stop_confirmed_; }
  // I-frames received and not acknowledged when the last STOPDT con came.
  uint64_t unacknowledged_at_stop() const { return unacknowledged_at_stop_; }
  // STARTDT act alone; started() tells when it is confirmed.
  void SendStartDt() { SendU(0x07); }
  // TESTFR act, then its confirmation (the station serves the connection,
  // started or not).
  bool TestFr() {
    test_confirmed_ = false;
    SendU(0x43);
    return WaitUntil([&] { return test_confirmed_.load(); });
  }

 protected:
  void OnU(uint8_t control) override {
    if (control == 0x0B) {
      started_ = true;
      start_confirmed_ = true;
    } else if (control == 0x23) {
      unacknowledged_at_stop_ = received_frames() - acknowledged_frames();
      started_ = false;
      stop_confirmed_ = true;
    } else if (control == 0x83) {
      test_confirmed_ = true;
    }
    Iec104Endpoint::OnU(control);
  }

 private:
  template <typename Done>
  static bool WaitUntil(Done&& done) {
    for (auto end = std::chrono::steady_clock::now() + kIec104Wait;
         std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      if (done()) return true;
    }
    return false;
  }

  std::atomic<bool> start_confirmed_{false};
  std::atomic<bool> stop_confirmed_{false};
  std::atomic<bool> test_confirmed_{false};
  std::atomic<uint64_t> unacknowledged_at_stop_{0};
};

// The controlled station of common address `ca`: listens on 127.0.0.1 at a
// port the kernel picks, one connection at a time. It keeps a current
// element per IOA (types 30 and 36) and answers a general interrogation
// with them (7, the objects with cause 20, 10), a clock synchronisation
// with 7 and a single command with 7 and 10.
class Iec104FieldStation : public Iec104Endpoint {
 public:
  explicit Iec104FieldStation(uint16_t ca) : ca_(ca) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    handler_ = [this](Iec104Endpoint&, const Iec104Asdu& asdu) { Answer(asdu); };
    Run();
  }
  ~Iec104FieldStation() override { Stop(); }

  uint16_t port() const { return port_; }

  // Sets the current value of the IOA and sends it spontaneously.
  void Change(uint8_t type, uint32_t ioa, std::vector<uint8_t> element) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current_[{type, ioa}] = element;
    }
    Send(type, kCotSpontaneous, ca_, {{ioa, std::move(element)}});
  }
  // Sets the current value without sending it (for interrogations).
  void Set(uint8_t type, uint32_t ioa, std::vector<uint8_t> element) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_[{type, ioa}] = std::move(element);
  }
  // Closes the connection and stops listening: the field link is gone.
  void Drop() {
    drop_ = true;
    for (auto end = std::chrono::steady_clock::now() + kIec104Wait;
         drop_ && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // General interrogations answered so far.
  int interrogations() const { return interrogations_; }

 protected:
  void OnU(uint8_t control) override {
    if (control == 0x07) {
      started_ = true;
      WriteFrame({0x0B, 0, 0, 0});
    } else if (control == 0x13) {
      started_ = false;
      WriteFrame({0x23, 0, 0, 0});
    }
    Iec104Endpoint::OnU(control);
  }

 private:
  void Answer(const Iec104Asdu& asdu) {
    if (asdu.cause != kCotActivation) return;
    std::vector<uint8_t> confirmation = asdu.octets;
    confirmation[2] = kCotActivationCon;
    Send(confirmation);
    if (asdu.type == 100) {
      ++interrogations_;
      std::vector<std::pair<std::pair<uint8_t, uint32_t>, std::vector<uint8_t>>> values;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        values.assign(current_.begin(), current_.end());
      }
      for (const auto& [key, element] : values)
        Send(key.first, kCotInterrogated, ca_, {{key.second, element}});
    }
    if (asdu.type == 100 || asdu.type == 45) {
      std::vector<uint8_t> termination = asdu.octets;
      termination[2] = kCotTermination;
      // A select is confirmed only.
      if (asdu.type == 100 || (asdu.octets.back() & 0x80) == 0) Send(termination);
    }
  }

  uint16_t ca_;
  uint16_t port_ = 0;
  std::atomic<int> interrogations_{0};
  std::map<std::pair<uint8_t, uint32_t>, std::vector<uint8_t>> current_;
};

}  // namespace test_support
