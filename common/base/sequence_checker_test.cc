/*
 * Checks that a SequenceChecker accepts its owner's thread, refuses another and rebinds after a
 * detach, first directly and then through the macros in Counter. Helper threads are joined at
 * once, so their results are complete before the test reads them.
 */
#include "common/base/sequence_checker.h"

#include <thread>

#include "gtest/gtest.h"

namespace base {
namespace {

class Counter {
 public:
  void Add() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    ++count_;
  }
  void HandOver() { DETACH_FROM_SEQUENCE(sequence_checker_); }
  int count() const { return count_; }

 private:
  int count_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

TEST(SequenceCheckerTest, TheOwnerAndADetachedCheckersNextCallerPass) {
  SequenceChecker checker;
  EXPECT_TRUE(checker.CalledOnValidSequence());
  bool elsewhere = true;
  std::thread([&] { elsewhere = checker.CalledOnValidSequence(); }).join();
  EXPECT_FALSE(elsewhere);

  // Detached: the other thread's call binds it there, and this one fails.
  checker.DetachFromSequence();
  std::thread([&] { elsewhere = checker.CalledOnValidSequence(); }).join();
  EXPECT_TRUE(elsewhere);
  EXPECT_FALSE(checker.CalledOnValidSequence());
}

TEST(SequenceCheckerTest, AHandedOverObjectServesItsNewThread) {
  Counter counter;
  counter.Add();
  counter.HandOver();
  std::thread([&] {
    counter.Add();
    counter.Add();
  }).join();
  // One Add here and two on the new thread make 3; count() has no check, so this thread may still
  // read it.
  EXPECT_EQ(counter.count(), 3);
}

#ifndef NDEBUG
// Needs a build without NDEBUG, since otherwise the check in Add compiles to nothing and nothing
// aborts.
TEST(SequenceCheckerDeathTest, ACallOffTheOwnersThreadAbortsNamingTheEntry) {
  Counter counter;
  EXPECT_DEATH(std::thread([&] { counter.Add(); }).join(),
               "thread check failed: .*Counter::Add.* is called off its owner's thread");
}
#endif

}  // namespace
}  // namespace base
