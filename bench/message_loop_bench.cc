// The message loop's own costs: posting and running tasks, on one thread and
// from another, one pass over many timers that are not due, what an idle loop
// with many timers burns, and how soon a task posted to an idle loop runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/idle_loop.h"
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

class PassCounter : public IdleHandler {
 public:
  int64_t passes = 0;
  void OnIdle() override { ++passes; }
};

// A loop with 1,000 timers (periods spread from 100 ms to 10 s) left to run
// for 10 s: the CPU time its thread used, and how many passes it made.
void BM_IdleLoopWithTimers(benchmark::State& state) {
  constexpr uint32_t kRunMs = 10'000;
  for (auto _ : state) {
    MessagePumpLoop loop;
    PassCounter counter;
    loop.AddIdleHandler(&counter);
    bench::RunIdleLoop(state, loop, 1000, kRunMs);
    loop.RemoveIdleHandler(&counter);
    state.counters["passes_per_s"] = static_cast<double>(counter.passes) / (kRunMs / 1e3);
  }
}
BENCHMARK(BM_IdleLoopWithTimers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One task posted from this thread to an idle loop running on another: the
// time from the post until the task runs there.
void BM_PostedTaskLatencyAcrossThreads(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable changed;
  MessagePumpLoop* loop = nullptr;
  std::thread loop_thread([&] {
    MessagePumpLoop own;
    {
      std::lock_guard<std::mutex> hold(lock);
      loop = &own;
    }
    changed.notify_all();
    own.Run();
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return loop != nullptr; });
  }
  using Clock = std::chrono::steady_clock;
  std::atomic<int64_t> ran_at{0};
  for (auto _ : state) {
    // Let the loop go idle first.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ran_at.store(0);
    const Clock::time_point posted = Clock::now();
    loop->PostTask([&ran_at] {
      ran_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    });
    int64_t at;
    while ((at = ran_at.load(std::memory_order_acquire)) == 0) {
    }
    state.SetIterationTime(
        std::chrono::duration<double>(Clock::time_point(Clock::duration(at)) - posted).count());
  }
  loop->Quit();
  loop_thread.join();
}
BENCHMARK(BM_PostedTaskLatencyAcrossThreads)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace base
