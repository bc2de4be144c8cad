// Logins against the session manager while it serves: 16 workstations (or
// one) on a thread of their own log in over loopback TCP (each taking over
// its own previous session), close and log in again, for a few seconds,
// while the benchmark's thread runs the server's loop. Reported:
//  - logins_per_second: answered logins;
//  - login_ms: the median time from a workstation's opening to its answer;
//    with one workstation, one login alone, to be set against
//    password_bench's digest;
//  - max_loop_gap_ms: the longest time between two passes of the server's
//    loop (each pass includes its wait of at most 1 ms), i.e. how long
//    everything else on "Main" waited at worst while the logins went on;
//  - max_pass_cpu_ms: the most CPU time one pass took on the loop's thread,
//    which a busy machine's scheduling does not add to as it does to the
//    gap.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/process_figures.h"
#include "benchmark/benchmark.h"
#include "common/base/ipc/session.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/net/tcp_transport.h"
#include "common/base/worker_thread.h"
#include "common/model/config_table.h"
#include "common/model/record_types.h"
#include "server/app/config/configuration_database.h"
#include "server/app/core/session_manager.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

// The CPU time of the calling thread, in ms.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

constexpr int kMostClients = 16;
constexpr auto kLoadTime = std::chrono::seconds(3);

// A configuration in memory only with one user per workstation, each with
// the initial (empty) password: every login computes one digest. The
// passwords are taken in as the server's start takes them (the initial
// password's digest made once); without that, every check would make that
// digest anew on the loop's thread.
std::unique_ptr<ConfigurationDatabase> MakeDatabase() {
  auto database =
      std::make_unique<ConfigurationDatabase>("/nonexistent", base::NullLogger::Instance());
  database->passwords().Initialize();
  for (int i = 1; i <= kMostClients; ++i) {
    model::UserRecord user{};
    user.id = i;
    user.name.Set("operator " + std::to_string(i));
    database->schema().GetTable(model::TABLE_USER).InsertRow(&user);
  }
  return database;
}

// One workstation on the clients' thread: logs in, and on the answer closes
// and logs in again on the next turn, until told to stop.
class Workstation : private base::TransportListener {
 public:
  Workstation(int user, uint16_t port, std::atomic<uint64_t>* logins,
              std::atomic<uint64_t>* refusals, std::vector<double>* times)
      : logins_(logins),
        refusals_(refusals),
        times_(times),
        loop_(base::IoMessageLoop::Current()) {
    session_.SetTransport(
        std::make_unique<base::TcpTransport>(base::TcpRole::kActive, "127.0.0.1", port));
    session_.set_listener(this);
    session_.set_user_name("operator " + std::to_string(user));
    session_.set_force(true);
    opened_ = Clock::now();
    session_.Open();
  }
  ~Workstation() override {
    weak_factory_.InvalidateWeakPtrs();
    session_.Close();
  }

 private:
  void OnOpened() override {
    logins_->fetch_add(1);
    times_->push_back(std::chrono::duration<double, std::milli>(Clock::now() - opened_).count());
    Again();
  }
  void OnClosed(base::NetError) override {
    refusals_->fetch_add(1);
    Again();
  }
  void Again() {
    loop_->PostTask(weak_factory_.GetWeakPtr(), [this] {
      session_.Close();
      opened_ = Clock::now();
      session_.Open();
    });
  }

  std::atomic<uint64_t>* logins_;
  std::atomic<uint64_t>* refusals_;
  std::vector<double>* times_;  // the clients' thread's
  Clock::time_point opened_;
  base::IoMessageLoop* loop_;
  base::Session session_;
  base::WeakPtrFactory<Workstation> weak_factory_{this};
};

void BM_LoginsWhileServing(benchmark::State& state) {
  base::LogTarget* main_logger = base::MainLogger();
  base::SetMainLogger(base::NullLogger::Instance());
  base::MessagePumpLoop loop;
  std::unique_ptr<ConfigurationDatabase> database = MakeDatabase();
  StartContext context;
  context.configuration = database.get();
  auto manager = std::make_unique<SessionManager>(context, base::NullLogger::Instance());
  auto passive = std::make_unique<base::TcpTransport>(base::TcpRole::kPassive, "", 0);
  base::TcpTransport* listener = passive.get();
  if (!manager->Start(std::move(passive))) return state.SkipWithError("cannot listen");
  const uint16_t port = listener->GetLocalPort();

  base::WorkerThread clients_thread("Clients");
  if (!clients_thread.Start()) return state.SkipWithError("no client thread");
  std::atomic<uint64_t> logins{0};
  std::atomic<uint64_t> refusals{0};
  auto clients = std::make_shared<std::vector<std::unique_ptr<Workstation>>>();
  const int count = static_cast<int>(state.range(0));
  // Written on the clients' thread only; read once it has stopped.
  auto times = std::make_shared<std::vector<double>>();

  double logins_per_second = 0;
  double max_gap_ms = 0;
  double max_pass_cpu_ms = 0;
  for (auto _ : state) {
    clients_thread.loop()->PostTask([&, clients, times] {
      for (int i = 1; i <= count; ++i)
        clients->push_back(
            std::make_unique<Workstation>(i, port, &logins, &refusals, times.get()));
    });
    // The first round of logins warms up the connections and the tables.
    Clock::time_point last = Clock::now();
    while (logins.load() < static_cast<uint64_t>(count) &&
           Clock::now() - last < std::chrono::seconds(10)) {
      loop.DoWork();
      loop.Wait(1);
    }
    const uint64_t first = logins.load();
    const Clock::time_point start = Clock::now();
    last = start;
    Clock::duration max_gap{};
    while (last - start < kLoadTime) {
      const double cpu_before = ThreadCpuMs();
      loop.DoWork();
      max_pass_cpu_ms = std::max(max_pass_cpu_ms, ThreadCpuMs() - cpu_before);
      loop.Wait(1);
      const Clock::time_point now = Clock::now();
      max_gap = std::max(max_gap, now - last);
      last = now;
    }
    const double seconds = std::chrono::duration<double>(last - start).count();
    logins_per_second = static_cast<double>(logins.load() - first) / seconds;
    max_gap_ms = std::chrono::duration<double, std::milli>(max_gap).count();
    clients_thread.loop()->PostTask([clients] { clients->clear(); });
  }
  clients_thread.Stop();
  manager.reset();
  state.counters["logins_per_second"] = logins_per_second;
  state.counters["login_ms"] = bench::Median(*times);
  state.counters["max_loop_gap_ms"] = max_gap_ms;
  state.counters["max_pass_cpu_ms"] = max_pass_cpu_ms;
  state.counters["load1"] = bench::LoadAverage();
  state.counters["refused"] = static_cast<double>(refusals.load());
  base::SetMainLogger(main_logger);
}
BENCHMARK(BM_LoginsWhileServing)
    ->Arg(kMostClients)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace server
