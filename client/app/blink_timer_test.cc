/*
 * Drives a BlinkTimer with a fake clock and a message loop, and records what its listeners are
 * told. Each Blinker appends its name and the phase to the fixture's log, so one vector shows both
 * who was told and in what order. A test moves the time with Pass, then compares the log, the
 * phase and the listener count. Listeners and timers also end in either order here, because each
 * side must forget the other.
 */
#include "client/app/blink_timer.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/fake_ticks.h"

namespace app {
namespace {

class Blinker : public BlinkListener {
 public:
  Blinker(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  void OnBlink(bool phase) override {
    log_->push_back(name_ + (phase ? " on" : " off"));
    // Runs after the line is logged, so a hook that destroys another listener still leaves this
    // one's entry behind.
    if (on_blink) on_blink();
  }
  std::function<void()> on_blink;

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

class BlinkTimerTest : public ::testing::Test {
 protected:
  // Moves the clock first, then lets the loop do the work that has become due; a flip reaches the
  // log within this call.
  void Pass(int64_t ms) {
    test_support::FakeTicks::Advance(ms);
    loop_.DoWork();
  }

  test_support::FakeTicks ticks_;
  base::IoMessageLoop loop_;
  std::vector<std::string> log_;
};

TEST_F(BlinkTimerTest, EveryListenerHearsEachFlipEvery300Ms) {
  BlinkTimer timer;
  EXPECT_FALSE(timer.phase());  // off until the first flip
  // Told in the order of their addresses.
  Blinker first(&log_, "a"), second(&log_, "b");
  Blinker* low = &first < &second ? &first : &second;
  Blinker* high = low == &first ? &second : &first;
  // Added in the reverse of the expected order, so telling in order of adding would fail the
  // comparison below.
  timer.AddListener(high);
  timer.AddListener(low);
  timer.AddListener(low);  // once only

  // 299 ms and then 1 ms more pin the period to exactly 300.
  Pass(299);
  EXPECT_TRUE(log_.empty());
  Pass(1);
  const std::string l = low == &first ? "a" : "b", h = low == &first ? "b" : "a";
  EXPECT_EQ(log_, (std::vector<std::string>{l + " on", h + " on"}));
  EXPECT_TRUE(timer.phase());
  Pass(300);
  // Two listeners times two flips; a second entry for the twice-added one would make more.
  EXPECT_EQ(log_.size(), 4u);
  EXPECT_EQ(log_[2], l + " off");
  EXPECT_FALSE(timer.phase());
  timer.RemoveListener(low);
  timer.RemoveListener(high);
}

TEST_F(BlinkTimerTest, AListenerEndingDuringAFlipIsNotToldAgain) {
  BlinkTimer timer;
  auto first = std::make_unique<Blinker>(&log_, "a");
  auto second = std::make_unique<Blinker>(&log_, "b");
  timer.AddListener(first.get());
  timer.AddListener(second.get());
  // Whichever is told first destroys the other.
  first->on_blink = [&] { second.reset(); };
  // Which of the two is told first depends on their addresses, so both get a hook and the checks
  // hold either way.
  second->on_blink = [&] { first.reset(); };
  Pass(300);
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_EQ(timer.listener_count(), 1u);
  // One of the two is already null and its reset does nothing; the other destroys the surviving
  // listener, which brings the count to 0.
  first.reset();
  second.reset();
  EXPECT_EQ(timer.listener_count(), 0u);
  Pass(300);
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(BlinkTimerTest, ATimerEndingFirstForgetsItsListeners) {
  // Declared outside the block so that it outlives the timer it is added to.
  Blinker late(&log_, "late");
  {
    BlinkTimer timer;
    timer.AddListener(&late);
    EXPECT_EQ(timer.listener_count(), 1u);
    Pass(300);
    EXPECT_EQ(log_, (std::vector<std::string>{"late on"}));
  }
  Pass(300);  // nothing is told after the timer's end
  EXPECT_EQ(log_.size(), 1u);
  // The listener's end then touches no timer.
}

TEST_F(BlinkTimerTest, AListenerMovesToAnotherTimer) {
  BlinkTimer first, second;
  Blinker blinker(&log_, "a");
  first.AddListener(&blinker);
  second.AddListener(&blinker);
  // Adding to the second timer took the listener off the first, so the flip below logs one line
  // and not two.
  EXPECT_EQ(first.listener_count(), 0u);
  EXPECT_EQ(second.listener_count(), 1u);
  Pass(300);
  EXPECT_EQ(log_, (std::vector<std::string>{"a on"}));
}

}  // namespace
}  // namespace app
