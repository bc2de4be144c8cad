// MODBUS TCP polls per second and CPU per poll: a MODBUS port of the system
// against libmodbus's client, both reading from the same slave. The slave
// runs on a thread of its own and answers every read of holding registers
// (any unit) at once; each poller has one request outstanding at a time, as
// a MODBUS master does. The argument is the number of units, each read as
// one block of 10 registers.
//
// The port works as in the server: its protocol log is a log file ("modbus")
// in a temporary folder, and its points report to a listener. The counters
// are the polls per second of wall time and the poller thread's CPU time per
// poll (µs); compare BM_PortPolls with BM_LibmodbusPolls of the same run.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "bench/libmodbus_polls.h"
#include "bench/modbus_polled_port.h"
#include "benchmark/benchmark.h"
#include "common/base/file_log_sink.h"
#include "common/base/message_loop.h"
#include "testing/modbus_thread_slave.h"

namespace devices::modbus {
namespace {

void BM_PortPolls(benchmark::State& state) {
  test_support::ModbusThreadSlave slave;
  char folder[] = "/tmp/modbus_libmodbus_bench_XXXXXX";
  if (slave.port() == 0 || mkdtemp(folder) == nullptr) {
    state.SkipWithError("no slave");
    return;
  }
  base::IoMessageLoop loop;
  base::FileLogSink log(folder, "modbus", 10, 204800);
  log.OpenNewFile();
  {
    bench::PolledModbusPort port(slave.port(), state.range(0), "", 1, &log);
    port.RunPolls(loop, 1);  // connected and polling before the clock starts

    constexpr int64_t kPollsPerIteration = 100;
    const double cpu_start = bench::ThreadCpuSeconds();
    for (auto _ : state) port.RunPolls(loop, kPollsPerIteration);
    bench::SetPollCounters(state, state.iterations() * kPollsPerIteration,
                           bench::ThreadCpuSeconds() - cpu_start);
  }
  std::string command = std::string("rm -rf ") + folder;
  if (system(command.c_str()) != 0) state.SkipWithError("cleanup");
}
BENCHMARK(BM_PortPolls)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_LibmodbusPolls(benchmark::State& state) {
  test_support::ModbusThreadSlave slave;
  bench::RunLibmodbusPolls(state, slave.port(), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_LibmodbusPolls)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace devices::modbus
