// The client's loop, served by Qt's: how soon a task posted from another
// thread runs on the idle user-interface thread, and what the thread burns
// while idle, with no timers and with 1,000 timers (as the plain loop's
// benchmark measures it). Runs on Qt's offscreen platform.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "bench/idle_loop.h"
#include "benchmark/benchmark.h"
#include "client/qt/application.h"
#include "client/qt/hosted_loop.h"

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

// One task posted from another thread to the idle hosted loop: the time
// from the post until the task runs.
void BM_HostedTaskLatencyAcrossThreads(benchmark::State& state) {
  HostedMessageLoop loop;
  std::mutex lock;
  std::condition_variable changed;
  int requested = 0;  // posts asked for; -1 ends the poster
  std::atomic<int64_t> posted_at{0}, ran_at{0};
  std::thread poster([&] {
    int done = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return requested != done; });
        if (requested < 0) return;
        done = requested;
      }
      // Let the loop go idle first.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      posted_at.store(Clock::now().time_since_epoch().count());
      loop.PostTask([&] {
        ran_at.store(Clock::now().time_since_epoch().count());
        loop.Quit();
      });
    }
  });
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(lock);
      ++requested;
    }
    changed.notify_all();
    loop.Run();
    state.SetIterationTime(static_cast<double>(ran_at.load() - posted_at.load()) * 1e-9);
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    requested = -1;
  }
  changed.notify_all();
  poster.join();
}
BENCHMARK(BM_HostedTaskLatencyAcrossThreads)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

// The loop left to run for 5 s with range(0) timers (periods spread from
// 100 ms to 10 s): the CPU time of its thread.
void BM_HostedIdleLoop(benchmark::State& state) {
  for (auto _ : state) {
    HostedMessageLoop loop;
    bench::RunIdleLoop(state, loop, static_cast<int>(state.range(0)), 5'000);
  }
}
BENCHMARK(BM_HostedIdleLoop)
    ->Arg(0)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ui

int main(int argc, char** argv) {
  ui::Application app(argc, argv, /*offscreen=*/true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
