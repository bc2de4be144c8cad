// What an idle message loop burns: arm timers with periods spread from
// 100 ms to 10 s, run the loop for a while, and measure its thread's CPU
// time. Shared by the benchmarks of the plain loop and of the client's
// hosted one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/thread_cpu.h"
#include "benchmark/benchmark.h"
#include "common/base/message_loop.h"

namespace bench {

class CountingTimer : public base::Timer {
 public:
  int64_t fired = 0;

 protected:
  void OnTimer() override { ++fired; }
};

// Runs the loop (the calling thread's) for run_ms with timer_count timers
// and reports cpu_ms, cpu_percent and timer_firings.
inline void RunIdleLoop(benchmark::State& state, base::IoMessageLoop& loop, int timer_count,
                        uint32_t run_ms) {
  std::vector<CountingTimer> timers(static_cast<size_t>(timer_count));
  for (int i = 0; i < timer_count; ++i)
    timers[i].Start(100 + static_cast<uint32_t>(i) * (10'000 - 100) / std::max(timer_count - 1, 1));
  struct QuitTimer : base::Timer {
    explicit QuitTimer(base::IoMessageLoop* loop) : loop(loop) {}
    void OnTimer() override {
      Stop();
      loop->Quit();
    }
    base::IoMessageLoop* loop;
  } quit(&loop);
  quit.Start(run_ms);
  const double cpu_before = ThreadCpuSeconds();
  loop.Run();
  const double cpu = ThreadCpuSeconds() - cpu_before;
  int64_t fired = 0;
  for (const CountingTimer& t : timers) fired += t.fired;
  state.counters["cpu_ms"] = cpu * 1e3;
  state.counters["cpu_percent"] = cpu * 100.0 / (run_ms / 1e3);
  state.counters["timer_firings"] = static_cast<double>(fired);
}

}  // namespace bench
