// An FT1.2 controlling station (IEC 60870-5-101, unbalanced) and a
// controlled one for end-to-end tests of the real server, written from the
// standard and sharing nothing with the server's own stack. Each owns a
// pseudo-terminal whose other end (line_name) the server's IEC link opens
// as its serial line, set raw here before the server opens it, so that
// nothing is echoed or held for a line; a master may instead connect to an
// FT1.2 link over TCP. A line set to a baud rate sends its octets at that
// line's pace (11 bits an octet): the terminal itself paces nothing, so the
// fixture does what a slow line would.
//
// The test drives every frame: Open resets the remote link and asks for its
// status; after that each request is written once and its one answer read
// (the server answers every request to its link address; a line loses
// nothing). Counted requests (FCV set) carry the frame count bit the test
// chooses, so a test can repeat one as a master that lost its answer does;
// user data (SEND/CONFIRM, counted) carries an ASDU of the test's. Noise
// goes onto the line as it is. Field sizes: a cause and a common address of
// one octet, an IOA of two.
//
// Thread contract: the test's thread only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/base/string_util.h"
#include "gtest/gtest.h"
#include "testing/iec104_master.h"

namespace test_support {

// Functions of the control field: of the primary station (PRM set) and of
// the secondary station's answers.
inline constexpr uint8_t kFt12ResetLink = 0;
inline constexpr uint8_t kFt12ResetUserProcess = 1;
inline constexpr uint8_t kFt12TestLink = 2;
inline constexpr uint8_t kFt12SendUserData = 3;       // SEND/CONFIRM user data
inline constexpr uint8_t kFt12StatusRequest = 9;
inline constexpr uint8_t kFt12Class1 = 10;
inline constexpr uint8_t kFt12Class2 = 11;
inline constexpr uint8_t kFt12Ack = 0;                // secondary
inline constexpr uint8_t kFt12UserData = 8;           // secondary
inline constexpr uint8_t kFt12NoData = 9;             // secondary
inline constexpr uint8_t kFt12StatusOfLink = 11;      // secondary
inline constexpr uint8_t kFt12NotImplemented = 15;    // secondary

// Patterns of a master that repeats its counted requests: whether its
// request `i` (from 0) repeats the one before.
struct Ft12RepetitionPattern {
  const char* name;
  bool (*repeat)(int i, std::mt19937& random);
};
inline const Ft12RepetitionPattern kFt12RepetitionPatterns[] = {
    {"each poll twice", [](int i, std::mt19937&) { return i % 2 == 1; }},
    {"the FCB toggled at random",
     [](int i, std::mt19937& random) { return i > 0 && std::bernoulli_distribution(0.5)(random); }},
};

// One frame of the secondary station as it came off the line.
struct Ft12Frame {
  std::vector<uint8_t> octets;

  bool variable() const { return !octets.empty() && octets[0] == 0x68; }
  // The function code, -1 for a single character or no frame.
  int function() const {
    if (octets.size() == 5) return octets[1] & 0x0F;
    if (variable() && octets.size() > 6) return octets[4] & 0x0F;
    return -1;
  }
  // The ASDU of a user data frame, with its objects split for the types of
  // Iec104ElementSize; null for any other frame.
  std::optional<Iec104Asdu> Asdu() const {
    if (!variable() || octets.size() < 12) return std::nullopt;
    const uint8_t* asdu = octets.data() + 6;
    const size_t size = octets.size() - 8;
    Iec104Asdu result;
    result.type = asdu[0];
    result.cause = asdu[2];
    result.ca = asdu[3];
    result.octets.assign(asdu, asdu + size);
    const int element = Iec104ElementSize(result.type);
    const size_t count = asdu[1] & 0x7F;
    if (element < 0 || (asdu[1] & 0x80) != 0 ||
        size != 4 + count * (2 + static_cast<size_t>(element))) {
      result.whole = false;
      return result;
    }
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* at = asdu + 4 + i * (2 + static_cast<size_t>(element));
      result.objects.push_back({static_cast<uint32_t>(at[0] | at[1] << 8),
                                std::vector<uint8_t>(at + 2, at + 2 + element)});
    }
    return result;
  }
  bool operator==(const Ft12Frame&) const = default;
};

// A fixed frame of a control field and a link address.
inline std::vector<uint8_t> Ft12Fixed(uint8_t control, uint8_t address) {
  return {0x10, control, address, static_cast<uint8_t>(control + address), 0x16};
}
// The variable frame of a control field and an ASDU to a link address.
inline std::vector<uint8_t> Ft12Variable(uint8_t control, uint8_t address,
                                         const std::vector<uint8_t>& asdu) {
  const uint8_t length = static_cast<uint8_t>(asdu.size() + 2);
  std::vector<uint8_t> frame = {0x68, length, length, 0x68, control, address};
  frame.insert(frame.end(), asdu.begin(), asdu.end());
  uint8_t sum = 0;
  for (size_t i = 4; i < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame.push_back(sum);
  frame.push_back(0x16);
  return frame;
}

// The test's end of a line: a pseudo-terminal, or a TCP connection to the
// loopback address; frames written and read whole.
class Ft12Line {
 public:
  // tcp_port 0: a pseudo-terminal; else a connection to that port.
  explicit Ft12Line(uint16_t tcp_port = 0) {
    if (tcp_port != 0) {
      device_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(tcp_port);
      if (connect(device_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(device_);
        device_ = -1;
      }
      return;
    }
    char name[64];
    if (openpty(&device_, &line_, name, nullptr, nullptr) != 0) return;
    termios raw{};
    if (tcgetattr(line_, &raw) != 0) return;
    cfmakeraw(&raw);
    if (tcsetattr(line_, TCSANOW, &raw) != 0) return;
    line_name_ = name;
  }
  ~Ft12Line() {
    if (device_ >= 0) close(device_);
    if (line_ >= 0) close(line_);
  }
  Ft12Line(const Ft12Line&) = delete;
  Ft12Line& operator=(const Ft12Line&) = delete;

  // Empty when the pseudo-terminal could not be made (and for TCP).
  const std::string& line_name() const { return line_name_; }
  // A TCP connection made, or a pseudo-terminal.
  bool ready() const { return device_ >= 0; }
  // Octets go out at the pace of a line of this many baud, 11 bits each;
  // 0 (the default): as fast as the other end takes them.
  void set_baud(double baud) { baud_ = baud; }
  // With a baud rate: each write waits the time its octets take on the
  // line and then goes whole, as from an adapter that hands on what has
  // arrived in one piece, so that a busy machine's late wake-up delays the
  // frame rather than opening a gap inside it.
  void set_whole_writes(bool whole) { whole_writes_ = whole; }

  // Octets onto the line as they are (noise); nothing is read.
  bool WriteNoise(const std::vector<uint8_t>& octets) { return Write(octets); }
  // The next whole frame off the line, none within the long wait.
  std::optional<Ft12Frame> Answer() { return ReadFrame(LongWaitMs()); }

 protected:
  // Longer than any answer takes on a loaded machine; an answer that never
  // comes is a failure.
  static int LongWaitMs() {
    return static_cast<int>(std::chrono::milliseconds(kIec104Wait).count());
  }

  bool Write(const std::vector<uint8_t>& octets) {
    if (device_ < 0) return false;
    if (baud_ <= 0)
      return write(device_, octets.data(), octets.size()) == static_cast<ssize_t>(octets.size());
    const auto character = std::chrono::microseconds(static_cast<int64_t>(11e6 / baud_));
    if (whole_writes_) {
      std::this_thread::sleep_for(character * octets.size());
      return write(device_, octets.data(), octets.size()) == static_cast<ssize_t>(octets.size());
    }
    for (size_t i = 0; i < octets.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(character);
      if (write(device_, &octets[i], 1) != 1) return false;
    }
    return true;
  }

  // The next whole frame (a single character, a fixed or a variable frame),
  // none within the limit.
  std::optional<Ft12Frame> ReadFrame(int limit_ms) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
         std::chrono::steady_clock::now() < end;) {
      while (!buffer_.empty() && buffer_[0] != 0xE5 && buffer_[0] != 0x10 && buffer_[0] != 0x68)
        buffer_.erase(buffer_.begin());
      size_t size = 0;
      if (!buffer_.empty()) {
        size = buffer_[0] == 0xE5   ? 1
               : buffer_[0] == 0x10 ? 5
               : buffer_.size() >= 2 ? buffer_[1] + 6u
                                    : 0;
      }
      if (size != 0 && buffer_.size() >= size) {
        Ft12Frame frame{std::vector<uint8_t>(buffer_.begin(),
                                             buffer_.begin() + static_cast<ptrdiff_t>(size))};
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(size));
        if (!WellFormed(frame.octets)) {
          ADD_FAILURE() << "a malformed frame from the server: " << HexOf(frame.octets);
          continue;
        }
        return frame;
      }
      pollfd p{device_, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      uint8_t chunk[512];
      const ssize_t n = read(device_, chunk, sizeof chunk);
      if (n > 0) buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
    return std::nullopt;
  }

  // The frame's repeated length, second start, checksum and end character.
  static bool WellFormed(const std::vector<uint8_t>& f) {
    if (f.size() == 1) return true;
    const size_t first = f[0] == 0x10 ? 1 : 4;
    if (f[0] == 0x68 && (f[2] != f[1] || f[3] != 0x68)) return false;
    uint8_t sum = 0;
    for (size_t i = first; i + 2 < f.size(); ++i) sum = static_cast<uint8_t>(sum + f[i]);
    return f[f.size() - 2] == sum && f.back() == 0x16;
  }
  static std::string HexOf(const std::vector<uint8_t>& octets) {
    std::string text;
    for (uint8_t octet : octets) text += base::StringPrintf("%02X ", octet);
    return text;
  }

 private:
  int device_ = -1;
  int line_ = -1;
  std::string line_name_;
  std::vector<uint8_t> buffer_;
  double baud_ = 0;
  bool whole_writes_ = false;
};

class Ft12Master : public Ft12Line {
 public:
  // tcp_port 0: a pseudo-terminal; else a connection to that port.
  explicit Ft12Master(uint8_t link_address = 1, uint16_t tcp_port = 0)
      : Ft12Line(tcp_port), address_(link_address) {}

  // Reset of the remote link (sent again every half second until the
  // station answers: its line may not be open yet), then the status of
  // link; the answers to resets that waited on the line are read past.
  // The next counted request has FCB 1.
  bool Open() {
    fcb_ = false;
    std::vector<uint8_t> reset = Fixed(0x40 | kFt12ResetLink);
    bool answered = false;
    for (auto end = std::chrono::steady_clock::now() + kIec104Wait;
         !answered && std::chrono::steady_clock::now() < end;) {
      if (!Write(reset)) return false;
      answered = ReadFrame(500).has_value();
    }
    if (!answered || !Write(Fixed(0x40 | kFt12StatusRequest))) return false;
    for (;;) {
      const std::optional<Ft12Frame> frame = ReadFrame(LongWaitMs());
      if (!frame) return false;
      if (frame->function() == kFt12StatusOfLink) return true;
    }
  }

  // A request that is not counted (FCV 0); its answer, none when none
  // came within the wait.
  std::optional<Ft12Frame> Uncounted(uint8_t function) {
    return Exchange(Fixed(0x40 | function));
  }
  // A counted request with the frame count bit toggled, and its answer.
  std::optional<Ft12Frame> Counted(uint8_t function) {
    fcb_ = !fcb_;
    return Repeat(function);
  }
  // The counted request again with the same frame count bit: the master
  // took its answer as lost.
  std::optional<Ft12Frame> Repeat(uint8_t function) { return Exchange(Fixed(Counting(function))); }
  // SEND/CONFIRM user data carrying `asdu`, the frame count bit toggled;
  // its answer (an ACK).
  std::optional<Ft12Frame> UserData(const std::vector<uint8_t>& asdu) {
    fcb_ = !fcb_;
    return RepeatUserData(asdu);
  }
  // The user data again with the same frame count bit.
  std::optional<Ft12Frame> RepeatUserData(const std::vector<uint8_t>& asdu) {
    return Exchange(Variable(Counting(kFt12SendUserData), asdu));
  }
  // Noise, then the counted request at once in the same write, and its
  // answer.
  std::optional<Ft12Frame> CountedAfter(const std::vector<uint8_t>& noise, uint8_t function) {
    fcb_ = !fcb_;
    std::vector<uint8_t> octets = noise;
    const std::vector<uint8_t> request = Fixed(Counting(function));
    octets.insert(octets.end(), request.begin(), request.end());
    return Exchange(octets);
  }
  // Reset of the remote link and status of link: the next counted request
  // has FCB 1 again.
  bool ResetLink() {
    fcb_ = false;
    const std::optional<Ft12Frame> ack = Uncounted(kFt12ResetLink);
    if (!ack || ack->function() != kFt12Ack) return false;
    const std::optional<Ft12Frame> status = Uncounted(kFt12StatusRequest);
    return status && status->function() == kFt12StatusOfLink;
  }

  // The fixed frame of a control field to this link address.
  std::vector<uint8_t> Fixed(uint8_t control) const { return Ft12Fixed(control, address_); }
  // The variable frame of a control field and an ASDU to this link address.
  std::vector<uint8_t> Variable(uint8_t control, const std::vector<uint8_t>& asdu) const {
    return Ft12Variable(control, address_, asdu);
  }

 private:
  // The control field of a counted request with the current frame count
  // bit.
  uint8_t Counting(uint8_t function) const {
    return static_cast<uint8_t>(0x50 | (fcb_ ? 0x20 : 0) | function);
  }

  std::optional<Ft12Frame> Exchange(const std::vector<uint8_t>& request) {
    if (!Write(request)) return std::nullopt;
    return ReadFrame(LongWaitMs());
  }

  uint8_t address_;
  bool fcb_ = false;
};

// A controlled station on a line, polled by the server as master: it
// answers a reset of the link and user data with an ACK, a status request
// with the status of link and class requests with "no data", each as a
// fixed frame, so that a slow line paces every answer octet by octet.
class Ft12Slave : public Ft12Line {
 public:
  explicit Ft12Slave(uint8_t link_address = 1) : address_(link_address) {}

  // Answers the requests to its link address until `count` counted ones
  // have been answered; false when that takes longer than the long wait.
  bool Serve(int count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs());
    for (int counted = 0; counted < count;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const std::optional<Ft12Frame> request = ReadFrame(static_cast<int>(left.count()));
      if (!request) return false;
      const std::vector<uint8_t>& f = request->octets;
      if (f.size() != 5 && f.size() < 8) continue;
      const uint8_t control = f.size() == 5 ? f[1] : f[4];
      const uint8_t address = f.size() == 5 ? f[2] : f[5];
      if ((control & 0x40) == 0 || address != address_) continue;
      const bool fcv = (control & 0x10) != 0;
      const bool fcb = (control & 0x20) != 0;
      const uint8_t function = control & 0x0F;
      if (function == kFt12ResetLink) last_fcb_.reset();
      if (fcv) {
        repetitions_ += last_fcb_ == fcb;
        last_fcb_ = fcb;
        ++counted;
      }
      uint8_t answer = kFt12Ack;
      if (function == kFt12StatusRequest) answer = kFt12StatusOfLink;
      if (function == kFt12Class1 || function == kFt12Class2) answer = kFt12NoData;
      if (!Write(Ft12Fixed(answer, address_))) return false;
    }
    return true;
  }
  // Counted requests that repeated the one before (the same frame count
  // bit): the master took an answer as lost.
  int repetitions() const { return repetitions_; }

 private:
  uint8_t address_;
  std::optional<bool> last_fcb_;
  int repetitions_ = 0;
};

}  // namespace test_support
