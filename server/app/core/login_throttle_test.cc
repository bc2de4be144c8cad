/*
 * Drives the login throttle with made-up clock readings, so a quarter of an hour passes without
 * waiting. The delay rule is checked as a pure function, then a table of steps is fed in time
 * order to one throttle, whose state carries over from step to step. The last test fills the
 * address table twice, to reach both ways of making room.
 */
#include "server/app/core/login_throttle.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace server {
namespace {

// Ticks are built in nanoseconds here: 250 ms becomes 250,000,000.
base::Ticks At(int64_t ms) { return base::Ticks{ms * 1'000'000}; }

TEST(LoginThrottleTest, DelaysDoubleFromAQuarterSecondToEightSeconds) {
  struct Case {
    uint32_t failures;
    int64_t delay_ms;
  };
  // The sixth failure is the first at the cap: 250 x 2^5 = 8000. The huge counts check that the
  // doubling stops there and does not overflow.
  const Case kCases[] = {{0, 0},    {1, 250},   {2, 500},   {3, 1000},        {4, 2000},
                         {5, 4000}, {6, 8000},  {7, 8000},  {1000000, 8000}, {UINT32_MAX, 8000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(LoginThrottle::DelayFor(c.failures), c.delay_ms);
  }
}

TEST(LoginThrottleTest, CountsFailuresInARowPerAddress) {
  enum Outcome { kFail, kSucceed };
  struct Step {
    int64_t at_ms;
    const char* address;
    Outcome outcome;
    int64_t delay_ms;  // for a failure
    uint32_t failures;  // counted afterwards
  };
  // With 900,000 ms to forget, the eighth step comes 899,999 ms after the failure at 60 and still
  // counts as the third. The ninth comes 900,001 ms after the eighth, so the row starts again at
  // 1.
  const Step kSteps[] = {
      {0, "10.0.0.1", kFail, 250, 1},
      {10, "10.0.0.1", kFail, 500, 2},
      {20, "10.0.0.2", kFail, 250, 1},  // each address on its own
      {30, "10.0.0.1", kFail, 1000, 3},
      {40, "10.0.0.1", kSucceed, 0, 0},  // a success starts over
      {50, "10.0.0.1", kFail, 250, 1},
      {60, "10.0.0.1", kFail, 500, 2},
      // Forgotten a quarter of an hour after the last failure.
      {60 + LoginThrottle::kForgetAfterMs - 1, "10.0.0.1", kFail, 1000, 3},
      {60 + 2 * LoginThrottle::kForgetAfterMs, "10.0.0.1", kFail, 250, 1},
      {60 + 2 * LoginThrottle::kForgetAfterMs, "10.0.0.2", kFail, 250, 1},
  };
  LoginThrottle throttle;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(::testing::Message() << step.address << " at " << step.at_ms << " ms");
    if (step.outcome == kFail) {
      uint32_t failures = 0;
      EXPECT_EQ(throttle.Failed(step.address, At(step.at_ms), &failures), step.delay_ms);
      EXPECT_EQ(failures, step.failures);
    } else {
      throttle.Succeeded(step.address);
    }
    EXPECT_EQ(throttle.failures(step.address, At(step.at_ms)), step.failures);
  }
}

TEST(LoginThrottleTest, KeepsAtMostSoManyAddresses) {
  LoginThrottle throttle;
  uint32_t failures = 0;
  auto address = [](size_t i) { return "10." + std::to_string(i >> 16) + "." +
                                       std::to_string((i >> 8) & 0xFF) + "." +
                                       std::to_string(i & 0xFF); };
  // Half of them failed long ago, half lately.
  const size_t half = LoginThrottle::kMaxAddresses / 2;
  for (size_t i = 0; i < LoginThrottle::kMaxAddresses; ++i)
    throttle.Failed(address(i), At(i < half ? 0 : LoginThrottle::kForgetAfterMs), &failures);
  ASSERT_EQ(throttle.size(), LoginThrottle::kMaxAddresses);

  // One more: the expired ones go.
  const int64_t later = LoginThrottle::kForgetAfterMs + 1;
  // At 900,001 ms the first 2048 addresses have expired, while the others are 1 ms old: 4096 -
  // 2048 + 1 = 2049 remain.
  throttle.Failed("192.168.0.1", At(later), &failures);
  EXPECT_EQ(throttle.size(), LoginThrottle::kMaxAddresses - half + 1);
  EXPECT_EQ(throttle.failures(address(half), At(later)), 1u);

  // Full of live ones: the oldest goes, the newest stays.
  for (size_t i = 0; throttle.size() < LoginThrottle::kMaxAddresses; ++i)
    throttle.Failed("172.16.0." + std::to_string(i), At(later + 1), &failures);
  throttle.Failed("192.168.0.2", At(later + 2), &failures);
  EXPECT_EQ(throttle.size(), LoginThrottle::kMaxAddresses);
  EXPECT_EQ(throttle.failures("192.168.0.2", At(later + 2)), 1u);
  EXPECT_EQ(throttle.failures("192.168.0.1", At(later + 2)), 1u);
  size_t lately = 0;
  // The 2048 addresses of the second half tie for oldest, so the test counts the survivors, 2047,
  // instead of naming the one that went.
  for (size_t i = half; i < LoginThrottle::kMaxAddresses; ++i)
    lately += throttle.failures(address(i), At(later + 2));
  EXPECT_EQ(lately, LoginThrottle::kMaxAddresses - half - 1);
}

}  // namespace
}  // namespace server
