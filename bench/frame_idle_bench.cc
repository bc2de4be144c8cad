// What the workstation burns while nobody touches it: the `client` program
// logged in to the real server, showing the default page, against a bare
// Qt program that shows one QMainWindow and does nothing else. Both run as
// processes on Qt's offscreen platform; after they have settled, each one's
// CPU time (user + system, from /proc) is taken over the same wall-clock
// window. Counters: cpu_per_wall of each, and the client's ratio to the
// bare window. A bare window that used no clock tick in the window counts
// as one tick (the ratio is then a lower bound: client_to_bare_at_least).
//
//   ./build/release/bench/frame_idle_bench
//
// The bench binary is its own baseline: run with --bare-window it shows
// the bare window until it is killed.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMainWindow>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "testing/proc_cpu.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace {

constexpr auto kSettle = std::chrono::seconds(2);
constexpr auto kWindow = std::chrono::seconds(5);

std::string g_self;

// CPU seconds per wall second of a running process over the window.
double CpuPerWall(pid_t pid, double* tick_per_wall) {
  std::this_thread::sleep_for(kSettle);
  const double before = test_support::ProcCpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const double cpu = test_support::ProcCpuSeconds(pid) - before;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *tick_per_wall = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
  return cpu / wall;
}

// Waits (at most 60 s) until the text is in a file of the folder.
bool WaitForLog(const std::string& folder, const std::string& text) {
  for (int i = 0; i < 1200; ++i) {
    if (std::filesystem::exists(folder)) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (test_support::ReadFile(entry.path().string()).find(text) != std::string::npos)
          return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void BM_IdleFrameAgainstBareWindow(benchmark::State& state) {
  test_support::ScopedTempDir folder("frame_idle_bench");
  std::filesystem::create_directories(folder.path() + "/server");
  std::filesystem::create_directories(folder.path() + "/client");
  server::test::ServerProcess server(SERVER_BINARY, folder.path() + "/server", {});
  if (!server.ready()) {
    state.SkipWithError("the server did not start");
    return;
  }
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + folder.path() + "/config",
                                        "SCADA_DATA_DIR=" + folder.path() + "/client"};
  double client = 0, bare = 0, tick = 0;
  for (auto _ : state) {
    {
      server::test::Process frame(
          CLIENT_BINARY,
          {"--test-offscreen", "--test-demo=frame",
           "--test-server-port=" + std::to_string(server.port())},
          env);
      if (!WaitForLog(folder.path() + "/client/logs", "Loading page")) {
        state.SkipWithError("the client did not show its page");
        return;
      }
      client = CpuPerWall(frame.pid(), &tick);
    }
    {
      server::test::Process window(g_self, {"--bare-window"}, env);
      if (!window.WaitForOutput("ready")) {
        state.SkipWithError("the bare window did not show");
        return;
      }
      bare = CpuPerWall(window.pid(), &tick);
    }
  }
  state.counters["client_cpu_per_wall"] = client;
  state.counters["bare_cpu_per_wall"] = bare;
  if (bare > 0) {
    state.counters["client_to_bare"] = client / bare;
  } else {
    state.counters["client_to_bare_at_least"] = client / tick;
  }
}
BENCHMARK(BM_IdleFrameAgainstBareWindow)->Iterations(1)->Unit(benchmark::kSecond);

int RunBareWindow(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QMainWindow window;
  window.resize(1024, 768);
  window.show();
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bare-window") == 0) return RunBareWindow(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
