// The QApplication of the client's benchmarks: made on first use on Qt's
// offscreen platform, never destroyed (Qt's objects may be needed up to the
// process's end).
#pragma once

#include <benchmark/benchmark.h>

#include "client/qt/application.h"

namespace bench_support {

inline void EnsureQtApplication() {
  static int argc = 1;
  static char name[] = "client_bench";
  static char* argv[] = {name, nullptr};
  static ui::Application* app = new ui::Application(argc, argv, /*offscreen=*/true);
  benchmark::DoNotOptimize(app);
}

}  // namespace bench_support
