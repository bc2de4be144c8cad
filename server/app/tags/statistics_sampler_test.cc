#include "server/app/tags/statistics_sampler.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/base/file_time.h"
#include "common/model/tvq.h"
#include "server/devices/device_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/proc_cpu.h"
#include "testing/test_support.h"

namespace tags {
namespace {

using devices::test::CellRecorder;

using test_support::ProcCpuSeconds;

// Memory in use in percent, from /proc/meminfo.
double ProcMemoryPercent() {
  const std::string meminfo = test_support::ReadFile("/proc/meminfo");
  unsigned long long total = 0, available = 0;
  const size_t t = meminfo.find("MemTotal:");
  const size_t a = meminfo.find("MemAvailable:");
  if (t == std::string::npos || a == std::string::npos) return -1;
  std::sscanf(meminfo.c_str() + t, "MemTotal: %llu", &total);
  std::sscanf(meminfo.c_str() + a, "MemAvailable: %llu", &available);
  return total ? 100.0 * static_cast<double>(total - available) / static_cast<double>(total)
               : -1;
}

// Keeps this thread on the CPU for the time given (of its own CPU time).
void BurnCpu(std::chrono::milliseconds how_long) {
  timespec start;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  volatile double sink = 0;
  for (;;) {
    for (int i = 0; i < 10000; ++i) sink = sink + i * 0.5;
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    const auto used = std::chrono::seconds(now.tv_sec - start.tv_sec) +
                      std::chrono::nanoseconds(now.tv_nsec - start.tv_nsec);
    if (used >= how_long) return;
  }
}

TEST(CpuUsagePercentTest, IsCpuTimeOverTheInterval) {
  struct Case {
    int64_t cpu_used, interval;
    double percent;
  };
  // 1.5 s of CPU in 1 s on several cores is 150, not divided by the cores.
  const Case kCases[] = {{15'000'000, 10'000'000, 150}, {0, 10'000'000, 0},
                         {2'500'000, 10'000'000, 25}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cpu_used);
    ASSERT_TRUE(CpuUsagePercent(c.cpu_used, c.interval));
    EXPECT_DOUBLE_EQ(*CpuUsagePercent(c.cpu_used, c.interval), c.percent);
  }
  EXPECT_FALSE(CpuUsagePercent(1, 0));  // the clock stood still
  EXPECT_FALSE(CpuUsagePercent(1, -1));
}

class StatisticsSamplerTest : public ::testing::Test {
 protected:
  test_support::ScopedTempDir data_{"statistics_test"};
  test_support::ScopedEnv data_env_{"SCADA_DATA_DIR", data_.path().c_str()};
  base::IoMessageLoop loop_;
};

TEST_F(StatisticsSamplerTest, FiguresMatchTheSystemsOwn) {
  // CPU the process used before the sampler existed is not counted.
  BurnCpu(std::chrono::milliseconds(400));

  const auto started = std::chrono::steady_clock::now();
  const double cpu_before = ProcCpuSeconds();
  StatisticsChannel cpu(kStatisticsProcessCpu);
  StatisticsChannel memory(kStatisticsMemory);
  CellRecorder cpu_values, memory_values;
  cpu.set_listener(&cpu_values);
  memory.set_listener(&memory_values);

  BurnCpu(std::chrono::milliseconds(300));
  ASSERT_NE(StatisticsSampler::current(), nullptr);
  StatisticsSampler::current()->Sample();
  const double cpu_after = ProcCpuSeconds();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double memory_now = ProcMemoryPercent();

  ASSERT_EQ(cpu_values.values.size(), 1u);
  const model::TVQ& usage = cpu_values.values[0];
  const double expected = (cpu_after - cpu_before) / elapsed * 100;
  // /proc counts in clock ticks (10 ms), and the sampler's interval lies
  // within the test's.
  EXPECT_NEAR(usage.value, expected, 15) << "from /proc: " << expected;
  // It burned for the interval: how much of a core that was depends on the
  // machine's load, so only that it counted at all.
  EXPECT_GT(usage.value, 5);
  EXPECT_LT(usage.value, 250);  // and not what it burned before
  EXPECT_EQ(usage.qualifier, 0u);
  EXPECT_NE(usage.time, 0u);
  EXPECT_EQ(cpu.record().value, usage.value);

  ASSERT_EQ(memory_values.values.size(), 1u);
  ASSERT_GE(memory_now, 0);
  EXPECT_NEAR(memory_values.values[0].value, memory_now, 5);
  EXPECT_EQ(memory_values.values[0].time, usage.time);

  // Both figures go to the log file "statistics".
  std::string log_text;
  for (const auto& entry : std::filesystem::directory_iterator(data_.path() + "/logs"))
    if (entry.path().filename().string().rfind("statistics_", 0) == 0)
      log_text += test_support::ReadFile(entry.path().string());
  EXPECT_NE(log_text.find("Process CPU usage (%) = "), std::string::npos);
  EXPECT_NE(log_text.find("Total memory usage (%) = "), std::string::npos);

  cpu.set_listener(nullptr);
  memory.set_listener(nullptr);
}

TEST_F(StatisticsSamplerTest, SharedByChannelsUntilTheLastGoes) {
  test_support::FakeTicks ticks;
  EXPECT_EQ(StatisticsSampler::current(), nullptr);
  auto first = std::make_unique<StatisticsChannel>(kStatisticsProcessCpu);
  auto second = std::make_unique<StatisticsChannel>(kStatisticsProcessCpu);
  StatisticsChannel process_memory(kStatisticsProcessMemory);
  StatisticsChannel machine_cpu(kStatisticsCpu);
  StatisticsSampler* sampler = StatisticsSampler::current();
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->channel_count(kStatisticsProcessCpu), 2u);
  CellRecorder a, b, never;
  first->set_listener(&a);
  second->set_listener(&b);
  process_memory.set_listener(&never);
  machine_cpu.set_listener(&never);

  // Once a second, on the loop's timer.
  for (int i = 0; i < 20; ++i) {
    test_support::FakeTicks::Advance(100);
    loop_.DoWork();
  }
  EXPECT_EQ(a.values.size(), 2u);
  EXPECT_EQ(b.values.size(), 2u);
  // "PMem" and "CPU" are not measured.
  EXPECT_TRUE(never.values.empty());
  EXPECT_EQ(process_memory.record().value, model::kNoValue);

  first.reset();
  EXPECT_EQ(StatisticsSampler::current(), sampler);
  EXPECT_EQ(sampler->channel_count(kStatisticsProcessCpu), 1u);
  test_support::FakeTicks::Advance(1000);
  loop_.DoWork();
  EXPECT_EQ(b.values.size(), 3u);
  second.reset();
  EXPECT_EQ(StatisticsSampler::current(), sampler);  // two channels are left
  process_memory.set_listener(nullptr);
  machine_cpu.set_listener(nullptr);
}

TEST_F(StatisticsSamplerTest, LastChannelTakesTheSamplerWithIt) {
  {
    StatisticsChannel a(kStatisticsProcessCpu);
    StatisticsChannel b(kStatisticsProcessCpu);
  }
  EXPECT_EQ(StatisticsSampler::current(), nullptr);

  // A listener that deletes the last channel while it is told of a value.
  auto channel = std::make_unique<StatisticsChannel>(kStatisticsMemory);
  struct Deleter : model::ValueListener {
    std::unique_ptr<StatisticsChannel>* channel;
    void OnValue(model::ValueCell*, const model::TVQ&) override { channel->reset(); }
    void OnClosed(model::ValueCell*) override {}
  } deleter;
  deleter.channel = &channel;
  channel->set_listener(&deleter);
  StatisticsSampler::current()->Sample();
  EXPECT_EQ(channel, nullptr);
  EXPECT_EQ(StatisticsSampler::current(), nullptr);
}

}  // namespace
}  // namespace tags
