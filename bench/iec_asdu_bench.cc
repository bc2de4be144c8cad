// The ASDU decoder's throughput: ASDUs decoded per second for the two
// commonest measurement types, floats without time (13) and with a
// CP56Time2a tag (36), with IEC 104 field sizes. Type 13 goes as a sequence
// of 30 objects; type 36 cannot: 30 of them need 369 octets and an ASDU has
// at most 249, so it goes as the longest sequence that fits (20) and as the
// most separately addressed objects that fit (MaxObjects, 16).
#include <bit>
#include <cstdint>
#include <vector>

#include "benchmark/benchmark.h"
#include "server/devices/iec/asdu.h"

namespace devices::iec {
namespace {

constexpr FieldSizes kIec104 = {3, 2, 2};

std::vector<uint8_t> MakeAsdu(uint8_t type, int count, bool sequence) {
  Asdu asdu;
  asdu.header = {type, static_cast<uint8_t>(count | (sequence ? 0x80 : 0)), kCauseSporadic, 1};
  TimeTag time;
  if (FindTypeLayout(type)->time_size == 7) {
    time = {kTimeTagCp56, 12345, 30, 10, 15, 2, 6, 2021, 0};  // a Tuesday
  }
  for (int i = 0; i < count; ++i) {
    InfoObject object;
    object.ioa = 1000 + i;
    object.kind = kFloat;
    object.type = type;
    object.value = std::bit_cast<uint32_t>(1.5f * i);
    object.time = time;
    asdu.objects.push_back(object);
  }
  std::vector<uint8_t> octets(300);
  base::ByteWriter writer = base::ByteWriter::ForWriting(octets.data(), 300);
  EncodeAsdu(asdu, kIec104, &writer);
  octets.resize(writer.size());
  return octets;
}

void DecodeLoop(benchmark::State& state, const std::vector<uint8_t>& octets) {
  Asdu asdu;
  for (auto _ : state) {
    const AsduError error = DecodeAsdu(octets.data(), octets.size(), kIec104, &asdu);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(asdu.objects.data());
  }
  if (DecodeAsdu(octets.data(), octets.size(), kIec104, &asdu) != AsduError::kOk)
    state.SkipWithError("the ASDU does not decode");
  state.SetItemsProcessed(state.iterations());  // ASDUs
  state.counters["objects/s"] = benchmark::Counter(
      double(state.iterations()) * asdu.objects.size(), benchmark::Counter::kIsRate);
}

void BM_DecodeFloatSequence30(benchmark::State& state) {
  DecodeLoop(state, MakeAsdu(M_ME_NC_1, 30, true));
}
BENCHMARK(BM_DecodeFloatSequence30);

void BM_DecodeTimedFloatSequence20(benchmark::State& state) {
  DecodeLoop(state, MakeAsdu(M_ME_TF_1, 20, true));
}
BENCHMARK(BM_DecodeTimedFloatSequence20);

void BM_DecodeTimedFloatMax(benchmark::State& state) {
  DecodeLoop(state, MakeAsdu(M_ME_TF_1, MaxObjects(M_ME_TF_1, kIec104), false));
}
BENCHMARK(BM_DecodeTimedFloatMax);

}  // namespace
}  // namespace devices::iec
