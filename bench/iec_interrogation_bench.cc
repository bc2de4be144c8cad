// A general interrogation of 10,000 mapped points, from outside: the real
// `server` as an IEC 104 controlled station (a passive link with
// COLLECT_DATA 0, k = 12, w = 8, one device with 10,000 IEC_TRANSMIT rows
// of TITs whose last values the history gives at start), against a lean
// station on a thread of this process that keeps the same 10,000 values
// and sends the same 625 ASDUs of 16
// M_ME_TF_1 objects with the same k: the confirmation, the answer and the
// termination, each window's frames in one send.
//
// One master (on the benchmark's thread) asks both, in turn: C_IC_NA_1 with
// QOI 20, every w-th I-frame acknowledged by an S-frame, done at the
// termination (cause 10). Per interrogation: the time from the command to
// the termination, and the CPU time the station spent meanwhile (for the
// server, all of its threads, from /proc/<pid>/task/*/schedstat; for the
// lean station its thread's). Reported: the medians of both, their ratios,
// and the machine's load (the 1-minute average) at the end.
//
// The server writes its log lines all the while (the "iec" protocol log:
// every frame in hex, every object answered). The variable
// SCADA_BENCH_SERVER names another `server` binary to start (an earlier
// build, to compare two).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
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
      if (at_ > 0 && held_ - at_ < 2 + 255) Compact();
      if (held_ - at_ >= 2 && held_ - at_ >= size_t{buffer_[at_ + 1]} + 2u) {
        *frame = buffer_.data() + at_;
        *size = buffer_[at_ + 1] + 2u;
        at_ += *size;
        return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) != 1) return false;
      const ssize_t n = recv(fd_, buffer_.data() + held_, buffer_.size() - held_, 0);
      if (n <= 0) return false;
      held_ += static_cast<size_t>(n);
    }
  }

 private:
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

// --- the lean station -----------------------------------------------------

// Keeps its points as a plain station does (address, value, quality, time)
// and answers interrogations with window k, on a thread of its own: each
// object is encoded as it goes, its time tag from the value's time in local
// time, and the frames of each window pass leave in one send.
class LeanStation {
 public:
  LeanStation() {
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
    close(listen_fd_);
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
    while (reader.Next(&frame, &size, -1)) {
      const uint8_t control = frame[2];
      if ((control & 0x03) == 0x03) {  // U-frame
        if (control & 0x04) {
          const uint8_t con[] = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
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
        if (!Answer(&reader)) return;
      }
    }
  }

  void Acknowledged(uint16_t receive_number) {
    outstanding_ = static_cast<int>((send_ - receive_number + 32768) % 32768);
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
          for (size_t i = 0; i < count; ++i) Encode(points_[next + i], body + i * kObjectSize);
          Frame(&out, kTypeFloatTime, static_cast<uint8_t>(count), 20, body,
                count * kObjectSize);
          next += count;
        } else {
          Frame(&out, kTypeInterrogation, 1, 10, qoi, sizeof qoi);
          terminated = true;
        }
      }
      if (!out.empty() && !WriteAll(fd_, out.data(), out.size())) return false;
      out.clear();
      // The window is full: wait for an acknowledgement.
      while (outstanding_ >= kK && !terminated) {
        const uint8_t* frame;
        size_t size;
        if (!reader->Next(&frame, &size, -1)) return false;
        if ((frame[2] & 0x03) == 0x01) Acknowledged(GetSequence(frame + 4));
      }
    }
    return true;
  }

  int listen_fd_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<pid_t> tid_{0};
  std::vector<Point> points_;
  uint16_t send_ = 0;
  uint16_t receive_ = 0;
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
      loader.store().Begin();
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
      link.name.Set("Передача МЭК-104");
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
      device.name.Set("Диспетчерский пункт");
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
      loader.store().Commit();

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
  LeanStation lean;
  Master lean_master(lean.port());
  if (!lean_master.ok()) return state.SkipWithError("the lean station did not start");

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

  std::vector<double> server_ms, server_cpu_ms, lean_ms, lean_cpu_ms;
  for (auto _ : state) {
    uint64_t cpu = lean.cpu_ns();
    Clock::time_point start = Clock::now();
    if (lean_master.Interrogate() != kPoints) return state.SkipWithError("lean answer short");
    lean_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    lean_cpu_ms.push_back(static_cast<double>(lean.cpu_ns() - cpu) / 1e6);

    cpu = bench::ProcessCpuNs(pid);
    start = Clock::now();
    if (master->Interrogate() != kPoints) return state.SkipWithError("server answer short");
    server_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    server_cpu_ms.push_back(static_cast<double>(bench::ProcessCpuNs(pid) - cpu) / 1e6);
    state.PauseTiming();
    server.Output();  // keeps its console pipe from filling
    state.ResumeTiming();
  }
  const double s = bench::Median(server_ms), sc = bench::Median(server_cpu_ms);
  const double l = bench::Median(lean_ms), lc = bench::Median(lean_cpu_ms);
  state.counters["server_ms"] = s;
  state.counters["server_cpu_ms"] = sc;
  state.counters["lean_ms"] = l;
  state.counters["lean_cpu_ms"] = lc;
  state.counters["time_ratio"] = l > 0 ? s / l : 0;
  state.counters["cpu_ratio"] = lc > 0 ? sc / lc : 0;
  state.counters["load1"] = bench::LoadAverage();
  state.SetItemsProcessed(state.iterations() * kPoints * 2);
}
BENCHMARK(BM_GeneralInterrogation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
}  // namespace server
