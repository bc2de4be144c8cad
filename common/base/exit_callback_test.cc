/*
 * Checks, with short-lived local stacks, the order in which exit callbacks run and which stack
 * receives them.
 */
#include "common/base/exit_callback.h"

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(ExitCallbackStackTest, RunsNewestFirstIncludingLateRegistrations) {
  std::string order;
  {
    ExitCallbackStack stack;
    EXPECT_TRUE(RegisterExitCallback([&] { order += "a"; }));
    EXPECT_TRUE(RegisterExitCallback([&] {
      order += "b";
      // A singleton made while another is being torn down goes too.
      RegisterExitCallback([&] { order += "c"; });
    }));
  }
  // "b" is popped first and pushes "c" above "a", so "c" runs before "a".
  EXPECT_EQ(order, "bca");
}

TEST(ExitCallbackStackTest, InnerStackShadowsOuterUntilItEnds) {
  std::string order;
  ExitCallbackStack outer;
  {
    ExitCallbackStack inner;
    RegisterExitCallback([&] { order += "inner"; });
  }
  EXPECT_EQ(order, "inner");
  RegisterExitCallback([&] { order += "+outer"; });
  outer.RunCallbacks();
  EXPECT_EQ(order, "inner+outer");
}

TEST(ExitCallbackStackTest, WithoutStackNothingIsKept) {
  // Holds only while no stack is alive in the process, since registration goes through one global
  // pointer.
  EXPECT_FALSE(RegisterExitCallback([] {}));
}

}  // namespace
}  // namespace base
