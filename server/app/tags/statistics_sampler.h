// The server's own load, published as the items of the pseudo-device
// "Server": a channel path "{Server!PCPU}", "{Server!PMem}", "{Server!CPU}"
// or "{Server!Mem}" opens a StatisticsChannel of the item -900, -899, -898
// or -897. One StatisticsSampler, shared by every statistics channel of the
// process, measures once a second and feeds the channels; only the process
// CPU usage (-900) and the total memory usage (-897) are measured, so
// channels of -899 and -898 never receive a value.
//
// Process CPU usage is the process's CPU time (user and system) over the
// interval since the previous sample, in percent, not divided by the number
// of processors (1.5 s of CPU in 1 s is 150). The first sample counts from
// the sampler's creation. The interval is measured on the monotonic clock,
// so a change of the system time never distorts a figure; the values carry
// the wall-clock time. Memory usage is the share of physical memory in use,
// in whole percent. Every figure is also written to the log file
// "statistics" in the folder "logs".
//
// Ownership: the first statistics channel creates the sampler, the last one
// to go destroys it.
//
// Thread contract: "Main" only; the first channel needs the thread's message
// loop for the sampler's timer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "common/base/file_log_sink.h"
#include "common/base/file_time.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/base/ticks.h"
#include "server/devices/channel_source.h"

namespace tags {

inline constexpr int32_t kStatisticsProcessCpu = -900;     // "PCPU"
inline constexpr int32_t kStatisticsProcessMemory = -899;  // "PMem", never measured
inline constexpr int32_t kStatisticsCpu = -898;            // "CPU", never measured
inline constexpr int32_t kStatisticsMemory = -897;         // "Mem"

// CPU time used over an interval (both in the same unit) in percent;
// nothing for an interval that is not positive.
std::optional<double> CpuUsagePercent(int64_t cpu_used, int64_t interval);

class StatisticsSampler;

// A channel of one statistics item. Writing to it is not supported.
class StatisticsChannel : public devices::ChannelSource {
 public:
  // Takes the shared sampler, creating it when there is none.
  explicit StatisticsChannel(int32_t item_id);
  // Releases the sampler; the last channel destroys it.
  ~StatisticsChannel() override;

  int32_t item_id() const { return item_id_; }

 private:
  const int32_t item_id_;
  StatisticsSampler* sampler_;

  SEQUENCE_CHECKER(sequence_checker_);
};

class StatisticsSampler {
 public:
  StatisticsSampler(const StatisticsSampler&) = delete;
  StatisticsSampler& operator=(const StatisticsSampler&) = delete;

  // The sampler while any statistics channel exists, else null.
  static StatisticsSampler* current() { return instance_; }

  // Measures and publishes now, as the timer does every second.
  void Sample();

  // The channels of an item.
  size_t channel_count(int32_t item_id) const;

 private:
  friend class StatisticsChannel;

  StatisticsSampler();
  ~StatisticsSampler();

  // The shared sampler, counted once more.
  static StatisticsSampler* Acquire();
  // Counts one fewer; the last release destroys the sampler.
  void Release();

  void Join(StatisticsChannel* channel);
  void Leave(StatisticsChannel* channel);
  // Logs the figure and gives {value, 0, time} to every channel of the item.
  void Publish(int32_t item_id, const char* name, double value, base::FileTime time);

  static inline StatisticsSampler* instance_ = nullptr;

  int references_ = 0;
  std::unique_ptr<base::FileLogSink> log_;
  base::Ticks previous_sample_;
  uint64_t previous_cpu_;  // 100 ns units
  std::map<int32_t, std::set<StatisticsChannel*>> channels_;
  base::MethodTimer<StatisticsSampler> timer_{this, &StatisticsSampler::Sample};

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace tags
