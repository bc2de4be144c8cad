/*
 * Steps a fade animation through fake time by hand, advancing the ticks and pumping the loop, and
 * checks the exact sequence of calls its target gets.
 */
#include "client/ui/fade_animation.h"

#include <vector>

#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/fake_ticks.h"

namespace ui {
namespace {

TEST(FadeAnimationTest, ReportsProgressEvery50MsAndFinishesAt150) {
  test_support::FakeTicks ticks;
  base::IoMessageLoop loop;
  struct Target : FadeAnimationTarget {
    void OnProgress(int32_t percent) override { steps.push_back(percent); }
    // -1 is no possible percentage, so it marks the finish in the same list and the order of the
    // calls is checked too.
    void OnFinished() override { steps.push_back(-1); }
    std::vector<int32_t> steps;
  } target;
  FadeAnimation animation(&target);
  for (int64_t ms : {50, 50, 49, 1, 50}) {
    test_support::FakeTicks::Advance(ms);
    loop.DoWork();
  }
  // 50 -> 33 %, 100 -> 66 %, 149: not due yet (the period counts from the
  // last firing), 150 -> finished; nothing after.
  EXPECT_EQ(target.steps, (std::vector<int32_t>{33, 66, -1}));
  EXPECT_TRUE(animation.finished());
}

}  // namespace
}  // namespace ui
