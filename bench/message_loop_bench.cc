// The message loop's own costs: posting and running tasks, on one thread and
// from another, and one pass over many timers that are not due.
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/base/message_loop.h"

namespace base {
namespace {

void BM_PostedTasksOneThread(benchmark::State& state) {
  MessagePumpLoop loop;
  const int batch = static_cast<int>(state.range(0));
  int64_t ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) loop.PostTask([&ran] { ++ran; });
    loop.DoWork();
  }
  state.SetItemsProcessed(ran);
}
BENCHMARK(BM_PostedTasksOneThread)->Arg(1)->Arg(100)->Arg(10000);

void BM_PostedTasksAcrossThreads(benchmark::State& state) {
  MessagePumpLoop loop;
  const int count = static_cast<int>(state.range(0));
  const int posters = static_cast<int>(state.range(1));
  int64_t ran = 0;
  for (auto _ : state) {
    int left = count * posters;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < count; ++i)
          loop.PostTask([&] {
            ++ran;
            if (--left == 0) loop.Quit();
          });
      });
    }
    loop.Run();
    for (std::thread& t : threads) t.join();
  }
  state.SetItemsProcessed(ran);
}
BENCHMARK(BM_PostedTasksAcrossThreads)->Args({100000, 1})->Args({25000, 4})->UseRealTime();

class IdleTimer : public Timer {
 protected:
  void OnTimer() override {}
};

void BM_PassOverIdleTimers(benchmark::State& state) {
  MessagePumpLoop loop;
  std::vector<IdleTimer> timers(static_cast<size_t>(state.range(0)));
  for (IdleTimer& t : timers) t.Start(3'600'000);
  for (auto _ : state) loop.DoWork();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PassOverIdleTimers)->Arg(10)->Arg(1000)->Arg(100000);

}  // namespace
}  // namespace base
