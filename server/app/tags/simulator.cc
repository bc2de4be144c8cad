/*
 * Turns SIM_ITEM rows into waveforms and feeds their values to simulated channels. A row becomes a
 * SignalShape, the simulator stores it in the signal of the row's id, and both the tree callbacks
 * and the timer end in Simulator::Compute, which draws a random number and lets the signal tell
 * its channels. A channel and its signal point at each other, and Attach and Detach keep the two
 * sides in step. Listeners run inside these calls and may delete channels, so loops over channels
 * work on a snapshot or fetch the first one anew each round.
 */
#include "server/app/tags/simulator.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "common/model/tvq.h"

namespace tags {
namespace {

// Update intervals are in effect rounded up to this grid: with passes at 50, 100 and 150 ms, an
// interval of 120 is first found due at 150.
constexpr uint32_t kTimerPeriodMs = 50;
constexpr uint32_t kMinimumMs = 50;
constexpr uint32_t kUnsetPeriodMs = 1000;
constexpr uint32_t kUnsetUpdateIntervalMs = 1000;

// -1 selects the default; anything below 50 ms, taken unsigned, is raised
// to 50.
uint32_t Milliseconds(int32_t field, uint32_t unset) {
  // This test must precede the cast, which would turn -1 into 4294967295 and carry it past the
  // minimum.
  if (field == -1) return unset;
  const auto value = static_cast<uint32_t>(field);
  return value < kMinimumMs ? kMinimumMs : value;
}

}  // namespace

SignalShape SignalShapeFromRow(const model::SimItemRecord& row) {
  SignalShape shape;
  shape.type = row.typ == 255 ? uint8_t{kSignalRandom} : row.typ;
  shape.period = Milliseconds(row.period, kUnsetPeriodMs);
  shape.phase = row.phase == -1 ? 0 : static_cast<uint32_t>(row.phase);
  // Compared with the period after it was raised: a row with period 20 and phase 30 gives 50 and
  // 30, so the phase stays.
  if (shape.phase >= shape.period) shape.phase = 0;
  shape.update_interval = Milliseconds(row.update_interval, kUnsetUpdateIntervalMs);
  return shape;
}

double ComputeSignalValue(const SignalShape& shape, uint32_t tick_count, uint32_t random_draw) {
  const uint32_t period = shape.period == 0 ? 1 : shape.period;
  // With period 1000, phase 250 and tick count 5900, c is 6150 % 1000 = 150 and d is 0.15; the
  // triangle then gives 1 - 2 * 0.35 = 0.3.
  const uint32_t c = (tick_count + shape.phase) % period;
  const double d = static_cast<double>(c) / period;
  switch (shape.type) {
    case kSignalTriangle:
      return 1 - 2 * std::fabs(d - 0.5);
    case kSignalSquare:
      // The half is an integer division: a period of 51 is low for c = 0..24 and high for c =
      // 25..50.
      return c < period / 2 ? 0 : 1;
    case kSignalSine:
      return 0.5 + 0.5 * std::sin(2 * std::numbers::pi * d);
    case kSignalCosine:
      return 0.5 + 0.5 * std::cos(2 * std::numbers::pi * d);
    default:
      return (random_draw % 1000) / 1000.0;
  }
}

SimulatedChannel::~SimulatedChannel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Without this the signal would keep a pointer to a deleted channel and use it at its next
  // computation.
  if (signal_) signal_->Detach(this);
}

SimulationSignal::~SimulationSignal() {
  // Normally the channels are gone or moved by now; one left over must not
  // keep a pointer to this signal. One at a time: a listener may delete
  // any channel, which then leaves the set itself.
  while (!channels_.empty()) {
    SimulatedChannel* channel = *channels_.begin();
    // Detached before the notice: a listener may delete the channel in answer, and the channel's
    // destructor then finds no signal to leave.
    Detach(channel);
    channel->NotifyClosed();
  }
}

void SimulationSignal::Compute(base::FileTime now, uint32_t tick_count, uint32_t random_draw) {
  // Stored before the channels are told, so a listener that reads value() or time() finds the new
  // ones.
  value_ = ComputeSignalValue(shape_, tick_count, random_draw);
  time_ = now;
  const model::TVQ record{value_, model::QUALITY_SIMULATED, now, 0};
  // A listener may delete its channel, or another one, while it is told.
  const std::vector<SimulatedChannel*> snapshot(channels_.begin(), channels_.end());
  // The set is asked before the pointer is used, since a deleted channel has left it. A channel
  // that joins during the loop waits for the next computation.
  for (SimulatedChannel* channel : snapshot)
    if (channels_.count(channel)) channel->Update(record);
}

void SimulationSignal::Attach(SimulatedChannel* channel) {
  if (channel->signal_ == this) return;
  // Detach clears signal_, so it has to run before the new signal is stored.
  if (channel->signal_) channel->signal_->Detach(channel);
  channels_.insert(channel);
  channel->signal_ = this;
}

void SimulationSignal::MoveChannelsTo(SimulationSignal* other) {
  // Attach does nothing for a channel that is already here, so without this return the loop below
  // would not end.
  if (other == this) return;
  while (!channels_.empty()) other->Attach(*channels_.begin());
}

void SimulationSignal::Detach(SimulatedChannel* channel) {
  channels_.erase(channel);
  channel->signal_ = nullptr;
}

uint32_t Simulator::TickCount() {
  // The cast drops the high bits, so the count wraps about every 49.7 days.
  return static_cast<uint32_t>(base::Ticks::Now().nanoseconds / 1'000'000);
}

Simulator::Simulator(model::ConfigStore* config, base::LogTarget* parent_logger)
    : logger_(parent_logger), default_signal_(0), random_(std::random_device{}()) {
  logger_.SetPrefix("Simulator");
  logger_.Write("Initialization");
  timer_.Start(kTimerPeriodMs);
  if (model::ObjectTree* tree = config->FindTree(model::TABLE_SIM_ITEM)) {
    root_ = tree->root();
    root_->AddObserver(this);
  }

  const base::FileTime now = base::FileTimeNow();
  const uint32_t tick_count = TickCount();
  default_signal_.set_last_update(tick_count);
  Compute(&default_signal_, now, tick_count);

  logger_.Write("Simulation signals initialization");
  // Without a SIM_ITEM tree the map stays empty and CreateChannel falls back to the default
  // signal.
  if (!root_) return;
  for (model::ObjectTreeNode* node = root_->first_child(); node; node = node->next_sibling()) {
    if (node->ref().kind != model::TABLE_SIM_ITEM) continue;
    // Taking the present tick count as the last update puts the first timed computation one full
    // interval after the one made here.
    auto signal = std::make_unique<SimulationSignal>(tick_count);
    signal->set_shape(SignalShapeFromRow(*model::AsRecord<model::SimItemRecord>(node->row())));
    Compute(signal.get(), now, tick_count);
    signals_[node->ref().id] = std::move(signal);
  }
}

Simulator::~Simulator() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger_.Write("Destroying simulation signals");
  // Channels still attached are closed here, not moved to the default signal, whose own channels
  // are closed when that member is destroyed after this body.
  signals_.clear();
  if (root_) root_->RemoveObserver(this);
  timer_.Stop();
}

std::unique_ptr<devices::ChannelSource> Simulator::CreateChannel(int32_t signal_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto channel = std::make_unique<SimulatedChannel>();
  // The id is resolved once: if a row with this id is added later, the channel still stays with
  // the default signal.
  SimulationSignal* signal = FindSignal(signal_id);
  (signal ? signal : &default_signal_)->Attach(channel.get());
  return channel;
}

SimulationSignal* Simulator::FindSignal(int32_t signal_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = signals_.find(signal_id);
  return it == signals_.end() ? nullptr : it->second.get();
}

void Simulator::OnObjectAdded(model::ObjectTreeNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  UpdateSignal(node, TickCount());
}

void Simulator::OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange& change) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A new row was taken in OnObjectAdded already.
  if (change.inserted) return;
  UpdateSignal(node, TickCount());
}

void Simulator::OnObjectRemoved(model::ObjectTreeNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (node->ref().kind != model::TABLE_SIM_ITEM) return;
  const int32_t id = node->ref().id;
  logger_.Printf("Simulation signal %u deleted", static_cast<unsigned>(id));
  auto it = signals_.find(id);
  if (it == signals_.end()) return;
  // The signal is kept alive outside the map until its channels have moved; its destructor then
  // finds none to close.
  std::unique_ptr<SimulationSignal> signal = std::move(it->second);
  signals_.erase(it);
  signal->MoveChannelsTo(&default_signal_);
}

void Simulator::UpdateSignal(model::ObjectTreeNode* node, uint32_t tick_count) {
  if (node->ref().kind != model::TABLE_SIM_ITEM) return;
  const int32_t id = node->ref().id;
  logger_.Printf("Simulation signal %u (%s) updated", static_cast<unsigned>(id),
                 node->GetName().c_str());
  // An existing signal is changed in place, so its channels stay attached. Its last update is left
  // alone: with an interval of 1000, a change 400 ms after the last timed value is computed at
  // once, and the next timed value still comes at 1000.
  std::unique_ptr<SimulationSignal>& signal = signals_[id];
  if (!signal) signal = std::make_unique<SimulationSignal>(tick_count);
  signal->set_shape(SignalShapeFromRow(*model::AsRecord<model::SimItemRecord>(node->row())));
  Compute(signal.get(), base::FileTimeNow(), tick_count);
}

void Simulator::Compute(SimulationSignal* signal, base::FileTime now, uint32_t tick_count) {
  signal->Compute(now, tick_count, static_cast<uint32_t>(random_()));
}

void Simulator::OnTimer() {
  // One reading of both clocks serves the whole pass, so signals computed together carry the same
  // time.
  const base::FileTime now = base::FileTimeNow();
  const uint32_t tick_count = TickCount();
  auto compute_when_due = [&](SimulationSignal* signal) {
    if (!signal->IsDue(tick_count)) return;
    // Counts from the actual pass, not from when the signal fell due: an interval of 120 gives
    // values at 150, 300 and 450.
    signal->set_last_update(tick_count);
    Compute(signal, now, tick_count);
  };
  compute_when_due(&default_signal_);
  // By id; a listener told of a value does not change the configuration,
  // but the walk copes with signals that go meanwhile.
  std::vector<int32_t> ids;
  ids.reserve(signals_.size());
  for (const auto& [id, signal] : signals_) ids.push_back(id);
  for (int32_t id : ids)
    if (SimulationSignal* signal = FindSignal(id)) compute_when_due(signal);
}

}  // namespace tags
