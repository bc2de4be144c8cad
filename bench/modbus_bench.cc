// MODBUS replies cut and unwrapped per second, as the session's receive
// path does it: a stream of read-holding-registers replies (the argument is
// the register count) goes through the stream adapter with the mode's frame
// parser, and every frame through ReadFrame. One iteration feeds a batch of
// kBatch frames in one read; items processed are frames.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/base/net/stream_transport.h"
#include "server/devices/modbus/modbus_framing.h"
#include "testing/comm_test_support.h"

namespace devices::modbus {
namespace {

constexpr int kBatch = 1000;

class UnwrappingListener : public base::TransportListener {
 public:
  explicit UnwrappingListener(int mode) : mode_(mode) {}
  void OnData(const uint8_t* data, uint32_t size) override {
    uint16_t id = 0;
    uint8_t unit = 0;
    std::span<const uint8_t> pdu;
    ReadFrame(mode_, std::span<const uint8_t>(data, size), &id, &unit, &pdu);
    ++frames;
    pdu_bytes += pdu.size();
  }
  int64_t frames = 0;
  int64_t pdu_bytes = 0;

 private:
  int mode_;
};

void BM_FramesParsed(benchmark::State& state, int mode) {
  const int registers = static_cast<int>(state.range(0));
  std::vector<uint8_t> pdu = {0x03, static_cast<uint8_t>(registers * 2)};
  for (int i = 0; i < registers * 2; ++i) pdu.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> batch, frame;
  for (int i = 0; i < kBatch; ++i) {
    WriteFrame(mode, static_cast<uint16_t>(i), 5, pdu, &frame);
    batch.insert(batch.end(), frame.begin(), frame.end());
  }
  auto owned = std::make_unique<base::test::ScriptedStream>(true);
  base::test::ScriptedStream* stream = owned.get();
  std::unique_ptr<base::FrameParser> parser;
  if (IsTcpMode(mode)) parser = std::make_unique<ModbusTcpFrameParser>();
  else parser = std::make_unique<ModbusFrameParser>();
  base::StreamTransportAdapter adapter(std::move(owned), std::move(parser));
  UnwrappingListener listener(mode);
  adapter.set_listener(&listener);
  for (auto _ : state) stream->Feed(batch);
  if (listener.frames != state.iterations() * kBatch) state.SkipWithError("frames lost");
  state.SetItemsProcessed(listener.frames);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
}

BENCHMARK_CAPTURE(BM_FramesParsed, Rtu, 1)->Arg(2)->Arg(125);
BENCHMARK_CAPTURE(BM_FramesParsed, Tcp, kModeTcp)->Arg(2)->Arg(125);

}  // namespace
}  // namespace devices::modbus
