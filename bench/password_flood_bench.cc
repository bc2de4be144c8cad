// Another workstation's round trips on the real `server` (build it as
// release) while a user without rights has sent 3,000 changes of its own
// password with a wrong old password, in one write, against the same round
// trips without them. The round trips are "MetrixData" parameter requests
// (answered at once, changing nothing), kRoundTrips of them, one every
// kPingPeriod from right after the load's write. Reported per load:
//  - rtt_ms_mean, rtt_ms_p99, rtt_ms_max: the round trips;
//  - refusals_s: from the write to the last refusal (wrong_3000 only), the
//    throttle's delays included.
// Set the round trips of wrong_3000 against those of none. The figures are
// wall-clock times: state the machine's load beside them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/configuration_wire.h"
#include "common/model/metrix_data_wire.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWrongPasswords = 3000;
constexpr int kRoundTrips = 2000;
constexpr auto kPingPeriod = std::chrono::milliseconds(10);
// 3,000 digests and the slowest refusal's 8 s, on a loaded machine.
constexpr int kRefusalsLimitMs = 600000;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The server, root's "MetrixData" channel and the guesser, made once.
class Setup {
 public:
  static Setup& Get() {
    static Setup setup;
    return setup;
  }
  const std::string& error() const { return error_; }
  TestClient& other() { return *other_; }
  const TestClient::Endpoint& metrix() const { return metrix_; }
  TestClient& guesser() { return *guesser_; }
  const TestClient::Endpoint& config() const { return config_; }

 private:
  Setup() : folder_("password_flood_bench") {
    server_ = std::make_unique<ServerProcess>(SERVER_BINARY, folder_.path());
    if (!server_->ready()) {
      error_ = "the server did not start: " + server_->Output();
      return;
    }
    base::NetError login = base::net::OK;
    other_ = LogInClient(server_->port(), "root", "", &login);
    if (login == base::net::OK) guesser_ = LogInClient(server_->port(), "Клиент 2", "", &login);
    if (login != base::net::OK) {
      error_ = "the workstations could not log in";
      return;
    }
    metrix_ = other_->Connect("MetrixData");
    config_ = guesser_->Connect("Configuration");
    if (!metrix_.ok() || !config_.ok()) error_ = "the workstations could not connect";
  }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir folder_;
  std::unique_ptr<ServerProcess> server_;
  std::string error_;
  std::unique_ptr<TestClient> other_;
  TestClient::Endpoint metrix_;
  std::unique_ptr<TestClient> guesser_;
  TestClient::Endpoint config_;
};

void BM_RoundTripsDuringWrongPasswords(benchmark::State& state) {
  Setup& setup = Setup::Get();
  if (!setup.error().empty()) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  const bool load = state.range(0) != 0;
  std::vector<double> round_trips;
  double refusals_s = 0;
  int32_t ping = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (load) {
      for (uint32_t i = 1; i <= kWrongPasswords; ++i)
        setup.guesser().Send(setup.config().remote_id, model::kConfigSetPassword, i,
                             static_cast<uint32_t>(setup.guesser().user_id()),
                             model::WirePassword{"wrong"}, model::WirePassword{"new"});
    }
    for (int i = 0; i < kRoundTrips; ++i) {
      // One every kPingPeriod, so that they span most of the refusals' time
      // (the loop turns meanwhile and takes what comes).
      const Clock::time_point due = start + i * kPingPeriod;
      (void)setup.other().WaitUntil([&] { return Clock::now() >= due; }, kRefusalsLimitMs);
      const Clock::time_point sent = Clock::now();
      setup.other().Send(setup.metrix().remote_id, model::kMetrixParams, ++ping,
                         std::string("set"));
      if (!setup.other().Take(setup.metrix().local_id, model::kMetrixDone)) {
        state.SkipWithError("a round trip was not answered");
        return;
      }
      round_trips.push_back(MsSince(sent));
    }
    if (load) {
      size_t refused = 0;
      const bool all = setup.guesser().WaitUntil(
          [&] {
            while (setup.guesser().Waiting(setup.config().local_id) > 0) {
              std::optional<ClientMessage> reply = setup.guesser().Next(setup.config().local_id);
              int32_t request = 0, code = 0;
              if (reply && reply->Read(&request, &code) &&
                  static_cast<uint32_t>(code) ==
                      static_cast<uint32_t>(base::STATUS_BAD_USER_OR_PASSWORD))
                ++refused;
            }
            return refused >= kWrongPasswords;
          },
          kRefusalsLimitMs);
      if (!all) {
        state.SkipWithError("the refusals did not all come");
        return;
      }
      refusals_s = MsSince(start) / 1000;
    }
  }
  std::sort(round_trips.begin(), round_trips.end());
  state.counters["rtt_ms_mean"] =
      std::accumulate(round_trips.begin(), round_trips.end(), 0.0) /
      static_cast<double>(round_trips.size());
  state.counters["rtt_ms_p99"] = round_trips[round_trips.size() * 99 / 100];
  state.counters["rtt_ms_max"] = round_trips.back();
  if (load) state.counters["refusals_s"] = refusals_s;
}
BENCHMARK(BM_RoundTripsDuringWrongPasswords)
    ->ArgName("wrong")
    ->Arg(0)
    ->Arg(static_cast<int>(kWrongPasswords))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace server::test
