// MODBUS TCP through the whole server: the real `server` process polls 100
// units of a slave on loopback, 10 holding registers each, every register
// the C1_ITEM of a TIT archived in a history database, so that each value
// read goes through the point, the tag, its item and the history service
// (and is written to the device exchange log), as in service. Beside it, in
// the same run and on the same kind of slave, libmodbus's client polls the
// same 100 units and does nothing with the values: the lean baseline.
//
// The slave (testing/modbus_thread_slave.h) answers at once, with registers
// that count up (argument 1: every value read is new, so every one is
// archived) or never change (argument 0: every value read repeats the last,
// so only its time moves and nothing is archived).
//
//  - BM_ServerPolls: the polls the slave answered per second of wall time
//    over windows of 100 ms once the server polls (items), and the CPU time
//    of the whole server process per poll (cpu_us_per_poll), with the part
//    of its "Main" and "History" threads (main_us_per_poll,
//    history_us_per_poll), from /proc;
//    The server's resident memory at the start and the end of the windows
//    (rss_start_mb, rss_end_mb) shows whether what waits for the history
//    thread grows, and load the machine's load average;
//  - BM_LibmodbusPolls: the baseline, its polling thread's CPU per poll.
//
// Compare polls/s and cpu_us_per_poll of the two with the same argument;
// run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true on a busy machine. The
// variable SCADA_BENCH_SERVER names another `server` binary to start (an
// earlier build, to compare two); SCADA_BENCH_WINDOWS another number of
// 100 ms windows than 30 (300 watches the memory over 30 s).
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench/libmodbus_polls.h"
#include "bench/modbus_server_configuration.h"
#include "bench/process_figures.h"
#include "benchmark/benchmark.h"
#include "testing/modbus_thread_slave.h"
#include "testing/proc_cpu.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server {
namespace {

constexpr int kUnits = 100;
constexpr int kRegisters = 10;

// CPU seconds of each thread of a process by its name (threads of one name
// added up), from /proc/<pid>/task.
std::map<std::string, double> CpuSecondsByThreadName(pid_t pid) {
  std::map<std::string, double> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return threads;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + entry->d_name;
    std::string name = test_support::ReadFile(task + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    const double seconds = test_support::StatCpuSeconds(task + "/stat");
    if (seconds >= 0) threads[name] += seconds;
  }
  closedir(dir);
  return threads;
}

std::string ServerBinary() {
  const char* other = std::getenv("SCADA_BENCH_SERVER");
  return other != nullptr && *other != '\0' ? other : SERVER_BINARY;
}

test_support::ModbusThreadSlave::Registers RegistersOf(const benchmark::State& state) {
  return state.range(0) != 0 ? test_support::ModbusThreadSlave::Registers::kCounting
                             : test_support::ModbusThreadSlave::Registers::kConstant;
}

void BM_ServerPolls(benchmark::State& state) {
  test_support::ModbusThreadSlave slave(RegistersOf(state));
  test_support::ScopedTempDir folder("modbus_server_bench");
  if (slave.port() == 0 || folder.path().empty() ||
      !bench::MakeModbusConfiguration(folder.path(), slave.port(), kUnits, kRegisters))
    return state.SkipWithError("cannot make the configuration");
  test::ServerProcess server(ServerBinary(), folder.path());
  if (!server.ready()) {
    std::fprintf(stderr, "%s\n", server.Output().c_str());
    return state.SkipWithError("the server did not start");
  }
  const pid_t pid = server.process().pid();

  // Polling, and past the first second of it (the tags take their first
  // values, the history its first rows).
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + test::kProcessTimeLimit;
  while (slave.answered() < 2000 && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (slave.answered() < 2000) return state.SkipWithError("the server does not poll");
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const double rss_start = bench::ResidentMegabytes(pid);
  const double cpu_start = test_support::ProcCpuSeconds(pid);
  const std::map<std::string, double> threads_start = CpuSecondsByThreadName(pid);
  const int64_t polls_start = slave.answered();
  for (auto _ : state) {
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const int64_t polls = slave.answered() - polls_start;
  const double cpu = test_support::ProcCpuSeconds(pid) - cpu_start;
  std::map<std::string, double> threads = CpuSecondsByThreadName(pid);
  bench::SetPollCounters(state, polls, cpu);
  state.counters["rss_start_mb"] = rss_start;
  state.counters["rss_end_mb"] = bench::ResidentMegabytes(pid);
  state.counters["load"] = bench::LoadAverage();
  auto per_poll = [&](const char* thread) {
    return polls > 0 ? (threads[thread] - threads_start.at(thread)) * 1e6 / double(polls) : 0;
  };
  if (threads_start.count("Main") && threads_start.count("History")) {
    state.counters["main_us_per_poll"] = per_poll("Main");
    state.counters["history_us_per_poll"] = per_poll("History");
  }
  if (server.Stop() != 0) state.SkipWithError("the server did not stop cleanly");
}
int Windows() {
  const char* windows = std::getenv("SCADA_BENCH_WINDOWS");
  const int count = windows != nullptr ? std::atoi(windows) : 0;
  return count > 0 ? count : 30;
}

BENCHMARK(BM_ServerPolls)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(Windows())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LibmodbusPolls(benchmark::State& state) {
  test_support::ModbusThreadSlave slave(RegistersOf(state));
  bench::RunLibmodbusPolls(state, slave.port(), kUnits);
}
BENCHMARK(BM_LibmodbusPolls)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace server
