// 1,000 configuration edits to the real server (started as the end-to-end
// tests start it, in a temporary data folder), logged in as root:
//  - BM_EditHistory: recorded in one go in the edit history, which sends
//    them one at a time, each after the previous reply;
//  - BM_ProxyOneAtATime (the baseline): the same 1,000 updates sent
//    straight through the ConfigurationProxy, the next from the previous
//    one's reply.
// Both rename TIT 3 back and forth and run the same loop until the last
// reply; edits_per_second is the figure to compare.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "client/app/edit_history.h"
#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/model/packed_row.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace {

constexpr int kEdits = 1000;

// Quits the loop once the condition holds (asked every millisecond).
class DoneWatch : public base::Timer {
 public:
  DoneWatch(base::IoMessageLoop* loop, std::function<bool()> done)
      : loop_(loop), done_(std::move(done)) {
    Start(1);
  }

 protected:
  void OnTimer() override {
    if (!done_()) return;
    Stop();
    loop_->Quit();
  }

 private:
  base::IoMessageLoop* loop_;
  std::function<bool()> done_;
};

// The server and a logged-in root with its loaded mirror, once per process.
struct Setup {
  Setup() {
    server = std::make_unique<server::test::ServerProcess>(SERVER_BINARY, folder.path(),
                                                           std::vector<std::string>{});
    connection = std::make_unique<client::ClientConnection>(base::NullLogger::Instance());
    connection->Connect("127.0.0.1", server->port(), "root", "", false);
    proxy = std::make_unique<client::ConfigurationProxy>(connection.get(), nullptr);
    DoneWatch watch(&loop, [this] { return proxy->loaded_once(); });
    loop.Run();
  }
  model::FieldValueList Name(int i) const {
    model::FieldValueList values(*model::FindRecordType(model::TABLE_TIT));
    values.SetText(model::FIELD_NAME, "Правка " + std::to_string(i % 2));
    return values;
  }

  base::MessagePumpLoop loop;
  test_support::ScopedTempDir folder{"edit_history_bench"};
  std::unique_ptr<server::test::ServerProcess> server;
  std::unique_ptr<client::ClientConnection> connection;
  std::unique_ptr<client::ConfigurationProxy> proxy;
};

Setup& GetSetup() {
  static Setup* setup = new Setup();  // lives to the process's end
  return *setup;
}

void BM_EditHistory(benchmark::State& state) {
  Setup& setup = GetSetup();
  base::ExitCallbackStack exit_stack;
  app::EditHistory history(setup.proxy.get());
  std::vector<model::FieldValueList> names;
  for (int i = 0; i < kEdits; ++i) names.push_back(setup.Name(i));
  for (auto _ : state) {
    for (int i = 0; i < kEdits; ++i) history.RecordEdit(model::TABLE_TIT, 3, names[i].values());
    DoneWatch watch(&setup.loop, [&] { return !history.busy(); });
    setup.loop.Run();
  }
  state.counters["edits_per_second"] =
      benchmark::Counter(double(kEdits) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EditHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ProxyOneAtATime(benchmark::State& state) {
  Setup& setup = GetSetup();
  model::NoWaitTarget waiter;
  std::vector<model::FieldValueList> names;
  for (int i = 0; i < kEdits; ++i) names.push_back(setup.Name(i));
  for (auto _ : state) {
    int sent = 0, answered = 0;
    std::function<void()> send = [&] {
      setup.proxy->UpdateRow(&waiter, model::TABLE_TIT, 3, names[sent++].values(),
                             [&](int32_t, base::StatusCode) {
                               ++answered;
                               if (sent < kEdits) send();
                             });
    };
    send();
    DoneWatch watch(&setup.loop, [&] { return answered == kEdits; });
    setup.loop.Run();
  }
  state.counters["edits_per_second"] =
      benchmark::Counter(double(kEdits) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProxyOneAtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
