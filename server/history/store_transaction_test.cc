// The transaction of a history store over a fake storage whose commits and
// writes can be made to fail as a full disk fails them: the whole
// transaction is rolled back.
#include "server/history/store_transaction.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"

namespace history {
namespace {

using Values = std::vector<double>;

class FakeStorage {
 public:
  StoreTransaction::Operations Operations() {
    return {[this] { Begin(); },
            [this] { Commit(); },
            [this] { return in_transaction_; },
            [this] { Rollback(); },
            [this](uint8_t, uint32_t, const model::TVQ& value) { Write(value.value); },
            [] {
              try {
                throw;
              } catch (const std::runtime_error& e) {
                return std::string(e.what()) == "database or disk is full";
              }
            }};
  }
  void Write(double value) {
    if (value < 0) throw std::runtime_error("constraint failed");
    if (full) Fail();
    (in_transaction_ ? pending_ : committed).push_back(value);
    if (transaction_) transaction_->CountWrite();
  }

  bool full = false;
  Values committed;
  StoreTransaction* transaction_ = nullptr;

 private:
  void Begin() {
    if (in_transaction_) throw std::runtime_error("cannot start a transaction within one");
    in_transaction_ = true;
  }
  void Commit() {
    if (full) Fail();
    committed.insert(committed.end(), pending_.begin(), pending_.end());
    Rollback();
  }
  void Rollback() {
    pending_.clear();
    in_transaction_ = false;
  }
  // A full disk rolls the whole transaction back.
  [[noreturn]] void Fail() {
    Rollback();
    throw std::runtime_error("database or disk is full");
  }

  bool in_transaction_ = false;
  Values pending_;
};

class StoreTransactionTest : public ::testing::Test {
 protected:
  StoreTransactionTest() : transaction_(&log_, storage_.Operations()) {
    storage_.transaction_ = &transaction_;
    transaction_.Start();
  }
  ~StoreTransactionTest() override { transaction_.Finish(); }

  void Write(double value) { transaction_.WriteValue(1, 2, model::TVQ{value, 0, 1, 0}); }

  base::MessagePumpLoop loop_;
  test_support::LogRecorder log_;
  FakeStorage storage_;
  StoreTransaction transaction_;
};

TEST_F(StoreTransactionTest, AFullDiskKeepsEveryWriteUntilACommitSucceeds) {
  Write(1);
  Write(2);
  storage_.full = true;
  transaction_.Tick();  // the commit fails
  EXPECT_TRUE(transaction_.waiting());
  EXPECT_EQ(log_.Count("Writes failed, 2 kept to be written again at the next tick: database or "
                       "disk is full"),
            1);
  Write(3);             // only kept
  transaction_.Tick();  // still full
  transaction_.Tick();
  EXPECT_EQ(log_.Count("Writing 3 kept writes failed again (1 attempts, 0 dropped)"), 1);
  EXPECT_EQ(log_.Count("Writing 3 kept writes failed again (2 attempts, 0 dropped)"), 1);
  EXPECT_TRUE(storage_.committed.empty());

  storage_.full = false;
  Write(4);
  transaction_.Tick();
  EXPECT_FALSE(transaction_.waiting());
  EXPECT_EQ(storage_.committed, (Values{1, 2, 3, 4}));
  EXPECT_EQ(log_.Count("Archiving resumed: 4 kept writes committed, 0 dropped"), 1);
  EXPECT_FALSE(log_.Has("lost"));

  // And on as before, with nothing kept twice.
  Write(5);
  transaction_.Tick();
  EXPECT_EQ(storage_.committed, (Values{1, 2, 3, 4, 5}));
  EXPECT_EQ(transaction_.kept_writes(), 0u);
}

TEST_F(StoreTransactionTest, AFailingWriteOnAFullDiskIsKeptWithTheRest) {
  Write(1);
  storage_.full = true;
  Write(2);  // fails, and rolls 1 back with it
  EXPECT_TRUE(transaction_.waiting());
  storage_.full = false;
  Write(3);
  EXPECT_TRUE(storage_.committed.empty());
  transaction_.Tick();
  EXPECT_EQ(storage_.committed, (Values{1, 2, 3}));
}

TEST_F(StoreTransactionTest, PastTheBoundTheOldestWritesGoAndAreCounted) {
  transaction_.set_kept_limit_for_testing(3);
  Write(1);
  storage_.full = true;
  for (double value : {2, 3, 4, 5}) Write(value);
  EXPECT_EQ(log_.Count("More than 3 writes wait for a commit: the oldest are dropped"), 1);
  storage_.full = false;
  transaction_.Tick();
  EXPECT_EQ(storage_.committed, (Values{3, 4, 5}));
  EXPECT_EQ(log_.Count("Archiving resumed: 3 kept writes committed, 2 dropped"), 1);

  // Past the bound in an open transaction nothing is lost, unless the
  // transaction is.
  for (double value : {6, 7, 8, 9}) Write(value);
  transaction_.Tick();
  EXPECT_EQ(storage_.committed, (Values{3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(log_.Count("dropped"), 2);
  for (double value : {10, 11, 12, 13}) Write(value);
  storage_.full = true;
  transaction_.Tick();
  EXPECT_EQ(log_.Count("More than 3 writes waited for the commit: 1 older ones dropped"), 1);
  storage_.full = false;
  transaction_.Tick();
  EXPECT_EQ(storage_.committed, (Values{3, 4, 5, 6, 7, 8, 9, 11, 12, 13}));
}

TEST_F(StoreTransactionTest, AWriteThatFailsAloneIsNeitherKeptNorFatalToTheOthers) {
  Write(1);
  EXPECT_THROW(Write(-1), std::runtime_error);
  EXPECT_FALSE(transaction_.waiting());
  Write(2);
  EXPECT_EQ(transaction_.kept_writes(), 2u);
  transaction_.Tick();
  EXPECT_EQ(storage_.committed, (Values{1, 2}));
}

TEST_F(StoreTransactionTest, KeptWritesOfAnyKindAreWrittenAgainInTheirOrder) {
  storage_.full = true;
  Write(1);
  transaction_.WriteKept([this] { storage_.Write(10); });
  Write(2);
  storage_.full = false;
  transaction_.Tick();
  EXPECT_EQ(storage_.committed, (Values{1, 10, 2}));
}

TEST_F(StoreTransactionTest, PastTheBoundTheOldestWritesOfAnyKindGoInTheirOrder) {
  transaction_.set_kept_limit_for_testing(3);
  storage_.full = true;
  Write(1);
  transaction_.WriteKept([this] { storage_.Write(10); });
  Write(2);
  transaction_.WriteKept([this] { storage_.Write(20); });
  Write(3);
  storage_.full = false;
  transaction_.Tick();
  EXPECT_EQ(storage_.committed, (Values{2, 20, 3}));
  EXPECT_EQ(log_.Count("Archiving resumed: 3 kept writes committed, 2 dropped"), 1);

  // A write of another kind that fails alone is not kept; the others are
  // written again in their order.
  Write(4);
  EXPECT_THROW(transaction_.WriteKept([this] { storage_.Write(-1); }), std::runtime_error);
  transaction_.WriteKept([this] { storage_.Write(30); });
  storage_.full = true;
  transaction_.Tick();  // the commit fails: everything kept waits
  storage_.full = false;
  transaction_.Tick();
  EXPECT_EQ(storage_.committed, (Values{2, 20, 3, 4, 30}));
}

TEST_F(StoreTransactionTest, ManyKeptWritesWrapAroundTheirBoundInOrder) {
  // Far more writes than the bound and than the first room kept: the
  // newest stay, in order, and the room is used again after the commit.
  transaction_.set_kept_limit_for_testing(600);
  storage_.full = true;
  for (int value = 1; value <= 1000; ++value) Write(value);
  storage_.full = false;
  transaction_.Tick();
  Values expected;
  for (int value = 401; value <= 1000; ++value) expected.push_back(value);
  EXPECT_EQ(storage_.committed, expected);
  for (int value = 1001; value <= 1100; ++value) Write(value);
  EXPECT_EQ(transaction_.kept_writes(), 100u);
  transaction_.Tick();
  EXPECT_EQ(storage_.committed.size(), 700u);
  EXPECT_EQ(storage_.committed.back(), 1100);
}

// A write that asked to hear of its commit is told once: true when a
// commit took it (at the end of the pass when asked for soon, or once a
// full disk is freed), false when it failed by itself or went over the
// bound.
TEST(StoreTransactionCommitTest, AWriteIsToldOnceWhetherItReachedTheFile) {
  struct Case {
    const char* what;
    // Writes through `write` and goes on.
    std::function<void(StoreTransaction&, FakeStorage&, base::IoMessageLoop&,
                       const std::function<void()>& write)>
        run;
    double value;  // written; below 0 fails by itself
    std::optional<bool> told;
    Values committed;
  };
  const Case kCases[] = {
      {"committed at the end of the pass",
       [](StoreTransaction& t, FakeStorage& storage, base::IoMessageLoop& loop, auto& write) {
         write();
         t.CommitSoon();
         EXPECT_EQ(storage.committed, Values{});
         loop.DoWork();
       },
       10,
       true,
       {10}},
      {"not asked to commit soon: waits for the tick",
       [](StoreTransaction&, FakeStorage&, base::IoMessageLoop& loop, auto& write) {
         write();
         loop.DoWork();
       },
       10,
       std::nullopt,
       {}},
      {"kept through a full disk",
       [](StoreTransaction& t, FakeStorage& storage, base::IoMessageLoop& loop, auto& write) {
         storage.full = true;
         write();
         t.CommitSoon();  // the tick tries instead
         loop.DoWork();
         EXPECT_TRUE(t.waiting());
         storage.full = false;
         t.Tick();
       },
       10,
       true,
       {10}},
      {"failed by itself",
       [](StoreTransaction&, FakeStorage&, base::IoMessageLoop&, auto& write) {
         EXPECT_THROW(write(), std::runtime_error);
       },
       -1,
       false,
       {}},
      {"dropped over the bound",
       [](StoreTransaction& t, FakeStorage& storage, base::IoMessageLoop&, auto& write) {
         t.set_kept_limit_for_testing(1);
         storage.full = true;
         write();
         t.WriteValue(1, 2, model::TVQ{1, 0, 1, 0});
       },
       10,
       false,
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    base::MessagePumpLoop loop;
    test_support::LogRecorder log;
    FakeStorage storage;
    StoreTransaction transaction(&log, storage.Operations());
    storage.transaction_ = &transaction;
    transaction.Start();
    std::optional<bool> told;
    int times = 0;
    c.run(transaction, storage, loop, [&] {
      transaction.WriteKept([&storage, value = c.value] { storage.Write(value); },
                            [&](bool committed) {
                              told = committed;
                              ++times;
                            });
    });
    EXPECT_EQ(told, c.told);
    EXPECT_LE(times, 1);
    EXPECT_EQ(storage.committed, c.committed);
    transaction.Finish();
    EXPECT_LE(times, 1);
  }
}

}  // namespace
}  // namespace history
