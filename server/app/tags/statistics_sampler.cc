/*
 * Samples the CPU use of the process and the memory load once a second, logs both and hands them
 * to the channels registered under each item id. One sampler serves all channels: the first
 * channel creates it through Acquire, and the last Release deletes it. Channels join after
 * acquiring and leave before releasing.
 */
#include "server/app/tags/statistics_sampler.h"

#include <vector>

#include "common/model/tvq.h"
#include "platform/process_stats.h"

namespace tags {
namespace {

constexpr uint32_t kSamplePeriodMs = 1000;
constexpr int64_t kNanosecondsPerFileTimeUnit = 100;

}  // namespace

// Both arguments must be in the same unit: 2500000 used in 10000000 gives 25. The result is not
// capped, so 15000000 would give 150.
std::optional<double> CpuUsagePercent(int64_t cpu_used, int64_t interval) {
  if (interval <= 0) return std::nullopt;
  return static_cast<double>(cpu_used) / static_cast<double>(interval) * 100;
}

StatisticsChannel::StatisticsChannel(int32_t item_id)
    : item_id_(item_id), sampler_(StatisticsSampler::Acquire()) {
  sampler_->Join(this);
}

StatisticsChannel::~StatisticsChannel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Leave comes first because Release may delete the sampler.
  sampler_->Leave(this);
  sampler_->Release();
}

StatisticsSampler::StatisticsSampler()
    : log_(base::CreateFileLogSink("statistics")),
      previous_sample_(base::Ticks::Now()),
      // The first sample counts what the process uses from now on, not all
      // it used since it started.
      previous_cpu_(platform::ProcessCpuTime()) {
  timer_.Start(kSamplePeriodMs);
}

StatisticsSampler::~StatisticsSampler() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  timer_.Stop();
  // Cleared so that the next Acquire creates a new sampler instead of returning a deleted one.
  if (instance_ == this) instance_ = nullptr;
}

StatisticsSampler* StatisticsSampler::Acquire() {
  if (!instance_) instance_ = new StatisticsSampler();
  ++instance_->references_;
  return instance_;
}

void StatisticsSampler::Release() {
  if (--references_ == 0) delete this;
}

void StatisticsSampler::Join(StatisticsChannel* channel) {
  channels_[channel->item_id()].insert(channel);
}

void StatisticsSampler::Leave(StatisticsChannel* channel) {
  auto it = channels_.find(channel->item_id());
  if (it == channels_.end()) return;
  it->second.erase(channel);
  // An id without channels has no entry, which is why Publish must expect its entry to vanish.
  if (it->second.empty()) channels_.erase(it);
}

size_t StatisticsSampler::channel_count(int32_t item_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = channels_.find(item_id);
  return it == channels_.end() ? 0 : it->second.size();
}

void StatisticsSampler::Sample() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A listener told of a value may delete its channel, the last one too;
  // the sampler stays until the sample is done.
  ++references_;
  const base::FileTime now = base::FileTimeNow();
  const base::Ticks ticks = base::Ticks::Now();
  const uint64_t cpu = platform::ProcessCpuTime();
  const std::optional<uint32_t> memory = platform::MemoryLoadPercent();

  // Nanoseconds are divided by 100 to match the CPU time: one second is 10000000 units, of which
  // 500000 used make 5 %.
  const std::optional<double> cpu_usage =
      CpuUsagePercent(static_cast<int64_t>(cpu - previous_cpu_),
                      (ticks.nanoseconds - previous_sample_.nanoseconds) /
                          kNanosecondsPerFileTimeUnit);
  if (cpu_usage) Publish(kStatisticsProcessCpu, "Process CPU usage (%)", *cpu_usage, now);
  if (memory)
    Publish(kStatisticsMemory, "Total memory usage (%)", *memory, now);
  else
    log_->Write("Total memory usage (%) is not known: /proc/meminfo cannot be read");
  // Moved on even when no usage was published, so the next sample covers only the time since this
  // one.
  previous_cpu_ = cpu;
  previous_sample_ = ticks;
  // Must stay the last statement: it may delete this object.
  Release();
}

void StatisticsSampler::Publish(int32_t item_id, const char* name, double value,
                                base::FileTime time) {
  // Logged whether or not a channel follows the item.
  log_->Printf("%s = %.2lf", name, value);
  auto it = channels_.find(item_id);
  if (it == channels_.end()) return;
  const model::TVQ record{value, 0, time, 0};
  // Each channel is told only while it is still there.
  const std::vector<StatisticsChannel*> snapshot(it->second.begin(), it->second.end());
  for (StatisticsChannel* channel : snapshot) {
    // Looked up again each round, since a listener that deletes the item's last channel also
    // removes the entry and invalidates the iterator.
    it = channels_.find(item_id);
    if (it == channels_.end()) return;
    if (it->second.count(channel)) channel->Update(record);
  }
}

}  // namespace tags
