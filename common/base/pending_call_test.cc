#include "common/base/pending_call.h"

#include <memory>

#include "gtest/gtest.h"
#include "testing/run_until.h"

namespace base {
namespace {

struct Owner {
  void Show() { ++shown; }
  void ShowAndGo() {
    ++shown;
    self.reset();  // the owner ends inside its own deferred call
  }
  int shown = 0;
  PendingCall<Owner> call;
  std::unique_ptr<Owner> self;
};

TEST(PendingCallTest, RunsOnceUnlessCancelledReplacedOrOwnerGone) {
  MessagePumpLoop loop;
  Owner owner;

  owner.call.Post(&loop, &owner, &Owner::Show);
  EXPECT_TRUE(owner.call.IsPending());
  test_support::RunTurns(loop, 2);
  EXPECT_EQ(owner.shown, 1);
  EXPECT_FALSE(owner.call.IsPending());

  // A newer request replaces the waiting one.
  owner.call.Post(&loop, &owner, &Owner::Show);
  owner.call.Post(&loop, &owner, &Owner::Show);
  test_support::RunTurns(loop, 2);
  EXPECT_EQ(owner.shown, 2);

  owner.call.Post(&loop, &owner, &Owner::Show);
  owner.call.Cancel();
  test_support::RunTurns(loop, 2);
  EXPECT_EQ(owner.shown, 2);

  // The owner goes before the loop runs the call: nothing touches it (ASan).
  auto gone = std::make_unique<Owner>();
  gone->call.Post(&loop, gone.get(), &Owner::Show);
  gone.reset();
  test_support::RunTurns(loop, 2);
}

TEST(PendingCallTest, OwnerMayEndInsideItsOwnCall) {
  MessagePumpLoop loop;
  auto owner = std::make_unique<Owner>();
  Owner* raw = owner.get();
  raw->self = std::move(owner);
  raw->call.Post(&loop, raw, &Owner::ShowAndGo);
  test_support::RunTurns(loop, 2);  // ASan reports a use after the end
}

}  // namespace
}  // namespace base
