// A load test of the live values: one real `server` in a fresh data folder,
// M simulated TIT rows following sine signals, and N workstations (each a
// user of its own, on its own session) connected to "TimedData" for every
// one of the M items. Over a fixed window it measures the values delivered
// to the workstations (messages 46, all sessions together), the server's CPU
// (utime + stime from /proc/<pid>/stat, with the user part beside it and the
// CPU per delivered value) and memory (VmRSS and VmHWM from
// /proc/<pid>/status), and the delay from a value's commit (the collection
// time of its record) to its arrival at a workstation (the wall clock at
// receipt; both ends read the same clock), as p50/p99/max.
//
// A program of its own rather than a Google Benchmark: one run is a server
// start, a configuration and minutes of traffic, and its figures are a table
// per size, not a time per iteration. Run it by hand from a release build:
//   ./build/release/bench/live_load --sizes=1x100,10x100,10x1000,100x1000
// Options: --sizes=NxM,... --seconds=S (window, 10) --warmup=S (3)
// --interval=MS (the signals' UPDATE_INTERVAL, 1000; every item changes once
// per interval) --signals=K (1) --threads=T (workstation threads, 4)
// --stalled=S (S more workstations, on a thread of their own, that connect
// every item like the others and then never read again; 0) --bursts (to
// stderr per size: how the delays fall on the signals' bursts, and more
// percentiles) --server=PATH.
// The stop of the server (SIGTERM until it has exited) is timed as well.
// The start of the window goes to stderr, for a profiler to attach then.
//
// With one signal every item changes in the same pass of the server's loop:
// the worst case, a burst of N x M messages at once. With K signals the
// items follow them in turn and the signals start interval / K apart, each
// timed from the tick of the simulator's 50 ms timer the one before it
// computed on, so that their updates fall on different ticks (while
// interval / K is a tick or more) and the same values spread over the
// interval. (Spaced by a clock of their own, two of them could start on one
// tick, where they stay: bursts twice as large.) --bursts shows the bursts'
// sizes and the delays in each.
//
// A signal's values come in bursts, one per interval, so a window counts a
// burst more or less than its length says: take windows long against the
// interval. The server's pid goes to stderr at each start, for a profiler.
//
// The server caps connections that have not logged in yet (256 in all, 32
// per address); the workstations log in one after another on each thread,
// so at most T wait at a time and every one comes from 127.0.0.1.
//
// Thread contract: the configuration is made on the main thread; each
// workstation thread owns its loop and its sessions, and counts into its own
// figures, which the main thread reads only after the thread has ended.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/ipc/pickle.h"
#include "common/base/ipc/session.h"
#include "common/base/message_loop.h"
#include "common/base/net/tcp_transport.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq_wire.h"
#include "server/app/core/user_session.h"
#include "testing/live_load_configuration.h"
#include "testing/run_until.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long logins, connections and configuration may take.
constexpr int kSetupLimitMs = server::test::kLoadSetupLimitMs;

struct Options {
  std::vector<std::pair<int, int>> sizes = {{1, 100}, {10, 100}, {10, 1000}, {100, 1000}};
  int seconds = 10;
  int warmup = 3;
  int interval_ms = 1000;
  int signals = 1;
  int threads = 4;
  int stalled = 0;
  // Prints, per size, how the delays fall on the signals' bursts.
  bool bursts = false;
  std::string server = SERVER_BINARY;
};

// The figures of one workstation thread.
struct ThreadFigures {
  uint64_t values = 0;               // messages 46 in the window
  std::vector<int64_t> delays;       // commit to arrival, 100-ns units
  bool keep_collected = false;       // --bursts: set before the thread starts
  std::vector<int64_t> collected;    // each value's collection time, beside its delay
  uint64_t breaks = 0;               // connections of an established session that broke
  uint64_t failed = 0;               // sessions that ended, logins refused
  uint64_t refused = 0;              // connects refused
  uint64_t items_closed = 0;         // messages 7
  uint64_t bad = 0;                  // messages 46 that did not parse
};

std::atomic<bool> g_measuring{false};

// The latest collection time the workstations saw of each signal's values
// (item i follows signal i mod K), so that the signals start on ticks of the
// simulator one after another: a signal computes on the first tick at least
// its interval after its last computation, so signals started from a clock
// of their own slip, now and then, onto a tick another signal holds, and
// stay there (bursts twice as large).
struct SignalClocks {
  std::unique_ptr<std::atomic<int64_t>[]> latest;
  size_t count = 0;
};
SignalClocks g_signal_clocks;

// After signal k started (its first value computed at once, before the
// answer), waits until a value it computed on a tick arrives (3 s at most),
// then until half a tick before `spacing_ms` after that tick: the next
// signal computes first `spacing_ms` after this one (in whole ticks).
void WaitForTickOf(size_t k, int spacing_ms) {
  constexpr int64_t kHalfTick = 25 * 10000;  // 100-ns units
  const int64_t started = static_cast<int64_t>(base::FileTimeNow());
  const auto limit = Clock::now() + std::chrono::seconds(3);
  int64_t tick = 0;
  while ((tick = g_signal_clocks.latest[k].load(std::memory_order_relaxed)) <= started &&
         Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const int64_t next = tick + int64_t{spacing_ms} * 10000 - kHalfTick;
  while (static_cast<int64_t>(base::FileTimeNow()) < next)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// One workstation: a session of its own user, connected to "TimedData" once
// per item; counts what arrives into its thread's figures.
class Workstation : private base::TransportListener, private base::SessionRecoveryObserver {
 public:
  Workstation(uint16_t port, const std::string& user, const std::vector<std::string>* items,
              ThreadFigures* figures)
      : items_(items), figures_(figures), first_value_(items->size(), false) {
    session_.SetTransport(
        std::make_unique<base::TcpTransport>(base::TcpRole::kActive, "127.0.0.1", port));
    session_.set_listener(this);
    session_.set_recovery_observer(this);
    session_.set_user_name(user);
    session_.set_password("");
  }

  bool Open() { return session_.Open() == base::net::OK; }
  bool opened() const { return opened_; }
  bool closed() const { return closed_; }

  // Sends every connect request at once; the answers come as they come.
  bool ConnectAll() {
    for (size_t i = 0; i < items_->size(); ++i) {
      base::Pickle message;
      if (!message.WriteHeader(base::kControlRoutingId, base::kConnectMessageType) ||
          !base::WriteParams(&message, static_cast<int32_t>(i), std::string("TimedData"),
                             (*items_)[i]) ||
          session_.Send(message.data(), message.size()) != base::net::OK)
        return false;
    }
    return true;
  }
  // Every item answered (connected or refused) and sent its first value.
  bool Settled() const {
    return closed_ || (connected_ + refused_ == items_->size() &&
                       first_values_ == connected_);
  }
  size_t connected() const { return connected_; }

 private:
  void OnOpened() override { opened_ = true; }
  void OnClosed(base::NetError) override {
    closed_ = true;
    ++figures_->failed;
  }
  void OnData(const uint8_t* data, uint32_t size) override {
    base::Pickle view(data, size);
    const int32_t id = view.routing_id();
    const bool ours = id >= 0 && static_cast<size_t>(id) < items_->size();
    switch (view.type()) {
      case model::kTimedDataCurrent: {
        const int64_t now = static_cast<int64_t>(base::FileTimeNow());
        base::PickleReader reader(view);
        uint8_t tag = 0;
        uint32_t length = 0;
        model::TVQ tvq;
        if (!base::ReadParam(&reader, &tag) || !base::ReadParam(&reader, &length) ||
            !base::ReadParam(&reader, &tvq) || !ours) {
          ++figures_->bad;
          return;
        }
        std::atomic<int64_t>& latest = g_signal_clocks.latest[id % g_signal_clocks.count];
        if (static_cast<int64_t>(tvq.collection_time) > latest.load(std::memory_order_relaxed))
          latest.store(static_cast<int64_t>(tvq.collection_time), std::memory_order_relaxed);
        if (!first_value_[id]) {
          first_value_[id] = true;
          ++first_values_;
        }
        if (g_measuring.load(std::memory_order_relaxed)) {
          ++figures_->values;
          figures_->delays.push_back(now - static_cast<int64_t>(tvq.collection_time));
          if (figures_->keep_collected) figures_->collected.push_back(static_cast<int64_t>(tvq.collection_time));
        }
        return;
      }
      case base::kConnectedMessageType:
        connected_ += ours;
        return;
      case base::kConnectFailedMessageType:
        ++refused_;
        ++figures_->refused;
        return;
      case model::kTimedDataClosed:
        ++figures_->items_closed;
        return;
      default:
        return;
    }
  }
  void OnSessionRecovered() override {}
  void OnRecoverableError(base::NetError) override { ++figures_->breaks; }

  base::Session session_;
  const std::vector<std::string>* items_;
  ThreadFigures* figures_;
  std::vector<bool> first_value_;
  size_t first_values_ = 0;
  size_t connected_ = 0;
  size_t refused_ = 0;
  bool opened_ = false;
  bool closed_ = false;
};

// One thread of workstations. The main thread waits for `settled`, then
// ends the thread with a quit of its loop.
struct WorkstationThread {
  std::vector<std::string> users;
  ThreadFigures figures;
  std::atomic<base::IoMessageLoop*> loop{nullptr};
  std::atomic<bool> settled{false};
  std::atomic<bool> ok{false};
  // Its workstations read nothing once settled, until `stop`.
  bool stall = false;
  std::atomic<bool> stop{false};
  std::string error;
  std::thread thread;
};

void RunWorkstations(WorkstationThread* self, uint16_t port,
                     const std::vector<std::string>* items) {
  base::MessagePumpLoop loop;
  std::vector<std::unique_ptr<Workstation>> workstations;
  bool ok = true;
  // One login at a time: the server caps the connections still logging in.
  for (const std::string& user : self->users) {
    workstations.push_back(std::make_unique<Workstation>(port, user, items, &self->figures));
    Workstation& w = *workstations.back();
    if (!w.Open() || !test_support::RunUntil(loop, [&] { return w.opened() || w.closed(); },
                                             kSetupLimitMs) ||
        !w.opened()) {
      self->error = "login of " + user + " failed";
      ok = false;
      break;
    }
  }
  for (auto& w : workstations)
    if (ok && !w->ConnectAll()) {
      self->error = "connect requests could not be sent";
      ok = false;
    }
  if (ok && !test_support::RunUntil(
                loop,
                [&] {
                  return std::all_of(workstations.begin(), workstations.end(),
                                     [](const auto& w) { return w->Settled(); });
                },
                kSetupLimitMs)) {
    self->error = "items did not all answer in time";
    ok = false;
  }
  for (auto& w : workstations)
    if (ok && (w->closed() || w->connected() != items->size())) {
      self->error = "a session ended or an item was refused";
      ok = false;
    }
  self->ok = ok;
  self->loop = &loop;
  self->settled = true;
  if (self->stall) {
    while (!self->stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } else {
    loop.Run();  // until the main thread quits it
  }
  workstations.clear();
}

// The CPU time of a process, in clock ticks.
struct CpuTicks {
  int64_t user = -1;
  int64_t system = -1;
  int64_t total() const { return user + system; }
};

// utime and stime of the process; -1 each when unreadable.
CpuTicks ProcessCpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command may hold spaces: fields count from the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  int64_t utime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::atoll(field.c_str());
    if (index == 15) return CpuTicks{utime, std::atoll(field.c_str())};
  }
  return {};
}

// A "Vm...:" line of /proc/<pid>/status in MB; -1 when missing.
double ProcessMemoryMb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
  return -1;
}

double SelfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
  int n = 0;
  int m = 0;
  double offered = 0;      // values/s the signal makes for all subscriptions
  double delivered = 0;    // values/s received
  double cpu_percent = 0;  // of one core
  double user_percent = 0;  // the part of it in user space
  double rss_mb = 0;
  double peak_rss_mb = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  double setup_s = 0;
  double stop_s = 0;
  double load_cpu_percent = 0;  // this program's own
  std::string notes;
  std::string bursts;  // with --bursts
};

double Percentile(std::vector<int64_t>* values, double fraction);

// How the delays fall on the signals' bursts (the values collected within
// 20 ms of each other: one computation of the signals due on one tick of
// the simulator): per burst size, how many bursts and the median and
// largest of their largest delays; then more percentiles of all delays.
template <class Threads>
std::string BurstText(const Threads& threads, std::vector<int64_t>* delays) {
  constexpr int64_t kBurstUnits = 20 * 10000;  // 20 ms in 100-ns units
  std::map<int64_t, std::pair<int64_t, int64_t>> bursts;  // -> values, largest delay
  for (const auto& t : threads) {
    const ThreadFigures& f = t->figures;
    for (size_t i = 0; i < f.collected.size() && i < f.delays.size(); ++i) {
      auto& burst = bursts[f.collected[i] / kBurstUnits];
      ++burst.first;
      burst.second = std::max(burst.second, f.delays[i]);
    }
  }
  std::map<int64_t, std::vector<int64_t>> by_size;  // values -> largest delays
  for (const auto& [start, burst] : bursts) by_size[burst.first].push_back(burst.second);
  std::ostringstream text;
  for (auto& [size, largest] : by_size) {
    if (largest.size() < 2) continue;  // cut by the window's ends
    text << "  bursts of " << size << " values: " << largest.size()
         << ", largest delay median " << Percentile(&largest, 0.5) << " / max "
         << *std::max_element(largest.begin(), largest.end()) / 1e4 << " ms\n";
  }
  text << "  delay";
  for (double fraction : {0.9, 0.95, 0.98, 0.99, 0.995})
    text << " p" << fraction * 100 << " " << Percentile(delays, fraction);
  text << " ms\n";
  return text.str();
}

double Percentile(std::vector<int64_t>* values, double fraction) {
  if (values->empty()) return 0;
  const size_t k = std::min(values->size() - 1, static_cast<size_t>(fraction * values->size()));
  std::nth_element(values->begin(), values->begin() + k, values->end());
  return (*values)[k] / 1e4;  // 100 ns -> ms
}

Result RunOne(const Options& options, int n, int m) {
  Result result;
  result.n = n;
  result.m = m;
  result.offered = double(n) * m * 1000.0 / options.interval_ms;

  test_support::ScopedTempDir folder("live_load");
  server::test::ServerProcess server(options.server, folder.path());
  if (!server.ready()) {
    result.notes = "server did not start: " + server.Output();
    return result;
  }
  const pid_t pid = server.process().pid();
  std::fprintf(stderr, "%d x %d: server pid %d\n", n, m, static_cast<int>(pid));
  // The server's console goes to a pipe that must not fill.
  std::atomic<bool> stop_drain{false};
  std::thread drain([&] {
    while (!stop_drain) {
      server.process().Output();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto finish = [&](const std::string& note) {
    if (!note.empty()) result.notes += (result.notes.empty() ? "" : "; ") + note;
    // The drain ends first: the stop reads the console too, and two readers
    // at once corrupt it.
    stop_drain = true;
    drain.join();
    const auto stop_start = Clock::now();
    const int status = server.Stop();
    result.stop_s = std::chrono::duration<double>(Clock::now() - stop_start).count();
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      result.notes += (result.notes.empty() ? "" : "; ") +
                      std::string("server did not stop cleanly (status ") +
                      std::to_string(status) + ")";
    return result;
  };

  const auto setup_start = Clock::now();
  std::vector<std::string> users, items;
  std::string error;
  server::test::LoadConfiguration configuration;
  configuration.set_signals(options.signals);
  if (!configuration.LogIn(server.port(), &error) ||
      !configuration.Build(n + options.stalled, m, &users, &items, &error))
    return finish(error);
  std::vector<std::string> stalled_users(users.begin() + n, users.end());
  users.resize(n);

  const int thread_count = std::max(1, std::min(options.threads, n));
  std::vector<std::unique_ptr<WorkstationThread>> threads;
  for (int t = 0; t < thread_count; ++t) threads.push_back(std::make_unique<WorkstationThread>());
  for (int i = 0; i < n; ++i) threads[i % thread_count]->users.push_back(users[i]);
  // Room for every delay of the window, its pages touched now: a vector that
  // grew (and faulted its new pages in) while measuring would hold its
  // thread for milliseconds and show as the server's delay.
  for (auto& t : threads) {
    const double expected = static_cast<double>(t->users.size()) * m * options.seconds *
                            1000.0 / std::max(1, options.interval_ms);
    const size_t room = static_cast<size_t>(expected * 1.5) + 1024;
    t->figures.delays.resize(room);
    t->figures.delays.clear();
    if (!options.bursts) continue;
    t->figures.keep_collected = true;
    t->figures.collected.resize(room);
    t->figures.collected.clear();
  }
  for (auto& t : threads)
    t->thread = std::thread(RunWorkstations, t.get(), server.port(), &items);
  WorkstationThread stalled;
  stalled.users = stalled_users;
  stalled.stall = true;
  if (!stalled.users.empty())
    stalled.thread = std::thread(RunWorkstations, &stalled, server.port(), &items);
  auto end_stalled = [&] {
    stalled.stop = true;
    if (stalled.thread.joinable()) stalled.thread.join();
  };
  for (auto& t : threads)
    while (!t->settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while (!stalled.users.empty() && !stalled.settled)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!stalled.users.empty() && !stalled.ok) {
    end_stalled();
    for (auto& t : threads) t->loop.load()->Quit();
    for (auto& t : threads) t->thread.join();
    return finish("stalled workstations: " + stalled.error);
  }
  result.setup_s = std::chrono::duration<double>(Clock::now() - setup_start).count();
  bool ok = true;
  for (auto& t : threads)
    if (!t->ok) {
      ok = false;
      error = t->error;
    }
  if (ok)
    ok = configuration.StartSignals(options.interval_ms, &error, [&](size_t k) {
      WaitForTickOf(k, options.interval_ms / options.signals);
    });

  if (ok) {
    std::this_thread::sleep_for(std::chrono::seconds(options.warmup));
    const CpuTicks cpu_start = ProcessCpuTicks(pid);
    const double self_start = SelfCpuSeconds();
    const auto start = Clock::now();
    // For a profiler attached to the server for the window only.
    std::fprintf(stderr, "%d x %d: window of %d s starts\n", n, m, options.seconds);
    g_measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    g_measuring = false;
    const double window = std::chrono::duration<double>(Clock::now() - start).count();
    const CpuTicks cpu_end = ProcessCpuTicks(pid);
    const double self_end = SelfCpuSeconds();
    result.rss_mb = ProcessMemoryMb(pid, "VmRSS");
    result.peak_rss_mb = ProcessMemoryMb(pid, "VmHWM");
    result.cpu_percent =
        100.0 * (cpu_end.total() - cpu_start.total()) / sysconf(_SC_CLK_TCK) / window;
    result.user_percent = 100.0 * (cpu_end.user - cpu_start.user) / sysconf(_SC_CLK_TCK) / window;
    result.load_cpu_percent = 100.0 * (self_end - self_start) / window;

    for (auto& t : threads) t->loop.load()->Quit();
    for (auto& t : threads) t->thread.join();
    uint64_t values = 0;
    std::vector<int64_t> delays;
    ThreadFigures total;
    for (auto& t : threads) {
      const ThreadFigures& f = t->figures;
      values += f.values;
      delays.insert(delays.end(), f.delays.begin(), f.delays.end());
      total.breaks += f.breaks;
      total.failed += f.failed;
      total.refused += f.refused;
      total.items_closed += f.items_closed;
      total.bad += f.bad;
    }
    result.delivered = values / window;
    if (options.bursts) result.bursts = BurstText(threads, &delays);
    result.p50_ms = Percentile(&delays, 0.50);
    result.p99_ms = Percentile(&delays, 0.99);
    result.max_ms = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end()) / 1e4;
    std::string note;
    auto count = [&](uint64_t value, const char* what) {
      if (value) note += (note.empty() ? "" : ", ") + std::to_string(value) + " " + what;
    };
    count(total.breaks, "connection breaks");
    count(total.failed, "sessions ended");
    count(total.refused, "connects refused");
    count(total.items_closed, "items closed");
    count(total.bad, "bad messages");
    count(stalled.figures.failed, "stalled sessions ended");
    // The stalled ones hang up only after the stop was timed.
    Result done = finish(note);
    end_stalled();
    return done;
  }
  for (auto& t : threads) t->loop.load()->Quit();
  for (auto& t : threads) t->thread.join();
  Result done = finish(error);
  end_stalled();
  return done;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name, std::string* out) {
      const std::string prefix = std::string("--") + name + "=";
      if (arg.rfind(prefix, 0) != 0) return false;
      *out = arg.substr(prefix.size());
      return true;
    };
    std::string text;
    if (value("sizes", &text)) {
      options->sizes.clear();
      std::istringstream list(text);
      for (std::string size; std::getline(list, size, ',');) {
        int n = 0, m = 0;
        char x = 0;
        std::istringstream one(size);
        if (!(one >> n >> x >> m) || x != 'x' || n < 1 || m < 1) return false;
        options->sizes.emplace_back(n, m);
      }
    } else if (value("seconds", &text)) {
      options->seconds = std::atoi(text.c_str());
    } else if (value("warmup", &text)) {
      options->warmup = std::atoi(text.c_str());
    } else if (value("interval", &text)) {
      options->interval_ms = std::atoi(text.c_str());
    } else if (value("signals", &text)) {
      options->signals = std::atoi(text.c_str());
    } else if (value("threads", &text)) {
      options->threads = std::atoi(text.c_str());
    } else if (arg == "--bursts") {
      options->bursts = true;
    } else if (value("stalled", &text)) {
      options->stalled = std::atoi(text.c_str());
    } else if (value("server", &text)) {
      options->server = text;
    } else {
      return false;
    }
  }
  return options->seconds > 0 && options->warmup >= 0 && options->interval_ms >= 50 &&
         options->signals > 0 && options->threads > 0 && options->stalled >= 0 && !options->sizes.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s [--sizes=NxM,...] [--seconds=S] [--warmup=S] [--interval=MS]"
                 " [--signals=K] [--threads=T] [--stalled=S] [--bursts] [--server=PATH]\n",
                 argv[0]);
    return 2;
  }
  base::MessagePumpLoop loop;  // the configuration client's
  g_signal_clocks.count = static_cast<size_t>(options.signals);
  g_signal_clocks.latest = std::make_unique<std::atomic<int64_t>[]>(g_signal_clocks.count);
  std::printf("%d sine signal(s), UPDATE_INTERVAL %d ms; window %d s after %d s; %d threads; "
              "%d stalled workstations\n",
              options.signals, options.interval_ms, options.seconds, options.warmup,
              options.threads, options.stalled);
  std::printf("| N x M | offered/s | delivered/s | server CPU %% (user) | CPU us/value | "
              "RSS MB (peak) | delay p50 / p99 / max ms | setup s | stop s | load CPU %% | "
              "notes |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  for (const auto& [n, m] : options.sizes) {
    const Result r = RunOne(options, n, m);
    // The server's CPU per delivered value: a core's percent is 10^4 us a second.
    const double us_per_value = r.delivered > 0 ? r.cpu_percent * 1e4 / r.delivered : 0;
    std::printf(
        "| %d x %d | %.0f | %.0f | %.1f (%.1f) | %.3f | %.1f (%.1f) | %.2f / %.2f / %.2f | %.1f | "
        "%.2f | %.1f | %s |\n",
        r.n, r.m, r.offered, r.delivered, r.cpu_percent, r.user_percent, us_per_value, r.rss_mb,
        r.peak_rss_mb, r.p50_ms, r.p99_ms, r.max_ms, r.setup_s, r.stop_s, r.load_cpu_percent,
        r.notes.c_str());
    std::fflush(stdout);
    if (!r.bursts.empty()) std::fprintf(stderr, "%d x %d:\n%s", r.n, r.m, r.bursts.c_str());
  }
  return 0;
}
