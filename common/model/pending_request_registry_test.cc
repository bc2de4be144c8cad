/*
 * Runs pending requests against a real SubscriptionRegistry and message loop. Request completes
 * its subscription before it returns, but the callback is only posted, so a test can set values or
 * destroy the waiter before Drain lets it run. The callbacks write to answers_, whose contents and
 * order show which requests were answered.
 */
#include "common/model/pending_request_registry.h"

#include <memory>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "gtest/gtest.h"

namespace model {
namespace {

using Completion = CallbackSubscription<int32_t>;

// Runs the loop's work until nothing is left to do.
void Drain(base::IoMessageLoop* loop) {
  for (int i = 0; i < 5; ++i) loop->DoWork();
}

class PendingRequestsTest : public ::testing::Test {
 protected:
  // A request made by `waiter`, answered at once with `result`, as the
  // configuration database answers.
  int32_t Request(PendingRequestRegistry* waiter, int32_t result) {
    int32_t id;
    auto completion = Completion::Subscribe(
        &registry_, waiter,
        [this, waiter](int32_t sid, int32_t r) {
          // The entry must still be pending while its callback runs; -1 in an answer would mean
          // that it was gone.
          std::optional<int32_t> value = waiter->Find(&registry_, sid);
          answers_.push_back(std::to_string(value.value_or(-1)) + ":" + std::to_string(r));
        },
        &id);
    // The local reference ends with this function; the posted call keeps the completion alive
    // until it has run.
    completion->Complete(result);
    return id;
  }

  base::IoMessageLoop loop_;
  SubscriptionRegistry registry_;
  std::vector<std::string> answers_;
};

TEST_F(PendingRequestsTest, EachCompletionFindsItsOwnRequestAfterTheCallReturned) {
  PendingRequestRegistry waiter;
  const int32_t first = Request(&waiter, 10);
  const int32_t second = Request(&waiter, 20);
  EXPECT_NE(first, second);
  EXPECT_TRUE(waiter.SetValue(&registry_, first, 101));
  EXPECT_TRUE(waiter.SetValue(&registry_, second, 102));
  // This id was never subscribed, and SetValue must not create an entry for it.
  EXPECT_FALSE(waiter.SetValue(&registry_, second + 1, 103));
  // Completed inside the request, yet nothing has run.
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(waiter.size(), 2u);

  Drain(&loop_);
  EXPECT_EQ(answers_, (std::vector<std::string>{"101:10", "102:20"}));
  EXPECT_EQ(waiter.size(), 0u);
  EXPECT_FALSE(registry_.Contains(first));
}

TEST_F(PendingRequestsTest, AGoneWaiterHearsNothing) {
  auto waiter = std::make_unique<PendingRequestRegistry>();
  const int32_t done = Request(waiter.get(), 1);  // completed, posted, not run
  int32_t open;
  auto later = Completion::Subscribe(
      &registry_, waiter.get(), [this](int32_t, int32_t) { answers_.push_back("late"); }, &open);
  // Cancels both requests, the one whose callback is already posted and the one not yet completed.
  waiter.reset();
  EXPECT_FALSE(registry_.Contains(done));
  EXPECT_FALSE(registry_.Contains(open));
  later->Complete(2);
  Drain(&loop_);
  EXPECT_TRUE(answers_.empty());
}

TEST_F(PendingRequestsTest, CancellingByValueTakesOnlyTheFirstRequestWithIt) {
  PendingRequestRegistry waiter;
  int32_t first, second;
  auto a = Completion::Subscribe(
      &registry_, &waiter, [this](int32_t, int32_t) { answers_.push_back("first"); }, &first);
  auto b = Completion::Subscribe(
      &registry_, &waiter, [this](int32_t, int32_t) { answers_.push_back("second"); }, &second);
  ASSERT_TRUE(waiter.SetValue(&registry_, first, 5));
  ASSERT_TRUE(waiter.SetValue(&registry_, second, 5));
  EXPECT_FALSE(waiter.CancelFirstWithValue(6));
  // Both keys share one registry, so the lower id is cancelled; the test counts on the first
  // request having it.
  EXPECT_TRUE(waiter.CancelFirstWithValue(5));
  EXPECT_FALSE(registry_.Contains(first));
  EXPECT_TRUE(registry_.Contains(second));
  a->Complete(0);
  b->Complete(0);
  Drain(&loop_);
  EXPECT_EQ(answers_, std::vector<std::string>{"second"});
  EXPECT_EQ(waiter.size(), 0u);
}

TEST_F(PendingRequestsTest, AGoneRegistryLeavesNothingPending) {
  PendingRequestRegistry waiter;
  {
    SubscriptionRegistry short_lived;
    int32_t id;
    Completion::Subscribe(
        &short_lived, &waiter, [](int32_t, int32_t) {}, &id);
    EXPECT_EQ(waiter.size(), 1u);
  }
  // The registry ended with the block and must have reported the removal, as nobody cancelled the
  // request.
  EXPECT_EQ(waiter.size(), 0u);
}

}  // namespace
}  // namespace model
