// Configuration changes against the operators' work, on the real `server`
// (build it as release; the variable SCADA_BENCH_SERVER names another
// `server` binary to start, an older tree's, to set the two side by side)
// in a temporary data folder: while a load of changes runs, a workstation
// logs in, and another one watches a live value that a simulated signal
// changes every 50 ms. The loads, each sent one request behind another on
// one connection:
//  - none: nothing else happens, the baseline;
//  - manual_100: 100 first manual values, each on a TIT of its own, which
//    it locks (a configuration change) before the value;
//  - insert_1000: 1000 inserts of TIT rows;
//  - rename_1000: 1000 renames of TIT rows made beforehand;
//  - delete_1000: 1000 deletions of TIT rows made beforehand.
// The login is sent right after the load's last request. Reported per load,
// the worst of its iterations:
//  - login_ms: from the login's start to its answer;
//  - live_gap_ms: the longest time between two values of the live signal
//    one after the other, by the times the server gave them, from before
//    the load until after its last answer;
//  - load_ms: from the load's first request to its last answer, waited
//    for once the login is answered.
// Set login_ms and live_gap_ms of each load against those of none. The
// figures are wall-clock times: state the machine's load beside them.
//
// BM_InsertsBySize: the cost of an insert against the rows already there.
// The same inserts of TIT rows, sent one behind another, into a server
// whose configuration holds no TIT row and into one that holds 50,000
// (made through the server's own store before it starts): one insert
// answered before the next, 100 inserts (live_gap_ms, load_ms) and 2,000
// (load_ms), the first and the last also with linked:1, each row's C1_ITEM naming a TIT made beforehand by its alias
// (the rows follow it, their texts are checked for cycles). Set each
// figure of the large configuration against the same one of the empty one.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/base/file_time.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/model/metrix_data_wire.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "server/app/config/configuration_database.h"
#include "server/app/config/configuration_loader.h"
#include "testing/live_load_configuration.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIterations = 3;
constexpr int kManualValues = 100;
constexpr int kEdits = 1000;
constexpr int kLiveIntervalMs = 50;
constexpr int kLargeConfigurationTits = 50000;
// The alias of the TIT that linked inserts name.
constexpr char kLinkedAlias[] = "Опорный";

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The server with its live signal, its watcher and root, made once.
class Setup {
 public:
  // The server of a configuration that holds `tits` TIT rows besides the
  // default ones when it starts; one per count, started when first asked
  // for.
  static Setup& Get(int tits = 0) {
    // One loop on the thread for all of them, gone after them.
    static base::MessagePumpLoop loop;
    static std::map<int, std::unique_ptr<Setup>> setups;
    std::unique_ptr<Setup>& setup = setups[tits];
    if (!setup) setup.reset(new Setup(tits));
    return *setup;
  }
  const std::string& error() const { return error_; }

  // A TIT row nobody has given a manual value yet.
  int32_t TakeFreshTit() { return fresh_tits_.at(next_fresh_++); }
  // A TIT row made for the renames and the deletions, not used yet.
  int32_t TakeSpareTit() { return spare_tits_.at(next_spare_++); }
  TestClient& root() { return *root_; }
  ConfigurationClient& config() { return *config_; }
  const TestClient::Endpoint& metrix() const { return metrix_; }
  uint16_t port() const { return server_->port(); }

  // Forgets the live values received so far.
  void DropLiveValues() {
    while (watcher_->Next(live_.local_id, 0)) {
    }
  }
  // The longest time between the value times of the live values received
  // since DropLiveValues, in ms, once `more` values have come after now.
  double LongestLiveGapMs(int more) {
    std::vector<base::FileTime> times;
    while (std::optional<ClientMessage> message = watcher_->Next(live_.local_id, 0))
      Collect(*message, &times);
    for (int i = 0; i < more; ++i) {
      std::optional<ClientMessage> message = watcher_->Next(live_.local_id);
      if (!message) break;
      Collect(*message, &times);
    }
    double longest = 0;
    for (size_t i = 1; i < times.size(); ++i)
      longest = std::max(longest, static_cast<double>(times[i] - times[i - 1]) / 1e4);
    return longest;
  }

 private:
  explicit Setup(int tits) : folder_("config_commit_bench") {
    if (tits > 0 && !StoreTits(tits)) {
      error_ = "the configuration could not be made";
      return;
    }
    const char* other = std::getenv("SCADA_BENCH_SERVER");
    server_ = std::make_unique<ServerProcess>(other && *other ? other : SERVER_BINARY,
                                              folder_.path());
    if (!server_->ready()) {
      error_ = "the server did not start: " + server_->Output();
      return;
    }
    // The live signal, made by root through the service.
    LoadConfiguration live;
    std::vector<std::string> users, items;
    if (!live.LogIn(port(), &error_) || !live.Build(0, 1, &users, &items, &error_) ||
        !live.StartSignals(kLiveIntervalMs, &error_))
      return;
    base::NetError login = base::net::OK;
    watcher_ = LogInClient(port(), "Клиент 1", "", &login);
    live_ = watcher_->Connect("TimedData", items[0]);
    // Root again, taking the session over, for the loads.
    root_ = LogInClient(port(), "root", "", &login, /*force=*/true);
    config_ = std::make_unique<ConfigurationClient>(root_.get());
    metrix_ = root_->Connect("MetrixData");
    if (!live_.ok() || !config_->connected() || !metrix_.ok()) {
      error_ = "the workstations could not connect";
      return;
    }
    model::FieldValueList linked = Row(0);
    linked.SetText(model::FIELD_ALIAS, kLinkedAlias);
    std::optional<ConfigReply> reply = config_->WaitReply(
        config_->Insert(model::TABLE_TIT, linked.values()), kLoadSetupLimitMs);
    if (!reply || reply->result != 0) error_ = "the linked TIT could not be made";
  }

  // The default configuration, as a first start makes it, and the TIT rows
  // with names and aliases under a group of their own, in one write.
  bool StoreTits(int tits) {
    try {
      ConfigurationDatabase(folder_.path(), base::NullLogger::Instance()).Open();
      model::ConfigSchema schema;
      ConfigurationLoader loader(&schema);
      loader.OpenFile(folder_.path(), base::NullLogger::Instance());
      model::GroupRecord group{};
      group.id = 1000;
      group.name.Set("Подстанция 110 кВ");
      schema.GetTable(model::TABLE_GROUP).InsertRow(&group);
      model::ConfigTable& table = schema.GetTable(model::TABLE_TIT);
      for (int i = 1; i <= tits; ++i) {
        model::TitRecord value;
        table.InitRecord(&value);
        value.tag.id = 1000 + i;
        value.tag.parent = group.id;
        value.tag.name.Set("Ячейка " + std::to_string(i) + ", ток фазы A");
        value.tag.alias.Set("ТИТ" + std::to_string(i));
        table.InsertRow(&value);
      }
      loader.Store(InsertionsOf(schema));
      return true;
    } catch (...) {
      return false;
    }
  }

 public:
  // The rows of the first manual values, of the renames and of the
  // deletions, made once before any is timed: false when they could not be.
  bool MakeLoadRows() {
    if (!fresh_tits_.empty()) return true;
    return MakeRows(kManualValues * kIterations, &fresh_tits_) &&
           MakeRows(2 * kEdits * kIterations, &spare_tits_);
  }

 private:

  bool MakeRows(int count, std::vector<int32_t>* ids) {
    std::vector<int32_t> requests;
    for (int i = 0; i < count; ++i)
      requests.push_back(config_->Insert(model::TABLE_TIT, Row(i).values()));
    for (int32_t request : requests) {
      std::optional<ConfigReply> reply = config_->WaitReply(request, kLoadSetupLimitMs);
      if (!reply || reply->result != 0) return false;
      ids->push_back(reply->new_id);
    }
    return true;
  }

  static void Collect(const ClientMessage& message, std::vector<base::FileTime>* times) {
    uint8_t state = 0;
    base::Pickle block;
    model::TVQ value;
    if (message.type == model::kTimedDataCurrent && message.Read(&state, &block) &&
        model::ReadTimedDataCurrent(block, &value))
      times->push_back(value.time);
  }

 public:
  // A TIT row of the loads.
  static model::FieldValueList Row(int n) {
    model::FieldValueList row(*model::FindRecordType(model::TABLE_TIT));
    row.SetText(model::FIELD_NAME, "Ручной " + std::to_string(n));
    row.SetValue(model::FIELD_EU_LO, 0.0);
    row.SetValue(model::FIELD_EU_HI, 100.0);
    return row;
  }

 private:
  test_support::ScopedTempDir folder_;
  std::unique_ptr<ServerProcess> server_;
  std::string error_;
  std::unique_ptr<TestClient> watcher_;
  TestClient::Endpoint live_;
  std::unique_ptr<TestClient> root_;
  std::unique_ptr<ConfigurationClient> config_;
  TestClient::Endpoint metrix_;
  std::vector<int32_t> fresh_tits_;
  size_t next_fresh_ = 0;
  std::vector<int32_t> spare_tits_;
  size_t next_spare_ = 0;
};

enum class Load { kNone, kManual, kInsert, kRename, kDelete };

// A wait for the replies of the requests: true when each came and said
// success.
std::function<bool()> WaitAll(Setup& setup, std::vector<int32_t> requests) {
  return [&setup, requests = std::move(requests)] {
    for (int32_t request : requests) {
      std::optional<ConfigReply> reply = setup.config().WaitReply(request, kLoadSetupLimitMs);
      if (!reply || reply->result != 0) return false;
    }
    return true;
  };
}

// Sends `count` inserts of TIT rows, with `linked` each naming the linked
// TIT in its C1_ITEM; returns a wait for their answers.
std::function<bool()> SendInserts(Setup& setup, int count, bool linked = false) {
  std::vector<int32_t> requests;
  for (int i = 0; i < count; ++i) {
    model::FieldValueList row = Setup::Row(i);
    if (linked) row.SetText(model::FIELD_C1_ITEM, kLinkedAlias);
    requests.push_back(setup.config().Insert(model::TABLE_TIT, row.values()));
  }
  return WaitAll(setup, std::move(requests));
}

// Sends the load; returns a wait for its last answer (true when every
// answer came and said success).
std::function<bool()> SendLoad(Setup& setup, Load load) {
  switch (load) {
    case Load::kNone:
      return [] { return true; };
    case Load::kManual: {
      for (int i = 0; i < kManualValues; ++i)
        setup.root().Send(setup.metrix().remote_id, model::kMetrixControl, int32_t{i + 1},
                          uint8_t{model::TABLE_TIT}, setup.TakeFreshTit(), 42.5,
                          uint32_t{model::kControlManual | model::kControlLockFirst});
      return [&setup] {
        for (int i = 0; i < kManualValues; ++i) {
          std::optional<ClientMessage> done =
              setup.root().Take(setup.metrix().local_id, model::kMetrixDone);
          int32_t request = 0, result = -1;
          if (!done || !done->Read(&request, &result) || result != 0) return false;
        }
        return true;
      };
    }
    case Load::kInsert:
      return SendInserts(setup, kEdits);
    case Load::kRename: {
      std::vector<int32_t> requests;
      for (int i = 0; i < kEdits; ++i) {
        model::FieldValueList name(*model::FindRecordType(model::TABLE_TIT));
        name.SetText(model::FIELD_NAME, "Другое имя " + std::to_string(i));
        requests.push_back(
            setup.config().Update(model::TABLE_TIT, setup.TakeSpareTit(), name.values()));
      }
      return WaitAll(setup, std::move(requests));
    }
    case Load::kDelete: {
      std::vector<int32_t> requests;
      for (int i = 0; i < kEdits; ++i)
        requests.push_back(
            setup.config().Delete(model::TABLE_TIT, setup.TakeSpareTit(), /*list_dependents=*/false));
      return WaitAll(setup, std::move(requests));
    }
  }
  return [] { return false; };
}

// Waits for the load's answers, then takes its figures into the worst so
// far: from `start` to the last answer, and the live value's longest gap.
// False, the benchmark skipped, when not every answer came and said success.
bool Finish(benchmark::State& state, Setup& setup, const std::function<bool()>& wait,
            Clock::time_point start, double* load_ms, double* gap_ms) {
  if (!wait()) {
    state.SkipWithError("the load was not answered in full");
    return false;
  }
  *load_ms = std::max(*load_ms, MsSince(start));
  *gap_ms = std::max(*gap_ms, setup.LongestLiveGapMs(3));
  return true;
}

void BM_LoginAndLiveValuesDuringChanges(benchmark::State& state) {
  Setup& setup = Setup::Get();
  if (!setup.error().empty()) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  if (!setup.MakeLoadRows()) {
    state.SkipWithError("the TIT rows could not be made");
    return;
  }
  const auto load = static_cast<Load>(state.range(0));
  double login_ms = 0, gap_ms = 0, load_ms = 0;
  for (auto _ : state) {
    setup.DropLiveValues();
    const Clock::time_point start = Clock::now();
    const std::function<bool()> wait = SendLoad(setup, load);
    const Clock::time_point login_start = Clock::now();
    base::NetError login = base::net::OK;
    std::unique_ptr<TestClient> operator_client =
        LogInClient(setup.port(), "Клиент 2", "", &login, /*force=*/true);
    login_ms = std::max(login_ms, MsSince(login_start));
    if (login != base::net::OK) {
      state.SkipWithError("the login failed");
      return;
    }
    if (!Finish(state, setup, wait, start, &load_ms, &gap_ms)) return;
  }
  state.counters["login_ms"] = login_ms;
  state.counters["live_gap_ms"] = gap_ms;
  state.counters["load_ms"] = load_ms;
}
BENCHMARK(BM_LoginAndLiveValuesDuringChanges)
    ->ArgName("load")
    ->Arg(static_cast<int>(Load::kNone))
    ->Arg(static_cast<int>(Load::kManual))
    ->Arg(static_cast<int>(Load::kInsert))
    ->Arg(static_cast<int>(Load::kRename))
    ->Arg(static_cast<int>(Load::kDelete))
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_InsertsBySize(benchmark::State& state) {
  Setup& setup = Setup::Get(static_cast<int>(state.range(0)));
  if (!setup.error().empty()) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  const int inserts = static_cast<int>(state.range(1));
  const bool linked = state.range(2) != 0;
  double gap_ms = 0, load_ms = 0;
  for (auto _ : state) {
    setup.DropLiveValues();
    const Clock::time_point start = Clock::now();
    if (!Finish(state, setup, SendInserts(setup, inserts, linked), start, &load_ms, &gap_ms))
      return;
  }
  state.counters["live_gap_ms"] = gap_ms;
  state.counters["load_ms"] = load_ms;
  state.SetItemsProcessed(state.iterations() * inserts);
}
BENCHMARK(BM_InsertsBySize)
    ->ArgNames({"tits", "inserts", "linked"})
    ->Args({0, 1, 0})
    ->Args({kLargeConfigurationTits, 1, 0})
    ->Args({0, 1, 1})
    ->Args({kLargeConfigurationTits, 1, 1})
    ->Args({0, 100, 0})
    ->Args({kLargeConfigurationTits, 100, 0})
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InsertsBySize)
    ->ArgNames({"tits", "inserts", "linked"})
    ->Args({0, 2000, 0})
    ->Args({kLargeConfigurationTits, 2000, 0})
    ->Args({0, 2000, 1})
    ->Args({kLargeConfigurationTits, 2000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace server::test
