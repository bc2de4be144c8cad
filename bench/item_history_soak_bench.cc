// The memory of the real server under the load of a field soak: it polls a
// fast MODBUS slave whose registers change at every poll
// (testing/modbus_thread_slave.h), 5 units of 4 registers, each register a
// TIT archived in a history database; workstations, each a user of its
// own, follow the TITs over "TimedData":
//  - one shows every TIT (values only);
//  - one asks for the last 5 s of history of the first TIT, keeps the
//    channel open for the first half of the run and then releases it;
//  - six each read a random TIT's last 60 s every 30 s (connect, ask, take
//    the answer, release), the first at the start, each next 5 s later.
// The server's resident memory (VmRSS) is sampled every 10 s and printed to
// stderr as a series. Counters: the memory at the start of the load
// (rss_start_mb), at the release (rss_release_mb) and at the end
// (rss_end_mb); its growth per minute before the release and after it
// (mb_per_min_asked, mb_per_min_released); the polls the slave answered per
// second (polls); the history values the readers received (read_values);
// the machine's 1-minute load average at the end (load).
//
// BM_Soak/0 runs this build's `server`; BM_Soak/1 the same load, in the
// same run, on the server program SCADA_BENCH_BASELINE_SERVER names (an
// earlier build, e.g. the release server of main's tree), and is skipped
// without one. The readers' choice of TITs follows one fixed seed, so both
// do the same work. SCADA_BENCH_SOAK_SECONDS sets the length of the load
// (60; 600 for a figure worth quoting). Compare the growth per minute of
// the two; the polls and the values read say whether they carried the same
// load. Run from a release build, with the baseline's path in the first
// variable:
//   SCADA_BENCH_BASELINE_SERVER=... SCADA_BENCH_SOAK_SECONDS=600
//   ./build/release/bench/item_history_soak_bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/modbus_server_configuration.h"
#include "bench/process_figures.h"
#include "benchmark/benchmark.h"
#include "common/base/file_time.h"
#include "common/base/ipc/route_map.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "testing/modbus_thread_slave.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;
using test::ClientMessage;
using test::TestClient;

constexpr int kUnits = 5;
constexpr int kRegisters = 4;
constexpr int kReaders = 6;
constexpr auto kReadPeriod = std::chrono::seconds(30);
constexpr auto kReaderSpacing = std::chrono::seconds(5);
constexpr auto kSamplePeriod = std::chrono::seconds(10);
constexpr base::FileTime kAskedSpan = 5 * base::kFileTimePerSecond;
constexpr base::FileTime kReadSpan = 60 * base::kFileTimePerSecond;

int SoakSeconds() {
  const char* seconds = std::getenv("SCADA_BENCH_SOAK_SECONDS");
  const int value = seconds != nullptr ? std::atoi(seconds) : 0;
  return value > 0 ? value : 60;
}

std::string TitPath(int index) {
  return "TIT." + std::to_string(bench::ModbusTitId(index / kRegisters + 1, kRegisters,
                                                    index % kRegisters));
}

// A workstation that reads a TIT's last 60 s now and then.
struct Reader {
  std::unique_ptr<TestClient> client;
  TestClient::Endpoint endpoint;  // while a read is open
  Clock::time_point next;
};

void BM_Soak(benchmark::State& state) {
  std::string binary = SERVER_BINARY;
  if (state.range(0) != 0) {
    const char* baseline = std::getenv("SCADA_BENCH_BASELINE_SERVER");
    if (baseline == nullptr || *baseline == '\0')
      return state.SkipWithError("SCADA_BENCH_BASELINE_SERVER names no baseline server");
    binary = baseline;
  }
  test_support::ModbusThreadSlave slave;
  test_support::ScopedTempDir folder("item_history_soak_bench");
  if (slave.port() == 0 || folder.path().empty() ||
      !bench::MakeModbusConfiguration(folder.path(), slave.port(), kUnits, kRegisters))
    return state.SkipWithError("cannot make the configuration");
  test::ServerProcess server(binary, folder.path());
  if (!server.ready()) return state.SkipWithError("the server did not start");
  const pid_t pid = server.process().pid();

  base::MessagePumpLoop loop;
  auto log_in = [&](int n) {
    base::NetError result = base::net::ERR_FAILED;
    auto client = test::LogInClient(server.port(), base::StringPrintf("Клиент %d", n), "", &result);
    return result == base::net::OK ? std::move(client) : nullptr;
  };
  std::unique_ptr<TestClient> shows = log_in(1);
  std::unique_ptr<TestClient> asks = log_in(2);
  std::vector<Reader> readers(kReaders);
  for (int i = 0; i < kReaders; ++i) readers[i].client = log_in(3 + i);
  if (!shows || !asks) return state.SkipWithError("a workstation could not log in");
  for (const Reader& reader : readers)
    if (!reader.client) return state.SkipWithError("a workstation could not log in");
  for (int i = 0; i < kUnits * kRegisters; ++i)
    if (!shows->Connect("TimedData", TitPath(i)).ok())
      return state.SkipWithError("a TIT could not be shown");

  // Polling, past its first second.
  const auto polling_limit = Clock::now() + test::kProcessTimeLimit;
  while (slave.answered() < 2000 && Clock::now() < polling_limit) {
    (void)shows->WaitUntil([] { return false; }, 10);
    shows->Drop();
  }
  if (slave.answered() < 2000) return state.SkipWithError("the server does not poll");

  TestClient::Endpoint asking = asks->Connect("TimedData", TitPath(0));
  if (!asking.ok() || !asks->Send(asking.remote_id, model::kTimedDataUpdate,
                                  uint64_t{base::FileTimeNow() - kAskedSpan}))
    return state.SkipWithError("the history could not be asked for");

  std::mt19937 random(99);
  uint64_t read_values = 0;
  std::vector<double> series;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(SoakSeconds());
    const auto release = start + (end - start) / 2;
    bool released = false;
    auto next_sample = start;
    double rss_release = 0;
    for (int i = 0; i < kReaders; ++i) readers[i].next = start + i * kReaderSpacing;
    const int64_t polls_start = slave.answered();
    for (auto now = start; now < end; now = Clock::now()) {
      if (now >= next_sample) {
        series.push_back(bench::ResidentMegabytes(pid));
        next_sample += kSamplePeriod;
      }
      if (!released && now >= release) {
        rss_release = bench::ResidentMegabytes(pid);
        asks->Send(asking.remote_id, base::kReleaseMessageType);
        released = true;
      }
      for (Reader& reader : readers) {
        if (reader.endpoint.ok() || now < reader.next) continue;
        const int tit = std::uniform_int_distribution<int>(0, kUnits * kRegisters - 1)(random);
        reader.endpoint = reader.client->Connect("TimedData", TitPath(tit));
        reader.client->Send(reader.endpoint.remote_id, model::kTimedDataUpdate,
                            uint64_t{base::FileTimeNow() - kReadSpan});
        reader.next += kReadPeriod;
      }
      // The loop serves every workstation; each keeps nothing it received.
      (void)shows->WaitUntil([] { return false; }, 20);
      shows->Drop();
      asks->Drop();
      for (Reader& reader : readers) {
        bool answered = false;
        reader.client->Drop([&](const ClientMessage& message) {
          base::FileTime mark = 0;
          std::vector<model::TVQ> values;
          if (!reader.endpoint.ok() || message.routing_id != reader.endpoint.local_id ||
              message.type != model::kTimedDataHistory || !message.Read(&mark, &values))
            return;
          read_values += values.size();
          answered = true;
        });
        if (!answered) continue;
        reader.client->Send(reader.endpoint.remote_id, base::kReleaseMessageType);
        reader.endpoint = TestClient::Endpoint();
      }
    }
    const double minutes = std::chrono::duration<double>(end - start).count() / 60;
    state.counters["rss_start_mb"] = series.front();
    state.counters["rss_release_mb"] = rss_release;
    state.counters["rss_end_mb"] = bench::ResidentMegabytes(pid);
    state.counters["mb_per_min_asked"] = (rss_release - series.front()) / (minutes / 2);
    state.counters["mb_per_min_released"] =
        (bench::ResidentMegabytes(pid) - rss_release) / (minutes / 2);
    state.counters["polls"] = double(slave.answered() - polls_start) / (minutes * 60);
    state.counters["read_values"] = double(read_values);
    state.counters["load"] = bench::LoadAverage();
  }
  std::string text;
  for (double mb : series) text += base::StringPrintf(" %.1f", mb);
  std::fprintf(stderr, "BM_Soak/%d RSS MB every %lld s:%s\n", int(state.range(0)),
               static_cast<long long>(kSamplePeriod.count()), text.c_str());
  if (server.Stop() != 0) state.SkipWithError("the server did not stop cleanly");
}
BENCHMARK(BM_Soak)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace server
