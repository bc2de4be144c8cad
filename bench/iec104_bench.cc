// Frames through the IEC 104 link layer per second, both ways. Receiving:
// I-frames carrying a type-13 ASDU (one float with its quality, common
// address 1) go into a started master, which decodes each and acknowledges
// every w-th with an S-frame. Sending: a type-13 object is queued, framed
// and handed to the user as an I-frame, and the peer's S-frame
// acknowledges it, so that the window never closes.
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"
#include "server/devices/iec/iec104.h"
#include "server/devices/iec/iec_test_support.h"

namespace devices::iec {
namespace {

// Counts what the layer hands over and keeps nothing.
class CountingUser : public test::LendingUser {
 public:
  void SendFrame(const uint8_t*, uint32_t) override { ++frames_sent; }
  void OnMonitorValue(const AsduHeader&, const InfoObject&) override { ++values; }
  void Log(uint32_t, std::string_view) override {}

  int64_t frames_sent = 0;
  int64_t values = 0;
};

std::vector<uint8_t> IFrame(uint16_t send_number, uint16_t receive_number) {
  // M_ME_NC_1, one object, spontaneous, CA 1, IOA 1000, 1.5f, quality 0.
  const uint32_t value = std::bit_cast<uint32_t>(1.5f);
  return {0x68,
          0x12,
          static_cast<uint8_t>(send_number << 1),
          static_cast<uint8_t>(send_number >> 7),
          static_cast<uint8_t>(receive_number << 1),
          static_cast<uint8_t>(receive_number >> 7),
          M_ME_NC_1,
          0x01,
          0x03,
          0x00,
          0x01,
          0x00,
          0xE8,
          0x03,
          0x00,
          static_cast<uint8_t>(value),
          static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24),
          0x00};
}

std::vector<uint8_t> SFrame(uint16_t receive_number) {
  return {0x68, 0x04, 0x01, 0x00, static_cast<uint8_t>(receive_number << 1),
          static_cast<uint8_t>(receive_number >> 7)};
}

void Start(Iec104* layer) {
  layer->OnTimer();  // STARTDT act
  const uint8_t start_con[] = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
  layer->OnReceive(start_con, sizeof start_con);
}

void BM_Iec104ReceiveIFrames(benchmark::State& state) {
  CountingUser user;
  Iec104 layer(&user);
  Start(&layer);
  // Every N(S) of the sequence space, made beforehand.
  std::vector<std::vector<uint8_t>> frames;
  frames.reserve(Iec104::kSequenceModulo);
  for (uint32_t i = 0; i < Iec104::kSequenceModulo; ++i)
    frames.push_back(IFrame(static_cast<uint16_t>(i), 0));
  uint32_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& frame = frames[next];
    layer.OnReceive(frame.data(), static_cast<uint32_t>(frame.size()));
    next = (next + 1) % Iec104::kSequenceModulo;
  }
  if (user.values != static_cast<int64_t>(state.iterations()))
    state.SkipWithError("values lost");
  state.SetItemsProcessed(state.iterations());
  state.counters["acks"] = static_cast<double>(user.frames_sent);
}
BENCHMARK(BM_Iec104ReceiveIFrames);

void BM_Iec104SendIFrames(benchmark::State& state) {
  CountingUser user;
  Iec104 layer(&user);
  Start(&layer);
  const int64_t sent_before = user.frames_sent;
  std::vector<std::vector<uint8_t>> acks;
  acks.reserve(Iec104::kSequenceModulo);
  for (uint32_t i = 0; i < Iec104::kSequenceModulo; ++i)
    acks.push_back(SFrame(static_cast<uint16_t>((i + 1) % Iec104::kSequenceModulo)));
  const InfoObject object = test::Object(M_ME_NC_1, 1000, 0, std::bit_cast<uint32_t>(1.5f));
  uint32_t next = 0;
  for (auto _ : state) {
    layer.SendMonitorObjects(M_ME_NC_1, 1, &object, 1);
    const std::vector<uint8_t>& ack = acks[next];
    layer.OnReceive(ack.data(), static_cast<uint32_t>(ack.size()));
    next = (next + 1) % Iec104::kSequenceModulo;
  }
  if (user.frames_sent - sent_before != static_cast<int64_t>(state.iterations()) ||
      user.live != 0)
    state.SkipWithError("frames not sent or buffers kept");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Iec104SendIFrames);

}  // namespace
}  // namespace devices::iec
