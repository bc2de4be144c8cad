// The Qt application of a client benchmark: made on first use, offscreen,
// and never destroyed (Qt's objects may be needed up to the process's end).
//
// Thread contract: the benchmark's main thread.
#pragma once

#include <benchmark/benchmark.h>

#include "client/qt/application.h"

inline void EnsureOffscreenApplication() {
  static int argc = 1;
  static char name[] = "client_bench";
  static char* argv[] = {name, nullptr};
  static ui::Application* app = new ui::Application(argc, argv, /*offscreen=*/true);
  benchmark::DoNotOptimize(app);
}
