/*
 * Lowers the soft limit to a known 256, raises it again and compares the result with what the
 * system reports.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(DescriptorLimitTest, RaisesTheSoftLimitToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Keeps the hard limit well above 256, so that there is something to raise.
  if (saved.rlim_max < 512) GTEST_SKIP() << "hard limit below 512";
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  DescriptorLimit raised = RaiseDescriptorLimit();
  EXPECT_EQ(raised.error, 0);
  EXPECT_EQ(raised.before, 256u);
  EXPECT_EQ(raised.after, saved.rlim_max);
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);

  // At the hard limit already: nothing changes.
  DescriptorLimit again = RaiseDescriptorLimit();
  EXPECT_EQ(again.error, 0);
  EXPECT_EQ(again.before, again.after);

  // The limit belongs to the whole process, so later tests would otherwise run with the raised
  // one.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace platform
