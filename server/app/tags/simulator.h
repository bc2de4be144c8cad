// The signal simulator: test signals for tags marked SIMULATE.
//
// Each SIM_ITEM row of the configuration ("Эмулируемые сигналы") defines a
// SimulationSignal, a waveform (triangle, square, sine, cosine or random)
// with a period, a phase and an update interval, all in milliseconds. A
// simulated tag reads the signal its row names through a SimulatedChannel;
// a channel of a signal id that no row defines follows the simulator's
// default signal (random, period 60000 ms, a new value every 1000 ms).
// Values lie in 0..1 and carry QUALITY_SIMULATED; the tag maps them onto its
// range.
//
// A 50 ms timer computes each signal whose update interval has passed since
// its last computation, on the tick count (milliseconds of the monotonic
// clock, modulo 2^32), and hands the value with the wall-clock time to every
// channel of the signal. The simulator follows its tree: a row added or
// changed (re)sets its signal and computes it at once; a row deleted moves
// the channels of its signal to the default signal.
//
// Ownership: the tag manager owns the simulator and the tags, which own the
// channels; it deletes its tags first. A channel that outlives its signal
// anyway is detached, its listener hears OnClosed, and it stays inert.
//
// Thread contract: "Main" only; the simulator needs the thread's message
// loop for its timer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "common/base/file_time.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/model/config_store.h"
#include "common/model/object_tree.h"
#include "common/model/record_types.h"
#include "server/devices/channel_source.h"

namespace tags {

// Waveforms by the row's TYP; any other value is random.
enum SignalType : uint8_t {
  kSignalRandom = 0,
  kSignalTriangle = 1,
  kSignalSquare = 2,
  kSignalSine = 3,
  kSignalCosine = 4,
};

// The parameters of a signal, in milliseconds.
struct SignalShape {
  uint8_t type = kSignalRandom;
  uint32_t period = 60000;
  uint32_t phase = 0;
  uint32_t update_interval = 1000;
  bool operator==(const SignalShape&) const = default;
};

// A SIM_ITEM row's parameters: TYP 255 is random; PERIOD and
// UPDATE_INTERVAL -1 are 1000 and below 50 (unsigned) are 50; PHASE -1, or
// not below the period, is 0.
SignalShape SignalShapeFromRow(const model::SimItemRecord& row);

// The value of the waveform at a tick count: c = (tick_count + phase) mod
// period (32-bit, unsigned), d = c / period; triangle 1 - 2|d - 0.5|,
// square 0 while c < period / 2 and 1 after, sine 0.5 + 0.5 sin(2πd),
// cosine 0.5 + 0.5 cos(2πd); a random signal gives (random_draw mod 1000)
// / 1000. A period of 0 counts as 1.
double ComputeSignalValue(const SignalShape& shape, uint32_t tick_count, uint32_t random_draw);

class SimulationSignal;

// A channel fed by one signal. Writing to it is not supported.
class SimulatedChannel : public devices::ChannelSource {
 public:
  SimulatedChannel() = default;
  // Leaves its signal.
  ~SimulatedChannel() override;

  // The signal that feeds it; null once that went away.
  SimulationSignal* signal() const { return signal_; }

 private:
  friend class SimulationSignal;
  SimulationSignal* signal_ = nullptr;

  SEQUENCE_CHECKER(sequence_checker_);
};

class SimulationSignal {
 public:
  explicit SimulationSignal(uint32_t last_update) : last_update_(last_update) {}
  // Detaches the channels still attached; each one's listener hears
  // OnClosed.
  ~SimulationSignal();
  SimulationSignal(const SimulationSignal&) = delete;
  SimulationSignal& operator=(const SimulationSignal&) = delete;

  const SignalShape& shape() const { return shape_; }
  void set_shape(const SignalShape& shape) { shape_ = shape; }

  // Computes the value at the tick count and gives {value, QUALITY_SIMULATED,
  // now} to every channel (ValueCell::Update). A channel that leaves while
  // the others are told is not told.
  void Compute(base::FileTime now, uint32_t tick_count, uint32_t random_draw);
  // True when the update interval has passed since the last update
  // (unsigned, so the tick count may wrap).
  bool IsDue(uint32_t tick_count) const {
    return tick_count - last_update_ >= shape_.update_interval;
  }
  void set_last_update(uint32_t tick_count) { last_update_ = tick_count; }

  // Leaves the channel's previous signal, then joins this one.
  void Attach(SimulatedChannel* channel);
  // Moves every channel of this signal to another.
  void MoveChannelsTo(SimulationSignal* other);

  double value() const { return value_; }
  base::FileTime time() const { return time_; }
  uint32_t last_update() const { return last_update_; }
  const std::set<SimulatedChannel*>& channels() const { return channels_; }

 private:
  friend class SimulatedChannel;
  void Detach(SimulatedChannel* channel);

  SignalShape shape_;
  double value_ = 0;
  base::FileTime time_ = 0;
  uint32_t last_update_;
  std::set<SimulatedChannel*> channels_;
};

class Simulator : private model::ObjectTreeObserver {
 public:
  // Computes the default signal and a signal of every SIM_ITEM row at once.
  // The configuration outlives the simulator; the logger ("[Simulator]"
  // lines) is written to `parent_logger`, which must outlive it too.
  Simulator(model::ConfigStore* config, base::LogTarget* parent_logger);
  ~Simulator() override;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // A channel of the signal of that id, or of the default signal when no
  // row defines it. Its first value comes with its signal's next
  // computation.
  std::unique_ptr<devices::ChannelSource> CreateChannel(int32_t signal_id);

  // The signal of a SIM_ITEM row, or null.
  SimulationSignal* FindSignal(int32_t signal_id) const;
  SimulationSignal* default_signal() { return &default_signal_; }

  // The tick count the signals are computed at: milliseconds of the
  // monotonic clock, modulo 2^32.
  static uint32_t TickCount();

 private:
  void OnObjectAdded(model::ObjectTreeNode* node) override;
  void OnObjectRemoved(model::ObjectTreeNode* node) override;
  void OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange& change) override;

  // Creates the row's signal when it has none, sets its shape from the row
  // and computes it.
  void UpdateSignal(model::ObjectTreeNode* node, uint32_t tick_count);
  void Compute(SimulationSignal* signal, base::FileTime now, uint32_t tick_count);
  void OnTimer();

  base::PrefixedLogger logger_;
  model::ObjectTreeNode* root_ = nullptr;  // of the configuration's tree
  // Declared before the signals, so that it outlives them: their channels
  // move to it.
  SimulationSignal default_signal_;
  std::map<int32_t, std::unique_ptr<SimulationSignal>> signals_;
  std::minstd_rand random_;
  base::MethodTimer<Simulator> timer_{this, &Simulator::OnTimer};

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace tags
