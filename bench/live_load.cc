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
// --no-baseline (the server alone) --baseline-only
// --interval=MS (the signals' UPDATE_INTERVAL, 1000; every item changes once
// per interval) --signals=K (1) --threads=T (workstation threads, 4)
// --stalled=S (S more workstations, on a thread of their own, that connect
// every item like the others and then never read again; 0) --bursts (to
// stderr per size: how the delays fall on the signals' bursts, and more
// percentiles) --server=PATH.
// The stop of the server (SIGTERM until it has exited) is timed as well.
// The start of the window goes to stderr, for a profiler to attach then.
//
// Every value offered is accounted for, over the whole run: after the
// window the signals stop (each computes once more), the workstations read
// until nothing more comes, and each subscription's values are set against
// the values its item was given. Those come from a witness, one more
// workstation on a thread of its own that follows one item of each signal
// (its connection never falls behind, so it gets every computation); every
// item of a signal changes once per computation. A subscription's missing
// values are then either superseded ones, which the server counts per user
// session and logs when the session ends ("<n> values superseded by later
// ones before they were sent": read from its console after its stop), or
// lost. "coalesced" is the count the server logged, "lost" what is missing
// beyond it (per workstation), "extra" what it counted beyond what is
// missing, "disorder" values that came again or out of order.
//
// Beside each size, unless --no-baseline, the same run measures a raw
// baseline: a process of its own (this program with --raw-sender) that
// makes the same values on the same schedule (K sine signals on a 50 ms
// tick, each computing when its interval has passed) and sends them to the
// same N connections on one thread, as the server does: each value message
// 46 in a data packet of the session protocol of its own, laid into the
// connection's send buffer and written in one write per connection and
// pass, at most 50 packets ahead of the peer's acknowledgements (the
// session's window), which the receivers send once per read of theirs. The
// receivers run on T threads, as the workstations do, and parse each value
// as they do. No login, no items, no tags, no congestion rule: the cost of
// moving the values alone. Its CPU per value is the floor the server's is
// set against.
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
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/file_time.h"
#include "common/base/ipc/pickle.h"
#include "common/base/ipc/session.h"
#include "common/base/ipc/session_packets.h"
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
  // The raw baseline beside each size; the server's run.
  bool baseline = true;
  bool server_run = true;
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
  uint64_t disorder = 0;             // values of a time not after the last one's
  // Values in the window by signal (the witness's: the signals'
  // computations in the window).
  std::vector<uint64_t> window_by_signal;
};

// What one workstation got over the run: per signal, the values of its
// items after each item's first (the value at connect).
struct Account {
  std::string user;
  std::vector<uint64_t> received_by_signal;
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

// Reads message 46 (the current value): its routing id and record.
bool ParseCurrent(const uint8_t* data, uint32_t size, int32_t* id, model::TVQ* tvq) {
  base::Pickle view(data, size);
  if (view.type() != model::kTimedDataCurrent) return false;
  base::PickleReader reader(view);
  uint8_t tag = 0;
  base::Pickle block;
  *id = view.routing_id();
  return base::ReadParam(&reader, &tag) && base::ReadParam(&reader, &block) &&
         model::ReadTimedDataCurrent(block, tvq);
}

// Counts one value that arrived now into a thread's figures; in the window
// its delay as well. A relaxed count of arrivals beside, which the main
// thread watches to see the traffic end.
void CountValue(ThreadFigures* figures, std::atomic<uint64_t>* arrived, size_t signal,
                const model::TVQ& tvq) {
  arrived->store(arrived->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (!g_measuring.load(std::memory_order_relaxed)) return;
  const int64_t now = static_cast<int64_t>(base::FileTimeNow());
  ++figures->values;
  ++figures->window_by_signal[signal];
  figures->delays.push_back(now - static_cast<int64_t>(tvq.collection_time));
  if (figures->keep_collected)
    figures->collected.push_back(static_cast<int64_t>(tvq.collection_time));
}

// One workstation: a session of its own user, connected to "TimedData" once
// per item; counts what arrives into its thread's figures.
class Workstation : private base::TransportListener, private base::SessionRecoveryObserver {
 public:
  Workstation(uint16_t port, const std::string& user, const std::vector<std::string>* items,
              ThreadFigures* figures, std::atomic<uint64_t>* arrived)
      : user_(user), items_(items), figures_(figures), arrived_(arrived),
        tracks_(items->size()) {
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
  // What it got of each signal (item i follows signal i mod K).
  Account TakeAccount() const {
    Account account{user_, std::vector<uint64_t>(g_signal_clocks.count, 0)};
    for (size_t i = 0; i < tracks_.size(); ++i)
      account.received_by_signal[i % g_signal_clocks.count] += tracks_[i].after_first;
    return account;
  }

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
        int32_t routing_id = 0;
        model::TVQ tvq;
        if (!ParseCurrent(data, size, &routing_id, &tvq) || !ours) {
          ++figures_->bad;
          return;
        }
        const size_t signal = static_cast<size_t>(id) % g_signal_clocks.count;
        std::atomic<int64_t>& latest = g_signal_clocks.latest[signal];
        if (static_cast<int64_t>(tvq.collection_time) > latest.load(std::memory_order_relaxed))
          latest.store(static_cast<int64_t>(tvq.collection_time), std::memory_order_relaxed);
        Track& track = tracks_[id];
        const int64_t time = static_cast<int64_t>(tvq.time);
        if (!track.first) {
          track.first = true;
          track.last = time;
          ++first_values_;
        } else if (time > track.last) {
          track.last = time;
          ++track.after_first;
        } else {
          ++figures_->disorder;
        }
        CountValue(figures_, arrived_, signal, tvq);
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

  // One subscription's values: the time of the last, and how many came
  // after the first.
  struct Track {
    bool first = false;
    int64_t last = 0;
    uint64_t after_first = 0;
  };

  base::Session session_;
  const std::string user_;
  const std::vector<std::string>* items_;
  ThreadFigures* figures_;
  std::atomic<uint64_t>* arrived_;
  std::vector<Track> tracks_;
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
  // Values arrived, all the time (relaxed): the main thread watches it.
  alignas(64) std::atomic<uint64_t> arrived{0};
  // Each workstation's, taken when the thread ends.
  std::vector<Account> accounts;
};

// The values that arrived on all these threads so far.
template <class Threads>
uint64_t Arrived(const Threads& threads) {
  uint64_t sum = 0;
  for (const auto& t : threads) sum += t->arrived.load(std::memory_order_relaxed);
  return sum;
}

// Waits until no value has arrived for a second (two minutes at most).
template <class Threads>
void WaitForQuiet(const Threads& threads) {
  const auto limit = Clock::now() + std::chrono::minutes(2);
  uint64_t seen = Arrived(threads);
  auto since = Clock::now();
  while (Clock::now() < limit && Clock::now() - since < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t now = Arrived(threads);
    if (now != seen) {
      seen = now;
      since = Clock::now();
    }
  }
}

void RunWorkstations(WorkstationThread* self, uint16_t port,
                     const std::vector<std::string>* items) {
  base::MessagePumpLoop loop;
  std::vector<std::unique_ptr<Workstation>> workstations;
  bool ok = true;
  // One login at a time: the server caps the connections still logging in.
  for (const std::string& user : self->users) {
    workstations.push_back(
        std::make_unique<Workstation>(port, user, items, &self->figures, &self->arrived));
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
  for (auto& w : workstations) self->accounts.push_back(w->TakeAccount());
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
  // The values of the whole run (see the top of the file).
  uint64_t run_offered = 0, run_delivered = 0, run_coalesced = 0, run_lost = 0, run_extra = 0;
  uint64_t disorder = 0;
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

// The counts of superseded values the server logged per user, as its user
// sessions ended.
std::map<std::string, uint64_t> SupersededByUser(const std::string& output) {
  static const std::string kText = " values superseded by later ones before they were sent";
  static const std::regex kLine(R"(\[([^\]]+)\] (\d+)$)");
  std::map<std::string, uint64_t> counts;
  for (size_t at = output.find(kText); at != std::string::npos; at = output.find(kText, at + 1)) {
    const size_t start = output.rfind('\n', at);
    const std::string head =
        output.substr(start == std::string::npos ? 0 : start + 1,
                      at - (start == std::string::npos ? 0 : start + 1));
    std::smatch match;
    if (std::regex_search(head, match, kLine))
      counts[match[1].str()] += std::strtoull(match[2].str().c_str(), nullptr, 10);
  }
  return counts;
}

// Sets each workstation's values against what its items were given (the
// witness's values after its first, per signal) and the server's count of
// superseded values of its user.
void AccountValues(Result& result, const std::vector<std::unique_ptr<WorkstationThread>>& threads,
             const WorkstationThread& witness, const std::vector<uint64_t>& items_of_signal,
             const std::map<std::string, uint64_t>& superseded) {
  if (witness.accounts.empty()) return;
  const std::vector<uint64_t>& given = witness.accounts[0].received_by_signal;
  for (const auto& t : threads)
    for (const Account& account : t->accounts) {
      uint64_t offered = 0, delivered = 0;
      for (size_t k = 0; k < given.size(); ++k) {
        offered += given[k] * items_of_signal[k];
        delivered += account.received_by_signal[k];
      }
      const auto it = superseded.find(account.user);
      const uint64_t coalesced = it == superseded.end() ? 0 : it->second;
      const int64_t missing = static_cast<int64_t>(offered) - static_cast<int64_t>(delivered);
      const int64_t lost = missing - static_cast<int64_t>(coalesced);
      result.run_offered += offered;
      result.run_delivered += delivered;
      result.run_coalesced += coalesced;
      if (lost > 0) result.run_lost += static_cast<uint64_t>(lost);
      if (lost < 0) result.run_extra += static_cast<uint64_t>(-lost);
    }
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
  auto finish = [&](const std::string& note) {
    if (!note.empty()) result.notes += (result.notes.empty() ? "" : "; ") + note;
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
      !configuration.Build(n + options.stalled + 1, m, &users, &items, &error))
    return finish(error);
  // The witness: the last user, one item of each signal.
  const std::string witness_user = users.back();
  users.pop_back();
  const size_t signals = g_signal_clocks.count;
  const std::vector<std::string> witness_items(
      items.begin(), items.begin() + static_cast<long>(std::min(signals, items.size())));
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
  for (auto& t : threads) t->figures.window_by_signal.assign(signals, 0);
  for (auto& t : threads)
    t->thread = std::thread(RunWorkstations, t.get(), server.port(), &items);
  // The witness's thread, with its own loop: it never falls behind.
  std::vector<std::unique_ptr<WorkstationThread>> witness;
  witness.push_back(std::make_unique<WorkstationThread>());
  witness[0]->users.push_back(witness_user);
  witness[0]->figures.window_by_signal.assign(signals, 0);
  witness[0]->thread = std::thread(RunWorkstations, witness[0].get(), server.port(), &witness_items);
  auto end_witness = [&] {
    while (!witness[0]->settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (witness[0]->loop.load()) witness[0]->loop.load()->Quit();
    witness[0]->thread.join();
  };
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
  while (!witness[0]->settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!stalled.users.empty() && !stalled.ok) {
    end_stalled();
    end_witness();
    for (auto& t : threads) t->loop.load()->Quit();
    for (auto& t : threads) t->thread.join();
    return finish("stalled workstations: " + stalled.error);
  }
  result.setup_s = std::chrono::duration<double>(Clock::now() - setup_start).count();
  bool ok = witness[0]->ok;
  if (!ok) error = "witness: " + witness[0]->error;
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

    // The signals stop (with one more value each); what the server still
    // holds reaches the workstations once they have caught up.
    std::string stop_error;
    if (!configuration.StopSignals(&stop_error)) result.notes = stop_error;
    std::vector<const WorkstationThread*> reading;
    for (auto& t : threads) reading.push_back(t.get());
    reading.push_back(witness[0].get());
    WaitForQuiet(reading);
    for (auto& t : threads) t->loop.load()->Quit();
    for (auto& t : threads) t->thread.join();
    end_witness();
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
      total.disorder += f.disorder;
    }
    result.disorder = total.disorder;
    result.delivered = values / window;
    // Offered in the window: each computation the witness saw there, once
    // per subscription of an item of that signal.
    std::vector<uint64_t> items_of_signal(signals, 0);
    for (int i = 0; i < m; ++i) ++items_of_signal[static_cast<size_t>(i) % signals];
    double offered_window = 0;
    for (size_t k = 0; k < signals; ++k)
      offered_window += double(witness[0]->figures.window_by_signal[k]) * items_of_signal[k] * n;
    result.offered = offered_window / window;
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
    // The server's counts, logged as the user sessions ended at its stop.
    const std::map<std::string, uint64_t> superseded = SupersededByUser(server.Output());
    AccountValues(done, threads, *witness[0], items_of_signal, superseded);
    if (auto it = superseded.find(witness_user); it != superseded.end())
      done.notes += (done.notes.empty() ? "" : "; ") + std::string("the witness was given ") +
                    std::to_string(it->second) + " superseded values";
    return done;
  }
  end_witness();
  for (auto& t : threads) t->loop.load()->Quit();
  for (auto& t : threads) t->thread.join();
  Result done = finish(error);
  end_stalled();
  return done;
}

// ---- The raw baseline ----

// A value's data packet: the packet's length, kind, sequence and
// acknowledgement, then message 46 as the server lays it out.
constexpr uint32_t kRawMessageSize = model::kTimedDataCurrentSize;
constexpr uint32_t kRawPacketSize = base::kDataPacketOverhead + kRawMessageSize;
// The acknowledgement packet: length, kind, the count of packets taken
// (modulo 2^16).
constexpr uint32_t kRawAckSize = 5;
constexpr uint64_t kRawWindow = base::Session::kWindowSize;

// One connection of the raw sender: its values laid one behind another,
// what of them was written and what the peer has taken.
struct RawPeer {
  int fd = -1;
  std::vector<uint8_t> out;
  uint64_t out_base = 0;  // the stream offset of out[0]
  uint64_t queued = 0;    // bytes laid in so far (stream offset of out's end)
  uint64_t written = 0;   // bytes written so far
  uint64_t acked = 0;     // packets the peer has taken
  uint16_t sequence = 0;
  uint8_t in[256];
  uint32_t in_size = 0;
};

void LayValue(RawPeer& peer, int32_t routing_id, const model::TVQ& tvq) {
  const size_t at = peer.out.size();
  peer.out.resize(at + kRawPacketSize);
  uint8_t* p = peer.out.data() + at;
  base::StoreLE16(p, static_cast<uint16_t>(kRawPacketSize - 2));
  p[2] = base::kDataLast;
  base::StoreLE16(p + 3, peer.sequence++);
  base::StoreLE16(p + 5, 0);
  p += base::kDataPacketOverhead;
  model::StoreTimedDataCurrent(p, routing_id, tvq);
  peer.queued += kRawPacketSize;
}

// Writes what the window allows, in one write.
void FlushPeer(RawPeer& peer) {
  const uint64_t limit = std::min(peer.queued, (peer.acked + kRawWindow) * kRawPacketSize);
  if (limit <= peer.written) return;
  const ssize_t done = ::send(peer.fd, peer.out.data() + (peer.written - peer.out_base),
                              limit - peer.written, MSG_NOSIGNAL);
  if (done > 0) peer.written += static_cast<uint64_t>(done);
  // What was written goes from the front now and then.
  const uint64_t spent = peer.written - peer.out_base;
  if (spent >= 64 * 1024 && spent * 2 >= peer.out.size()) {
    peer.out.erase(peer.out.begin(), peer.out.begin() + static_cast<long>(spent));
    peer.out_base = peer.written;
  }
}

// Takes the peer's acknowledgements.
void ReadAcks(RawPeer& peer) {
  for (;;) {
    const ssize_t got = ::recv(peer.fd, peer.in + peer.in_size, sizeof peer.in - peer.in_size, 0);
    if (got <= 0) return;
    peer.in_size += static_cast<uint32_t>(got);
    uint32_t at = 0;
    while (peer.in_size - at >= kRawAckSize) {
      const uint16_t count = base::LoadLE16(peer.in + at + 3);
      peer.acked += static_cast<uint16_t>(count - static_cast<uint16_t>(peer.acked));
      at += kRawAckSize;
    }
    std::memmove(peer.in, peer.in + at, peer.in_size - at);
    peer.in_size -= at;
  }
}

// The raw sender (--raw-sender=N,M,INTERVAL,K): listens on a port of
// loopback, says it ("port P") on stdout, takes N connections, and on "go"
// on stdin starts K sine signals interval / K apart on a 50 ms tick; each
// computation lays a value of each of its items (item i follows signal
// i mod K) for every connection and writes them. "stop" stops the signals;
// at the end of stdin it says how many values it made ("made V") and ends.
int RunRawSender(int n, int m, int interval_ms, int signal_count) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1024) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 1;
  std::printf("port %u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  std::vector<RawPeer> peers(static_cast<size_t>(n));
  const int epoll = ::epoll_create1(0);
  for (size_t c = 0; c < peers.size(); ++c) {
    peers[c].fd = ::accept(listener, nullptr, nullptr);
    if (peers[c].fd < 0) return 1;
    const int one = 1;
    ::setsockopt(peers[c].fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(peers[c].fd, F_SETFL, O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = c;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, peers[c].fd, &event);
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = UINT64_MAX;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, STDIN_FILENO, &event);

  using Ms = std::chrono::milliseconds;
  const auto origin = Clock::now();
  auto ms = [&] {
    return static_cast<int64_t>(std::chrono::duration_cast<Ms>(Clock::now() - origin).count());
  };
  bool running = false;
  bool open = true;
  std::vector<int64_t> last(static_cast<size_t>(signal_count), 0);
  int64_t next_tick = 0;
  uint64_t made = 0;
  std::string command;
  epoll_event events[256];
  while (open) {
    const int wait = running ? static_cast<int>(std::max<int64_t>(0, next_tick - ms())) : -1;
    const int ready = ::epoll_wait(epoll, events, 256, wait);
    for (int e = 0; e < ready; ++e) {
      if (events[e].data.u64 != UINT64_MAX) {
        RawPeer& peer = peers[events[e].data.u64];
        ReadAcks(peer);
        FlushPeer(peer);
        continue;
      }
      char bytes[64];
      const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
      if (got <= 0) {
        open = false;
        break;
      }
      command.append(bytes, static_cast<size_t>(got));
      for (size_t end; (end = command.find('\n')) != std::string::npos; command.erase(0, end + 1)) {
        if (command.compare(0, end, "go") == 0) {
          running = true;
          const int64_t now = ms();
          next_tick = now;
          // Signal k computes first k * interval / K on.
          for (int k = 0; k < signal_count; ++k)
            last[static_cast<size_t>(k)] = now - interval_ms + k * (interval_ms / signal_count);
        } else if (command.compare(0, end, "stop") == 0) {
          running = false;
        }
      }
    }
    if (!running || ms() < next_tick) continue;
    // A tick: the signals due compute, as the server's simulator does.
    const int64_t tick = ms();
    next_tick += 50;
    if (next_tick <= tick) next_tick = tick + 50;
    for (int k = 0; k < signal_count; ++k) {
      int64_t& previous = last[static_cast<size_t>(k)];
      if (tick - previous < interval_ms) continue;
      previous = tick;
      const uint64_t now = base::FileTimeNow();
      const double phase = static_cast<double>(tick % server::test::kSignalPeriodMs) / server::test::kSignalPeriodMs;
      const model::TVQ tvq{100.0 * (0.5 + 0.5 * std::sin(2 * M_PI * phase)),
                           model::QUALITY_SIMULATED, now, now};
      for (RawPeer& peer : peers) {
        for (int i = k; i < m; i += signal_count) LayValue(peer, i, tvq);
        made += static_cast<uint64_t>((m - k + signal_count - 1) / signal_count);
      }
      for (RawPeer& peer : peers) FlushPeer(peer);
    }
  }
  std::printf("made %llu\n", static_cast<unsigned long long>(made));
  std::fflush(stdout);
  return 0;
}

// The raw sender's process: its pid, its stdin to write and its stdout.
struct RawSender {
  pid_t pid = -1;
  int in = -1;
  FILE* out = nullptr;

  bool Start(int n, int m, int interval_ms, int signals) {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return false;
    const std::string arg = "--raw-sender=" + std::to_string(n) + "," + std::to_string(m) + "," +
                            std::to_string(interval_ms) + "," + std::to_string(signals);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(to[0], STDIN_FILENO);
      ::dup2(from[1], STDOUT_FILENO);
      ::execl("/proc/self/exe", "live_load", arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    out = ::fdopen(from[0], "r");
    return pid > 0 && out != nullptr;
  }
  // The number after `word` on its next line of output; -1 when none.
  int64_t Read(const char* word) {
    char line[128];
    if (!std::fgets(line, sizeof line, out)) return -1;
    const size_t size = std::strlen(word);
    return std::strncmp(line, word, size) == 0 ? std::atoll(line + size) : -1;
  }
  void Say(const char* command) {
    const std::string text = std::string(command) + "\n";
    if (::write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
  }
  // Ends its stdin; the values it made.
  int64_t Finish() {
    if (in >= 0) ::close(in);
    in = -1;
    const int64_t made = Read("made ");
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
    if (out) std::fclose(out);
    out = nullptr;
    return made;
  }
  ~RawSender() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      Finish();
    }
  }
};

// A thread of raw receivers: its connections to the raw sender, read on
// its own epoll; each value parsed and counted as a workstation does, and
// each read answered with an acknowledgement of what it took.
struct RawReceiverThread {
  std::vector<int> fds;
  ThreadFigures figures;
  alignas(64) std::atomic<uint64_t> arrived{0};
  std::atomic<bool> connected{false};
  std::atomic<bool> stop{false};
  uint64_t bad = 0;
  std::thread thread;
};

void RunRawReceivers(RawReceiverThread* self, uint16_t port, size_t count) {
  struct Peer {
    int fd;
    std::vector<uint8_t> in;
    uint64_t taken = 0;  // packets
    bool ack_due = false;
  };
  std::vector<Peer> peers;
  const int epoll = ::epoll_create1(0);
  for (size_t c = 0; c < count; ++c) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ++self->bad;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    peers.push_back(Peer{fd, {}, 0, false});
  }
  for (size_t c = 0; c < peers.size(); ++c) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = c;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, peers[c].fd, &event);
  }
  self->connected = true;
  epoll_event events[256];
  uint8_t buffer[64 * 1024];
  while (!self->stop) {
    const int ready = ::epoll_wait(epoll, events, 256, 20);
    for (int e = 0; e < ready; ++e) {
      Peer& peer = peers[events[e].data.u64];
      for (;;) {
        const ssize_t got = ::recv(peer.fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        peer.in.insert(peer.in.end(), buffer, buffer + got);
      }
      size_t at = 0;
      while (peer.in.size() - at >= 2) {
        const uint32_t size = base::LoadLE16(peer.in.data() + at);
        if (peer.in.size() - at < 2 + size) break;
        const uint8_t* packet = peer.in.data() + at;
        at += 2 + size;
        ++peer.taken;
        peer.ack_due = true;
        int32_t id = 0;
        model::TVQ tvq;
        if (size < base::kDataPacketOverhead - 2 ||
            !ParseCurrent(packet + base::kDataPacketOverhead, size + 2 - base::kDataPacketOverhead,
                          &id, &tvq)) {
          ++self->bad;
          continue;
        }
        CountValue(&self->figures, &self->arrived,
                   static_cast<size_t>(id) % self->figures.window_by_signal.size(), tvq);
      }
      peer.in.erase(peer.in.begin(), peer.in.begin() + static_cast<long>(at));
    }
    // One acknowledgement per connection and pass, as the session sends.
    for (Peer& peer : peers) {
      if (!peer.ack_due) continue;
      peer.ack_due = false;
      uint8_t ack[kRawAckSize];
      base::StoreLE16(ack, kRawAckSize - 2);
      ack[2] = base::kAcknowledgement;
      base::StoreLE16(ack + 3, static_cast<uint16_t>(peer.taken));
      if (::send(peer.fd, ack, sizeof ack, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ack))
        ++self->bad;
    }
  }
  for (Peer& peer : peers) ::close(peer.fd);
  ::close(epoll);
}

// The raw baseline of one size: the same values to N connections.
Result RunBaseline(const Options& options, int n, int m) {
  Result result;
  result.n = n;
  result.m = m;
  RawSender sender;
  if (!sender.Start(n, m, options.interval_ms, options.signals)) {
    result.notes = "the raw sender did not start";
    return result;
  }
  const int64_t port = sender.Read("port ");
  if (port <= 0) {
    result.notes = "the raw sender did not listen";
    return result;
  }
  std::fprintf(stderr, "%d x %d: raw sender pid %d\n", n, m, static_cast<int>(sender.pid));
  const int thread_count = std::max(1, std::min(options.threads, n));
  std::vector<std::unique_ptr<RawReceiverThread>> threads;
  for (int t = 0; t < thread_count; ++t) {
    auto thread = std::make_unique<RawReceiverThread>();
    const size_t count = static_cast<size_t>(n / thread_count + (t < n % thread_count ? 1 : 0));
    const double expected = static_cast<double>(count) * m * options.seconds * 1000.0 /
                            std::max(1, options.interval_ms);
    thread->figures.delays.resize(static_cast<size_t>(expected * 1.5) + 1024);
    thread->figures.delays.clear();
    thread->figures.window_by_signal.assign(static_cast<size_t>(options.signals), 0);
    thread->thread = std::thread(RunRawReceivers, thread.get(), static_cast<uint16_t>(port), count);
    // One thread's connects after another's: the sender takes them in turn.
    while (!thread->connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    threads.push_back(std::move(thread));
  }
  const auto go = Clock::now();
  sender.Say("go");
  std::this_thread::sleep_for(std::chrono::seconds(options.warmup));
  const CpuTicks cpu_start = ProcessCpuTicks(sender.pid);
  const auto start = Clock::now();
  g_measuring = true;
  std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
  g_measuring = false;
  const double window = std::chrono::duration<double>(Clock::now() - start).count();
  const CpuTicks cpu_end = ProcessCpuTicks(sender.pid);
  result.rss_mb = ProcessMemoryMb(sender.pid, "VmRSS");
  result.peak_rss_mb = ProcessMemoryMb(sender.pid, "VmHWM");
  result.cpu_percent = 100.0 * (cpu_end.total() - cpu_start.total()) / sysconf(_SC_CLK_TCK) / window;
  result.user_percent = 100.0 * (cpu_end.user - cpu_start.user) / sysconf(_SC_CLK_TCK) / window;
  sender.Say("stop");
  const double made_seconds = std::chrono::duration<double>(Clock::now() - go).count();
  WaitForQuiet(threads);
  for (auto& t : threads) t->stop = true;
  for (auto& t : threads) t->thread.join();
  const int64_t made = sender.Finish();
  uint64_t values = 0, bad = 0;
  std::vector<int64_t> delays;
  for (auto& t : threads) {
    values += t->figures.values;
    bad += t->bad;
    delays.insert(delays.end(), t->figures.delays.begin(), t->figures.delays.end());
    result.run_delivered += t->arrived.load();
  }
  result.delivered = values / window;
  result.offered = made > 0 ? made / made_seconds : 0;
  result.run_offered = made > 0 ? static_cast<uint64_t>(made) : 0;
  if (result.run_offered > result.run_delivered)
    result.run_lost = result.run_offered - result.run_delivered;
  else
    result.run_extra = result.run_delivered - result.run_offered;
  result.p50_ms = Percentile(&delays, 0.50);
  result.p99_ms = Percentile(&delays, 0.99);
  result.max_ms = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end()) / 1e4;
  if (made < 0) result.notes = "the raw sender did not say what it made";
  if (bad) result.notes += (result.notes.empty() ? "" : "; ") + std::to_string(bad) + " bad packets";
  return result;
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
    } else if (arg == "--no-baseline") {
      options->baseline = false;
    } else if (arg == "--baseline-only") {
      options->server_run = false;
    } else if (value("stalled", &text)) {
      options->stalled = std::atoi(text.c_str());
    } else if (value("server", &text)) {
      options->server = text;
    } else {
      return false;
    }
  }
  return options->seconds > 0 && options->warmup >= 0 && options->interval_ms >= 50 &&
         options->signals > 0 && options->threads > 0 && options->stalled >= 0 &&
         (options->baseline || options->server_run) && !options->sizes.empty();
}

}  // namespace

// One row of the table.
void PrintRow(const char* run, const Result& r, const std::string& more_notes) {
  // The CPU per delivered value: a core's percent is 10^4 us a second.
  const double us_per_value = r.delivered > 0 ? r.cpu_percent * 1e4 / r.delivered : 0;
  std::string notes = r.notes;
  if (!more_notes.empty()) notes += (notes.empty() ? "" : "; ") + more_notes;
  std::printf(
      "| %d x %d | %s | %.0f | %.0f | %.1f (%.1f) | %.3f | %.1f (%.1f) | %.2f / %.2f / %.2f | "
      "%llu / %llu / %llu / %llu (%llu, %llu) | %.1f | %.2f | %.1f | %s |\n",
      r.n, r.m, run, r.offered, r.delivered, r.cpu_percent, r.user_percent, us_per_value, r.rss_mb,
      r.peak_rss_mb, r.p50_ms, r.p99_ms, r.max_ms,
      static_cast<unsigned long long>(r.run_offered),
      static_cast<unsigned long long>(r.run_delivered),
      static_cast<unsigned long long>(r.run_coalesced),
      static_cast<unsigned long long>(r.run_lost), static_cast<unsigned long long>(r.run_extra),
      static_cast<unsigned long long>(r.disorder), r.setup_s, r.stop_s, r.load_cpu_percent,
      notes.c_str());
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--raw-sender=", 13) == 0) {
    int n = 0, m = 0, interval = 0, signals = 0;
    if (std::sscanf(argv[1] + 13, "%d,%d,%d,%d", &n, &m, &interval, &signals) != 4 || n < 1 ||
        m < 1 || interval < 50 || signals < 1)
      return 2;
    return RunRawSender(n, m, interval, signals);
  }
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s [--sizes=NxM,...] [--seconds=S] [--warmup=S] [--interval=MS]"
                 " [--signals=K] [--threads=T] [--stalled=S] [--bursts] [--no-baseline]"
                 " [--baseline-only]"
                 " [--server=PATH]\n",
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
  std::printf("| N x M | run | offered/s | delivered/s | CPU %% (user) | CPU us/value | "
              "RSS MB (peak) | delay p50 / p99 / max ms | values of the run: offered / "
              "delivered / coalesced / lost (extra, disorder) | setup s | stop s | load CPU %% | "
              "notes |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  for (const auto& [n, m] : options.sizes) {
    Result r;
    if (options.server_run) {
      r = RunOne(options, n, m);
      PrintRow("server", r, "");
    }
    if (!r.bursts.empty()) std::fprintf(stderr, "%d x %d:\n%s", r.n, r.m, r.bursts.c_str());
    if (!options.baseline) continue;
    const Result raw = RunBaseline(options, n, m);
    const double server_us = r.delivered > 0 ? r.cpu_percent * 1e4 / r.delivered : 0;
    const double raw_us = raw.delivered > 0 ? raw.cpu_percent * 1e4 / raw.delivered : 0;
    char ratio[96] = "";
    if (raw_us > 0 && server_us > 0)
      std::snprintf(ratio, sizeof ratio, "server / raw CPU per value %.2f", server_us / raw_us);
    PrintRow("raw", raw, ratio);
  }
  return 0;
}
