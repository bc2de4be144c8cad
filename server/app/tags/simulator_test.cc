/*
 * Checks the waveform formulas and the row conversion from tables of cases, then runs a whole
 * Simulator on fake clocks. The fixture writes SIM_ITEM rows to a test store, moves the clocks and
 * lets the message loop fire the timer; a CellRecorder set as the channel's listener collects what
 * arrives. The expected counts follow from the update intervals, as the clocks move only in
 * Advance.
 */
#include "server/app/tags/simulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/model/tvq.h"
#include "server/devices/device_test_support.h"
#include "testing/fake_file_time.h"
#include "testing/fake_ticks.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"

namespace tags {
namespace {

using devices::test::CellRecorder;

TEST(SignalWaveformTest, ValuesAtTickCounts) {
  struct Case {
    const char* name;
    SignalShape shape;
    uint32_t tick_count;
    double value;
  };
  // In the wrap case 0xFFFFFFFF + 500 becomes 499 in 32 bits, which is in the low half; a 64-bit
  // sum would leave 795 and give 1.
  const Case kCases[] = {
      {"triangle start", {kSignalTriangle, 1000, 0, 1000}, 0, 0.0},
      {"triangle quarter", {kSignalTriangle, 1000, 0, 1000}, 250, 0.5},
      {"triangle peak", {kSignalTriangle, 1000, 0, 1000}, 500, 1.0},
      {"triangle next period", {kSignalTriangle, 1000, 0, 1000}, 1750, 0.5},
      {"square low to the last", {kSignalSquare, 1000, 0, 1000}, 499, 0.0},
      {"square high from half", {kSignalSquare, 1000, 0, 1000}, 500, 1.0},
      {"square start", {kSignalSquare, 1000, 0, 1000}, 0, 0.0},
      {"square end", {kSignalSquare, 1000, 0, 1000}, 999, 1.0},
      {"square odd period", {kSignalSquare, 51, 0, 1000}, 25, 1.0},
      {"sine at 0", {kSignalSine, 1000, 0, 1000}, 0, 0.5},
      {"sine at a quarter", {kSignalSine, 1000, 0, 1000}, 250, 1.0},
      {"sine at three quarters", {kSignalSine, 1000, 0, 1000}, 750, 0.0},
      {"sine shifted by its phase", {kSignalSine, 1000, 250, 1000}, 0, 1.0},
      {"cosine at 0", {kSignalCosine, 1000, 0, 1000}, 0, 1.0},
      {"cosine at a quarter", {kSignalCosine, 1000, 0, 1000}, 250, 0.5},
      {"cosine at half", {kSignalCosine, 1000, 0, 1000}, 500, 0.0},
      // The sum wraps at 2^32 before the modulo, as the tick count does.
      {"tick count wraps", {kSignalSquare, 1000, 500, 1000}, 0xFFFFFFFFu, 0.0},
      {"random", {kSignalRandom, 1000, 0, 1000}, 123, 0.234},
      {"unknown type is random", {7, 1000, 0, 1000}, 123, 0.234},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All cases share the draw 51234, which only the random ones use: 51234 % 1000 = 234, so
    // 0.234. The tolerance covers the rounding of pi in the sine and cosine.
    EXPECT_NEAR(ComputeSignalValue(c.shape, c.tick_count, 51234), c.value, 1e-12);
  }
}

// Pins the order of the corrections: the period is raised first and the phase is compared with the
// result. A phase of -5 becomes 4294967291 unsigned, which is not below 1000, and so ends as 0.
TEST(SignalWaveformTest, RowsBecomeSignalsWithinBounds) {
  struct Case {
    const char* name;
    uint8_t typ;
    int32_t period, phase, update_interval;
    SignalShape shape;
  };
  const Case kCases[] = {
      {"as given", kSignalSine, 2000, 500, 200, {kSignalSine, 2000, 500, 200}},
      {"period below 50", kSignalTriangle, 20, 0, 1000, {kSignalTriangle, 50, 0, 1000}},
      {"phase equal to the period", kSignalSine, 1000, 1000, 1000, {kSignalSine, 1000, 0, 1000}},
      {"phase above the period", kSignalSine, 1000, 1500, 1000, {kSignalSine, 1000, 0, 1000}},
      {"phase below the raised period", kSignalSine, 20, 30, 1000, {kSignalSine, 50, 30, 1000}},
      {"TYP 255 is random", 255, 1000, 0, 1000, {kSignalRandom, 1000, 0, 1000}},
      {"-1 selects defaults", kSignalSquare, -1, -1, -1, {kSignalSquare, 1000, 0, 1000}},
      {"update interval below 50", kSignalSquare, 1000, 0, 49, {kSignalSquare, 1000, 0, 50}},
      {"phase other than -1 below 0", kSignalSquare, 1000, -5, 50, {kSignalSquare, 1000, 0, 50}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto row = model::MakeRecord<model::SimItemRecord>(1);
    row.typ = c.typ;
    row.period = c.period;
    row.phase = c.phase;
    row.update_interval = c.update_interval;
    // The comparison is the defaulted one of SignalShape, so a field added there is checked here
    // too.
    EXPECT_EQ(SignalShapeFromRow(row), c.shape);
  }
}

// Each test builds its own Simulator, so rows can be added before it, to be found by the
// constructor, or after it, to arrive through the tree callbacks. As a local of the test it is
// destroyed before the store and the log it uses.
class SimulatorTest : public ::testing::Test {
 protected:
  // Returns the new row's id, which is also the id of its signal. A simulator that already exists
  // has the signal by the time this returns.
  int32_t AddSignal(const char* name, uint8_t typ, int32_t period, int32_t phase,
                    int32_t update_interval) {
    model::ConfigTable& table = store_.schema().GetTable(model::TABLE_SIM_ITEM);
    auto row = model::MakeRecord<model::SimItemRecord>(table.NextFreeId());
    row.name.Set(name);
    row.typ = typ;
    row.period = period;
    row.phase = phase;
    row.update_interval = update_interval;
    table.InsertRow(&row);
    return row.id;
  }
  // Passes the four bytes of `value` as the field's content, so it suits 32-bit fields such as
  // FIELD_PERIOD, not the one-byte TYP.
  void SetField(int32_t id, uint8_t field_id, int32_t value) {
    const model::RecordType& type = *model::FindRecordType(model::TABLE_SIM_ITEM);
    const base::FieldValue field{static_cast<uint8_t>(type.FieldIndex(field_id)), 4,
                                 reinterpret_cast<const uint8_t*>(&value)};
    store_.schema().GetTable(model::TABLE_SIM_ITEM).UpdateRow(id, {&field, 1});
  }
  void RemoveSignal(int32_t id) { store_.schema().GetTable(model::TABLE_SIM_ITEM).DeleteRow(id); }

  // Moves both clocks on by steps of the simulator's 50 ms, a loop pass
  // after each.
  void Advance(int64_t ms) {
    // Small steps matter: after a single jump of 600 ms a signal with an interval of 200 would be
    // computed once, not three times. An amount that is no multiple of 50 is rounded up, so 120
    // makes three steps.
    for (; ms > 0; ms -= 50) {
      test_support::FakeTicks::Advance(50);
      test_support::FakeFileTime::AdvanceMilliseconds(50);
      loop_.DoWork();
    }
  }

  // The fake clocks are declared first, so they exist before the loop is built and until after it
  // is destroyed.
  test_support::FakeTicks ticks_;
  test_support::FakeFileTime clock_;
  base::IoMessageLoop loop_;
  model::TestConfigStore store_;
  test_support::LogRecorder log_;
};

// Follows one signal from its computation in the constructor through four timed ones.
TEST_F(SimulatorTest, TimerComputesEachSignalOnItsUpdateInterval) {
  const int32_t sine = AddSignal("Синус", kSignalSine, 1000, 0, 200);
  Simulator simulator(&store_, &log_);
  EXPECT_TRUE(log_.Has("[Simulator] Initialization"));
  EXPECT_TRUE(log_.Has("[Simulator] Simulation signals initialization"));
  ASSERT_NE(simulator.FindSignal(sine), nullptr);
  // Computed at start already.
  EXPECT_EQ(simulator.FindSignal(sine)->time(), clock_.Now());

  auto channel = simulator.CreateChannel(sine);
  CellRecorder recorder;
  channel->set_listener(&recorder);
  EXPECT_EQ(channel->record().value, model::kNoValue);  // until the next computation

  // The last update was at the start, so 150 ms is short of the interval of 200 and the next step
  // reaches it exactly.
  Advance(150);
  EXPECT_TRUE(recorder.values.empty());
  Advance(50);
  ASSERT_EQ(recorder.values.size(), 1u);
  const SignalShape shape{kSignalSine, 1000, 0, 200};
  // The clock has not moved since the value was computed, so the same tick count gives the same
  // result; a sine ignores the draw of 0.
  EXPECT_DOUBLE_EQ(recorder.values[0].value,
                   ComputeSignalValue(shape, Simulator::TickCount(), 0));
  EXPECT_EQ(recorder.values[0].qualifier, model::QUALITY_SIMULATED);
  EXPECT_EQ(recorder.values[0].time, clock_.Now());
  EXPECT_EQ(channel->record().time, clock_.Now());

  // Another 600 ms at an interval of 200 adds three values to the first one.
  Advance(600);
  EXPECT_EQ(recorder.values.size(), 4u);
  // The recorder is declared after the channel and so is destroyed before it; the channel must not
  // keep a pointer to it.
  channel->set_listener(nullptr);
}

TEST_F(SimulatorTest, ChannelOfAnUndefinedSignalFollowsTheDefaultSignal) {
  // A defined signal with a shorter interval: had the channel been given this one, values would
  // arrive within the first 950 ms.
  AddSignal("Пила", kSignalTriangle, 1000, 0, 100);
  Simulator simulator(&store_, &log_);
  auto channel = simulator.CreateChannel(77);
  EXPECT_EQ(static_cast<SimulatedChannel*>(channel.get())->signal(), simulator.default_signal());
  CellRecorder recorder;
  channel->set_listener(&recorder);

  Advance(950);
  EXPECT_TRUE(recorder.values.empty());
  Advance(50);  // a random value every 1000 ms
  ASSERT_EQ(recorder.values.size(), 1u);
  Advance(2000);
  ASSERT_EQ(recorder.values.size(), 3u);
  for (const model::TVQ& tvq : recorder.values) {
    EXPECT_GE(tvq.value, 0.0);
    // The upper bound is strict because the largest random value is 999 / 1000.
    EXPECT_LT(tvq.value, 1.0);
    EXPECT_EQ(tvq.qualifier, model::QUALITY_SIMULATED);
  }
  channel->set_listener(nullptr);
}

TEST_F(SimulatorTest, SignalsFollowTheirRows) {
  Simulator simulator(&store_, &log_);
  // The simulator started with an empty table, so this signal can only come from the row's
  // insertion.
  const int32_t id = AddSignal("Меандр", kSignalSquare, 1000, 0, 1000);
  EXPECT_TRUE(log_.Has("[Simulator] Simulation signal " + std::to_string(id) +
                       " (Меандр) updated"));
  ASSERT_NE(simulator.FindSignal(id), nullptr);
  EXPECT_EQ(simulator.FindSignal(id)->shape(), (SignalShape{kSignalSquare, 1000, 0, 1000}));

  auto channel = simulator.CreateChannel(id);
  auto* simulated = static_cast<SimulatedChannel*>(channel.get());
  EXPECT_EQ(simulated->signal(), simulator.FindSignal(id));
  CellRecorder recorder;
  channel->set_listener(&recorder);

  // A change takes effect and is computed at once.
  SetField(id, model::FIELD_PERIOD, 20);
  // The clocks stand still here, so the one recorded value comes from the row change itself and
  // not from the timer.
  EXPECT_EQ(simulator.FindSignal(id)->shape().period, 50u);
  ASSERT_EQ(recorder.values.size(), 1u);
  // One line for the insertion and one for the change; a third would mean that the insertion was
  // handled twice.
  EXPECT_EQ(log_.Count("Simulation signal " + std::to_string(id) + " (Меандр) updated"), 2);

  // Deleted: the channel goes on with the default signal.
  RemoveSignal(id);
  EXPECT_TRUE(log_.Has("[Simulator] Simulation signal " + std::to_string(id) + " deleted"));
  EXPECT_EQ(simulator.FindSignal(id), nullptr);
  EXPECT_EQ(simulated->signal(), simulator.default_signal());
  EXPECT_EQ(simulator.default_signal()->channels().count(simulated), 1u);
  // Drops the value from the row change, so that the count below covers the default signal alone.
  recorder.values.clear();
  // No time has passed since the simulator started, so the default signal falls due exactly at the
  // end of these 1000 ms.
  Advance(1000);
  EXPECT_EQ(recorder.values.size(), 1u);

  channel.reset();
  EXPECT_TRUE(simulator.default_signal()->channels().empty());
}

// The inner block destroys the simulator while the channel and its listener live on.
TEST_F(SimulatorTest, ChannelOutlivingTheSimulatorIsClosedAndInert) {
  std::unique_ptr<devices::ChannelSource> channel;
  CellRecorder recorder;
  {
    const int32_t id = AddSignal("Косинус", kSignalCosine, 1000, 0, 1000);
    Simulator simulator(&store_, &log_);
    channel = simulator.CreateChannel(id);
    channel->set_listener(&recorder);
  }
  EXPECT_TRUE(log_.Has("[Simulator] Destroying simulation signals"));
  // The channel was closed once by its own signal; a move to the default signal on the way would
  // have left signal() set until that one closed it.
  EXPECT_EQ(recorder.closed, 1);
  EXPECT_EQ(static_cast<SimulatedChannel*>(channel.get())->signal(), nullptr);
  channel->set_listener(nullptr);
  channel.reset();  // no signal to leave: AddressSanitizer would show one
}

}  // namespace
}  // namespace tags
