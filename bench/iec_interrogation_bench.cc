// A general interrogation of 10,000 mapped points, from outside: the real
// `server` as an IEC 104 controlled station (a passive link with
// COLLECT_DATA 0, k = 12, w = 8, one device with 10,000 IEC_TRANSMIT rows
// of TITs whose last values the history gives at start), against two
// baselines, each a lean station on a thread of this process that keeps the
// same 10,000 values and sends the same 625 ASDUs of 16 M_ME_TF_1 objects
// with the same k: the confirmation, the answer and the termination, each
// window's frames in one send.
//
// - The lean station writes no log.
// - The lean station with its log also writes, on its own thread, the
//   lines the server writes into its "iec" protocol log for the exchange
//   (per interrogation about 2.1 MB: every frame in hex, what each frame
//   received acknowledged, the command, every object answered, every
//   I-frame sent), with the same texts, stamps and leads, held in a buffer
//   of the same size and written at the same points, into files that start
//   anew by the same rule, in a temporary folder of its own. Its lines are
//   put together as a lean C program does: the stamp's digits once a
//   millisecond, the lead copied, the octets through a table of their hex,
//   numbers by to_chars.
//
// The master (on the benchmark's thread, one connection to each station)
// asks all three in turn, each iteration: C_IC_NA_1 with QOI 20, every w-th
// I-frame acknowledged by an S-frame, done at the termination (cause 10).
// Per interrogation: the time from the command to the termination, and the
// CPU time the station spent meanwhile (for the server, all of its threads,
// from /proc/<pid>/task/*/schedstat; for a lean station its thread's).
// Reported: the medians of both for each station (server_*, lean_*,
// lean_log_*), the server's over the lean station's (time_ratio,
// cpu_ratio) and over the lean station's with its log (time_ratio_log,
// cpu_ratio_log), and the machine's load (the 1-minute average) at the end.
//
// The variable SCADA_BENCH_SERVER names another `server` binary to start
// (an earlier build, to compare two).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/loopback_tcp.h"
#include "bench/process_figures.h"
#include "benchmark/benchmark.h"
#include "common/base/file_time.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/config_table.h"
#include "common/model/record_types.h"
#include "server/app/config/configuration_database.h"
#include "server/app/config/configuration_loader.h"
#include "server/history/history_records.h"
#include "server/history/sqlite_history_storage.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPoints = 10000;
constexpr int kPerAsdu = 16;  // M_ME_TF_1 with 3-octet IOAs in 249 octets
constexpr int kK = 12;
constexpr int kW = 8;
constexpr int kFirstIoa = 1001;
constexpr int kFirstTit = 1000;
constexpr int32_t kHistoryDb = 2;  // the default configuration's "ТИТ (3 дня)"
constexpr uint8_t kTypeFloatTime = 36;
constexpr uint8_t kTypeInterrogation = 100;

// The names in the configuration, and the leads of the server's log lines
// about the device and about the link (the first session).
constexpr char kLinkName[] = "Передача МЭК-104";
constexpr char kDeviceName[] = "Диспетчерский пункт";
constexpr std::string_view kDeviceLead = "[Диспетчерский пункт : Передача МЭК-104] [1] ";
constexpr std::string_view kLinkLead = "[Передача МЭК-104] [1] ";

float PointValue(int i) { return 0.25f + 0.5f * static_cast<float>(i); }

// --- frames ---------------------------------------------------------------

void PutSequence(uint8_t* at, uint16_t n) {
  at[0] = static_cast<uint8_t>(n << 1);
  at[1] = static_cast<uint8_t>(n >> 7);
}
uint16_t GetSequence(const uint8_t* at) { return static_cast<uint16_t>((at[0] | at[1] << 8) >> 1); }

// CP56Time2a of a file time, in local time.
void PutTimeTag(uint8_t* out, base::FileTime time) {
  const base::TimeFields t = base::FileTimeToLocalTimeFields(time);
  const unsigned ms = static_cast<unsigned>(t.second * 1000 + t.millisecond);
  out[0] = static_cast<uint8_t>(ms);
  out[1] = static_cast<uint8_t>(ms >> 8);
  out[2] = static_cast<uint8_t>(t.minute);
  out[3] = static_cast<uint8_t>(t.hour);
  out[4] = static_cast<uint8_t>(t.day | (t.day_of_week == 0 ? 7 : t.day_of_week) << 5);
  out[5] = static_cast<uint8_t>(t.month);
  out[6] = static_cast<uint8_t>(t.year % 100);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Cuts APDUs out of a blocking (or polled) TCP stream.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd), buffer_(1 << 16) {}
  // The next APDU (start byte, length, body), or false when the stream
  // ended or nothing came within the time limit.
  bool Next(const uint8_t** frame, size_t* size, int timeout_ms = 10000) {
    for (;;) {
      if (Whole()) {
        *frame = buffer_.data() + at_;
        *size = buffer_[at_ + 1] + 2u;
        at_ += *size;
        return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) != 1 || !Receive()) return false;
    }
  }
  // Whether a whole APDU is held.
  bool Whole() {
    if (at_ > 0 && held_ - at_ < 2 + 255) Compact();
    return held_ - at_ >= 2 && held_ - at_ >= size_t{buffer_[at_ + 1]} + 2u;
  }
  // Whether more of the stream came within the time limit (and was read);
  // false when nothing came or the stream ended.
  bool Await(int64_t timeout_ns) {
    const timespec limit{static_cast<time_t>(timeout_ns / 1'000'000'000),
                         static_cast<long>(timeout_ns % 1'000'000'000)};
    pollfd p{fd_, POLLIN, 0};
    return ppoll(&p, 1, &limit, nullptr) == 1 && Receive();
  }

 private:
  bool Receive() {
    const ssize_t n = recv(fd_, buffer_.data() + held_, buffer_.size() - held_, 0);
    if (n <= 0) return false;
    held_ += static_cast<size_t>(n);
    return true;
  }
  void Compact() {
    std::memmove(buffer_.data(), buffer_.data() + at_, held_ - at_);
    held_ -= at_;
    at_ = 0;
  }
  int fd_;
  std::vector<uint8_t> buffer_;
  size_t held_ = 0;
  size_t at_ = 0;
};

uint64_t ThreadCpuNs(pid_t tid) {
  return bench::SchedstatNs("/proc/self/task/" + std::to_string(tid) + "/schedstat");
}

// --- the master -----------------------------------------------------------

class Master {
 public:
  // Connects and starts data transfer; ok() tells.
  explicit Master(uint16_t port) : fd_(bench::ConnectLoopback(port)), reader_(fd_) {
    if (fd_ < 0) return;
    const uint8_t start[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    const uint8_t* frame;
    size_t size;
    ok_ = WriteAll(fd_, start, sizeof start);
    while (ok_) {
      ok_ = reader_.Next(&frame, &size);
      if (ok_ && size == 6 && frame[2] == 0x0B) break;
    }
  }
  ~Master() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

  // One general interrogation; the objects answered, -1 on a failure.
  int Interrogate() {
    uint8_t command[16] = {0x68, 14};
    PutSequence(command + 2, send_);
    PutSequence(command + 4, receive_);
    const uint8_t asdu[] = {kTypeInterrogation, 1, 6, 0, 1, 0, 0, 0, 0, 20};
    std::memcpy(command + 6, asdu, sizeof asdu);
    send_ = static_cast<uint16_t>((send_ + 1) % 32768);
    unacknowledged_ = 0;
    if (!WriteAll(fd_, command, sizeof command)) return -1;
    int objects = 0;
    const uint8_t* frame;
    size_t size;
    while (reader_.Next(&frame, &size)) {
      if ((frame[2] & 0x01) != 0) continue;  // S- or U-frame
      receive_ = static_cast<uint16_t>((GetSequence(frame + 2) + 1) % 32768);
      if (++unacknowledged_ >= kW) Acknowledge();
      if (size < 12) return -1;
      const uint8_t type = frame[6];
      if (type == kTypeFloatTime) objects += frame[7] & 0x7F;
      if (type == kTypeInterrogation && (frame[8] & 0x3F) == 10) {
        if (unacknowledged_ > 0) Acknowledge();
        return objects;
      }
    }
    return -1;
  }

 private:
  void Acknowledge() {
    uint8_t frame[6] = {0x68, 0x04, 0x01, 0x00};
    PutSequence(frame + 4, receive_);
    WriteAll(fd_, frame, sizeof frame);
    unacknowledged_ = 0;
  }

  int fd_;
  FrameReader reader_;
  bool ok_ = false;
  uint16_t send_ = 0;
  uint16_t receive_ = 0;
  int unacknowledged_ = 0;
};

// --- the lean station's log -----------------------------------------------

// The texts of a log line, put as a lean C program puts them: copied, or
// written by to_chars, straight where they go; each returns the end.
char* Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}
char* PutDecimal(char* out, uint32_t value) { return std::to_chars(out, out + 10, value).ptr; }
// The value's shortest text with no leading zero (".25"), as the server
// writes it; the values here need no exponent.
char* PutValue(char* out, float value) {
  char* end = std::to_chars(out, out + 32, value).ptr;
  char* digits = out + (*out == '-');
  if (digits[0] == '0' && digits[1] == '.') {
    std::memmove(digits, digits + 1, static_cast<size_t>(end - digits - 1));
    --end;
  }
  return end;
}
// "XX " of every octet.
constexpr std::array<char, 3 * 256> kHexTable = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 3 * 256> table{};
  for (int i = 0; i < 256; ++i) {
    table[3 * i] = kDigits[i >> 4];
    table[3 * i + 1] = kDigits[i & 15];
    table[3 * i + 2] = ' ';
  }
  return table;
}();
// "<direction>: <octets in hex, blank apart> (<n> bytes)".
char* PutFrame(char* out, std::string_view direction, const uint8_t* frame, size_t size) {
  out = Put(out, direction);
  out = Put(out, ": ");
  for (size_t i = 0; i < size; ++i) std::memcpy(out + 3 * i, &kHexTable[3 * frame[i]], 3);
  out += size > 0 ? 3 * size - 1 : 0;
  out = Put(out, " (");
  out = PutDecimal(out, static_cast<uint32_t>(size));
  return Put(out, " bytes)");
}

int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// A log file as the server keeps its own, for the lean station: lines
// "hh:mm:ss.mmm | <lead><text>\r\n" in local time, held in 64 KB and
// written when that fills, and when a pass ends 20 ms or more after the
// first line held or its wait sees nothing come until then; a new
// file "iec_<yyyymmdd>_<hhmmss>.log" once the file is over 204,800 bytes,
// at most once a second, the oldest beyond 10 deleted first. A pass stamps
// its lines with one reading of the clock while the coarse clock stays on
// one tick; the stamp's digits are put once a millisecond. In a temporary
// folder of its own.
class LeanLog {
 public:
  // The longest line held (a frame of 255 octets in hex and its lead).
  static constexpr size_t kLongestLine = 1024;

  LeanLog() : folder_("iec_lean_log"), buffer_(new char[kCapacity + kLongestLine]) {
    Open();
  }
  ~LeanLog() {
    Write();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Puts a line's stamp and lead; its text goes at the place returned, and
  // End takes where the text ends.
  char* Begin(std::string_view lead) {
    const int64_t now = LineTime();
    const int64_t ms = now / 1'000'000;
    if (ms != stamp_ms_) {
      const int64_t second = ms / 1000;
      if (second != stamp_second_) {
        const time_t t = static_cast<time_t>(second);
        tm local{};
        localtime_r(&t, &local);
        PutTwoDigits(stamp_, local.tm_hour);
        PutTwoDigits(stamp_ + 3, local.tm_min);
        PutTwoDigits(stamp_ + 6, local.tm_sec);
        stamp_second_ = second;
      }
      const int milliseconds = static_cast<int>(ms % 1000);
      stamp_[9] = static_cast<char>('0' + milliseconds / 100);
      PutTwoDigits(stamp_ + 10, milliseconds % 100);
      stamp_ms_ = ms;
    }
    line_second_ = now / 1'000'000'000;
    char* out = buffer_.get() + held_;
    std::memcpy(out, stamp_, sizeof stamp_);
    return Put(out + sizeof stamp_, lead);
  }
  void End(char* end) {
    std::memcpy(end, "\r\n", 2);
    char* line = buffer_.get() + held_;
    const size_t size = static_cast<size_t>(end + 2 - line);
    if (held_ + size > kCapacity) {
      Write();
      std::memmove(buffer_.get(), line, size);
    }
    held_ += size;
    file_size_ += size;
    if (!lines_held_) {
      held_since_ = ClockNs(CLOCK_MONOTONIC);
      lines_held_ = true;
    }
    if (file_size_ >= kSizeLimit && line_second_ != opened_second_) Open();
  }

  // Before the next frame is taken from `reader`: when none is held whole,
  // the pass ends and a wait follows.
  void PassEnd(FrameReader* reader) {
    if (reader->Whole()) return;
    ++pass_;
    if (!lines_held_) return;
    const int64_t held_for = ClockNs(CLOCK_MONOTONIC) - held_since_;
    if (held_for < kLongestHoldNs && reader->Await(kLongestHoldNs - held_for)) return;
    Write();
    lines_held_ = false;
  }

 private:
  static constexpr size_t kCapacity = 64 * 1024;
  static constexpr uint64_t kSizeLimit = 204800;
  static constexpr size_t kKeptFiles = 10;
  static constexpr int64_t kLongestHoldNs = 20'000'000;
  static constexpr char kPrefix[] = "iec_";

  static void PutTwoDigits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
  }

  int64_t LineTime() {
    const int64_t tick = ClockNs(CLOCK_REALTIME_COARSE);
    if (pass_ != reading_pass_ || tick != reading_tick_) {
      reading_ = ClockNs(CLOCK_REALTIME);
      reading_pass_ = pass_;
      reading_tick_ = tick;
    }
    return reading_;
  }

  void Write() {
    for (size_t at = 0; at < held_;) {
      const ssize_t n = write(fd_, buffer_.get() + at, held_ - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    held_ = 0;
  }

  // The file named after now; the one open stays when that is its name.
  void Open() {
    const int64_t now = ClockNs(CLOCK_REALTIME);
    const time_t t = static_cast<time_t>(now / 1'000'000'000);
    tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::snprintf(name, sizeof name, "%s%d%02d%02d_%02d%02d%02d.log", kPrefix,
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    opened_second_ = now / 1'000'000'000;
    if (fd_ >= 0 && name == file_name_) return;
    if (fd_ >= 0) {
      Write();
      close(fd_);
    }
    DeleteOldFiles();
    file_name_ = name;
    fd_ = open((folder_.path() + "/" + file_name_).c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st{};
    file_size_ = fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  // Their names sort oldest first.
  void DeleteOldFiles() {
    DIR* dir = opendir(folder_.path().c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) == 0)
        names.emplace_back(entry->d_name);
    }
    if (names.size() > kKeptFiles) {
      std::sort(names.begin(), names.end());
      for (size_t i = 0; i < names.size() - kKeptFiles; ++i)
        unlinkat(dirfd(dir), names[i].c_str(), 0);
    }
    closedir(dir);
  }

  test_support::ScopedTempDir folder_;
  int fd_ = -1;
  std::string file_name_;
  uint64_t file_size_ = 0;
  int64_t opened_second_ = -1;
  std::unique_ptr<char[]> buffer_;  // kLongestLine beyond kCapacity: the line being put
  size_t held_ = 0;
  bool lines_held_ = false;
  int64_t held_since_ = 0;  // CLOCK_MONOTONIC, of the first line held
  uint64_t pass_ = 0;
  int64_t reading_ = 0;
  uint64_t reading_pass_ = ~uint64_t{0};
  int64_t reading_tick_ = 0;
  int64_t line_second_ = 0;
  int64_t stamp_second_ = -1;
  int64_t stamp_ms_ = -1;
  char stamp_[15] = {'0', '0', ':', '0', '0', ':', '0', '0', '.', '0', '0', '0', ' ', '|', ' '};
};

// --- the lean station -----------------------------------------------------

// Keeps its points as a plain station does (address, value, quality, time)
// and answers interrogations with window k, on a thread of its own: each
// object is encoded as it goes, its time tag from the value's time in local
// time, and the frames of each window pass leave in one send. With its log
// (kLogged), it also writes, on the same thread, the lines the server writes
// of the exchange, in the server's order: each frame received ("#RX") with
// what it acknowledged, the command, each object answered, each I-frame
// sent ("send message", "Iec104::internal_send_asdu", "$TX").
template <bool kLogged>
class LeanStation {
 public:
  LeanStation() {
    if constexpr (kLogged) {
      log_ = std::make_unique<LeanLog>();
      if (!log_->ok()) return;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 1) != 0)
      return;
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    const base::FileTime time = base::FileTimeNow() - 3600 * base::kFileTimePerSecond;
    points_.resize(kPoints);
    for (int i = 0; i < kPoints; ++i)
      points_[i] = Point{kFirstIoa + static_cast<uint32_t>(i), PointValue(i), 0, time};
    thread_ = std::thread([this] { Run(); });
  }
  ~LeanStation() {
    shutdown(listen_fd_, SHUT_RDWR);
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  uint64_t cpu_ns() const {
    const pid_t tid = tid_.load();
    return tid > 0 ? ThreadCpuNs(tid) : 0;
  }

 private:
  struct Point {
    uint32_t ioa;
    float value;
    uint8_t quality;
    base::FileTime time;
  };
  static constexpr size_t kObjectSize = 15;  // IOA, value, quality, CP56Time2a

  static void Encode(const Point& p, uint8_t* out) {
    out[0] = static_cast<uint8_t>(p.ioa);
    out[1] = static_cast<uint8_t>(p.ioa >> 8);
    out[2] = static_cast<uint8_t>(p.ioa >> 16);
    std::memcpy(out + 3, &p.value, 4);
    out[7] = p.quality;
    PutTimeTag(out + 8, p.time);
  }

  void Run() {
    tid_ = static_cast<pid_t>(syscall(SYS_gettid));
    fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) return;
    bench::SetNoDelay(fd_);
    FrameReader reader(fd_);
    const uint8_t* frame;
    size_t size;
    for (;;) {
      if constexpr (kLogged) log_->PassEnd(&reader);
      if (!reader.Next(&frame, &size, -1)) break;
      LogReceived(frame, size);
      const uint8_t control = frame[2];
      if ((control & 0x03) == 0x03) {  // U-frame
        if (control & 0x04) {
          const uint8_t con[] = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
          if constexpr (kLogged) {
            char* out = log_->Begin(kLinkLead);
            log_->End(PutFrame(out, "$TX", con, sizeof con));
          }
          WriteAll(fd_, con, sizeof con);
        }
        continue;
      }
      if ((control & 0x01) != 0) {  // S-frame
        Acknowledged(GetSequence(frame + 4));
        continue;
      }
      receive_ = static_cast<uint16_t>((GetSequence(frame + 2) + 1) % 32768);
      Acknowledged(GetSequence(frame + 4));
      if (size >= 16 && frame[6] == kTypeInterrogation && (frame[8] & 0x3F) == 6) {
        LogText("interrogation [cot=ACTIVATE device_address=1 group=0]");
        if (!Answer(&reader)) return;
      }
    }
  }

  void Acknowledged(uint16_t receive_number) {
    if constexpr (kLogged) {
      for (; acknowledged_ != receive_number;
           acknowledged_ = static_cast<uint16_t>((acknowledged_ + 1) % 32768)) {
        char* out = log_->Begin(kDeviceLead);
        log_->End(PutDecimal(Put(out, "ack message "), acknowledged_));
      }
    }
    outstanding_ = static_cast<int>((send_ - receive_number + 32768) % 32768);
  }

  // "#RX" and, for an I- or S-frame, the sequence numbers it carries.
  void LogReceived(const uint8_t* frame, size_t size) {
    if constexpr (kLogged) {
      char* out = log_->Begin(kLinkLead);
      log_->End(PutFrame(out, "#RX", frame, size));
      if ((frame[2] & 0x03) == 0x03) return;
      out = Put(log_->Begin(kDeviceLead), "OnMessageReceived ");
      if ((frame[2] & 0x01) == 0)
        out = Put(PutDecimal(Put(out, "id="), GetSequence(frame + 2)), " ");
      log_->End(PutDecimal(Put(out, "ack="), GetSequence(frame + 4)));
    }
  }
  void LogText(std::string_view text) {
    if constexpr (kLogged) log_->End(Put(log_->Begin(kDeviceLead), text));
  }

  // Appends one I-frame with the ASDU header given and `count` points.
  void Frame(std::vector<uint8_t>* out, uint8_t type, uint8_t vsq, uint8_t cause,
             const uint8_t* body, size_t body_size) {
    const size_t at = out->size();
    out->resize(at + 6 + 6 + body_size);
    uint8_t* f = out->data() + at;
    f[0] = 0x68;
    f[1] = static_cast<uint8_t>(4 + 6 + body_size);
    PutSequence(f + 2, send_);
    PutSequence(f + 4, receive_);
    f[6] = type;
    f[7] = vsq;
    f[8] = cause;
    f[9] = 0;
    f[10] = 1;
    f[11] = 0;
    std::memcpy(f + 12, body, body_size);
    if constexpr (kLogged) {
      char* line = Put(log_->Begin(kDeviceLead), "send message ");
      line = Put(PutDecimal(line, send_), " [num_sent=");
      log_->End(Put(PutDecimal(line, static_cast<uint32_t>(outstanding_ + 1)), "]"));
      line = Put(log_->Begin(kDeviceLead), "Iec104::internal_send_asdu size=");
      line = Put(PutDecimal(line, static_cast<uint32_t>(6 + body_size)), " id=");
      line = Put(PutDecimal(line, send_), " ack=");
      log_->End(PutDecimal(line, receive_));
      log_->End(PutFrame(log_->Begin(kLinkLead), "$TX", f, 12 + body_size));
    }
    send_ = static_cast<uint16_t>((send_ + 1) % 32768);
    ++outstanding_;
  }

  bool Answer(FrameReader* reader) {
    const uint8_t qoi[] = {0, 0, 0, 20};
    std::vector<uint8_t> out;
    out.reserve(kK * 260);
    Frame(&out, kTypeInterrogation, 1, 7, qoi, sizeof qoi);
    size_t next = 0;
    bool terminated = false;
    uint8_t body[kPerAsdu * kObjectSize];
    while (!terminated) {
      while (outstanding_ < kK && !terminated) {
        if (next < points_.size()) {
          const size_t count = std::min<size_t>(kPerAsdu, points_.size() - next);
          for (size_t i = 0; i < count; ++i) {
            Encode(points_[next + i], body + i * kObjectSize);
            if constexpr (kLogged) {
              char* line = Put(log_->Begin(kDeviceLead), "transmit Interrogate: address ");
              line = Put(PutDecimal(line, points_[next + i].ioa), " = ");
              log_->End(PutValue(line, points_[next + i].value));
            }
          }
          Frame(&out, kTypeFloatTime, static_cast<uint8_t>(count), 20, body,
                count * kObjectSize);
          next += count;
        } else {
          LogText("slave interrogation completed [group=0]");
          Frame(&out, kTypeInterrogation, 1, 10, qoi, sizeof qoi);
          terminated = true;
        }
      }
      if (!out.empty() && !WriteAll(fd_, out.data(), out.size())) return false;
      out.clear();
      // The window is full: wait for an acknowledgement.
      while (outstanding_ >= kK && !terminated) {
        if constexpr (kLogged) log_->PassEnd(reader);
        const uint8_t* frame;
        size_t size;
        if (!reader->Next(&frame, &size, -1)) return false;
        LogReceived(frame, size);
        if ((frame[2] & 0x03) == 0x01) Acknowledged(GetSequence(frame + 4));
      }
    }
    return true;
  }

  std::unique_ptr<LeanLog> log_;  // with kLogged only
  int listen_fd_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<pid_t> tid_{0};
  std::vector<Point> points_;
  uint16_t send_ = 0;
  uint16_t receive_ = 0;
  uint16_t acknowledged_ = 0;  // with kLogged only: the next frame to be acknowledged
  int outstanding_ = 0;
  std::thread thread_;
};

// --- the server's configuration ---------------------------------------------

// A data folder whose configuration holds the station and its map, and
// whose history holds the TITs' last values; made once.
class StationFolder {
 public:
  static StationFolder& Get() {
    static StationFolder folder;
    return folder;
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return folder_.path(); }
  uint16_t iec_port() const { return iec_port_; }

 private:
  StationFolder() : folder_("iec_interrogation_bench") {
    iec_port_ = test::PickFreePort();
    try {
      ConfigurationDatabase(path(), base::NullLogger::Instance()).Open();
      model::ConfigSchema schema;
      ConfigurationLoader loader(&schema);
      loader.OpenFile(path(), base::NullLogger::Instance());
      model::GroupRecord group{};
      group.id = 1000;
      group.name.Set("Ретрансляция");
      schema.GetTable(model::TABLE_GROUP).InsertRow(&group);
      model::ConfigTable& tit = schema.GetTable(model::TABLE_TIT);
      for (int i = 0; i < kPoints; ++i) {
        model::TitRecord value;
        tit.InitRecord(&value);
        value.tag.id = kFirstTit + i;
        value.tag.parent = group.id;
        value.tag.name.Set("Ток фазы A " + std::to_string(i));
        value.tag.alias.Set("I" + std::to_string(i));
        value.tag.historical_db = kHistoryDb;
        value.conversion = 0;
        tit.InsertRow(&value);
      }
      model::IecLinkRecord link{};
      link.id = 100;
      link.name.Set(kLinkName);
      link.transport.Set(base::StringPrintf("TCP;Passive;Host=127.0.0.1;Port=%u", iec_port_));
      link.max_send = kK;
      link.max_recv = kW;
      link.con_timeo = 5;
      link.term_timeo = 30;
      link.len_dev = 2;
      link.len_cot = 2;
      link.len_addr = 3;
      link.collect_data = 0;
      link.send_timeout = 15;
      link.receive_timeout = 10;
      link.idle_timeout = 30;
      link.t0 = 30;
      schema.GetTable(model::TABLE_IEC_LINK).InsertRow(&link);
      model::IecDevRecord device{};
      device.id = 100;
      device.parent = link.id;
      device.name.Set(kDeviceName);
      device.addr = 1;
      device.link_addr = 1;
      schema.GetTable(model::TABLE_IEC_DEV).InsertRow(&device);
      model::ConfigTable& transmit = schema.GetTable(model::TABLE_IEC_TRANSMIT);
      for (int i = 0; i < kPoints; ++i) {
        model::IecTransmitRecord row{};
        row.id = 1 + i;
        row.item_tid = model::TABLE_TIT;
        row.item_rid = kFirstTit + i;
        row.device = device.id;
        row.device_item = kFirstIoa + i;
        transmit.InsertRow(&row);
      }
      loader.Store(InsertionsOf(schema));

      // The TITs' last values, as the history keeps them between runs.
      base::MessagePumpLoop loop;
      const std::string directory = path() + "/historical-db/" + std::to_string(kHistoryDb);
      std::filesystem::create_directories(directory);
      history::SqliteHistoryStorage store;
      store.Open(directory);
      const base::FileTime time = base::FileTimeNow() - 3600 * base::kFileTimePerSecond;
      std::vector<history::LastValueRecord> records;
      for (int i = 0; i < kPoints; ++i) {
        history::LastValueRecord record;
        record.kind = model::TABLE_TIT;
        record.id = static_cast<uint32_t>(kFirstTit + i);
        record.value = model::TVQ{PointValue(i), 0, time, time};
        record.change_time = time;
        records.push_back(record);
      }
      store.SaveLastValues(records);
      ok_ = true;
    } catch (...) {
      ok_ = false;
    }
  }

  test_support::ScopedTempDir folder_;
  uint16_t iec_port_ = 0;
  bool ok_ = false;
};

std::string ServerBinary() {
  const char* other = std::getenv("SCADA_BENCH_SERVER");
  return other != nullptr && *other != '\0' ? other : SERVER_BINARY;
}

void BM_GeneralInterrogation(benchmark::State& state) {
  StationFolder& folder = StationFolder::Get();
  if (!folder.ok()) return state.SkipWithError("cannot make the configuration");
  test::ServerProcess server(ServerBinary(), folder.path());
  if (!server.ready()) return state.SkipWithError("the server did not start");
  const pid_t pid = server.process().pid();
  LeanStation<false> lean;
  Master lean_master(lean.port());
  if (!lean_master.ok()) return state.SkipWithError("the lean station did not start");
  LeanStation<true> lean_log;
  Master lean_log_master(lean_log.port());
  if (!lean_log_master.ok())
    return state.SkipWithError("the lean station with its log did not start");

  // The server's link listens once its tags are made; every value is
  // there once an interrogation answers all of them.
  std::unique_ptr<Master> master;
  for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
    server.Output();
    if (!master) {
      auto attempt = std::make_unique<Master>(folder.iec_port());
      if (attempt->ok()) master = std::move(attempt);
    }
    if (master) {
      const int answered = master->Interrogate();
      if (answered == kPoints) break;
      if (answered < 0) master.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!master || master->Interrogate() != kPoints)
    return state.SkipWithError("the server's answer lacks values");
  if (lean_master.Interrogate() != kPoints) return state.SkipWithError("the lean answer lacks");
  if (lean_log_master.Interrogate() != kPoints)
    return state.SkipWithError("the lean answer with its log lacks");

  std::vector<double> server_ms, server_cpu_ms, lean_ms, lean_cpu_ms, lean_log_ms, lean_log_cpu_ms;
  for (auto _ : state) {
    uint64_t cpu = lean.cpu_ns();
    Clock::time_point start = Clock::now();
    if (lean_master.Interrogate() != kPoints) return state.SkipWithError("lean answer short");
    lean_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    lean_cpu_ms.push_back(static_cast<double>(lean.cpu_ns() - cpu) / 1e6);

    cpu = lean_log.cpu_ns();
    start = Clock::now();
    if (lean_log_master.Interrogate() != kPoints)
      return state.SkipWithError("lean answer with its log short");
    lean_log_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    lean_log_cpu_ms.push_back(static_cast<double>(lean_log.cpu_ns() - cpu) / 1e6);

    cpu = bench::ProcessCpuNs(pid);
    start = Clock::now();
    if (master->Interrogate() != kPoints) return state.SkipWithError("server answer short");
    server_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    server_cpu_ms.push_back(static_cast<double>(bench::ProcessCpuNs(pid) - cpu) / 1e6);
  }
  const double s = bench::Median(server_ms), sc = bench::Median(server_cpu_ms);
  const double l = bench::Median(lean_ms), lc = bench::Median(lean_cpu_ms);
  const double ll = bench::Median(lean_log_ms), llc = bench::Median(lean_log_cpu_ms);
  state.counters["server_ms"] = s;
  state.counters["server_cpu_ms"] = sc;
  state.counters["lean_ms"] = l;
  state.counters["lean_cpu_ms"] = lc;
  state.counters["time_ratio"] = l > 0 ? s / l : 0;
  state.counters["cpu_ratio"] = lc > 0 ? sc / lc : 0;
  state.counters["lean_log_ms"] = ll;
  state.counters["lean_log_cpu_ms"] = llc;
  state.counters["time_ratio_log"] = ll > 0 ? s / ll : 0;
  state.counters["cpu_ratio_log"] = llc > 0 ? sc / llc : 0;
  state.counters["load1"] = bench::LoadAverage();
  state.SetItemsProcessed(state.iterations() * kPoints * 3);
}
BENCHMARK(BM_GeneralInterrogation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
}  // namespace server
