#include "common/base/weak_ptr.h"

#include <memory>
#include <thread>

#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"

namespace base {
namespace {

struct Owner {
  void Show() { ++shown; }
  int shown = 0;
  std::unique_ptr<Owner> self;  // set when the owner ends inside its own call
  WeakPtrFactory<Owner> weak_factory{this};
};

TEST(WeakPtrTest, ReadsNullOnceTheOwnerIsGoneOrInvalidates) {
  auto owner = std::make_unique<Owner>();
  WeakPtr<Owner> empty;
  EXPECT_FALSE(empty);

  WeakPtr<Owner> first = owner->weak_factory.GetWeakPtr();
  WeakPtr<Owner> copy = first;
  EXPECT_EQ(first.get(), owner.get());
  EXPECT_TRUE(owner->weak_factory.HasWeakPtrs());

  // Invalidating cuts off what was handed out; later references are valid.
  owner->weak_factory.InvalidateWeakPtrs();
  EXPECT_FALSE(first);
  EXPECT_FALSE(copy);
  EXPECT_FALSE(owner->weak_factory.HasWeakPtrs());
  WeakPtr<Owner> second = owner->weak_factory.GetWeakPtr();
  EXPECT_EQ(second.get(), owner.get());

  owner.reset();
  EXPECT_EQ(second.get(), nullptr);  // ASan: nothing reads the owner
}

TEST(WeakPtrTest, PostedTaskRunsOnlyWhileItsObjectLives) {
  MessagePumpLoop loop;
  Owner owner;

  loop.PostTask(owner.weak_factory.GetWeakPtr(), [](Owner* self) { self->Show(); });
  loop.PostTask(owner.weak_factory.GetWeakPtr(), [&owner] { owner.Show(); });
  EXPECT_TRUE(owner.weak_factory.HasWeakPtrs());
  ASSERT_TRUE(test_support::RunUntil(loop, [&] { return owner.shown == 2; }));
  // Both tasks ran and went: no reference is held any more.
  EXPECT_FALSE(owner.weak_factory.HasWeakPtrs());

  // Withdrawn before the loop ran it.
  loop.PostTask(owner.weak_factory.GetWeakPtr(), [](Owner* self) { self->Show(); });
  owner.weak_factory.InvalidateWeakPtrs();
  test_support::RunTurns(loop, 2);
  EXPECT_EQ(owner.shown, 2);

  // The owner goes before the loop runs the task: nothing touches it (ASan).
  auto gone = std::make_unique<Owner>();
  loop.PostTask(gone->weak_factory.GetWeakPtr(), [](Owner* self) { self->Show(); });
  gone.reset();
  test_support::RunTurns(loop, 2);
}

TEST(WeakPtrTest, OwnerMayEndInsideItsOwnTask) {
  MessagePumpLoop loop;
  auto owner = std::make_unique<Owner>();
  Owner* raw = owner.get();
  raw->self = std::move(owner);
  bool ran = false;
  loop.PostTask(raw->weak_factory.GetWeakPtr(), [&ran](Owner* self) {
    ran = true;
    self->self.reset();  // the owner ends inside its own task
  });
  ASSERT_TRUE(test_support::RunUntil(loop, [&] { return ran; }));  // ASan: no use after the end
}

TEST(WeakPtrTest, ReferencesMayTravelAcrossThreads) {
  // Copied and dropped on another thread; only the count is shared there.
  Owner owner;
  WeakPtr<Owner> weak = owner.weak_factory.GetWeakPtr();
  ASSERT_TRUE(weak);
  std::thread([copy = weak]() mutable { copy.reset(); }).join();
  EXPECT_EQ(weak.get(), &owner);
}

#ifndef NDEBUG
TEST(WeakPtrDeathTest, ReadingOnAnotherThreadAborts) {
  Owner owner;
  WeakPtr<Owner> weak = owner.weak_factory.GetWeakPtr();
  ASSERT_TRUE(weak);  // binds the references to this thread
  EXPECT_DEATH(std::thread([&weak] { static_cast<void>(weak.get()); }).join(),
               "thread check failed");
}
#endif

}  // namespace
}  // namespace base
