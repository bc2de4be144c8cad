// The start of a server whose configuration holds 50000 tags (25000
// telesignals and 25000 telemetry values under one group, with names and
// aliases), in "configuration.gb" made through the server's own store in a
// temporary data folder:
//  - BM_ServerStartUntilListening: the real `server` process, from its
//    start until it tells the service manager it listens (READY=1 is sent
//    once the listening socket accepts), stopped outside the timing;
//  - BM_ServerStartUntilServing: the same start until a workstation that
//    connects at READY=1 has logged in and opened a tag's live values. The
//    tags are made after READY=1 (once the history has given their last
//    values), and until they are there an item is refused ("Tags are not
//    ready"): the workstation asks again until it is served;
//  - BM_ConfigurationOpen: the loading the server does at its start, in
//    this process: the passwords and every table read into memory;
//  - BM_SqliteReadEveryRow: the baseline of the last: the same file read
//    with SQLite alone, every row of every table stepped and its packed
//    bytes touched, the file opened as the store opens it.
//  - BM_StartUntilAcceptedVersusSqliteProgram: both as processes, timed
//    from outside in turn (see there).
// Compare the last two; the first is the figure an operator waits for
// (main_cpu_ms: the CPU time of the server's main thread until then, which
// a busy machine disturbs less than the wall clock).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_tcp.h"
#include "bench/process_figures.h"
#include "benchmark/benchmark.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/model/config_table.h"
#include "common/model/record_types.h"
#include "server/app/config/configuration_database.h"
#include "server/app/config/configuration_loader.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server {
namespace {

constexpr int kTagsPerKind = 25000;

// The data folder with its configuration, made once for every benchmark.
class ConfiguredFolder {
 public:
  static ConfiguredFolder& Get() {
    static ConfiguredFolder folder;
    return folder;
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return folder_.path(); }
  const std::string file() const { return path() + "/" + kConfigurationFileName; }

 private:
  ConfiguredFolder() : folder_("server_start_bench") {
    try {
      // The default configuration and root first, as a first start makes
      // them; then the tags, in one batch.
      ConfigurationDatabase(path(), base::NullLogger::Instance()).Open();
      model::ConfigSchema schema;
      ConfigurationLoader loader(&schema);
      loader.OpenFile(path(), base::NullLogger::Instance());
      model::GroupRecord group{};
      group.id = 1000;
      group.name.Set("Подстанция 110 кВ");
      schema.GetTable(model::TABLE_GROUP).InsertRow(&group);
      model::ConfigTable& ts = schema.GetTable(model::TABLE_TS);
      model::ConfigTable& tit = schema.GetTable(model::TABLE_TIT);
      // The tag part of a row: id, parent, name and alias.
      auto name = [&](model::TagRecord* tag, int i, const char* what, const char* alias) {
        tag->id = 1000 + i;
        tag->parent = group.id;
        tag->name.Set("Подстанция 110 кВ, ячейка " + std::to_string(i) + what);
        tag->alias.Set(alias + std::to_string(i));
      };
      for (int i = 1; i <= kTagsPerKind; ++i) {
        model::TsRecord signal;
        ts.InitRecord(&signal);
        name(&signal.tag, i, ", выключатель", "ТС");
        ts.InsertRow(&signal);
        model::TitRecord value;
        tit.InitRecord(&value);
        name(&value.tag, i, ", ток фазы A", "ТИТ");
        value.fmt.Set("0.##");
        value.units.Set("А");
        tit.InsertRow(&value);
      }
      loader.Store(InsertionsOf(schema));
      ok_ = true;
    } catch (...) {
      ok_ = false;
    }
  }

  test_support::ScopedTempDir folder_;
  bool ok_ = false;
};

// The time the process's first thread has run on a CPU, in ms (from
// /proc/<pid>/schedstat, in ns); -1 when unreadable.
double MainThreadCpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  uint64_t ns = 0;
  return in >> ns ? static_cast<double>(ns) / 1e6 : -1;
}

void BM_ServerStartUntilListening(benchmark::State& state) {
  ConfiguredFolder& folder = ConfiguredFolder::Get();
  if (!folder.ok()) return state.SkipWithError("cannot make the configuration");
  double cpu_ms = 0;
  for (auto _ : state) {
    auto server = std::make_unique<test::ServerProcess>(SERVER_BINARY, folder.path());
    if (!server->ready()) return state.SkipWithError("the server did not start");
    state.PauseTiming();
    cpu_ms += MainThreadCpuMs(server->process().pid());
    server->Stop();
    server.reset();
    state.ResumeTiming();
  }
  // The main thread's CPU time until it listens: the figure that a busy
  // machine disturbs least.
  state.counters["main_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * 2 * kTagsPerKind);
}
BENCHMARK(BM_ServerStartUntilListening)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServerStartUntilServing(benchmark::State& state) {
  ConfiguredFolder& folder = ConfiguredFolder::Get();
  if (!folder.ok()) return state.SkipWithError("cannot make the configuration");
  base::MessagePumpLoop loop;  // the workstation's
  const std::string item = "TIT." + std::to_string(1000 + kTagsPerKind);
  double cpu_ms = 0;
  int refusals = 0;
  for (auto _ : state) {
    auto server = std::make_unique<test::ServerProcess>(SERVER_BINARY, folder.path());
    if (!server->ready()) return state.SkipWithError("the server did not start");
    base::NetError result = base::net::ERR_FAILED;
    std::unique_ptr<test::TestClient> client =
        test::LogInClient(server->port(), "root", "", &result);
    if (result != base::net::OK) return state.SkipWithError("the login failed");
    // Refused, it asks again a millisecond later, as a workstation that
    // waits for the server would (one that asks again at once, thousands
    // of times a second, kept the tags from being made at all).
    bool served = false;
    for (int attempt = 0; attempt < 100000 && !served && client->is_open(); ++attempt) {
      served = client->Connect("TimedData", item).ok();
      refusals += !served;
      if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!served) return state.SkipWithError("the tag's item was never opened");
    state.PauseTiming();
    cpu_ms += MainThreadCpuMs(server->process().pid());
    client.reset();
    server->Stop();
    server.reset();
    state.ResumeTiming();
  }
  state.counters["main_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
  state.counters["refusals"] = refusals / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * 2 * kTagsPerKind);
}
BENCHMARK(BM_ServerStartUntilServing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConfigurationOpen(benchmark::State& state) {
  ConfiguredFolder& folder = ConfiguredFolder::Get();
  if (!folder.ok()) return state.SkipWithError("cannot make the configuration");
  size_t rows = 0;
  for (auto _ : state) {
    auto database =
        std::make_unique<ConfigurationDatabase>(folder.path(), base::NullLogger::Instance());
    database->Open();
    rows = database->schema().GetTable(model::TABLE_TS).row_count() +
           database->schema().GetTable(model::TABLE_TIT).row_count();
    state.PauseTiming();  // the closing is not the start's
    database.reset();
    state.ResumeTiming();
  }
  if (rows < 2 * kTagsPerKind) return state.SkipWithError("rows missing");
  state.SetItemsProcessed(state.iterations() * 2 * kTagsPerKind);
}
BENCHMARK(BM_ConfigurationOpen)->Unit(benchmark::kMillisecond);

void BM_SqliteReadEveryRow(benchmark::State& state) {
  ConfiguredFolder& folder = ConfiguredFolder::Get();
  if (!folder.ok()) return state.SkipWithError("cannot make the configuration");
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(folder.file().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      return state.SkipWithError("cannot open");
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    uint64_t sum = 0;
    rows = 0;
    for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
      if (kind == model::TABLE_FILE) continue;
      const std::string sql = std::string("SELECT oid, \"raw\" FROM \"") +
                              model::FindRecordType(static_cast<uint8_t>(kind))->name() +
                              "\" ORDER BY oid";
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) continue;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* raw = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 1));
        const int size = sqlite3_column_bytes(statement, 1);
        sum += static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
        for (int i = 0; i < size; ++i) sum += raw[i];
        ++rows;
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
  }
  if (rows < 2 * kTagsPerKind) return state.SkipWithError("rows missing");
  state.SetItemsProcessed(state.iterations() * 2 * kTagsPerKind);
}
BENCHMARK(BM_SqliteReadEveryRow)->Unit(benchmark::kMillisecond);

// Whether a TCP connection to the port on this host is accepted now.
bool Accepts(uint16_t port) {
  const int fd = bench::ConnectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

double UsageMs(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Both timed from outside, in turn, as processes started the same way:
//  - the server, from its start until a connection to its port is
//    accepted (tried every 100 µs);
//  - the C program that reads every row of the same file with SQLite, from
//    its start until it has exited.
// Reported: the medians of both (server_ms, sqlite_ms), their ratio, the
// medians of the CPU time each process spent until then (all threads; a busy
// machine disturbs it less than the wall clock) with their ratio, and the
// machine's load (1-minute average) at the end.
void BM_StartUntilAcceptedVersusSqliteProgram(benchmark::State& state) {
  ConfiguredFolder& folder = ConfiguredFolder::Get();
  if (!folder.ok()) return state.SkipWithError("cannot make the configuration");
  const uint16_t port = test::PickFreePort();
  if (port == 0) return state.SkipWithError("no free port");
  const std::vector<std::string> env = {"SCADA_DATA_DIR=" + folder.path(),
                                        "SCADA_TEST_LISTEN_PORT=" + std::to_string(port)};
  std::vector<double> server_ms, sqlite_ms, server_cpu_ms, sqlite_cpu_ms;
  for (auto _ : state) {
    // Nothing may hold the port from the run before.
    while (Accepts(port)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = std::chrono::steady_clock::now();
    {
      test::Process server(SERVER_BINARY, {"-service"}, env);
      const auto limit = start + test::kProcessTimeLimit;
      bool accepted = false;
      while (!(accepted = Accepts(port)) && std::chrono::steady_clock::now() < limit &&
             !server.HasExited(nullptr))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (!accepted) return state.SkipWithError("the server never accepted");
      server_ms.push_back(std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count());
      server_cpu_ms.push_back(static_cast<double>(bench::ProcessCpuNs(server.pid())) / 1e6);
      state.PauseTiming();
      kill(server.pid(), SIGTERM);
      server.WaitForExit();
      state.ResumeTiming();
    }
    start = std::chrono::steady_clock::now();
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    test::Process reader(SQLITE_READ_ROWS_BINARY, {folder.file()}, {});
    const int status = reader.WaitForExit();
    sqlite_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    sqlite_cpu_ms.push_back(UsageMs(after) - UsageMs(before));
    if (status != 0) return state.SkipWithError("the SQLite program failed");
  }
  const double s = bench::Median(server_ms), q = bench::Median(sqlite_ms);
  const double sc = bench::Median(server_cpu_ms), qc = bench::Median(sqlite_cpu_ms);
  state.counters["server_ms"] = s;
  state.counters["sqlite_ms"] = q;
  state.counters["ratio"] = q > 0 ? s / q : 0;
  state.counters["server_cpu_ms"] = sc;
  state.counters["sqlite_cpu_ms"] = qc;
  state.counters["cpu_ratio"] = qc > 0 ? sc / qc : 0;
  state.counters["load1"] = bench::LoadAverage();
}
BENCHMARK(BM_StartUntilAcceptedVersusSqliteProgram)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(9);

}  // namespace
}  // namespace server
