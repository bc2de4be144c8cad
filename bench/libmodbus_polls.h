// The lean baseline of the MODBUS benchmarks: libmodbus's client polling a
// slave on loopback, one request outstanding at a time as a MODBUS master
// has, `units` units (addresses 1...units) in turn, each read as one block
// of 10 holding registers. The counters are the polls per second of wall
// time (items) and the polling thread's CPU time per poll (µs).
//
// Thread contract: the benchmark's thread.
#pragma once

#include <modbus/modbus.h>

#include <cstdint>

#include "bench/thread_cpu.h"
#include "benchmark/benchmark.h"

namespace bench {

inline void SetPollCounters(benchmark::State& state, int64_t polls, double cpu_seconds) {
  state.SetItemsProcessed(polls);
  state.counters["cpu_us_per_poll"] = polls > 0 ? cpu_seconds * 1e6 / double(polls) : 0;
}

inline void RunLibmodbusPolls(benchmark::State& state, uint16_t slave_port, int units) {
  constexpr int kRegisters = 10;
  modbus_t* context = slave_port == 0 ? nullptr : modbus_new_tcp("127.0.0.1", slave_port);
  if (context == nullptr || modbus_connect(context) != 0) {
    if (context) modbus_free(context);
    state.SkipWithError("no slave");
    return;
  }
  uint16_t registers[kRegisters];
  constexpr int64_t kPollsPerIteration = 100;
  int unit = 0;
  int64_t failures = 0;
  const double cpu_start = ThreadCpuSeconds();
  for (auto _ : state) {
    for (int64_t i = 0; i < kPollsPerIteration; ++i) {
      modbus_set_slave(context, unit + 1);
      if (modbus_read_registers(context, 0, kRegisters, registers) != kRegisters) ++failures;
      unit = (unit + 1) % units;
    }
  }
  SetPollCounters(state, state.iterations() * kPollsPerIteration,
                  ThreadCpuSeconds() - cpu_start);
  modbus_close(context);
  modbus_free(context);
  if (failures > 0) state.SkipWithError("failed reads");
}

}  // namespace bench
