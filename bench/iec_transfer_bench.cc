// Values from a controlled station to our master over IEC 104 on loopback
// TCP: the station's link layer (COLLECT_DATA 0) sends short floats
// (M_ME_NC_1, 3-octet IOAs) with 1 or 30 objects per ASDU as fast as its
// window k allows; the master's link layer, on a thread of its own, cuts
// the APDUs out of the stream, decodes every object and acknowledges every
// w-th I-frame with an S-frame. k and w are those of the default link (12
// and 8). Throughput counts the values the master decoded; the delay is
// from the station's call that sends one change to the master handing that
// value to its user (with the wake-up of the thread that waits for it).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/loopback_tcp.h"
#include "benchmark/benchmark.h"
#include "server/devices/iec/asdu.h"
#include "server/devices/iec/iec104.h"
#include "server/devices/iec/iec_link_layer.h"

namespace devices::iec {
namespace {

using Clock = std::chrono::steady_clock;

// Writes the layer's frames to its socket (blocking) and lends plain buffers.
class SocketUser : public IecLinkUser {
 public:
  explicit SocketUser(int fd) : fd_(fd) {}
  void SendFrame(const uint8_t* data, uint32_t size) override {
    bench::SendEach(fd_, data, size, 1);
  }
  AsduBuffer* AllocAsdu() override { return new AsduBuffer; }
  void FreeAsdu(AsduBuffer* buffer) override { delete buffer; }
  void Log(uint32_t, std::string_view) override {}
  void OnMonitorValue(const AsduHeader&, const InfoObject&) override {
    values.fetch_add(1, std::memory_order_release);
  }

  std::atomic<int64_t> values{0};

 private:
  int fd_;
};

// Cuts whole APDUs (0x68, length) out of what one read brought and hands
// them to the layer; keeps a partial one for the next read. False when the
// connection ended.
class ApduReader {
 public:
  explicit ApduReader(int fd) : fd_(fd), buffer_(64 * 1024) {}
  bool ReadInto(IecLinkLayer* layer, int flags = 0) {
    ssize_t n = recv(fd_, buffer_.data() + held_, buffer_.size() - held_, flags);
    if (n <= 0) return false;
    held_ += static_cast<size_t>(n);
    size_t at = 0;
    while (held_ - at >= 2 && held_ - at >= size_t{buffer_[at + 1]} + 2u) {
      const uint32_t size = buffer_[at + 1] + 2u;
      layer->OnReceive(buffer_.data() + at, size);
      at += size;
    }
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(at),
              buffer_.begin() + static_cast<std::ptrdiff_t>(held_), buffer_.begin());
    held_ -= at;
    return true;
  }

 private:
  int fd_;
  std::vector<uint8_t> buffer_;
  size_t held_ = 0;
};

// A connected station and master, the master reading on its own thread.
class Link {
 public:
  Link() {
    bench::ConnectPair(&master_fd_, &station_fd_);
    if (!ok()) return;
    station_user_ = std::make_unique<SocketUser>(station_fd_);
    master_user_ = std::make_unique<SocketUser>(master_fd_);
    station_ = std::make_unique<Iec104>(station_user_.get());
    master_ = std::make_unique<Iec104>(master_user_.get());
    station_->set_master(false);
    for (Iec104* layer : {station_.get(), master_.get()}) {
      layer->set_k(12);
      layer->set_w(8);
    }
    station_reader_ = std::make_unique<ApduReader>(station_fd_);
    master_->OnTimer();  // STARTDT act
    station_reader_->ReadInto(station_.get());  // and its confirmation goes back
    reader_ = std::thread([this] {
      ApduReader reader(master_fd_);
      while (reader.ReadInto(master_.get())) {
      }
    });
    // The master has the confirmation once it sends its first S-frame; the
    // station is started now.
  }
  ~Link() {
    if (station_fd_ >= 0) shutdown(station_fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    station_.reset();
    master_.reset();
    if (station_fd_ >= 0) close(station_fd_);
    if (master_fd_ >= 0) close(master_fd_);
  }

  bool ok() const { return station_fd_ >= 0 && master_fd_ >= 0; }

  // Sends one ASDU of `count` objects, first taking in acknowledgements
  // while the window is full; false when the connection ended.
  bool Send(const InfoObject* objects, uint8_t count) {
    while (!station_->CanSend())
      if (!station_reader_->ReadInto(station_.get())) return false;
    station_->SendMonitorObjects(M_ME_NC_1, 1, objects, count, kCauseSporadic);
    return true;
  }

  int64_t received() const { return master_user_->values.load(std::memory_order_acquire); }

 private:
  int station_fd_ = -1;
  int master_fd_ = -1;
  std::unique_ptr<SocketUser> station_user_;
  std::unique_ptr<SocketUser> master_user_;
  std::unique_ptr<Iec104> station_;
  std::unique_ptr<Iec104> master_;
  std::unique_ptr<ApduReader> station_reader_;
  std::thread reader_;
};

std::vector<InfoObject> Objects(int count) {
  std::vector<InfoObject> objects(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    objects[i].ioa = 1000 + static_cast<uint32_t>(i);
    objects[i].type = M_ME_NC_1;
    objects[i].kind = kFloat;
    objects[i].value = std::bit_cast<uint32_t>(1.5f + static_cast<float>(i));
  }
  return objects;
}

// Values per second; one iteration is a batch of 1,000 ASDUs, done when the
// master decoded all of their values.
void BM_IecTransferValues(benchmark::State& state) {
  const int per_asdu = static_cast<int>(state.range(0));
  constexpr int kAsdus = 1000;
  Link link;
  if (!link.ok()) return state.SkipWithError("no loopback connection");
  const std::vector<InfoObject> objects = Objects(per_asdu);
  int64_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kAsdus; ++i)
      if (!link.Send(objects.data(), static_cast<uint8_t>(per_asdu)))
        return state.SkipWithError("connection ended");
    expected += int64_t{kAsdus} * per_asdu;
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
    while (link.received() < expected) {
      if (Clock::now() > limit) return state.SkipWithError("values lost");
    }
  }
  state.SetItemsProcessed(expected);
}
BENCHMARK(BM_IecTransferValues)->Arg(1)->Arg(30)->UseRealTime();

// The delay of one change: sent by the station, decoded by the master.
void BM_IecTransferDelay(benchmark::State& state) {
  Link link;
  if (!link.ok()) return state.SkipWithError("no loopback connection");
  const std::vector<InfoObject> objects = Objects(1);
  int64_t expected = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!link.Send(objects.data(), 1)) return state.SkipWithError("connection ended");
    ++expected;
    const Clock::time_point limit = start + std::chrono::seconds(10);
    while (link.received() < expected) {
      if (Clock::now() > limit) return state.SkipWithError("value lost");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_IecTransferDelay)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace devices::iec
