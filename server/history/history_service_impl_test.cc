// The history service as the other components use it: values and events
// fed in-process, reads answered on the test's loop, the store manager on
// its worker with real SQLite stores in a temporary data folder, and the
// configuration followed as it changes. The monotonic clock is a fake one,
// so the commit and cleanup timers run only when a test moves it.
#include "server/history/history_service_impl.h"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/base/file_path.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/sqlite_tool.h"
#include "server/history/history_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/test_support.h"

namespace history {
namespace {

using model::TVQ;
using test_support::RunUntil;
using Times = std::vector<base::FileTime>;

constexpr base::FileTime T1 = 133'000'000'000'000'000;
constexpr base::FileTime T2 = T1 + 10'000'000;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Waits for subscriptions; remembers which are still open.
class Waiter : public model::SubscriptionTarget {
 public:
  void OnSubscribed(model::SubscriptionRegistry*, int32_t id) override { open.insert(id); }
  void OnRemoved(model::SubscriptionRegistry*, int32_t id) override { open.erase(id); }
  void OnStarting(model::SubscriptionRegistry*, int32_t) override {}
  void OnCompleted(model::SubscriptionRegistry*, int32_t) override {}

  std::set<int32_t> open;
};

// A store whose every operation fails, or whose open does.
class FailingStorage : public HistoryStorage {
 public:
  explicit FailingStorage(bool fail_open) : fail_open_(fail_open) {}
  void Open(const std::string&) override {
    if (fail_open_) Fail();
  }
  void ReadLastValues(std::vector<LastValueRecord>*) override { Fail(); }
  void ReadValues(uint8_t, uint32_t, base::FileTime, base::FileTime,
                  std::vector<TVQ>* out) override {
    out->push_back(TVQ{});  // half an answer, then the failure
    Fail();
  }
  void SaveLastValues(const std::vector<LastValueRecord>&) override { Fail(); }
  void WriteValue(uint8_t, uint32_t, const TVQ&) override { Fail(); }
  void ReadEvents(base::FileTime, base::FileTime, int32_t,
                  std::deque<model::EventRecord>*) override {
    Fail();
  }
  void WriteEvent(const model::EventRecord&) override { Fail(); }
  bool AcknowledgeEvent(int32_t, base::FileTime, int32_t) override { Fail(); }
  void AcknowledgeEventCommitted(int32_t, base::FileTime, int32_t, CommitDone) override { Fail(); }
  void CommitSoon() override { Fail(); }
  bool CommitNow() override { Fail(); }
  int32_t CleanupEvents(base::FileTime) override { Fail(); }
  int32_t DeleteItem(uint8_t, uint32_t) override { Fail(); }
  int32_t Cleanup(base::FileTime) override { throw 42; }

 private:
  [[noreturn]] static void Fail() { throw std::runtime_error("disk on fire"); }
  bool fail_open_;
};

// A real store whose value writes wait while its gate is shut: an archive
// slower than the values it is given. The gate also keeps the last values
// saved last, and counts the saves and the commits made at once.
class GatedStorage : public ForwardingStorage {
 public:
  class Gate {
   public:
    void Shut() {
      std::lock_guard lock(mutex_);
      shut_ = true;
    }
    void Open() {
      {
        std::lock_guard lock(mutex_);
        shut_ = false;
      }
      opened_.notify_all();
    }
    void Pass() {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [this] { return !shut_; });
    }
    // Saves of last values throw, as on a full disk, while refused.
    void RefuseSaves(bool refuse) {
      std::lock_guard lock(mutex_);
      refuse_saves_ = refuse;
    }
    void Saved(const std::vector<LastValueRecord>& records) {
      std::lock_guard lock(mutex_);
      if (refuse_saves_) {
        ++refused_saves_;
        throw std::runtime_error("database or disk is full");
      }
      saved_ = records;
      ++saves_;
    }
    int refused_saves() {
      std::lock_guard lock(mutex_);
      return refused_saves_;
    }
    std::pair<int, std::vector<LastValueRecord>> saved() {
      std::lock_guard lock(mutex_);
      return {saves_, saved_};
    }
    void CommittedNow() {
      std::lock_guard lock(mutex_);
      ++commits_now_;
    }
    int commits_now() {
      std::lock_guard lock(mutex_);
      return commits_now_;
    }

   private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool shut_ = false;
    bool refuse_saves_ = false;
    int refused_saves_ = 0;
    int saves_ = 0;
    std::vector<LastValueRecord> saved_;
    int commits_now_ = 0;
  };

  GatedStorage(std::unique_ptr<HistoryStorage> store, std::shared_ptr<Gate> gate)
      : ForwardingStorage(std::move(store)), gate_(std::move(gate)) {}
  void SaveLastValues(const std::vector<LastValueRecord>& records) override {
    gate_->Saved(records);
    ForwardingStorage::SaveLastValues(records);
  }
  void WriteValue(uint8_t kind, uint32_t id, const TVQ& value) override {
    gate_->Pass();
    ForwardingStorage::WriteValue(kind, id, value);
  }
  bool CommitNow() override {
    gate_->CommittedNow();
    return ForwardingStorage::CommitNow();
  }

 private:
  std::shared_ptr<Gate> gate_;
};

class HistoryServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // Configuration rows, inserted as an edit inserts them.
  void AddDatabase(int32_t id, int32_t depth) {
    auto row = model::MakeRecord<model::HistoricalDbRecord>(id);
    row.name.Set("База " + std::to_string(id));
    row.depth = depth;
    config_.schema().GetTable(model::TABLE_HISTORICAL_DB).InsertRow(&row);
  }
  void AddItem(model::TableKind kind, int32_t id, int32_t database, int32_t parent = 0) {
    if (kind == model::TABLE_TS) {
      auto row = model::MakeRecord<model::TsRecord>(id);
      row.tag.parent = parent;
      row.tag.historical_db = database;
      config_.schema().GetTable(kind).InsertRow(&row);
    } else {
      auto row = model::MakeRecord<model::TitRecord>(id);
      row.tag.parent = parent;
      row.tag.historical_db = database;
      config_.schema().GetTable(kind).InsertRow(&row);
    }
  }
  void AddGroup(int32_t id) {
    auto row = model::MakeRecord<model::GroupRecord>(id);
    config_.schema().GetTable(model::TABLE_GROUP).InsertRow(&row);
  }
  void SetField(model::TableKind kind, int32_t id, uint8_t field_id, int32_t value) {
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetValue(field_id, value);
    config_.ApplyRowUpdate(kind, id, values.values());
  }
  void DeleteRow(model::TableKind kind, int32_t id) { config_.ApplyRowDelete(kind, id); }

  HistoryServiceImpl* Start(StorageFactory factory = CreateHistoryStorage,
                            size_t max_values_behind = HistoryServiceImpl::kMaxValuesBehind) {
    service_ = std::make_unique<HistoryServiceImpl>(std::move(factory), max_values_behind);
    service_->Start(&config_, &log_);
    Sync();  // the stores are open and their timers run from now on
    return service_.get();
  }
  void Stop() { service_.reset(); }
  void Restart() {
    Stop();
    Start();
  }

  // Reads, waited for on the test's loop.
  std::vector<LastValueRecord> LastValues() {
    std::optional<std::vector<LastValueRecord>> result;
    service_->ReadLastValues(&waiter_, [&](int32_t, const std::vector<LastValueRecord>& values) {
      result = values;
    });
    EXPECT_TRUE(RunUntil(loop_, [&] { return result.has_value(); }, kWorkerWaitMs));
    return result.value_or(std::vector<LastValueRecord>{});
  }
  std::vector<TVQ> Values(model::TableKind kind, int32_t id, base::FileTime from = 0,
                          base::FileTime to = 0) {
    std::optional<std::vector<TVQ>> result;
    service_->ReadValues(kind, static_cast<uint32_t>(id), from, to, &waiter_,
                         [&](int32_t, base::FileTime, base::FileTime,
                             const std::vector<TVQ>& values) { result = values; });
    EXPECT_TRUE(RunUntil(loop_, [&] { return result.has_value(); }, kWorkerWaitMs));
    return result.value_or(std::vector<TVQ>{});
  }
  Times ValueTimes(model::TableKind kind, int32_t id) {
    Times times;
    for (const TVQ& tvq : Values(kind, id)) times.push_back(tvq.time);
    return times;
  }
  std::deque<model::EventRecord> Events(base::FileTime from, base::FileTime to, int32_t filter) {
    std::optional<std::deque<model::EventRecord>> result;
    service_->ReadEvents(from, to, filter, &waiter_,
                         [&](int32_t, const std::deque<model::EventRecord>& events) {
                           result = events;
                         });
    EXPECT_TRUE(RunUntil(loop_, [&] { return result.has_value(); }, kWorkerWaitMs));
    return result.value_or(std::deque<model::EventRecord>{});
  }
  // A write answered once it is in the file (`ask` makes it with the
  // callback): the answer.
  std::optional<bool> Committed(
      const std::function<void(HistoryService::CommittedCallback)>& ask) {
    std::optional<bool> result;
    ask([&](int32_t, const bool& committed) { result = committed; });
    EXPECT_TRUE(RunUntil(loop_, [&] { return result.has_value(); }, kWorkerWaitMs));
    return result;
  }
  // An acknowledgement, with the answer whether it is in the file.
  std::optional<bool> Acknowledge(int32_t ack_id, base::FileTime time, int32_t user_id) {
    return Committed([&](HistoryService::CommittedCallback done) {
      service_->AcknowledgeEvent(ack_id, time, user_id, &waiter_, std::move(done));
    });
  }
  // A manual value to take back, with the answer whether the file holds
  // what it must.
  std::optional<bool> TakeBack(model::TableKind kind, int32_t id, const TVQ& value) {
    return Committed([&](HistoryService::CommittedCallback done) {
      service_->TakeBackManualValue(kind, static_cast<uint32_t>(id), value, &waiter_,
                                    std::move(done));
    });
  }
  // A manual value to store, with the answer whether it is in the file.
  std::optional<bool> StoreManual(model::TableKind kind, int32_t id, const TVQ& value) {
    return Committed([&](HistoryService::CommittedCallback done) {
      service_->StoreManualValue(kind, static_cast<uint32_t>(id), value, &waiter_,
                                 std::move(done));
    });
  }
  // Once this returns, the worker has run everything posted before, and
  // one more turn: timers due by the fake clock have fired.
  void Sync() {
    LastValues();
    LastValues();
  }
  // What was posted before is done before the clock moves.
  void AdvanceAndSync(int64_t ms) {
    Sync();
    test_support::FakeTicks::Advance(ms);
    Sync();
  }
  // The last values a start reads from the files as they are now, as a
  // crash would leave them (a copy): the service is stopped.
  std::vector<LastValueRecord> LastValuesAfterACrash() {
    const std::string image = dir_.path() + "-image";
    std::filesystem::remove_all(image);
    std::filesystem::copy(dir_.path(), image, std::filesystem::copy_options::recursive);
    Stop();
    test_support::ScopedEnv image_dir("SCADA_DATA_DIR", image.c_str());
    Start();
    std::vector<LastValueRecord> last = LastValues();
    Stop();
    std::filesystem::remove_all(image);
    return last;
  }
  std::string DatabaseFile(int32_t id) const {
    return dir_.path() + "/historical-db/" + std::to_string(id) + "/history";
  }

  test_support::FakeTicks ticks_;
  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir dir_{"history"};
  test_support::ScopedEnv data_dir_{"SCADA_DATA_DIR", dir_.path().c_str()};
  test_support::LogRecorder log_;
  model::TestConfigStore config_;
  Waiter waiter_;
  std::unique_ptr<HistoryServiceImpl> service_;
};

TEST_F(HistoryServiceTest, AnswersEveryReadLaterOnTheCallersLoopInOrder) {
  AddDatabase(1, 0);
  AddItem(model::TABLE_TS, 1, 1);
  Start();
  std::vector<std::string> answers;
  bool returned = false;
  auto note = [&](const char* what) {
    EXPECT_TRUE(returned) << what << " ran inside the call";
    EXPECT_EQ(std::this_thread::get_id(), loop_.thread_id());
    answers.push_back(what);
  };
  const int32_t first = service_->ReadLastValues(
      &waiter_, [&](int32_t, const std::vector<LastValueRecord>&) { note("last"); });
  const int32_t cancelled = service_->ReadValues(
      model::TABLE_TS, 1, 0, 0, &waiter_,
      [&](int32_t, base::FileTime, base::FileTime, const std::vector<TVQ>&) {
        note("cancelled");
      });
  service_->Cancel(cancelled);
  const int32_t values = service_->ReadValues(
      model::TABLE_TS, 1, 5, 6, &waiter_,
      [&](int32_t id, base::FileTime from, base::FileTime to, const std::vector<TVQ>& v) {
        EXPECT_EQ(from, 5u);
        EXPECT_EQ(to, 6u);
        EXPECT_TRUE(v.empty());
        note(id == values ? "values" : "wrong id");
      });
  const int32_t events = service_->ReadEvents(
      0, 0, 3, &waiter_, [&](int32_t, const std::deque<model::EventRecord>&) { note("events"); });
  returned = true;
  EXPECT_LT(first, cancelled);
  EXPECT_LT(values, events);
  EXPECT_TRUE(RunUntil(loop_, [&] { return answers.size() == 3; }, kWorkerWaitMs));
  EXPECT_EQ(answers, (std::vector<std::string>{"last", "values", "events"}));
  EXPECT_TRUE(waiter_.open.empty());
  // A thread without a loop could never hear the answer: refused at once.
  std::thread([&] {
    EXPECT_THROW(service_->ReadEvents(0, 0, 3, &waiter_, {}), std::logic_error);
  }).join();
  EXPECT_TRUE(waiter_.open.empty());
}

TEST_F(HistoryServiceTest, ArchivesWhatPassesTheArchiveTest) {
  struct Case {
    const char* name;
    std::vector<TVQ> writes;
    Times archived;
    TVQ last;
    base::FileTime change_time;
  };
  const Case kCases[] = {
      {"same value", {Value(1, T1), Value(1, T2)}, {T1}, Value(1, T2), T1},
      {"changed value", {Value(1, T1), Value(2, T2)}, {T1, T2}, Value(2, T2), T2},
      {"changed quality", {Value(1, T1), Value(1, T2, 0x1)}, {T1, T2}, Value(1, T2, 0x1), T2},
      {"sporadic repeat", {Value(1, T1, 0x400), Value(1, T2, 0x400)}, {T1, T2},
       Value(1, T2, 0x400), T1},
      {"time 0", {TVQ{5, 0, 0, T1}}, {}, TVQ{5, 0, 0, T1}, 0},
      {"no value", {Value(model::kNoValue, T1)}, {}, Value(model::kNoValue, T1), 0},
      {"late and different", {Value(1, T2), Value(2, T1)}, {T1, T2}, Value(1, T2), T2},
      {"late and the same", {Value(1, T2), Value(1, T1)}, {T2}, Value(1, T2), T2},
      {"NaN repeated", {Value(kNaN, T1), Value(kNaN, T2)}, {T1}, Value(kNaN, T2), T1},
      {"NaN, then a number", {Value(kNaN, T1), Value(3, T2)}, {T1, T2}, Value(3, T2), T2},
      {"a number, then NaN", {Value(3, T1), Value(kNaN, T2)}, {T1, T2}, Value(kNaN, T2), T2},
      // NaNs compare by their bits: one of other bits is a change.
      {"NaN, then another NaN", {Value(kNaN, T1), Value(-kNaN, T2)}, {T1, T2}, Value(-kNaN, T2),
       T2},
      // 0.0 and -0.0 are one value.
      {"0.0, then -0.0", {Value(0.0, T1), Value(-0.0, T2)}, {T1}, Value(-0.0, T2), T1},
      {"-0.0, then 0.0", {Value(-0.0, T1), Value(0.0, T2)}, {T1}, Value(0.0, T2), T1},
  };
  AddDatabase(1, 0);
  for (size_t i = 0; i < std::size(kCases); ++i)
    AddItem(model::TABLE_TIT, static_cast<int32_t>(i + 1), 1);
  Start();
  for (size_t i = 0; i < std::size(kCases); ++i)
    for (const TVQ& tvq : kCases[i].writes)
      service_->WriteValue(model::TABLE_TIT, static_cast<uint32_t>(i + 1), tvq);

  const std::vector<LastValueRecord> last = LastValues();
  ASSERT_EQ(last.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    const std::vector<TVQ> archived = Values(model::TABLE_TIT, static_cast<int32_t>(i + 1));
    Times times;
    for (const TVQ& tvq : archived) times.push_back(tvq.time);
    EXPECT_EQ(times, c.archived);
    // What was archived is what was written, NaN included (a store keeps a
    // NaN as null, so any NaN comes back as the one quiet NaN).
    for (const TVQ& tvq : archived) {
      bool written = false;
      for (const TVQ& w : c.writes)
        written |= w.time == tvq.time &&
                   (std::isnan(w.value) ? std::isnan(tvq.value) : w.value == tvq.value) &&
                   w.qualifier == tvq.qualifier && w.collection_time == tvq.collection_time;
      EXPECT_TRUE(written) << tvq.time;
    }
    EXPECT_EQ(last[i].kind, model::TABLE_TIT);
    EXPECT_EQ(last[i].id, i + 1);
    EXPECT_TRUE(SameBits(last[i].value.value, c.last.value));
    EXPECT_EQ(last[i].value.qualifier, c.last.qualifier);
    EXPECT_EQ(last[i].value.time, c.last.time);
    EXPECT_EQ(last[i].value.collection_time, c.last.collection_time);
    EXPECT_EQ(last[i].change_time, c.change_time);
  }
}

// A value read again unchanged (a device polled) is not handed to the
// worker: nothing is written and the manager hears of it only through its
// count of values, which stays; yet the last value's time moves, through a
// read of last values and through a restart. A changed one is archived, a
// late one too, without becoming the last value.
TEST_F(HistoryServiceTest, AnUnchangedRepeatIsNotHandedOverButTheLastValueTimeMoves) {
  constexpr int kRepeats = 100;
  constexpr base::FileTime kStep = 10'000'000;
  AddDatabase(1, 0);
  AddItem(model::TABLE_TIT, 1, 1);
  Start();
  AddItem(model::TABLE_TIT, 2, 1);  // configured while running
  // The manager's count of the values handed to it since its last report,
  // which it makes at most every 5000 ms (the first at once). Reads of
  // values are the barriers: they move no time of a last value.
  auto handed_over_since_report = [&]() -> int {
    Values(model::TABLE_TIT, 1);
    test_support::FakeTicks::Advance(5000);
    service_->WriteValue(model::TABLE_TIT, 3, Value(0, T1));  // not configured: only counted
    Values(model::TABLE_TIT, 1);
    int count = -1;
    for (const std::string& line : log_.lines())
      if (line.starts_with("\"Value write time (ms)\" metric:"))
        count = std::stoi(line.substr(line.rfind(' ') + 1));
    return count - 1;
  };
  handed_over_since_report();

  for (uint32_t id : {1u, 2u})
    for (int i = 0; i <= kRepeats; ++i)
      service_->WriteValue(model::TABLE_TIT, id, Value(7, T1 + i * kStep, 0, T1 + i * kStep + 5));
  loop_.DoWork();  // the pass ends
  EXPECT_EQ(handed_over_since_report(), 2);
  const std::vector<LastValueRecord> repeated = LastValues();
  ASSERT_EQ(repeated.size(), 2u);
  for (uint32_t id : {1u, 2u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ValueTimes(model::TABLE_TIT, static_cast<int32_t>(id)), Times{T1});
    const LastValueRecord& last = repeated[id - 1];
    EXPECT_EQ(last.value.value, 7);
    EXPECT_EQ(last.value.time, T1 + kRepeats * kStep);
    EXPECT_EQ(last.value.collection_time, T1 + kRepeats * kStep + 5);
    EXPECT_EQ(last.change_time, T1);
  }

  // Held again, then a late change: archived, and the last value stays the
  // newest repeat; then a change in time, archived and the last value.
  const base::FileTime newest = T1 + 2 * kRepeats * kStep;
  service_->WriteValue(model::TABLE_TIT, 1, Value(7, newest));
  service_->WriteValue(model::TABLE_TIT, 1, Value(8, T1 + kStep));
  service_->WriteValue(model::TABLE_TIT, 2, Value(7, newest));
  service_->WriteValue(model::TABLE_TIT, 2, Value(9, newest + kStep));
  service_->WriteValue(model::TABLE_TIT, 2, Value(9, newest + 2 * kStep));
  EXPECT_EQ(ValueTimes(model::TABLE_TIT, 1), (Times{T1, T1 + kStep}));
  EXPECT_EQ(ValueTimes(model::TABLE_TIT, 2), (Times{T1, newest + kStep}));
  std::vector<LastValueRecord> last = LastValues();
  EXPECT_EQ(last[0].value.value, 7);
  EXPECT_EQ(last[0].value.time, newest);
  EXPECT_EQ(last[1].value.value, 9);
  EXPECT_EQ(last[1].value.time, newest + 2 * kStep);
  EXPECT_EQ(last[1].change_time, newest + kStep);

  // A held time is saved with the last values at the end.
  service_->WriteValue(model::TABLE_TIT, 2, Value(9, newest + 3 * kStep));
  Restart();
  last = LastValues();
  EXPECT_EQ(last[1].value.time, newest + 3 * kStep);
  EXPECT_EQ(last[1].change_time, newest + kStep);
}

// Values written on "Main" and never read still reach the worker, in one
// task, once they have waited their longest.
TEST_F(HistoryServiceTest, ValuesNobodyReadsReachTheWorkerAfterTheirWait) {
  AddDatabase(1, 0);
  AddItem(model::TABLE_TIT, 1, 1);
  Start();
  service_->WriteValue(model::TABLE_TIT, 1, Value(1, T1));
  service_->WriteValue(model::TABLE_TIT, 1, Value(2, T2));
  test_support::FakeTicks::Advance(HistoryServiceImpl::kHandOverDelayMs);
  // The manager's first values report at once how many it was given.
  EXPECT_TRUE(RunUntil(loop_, [&] { return log_.Has("sum 0, count 2"); }, kWorkerWaitMs));
}

TEST_F(HistoryServiceTest, LastValuesSurviveARestart) {
  AddDatabase(1, 0);
  AddDatabase(2, 0);
  AddItem(model::TABLE_TIT, 7, 2);
  AddItem(model::TABLE_TS, 3, 1);
  AddItem(model::TABLE_TS, 9, 0);    // no database: kept in memory only...
  AddItem(model::TABLE_TIT, 10, 0);  // ...unless its value is a manual one
  Start();
  EXPECT_TRUE(log_.Has("4 items configured"));
  service_->WriteValue(model::TABLE_TS, 3, Value(1, T1));
  service_->WriteValue(model::TABLE_TS, 3, Value(1, T2));
  service_->WriteValue(model::TABLE_TIT, 7, Value(kNaN, T1, 0x8));
  service_->WriteValue(model::TABLE_TS, 9, Value(5, T1));
  const uint32_t manual = model::QUALITY_MANUAL | model::QUALITY_SPORADIC;
  service_->WriteValue(model::TABLE_TIT, 10, Value(42.5, T1, manual));
  EXPECT_EQ(ValueTimes(model::TABLE_TS, 9), Times{});
  EXPECT_EQ(ValueTimes(model::TABLE_TIT, 10), Times{});
  EXPECT_TRUE(SameBits(LastValues()[1].value.value, 5));

  Stop();
  EXPECT_TRUE(log_.Has("Saving 4 last item values"));
  AddItem(model::TABLE_TIT, 8, 1);  // configured since
  Start();
  std::vector<LastValueRecord> last = LastValues();
  ASSERT_EQ(last.size(), 5u);
  EXPECT_EQ(last[4].id, 10u);
  EXPECT_EQ(last[4].value.value, 42.5);
  EXPECT_EQ(last[4].value.qualifier, manual);
  EXPECT_EQ(last[4].value.time, T1);
  last.pop_back();
  // Ascending by kind, then id.
  EXPECT_EQ(last[0].id, 3u);
  EXPECT_EQ(last[0].value.time, T2);
  EXPECT_EQ(last[0].change_time, T1);
  EXPECT_EQ(last[1].id, 9u);
  EXPECT_TRUE(model::IsNoValue(last[1].value.value));
  EXPECT_EQ(last[2].id, 7u);
  EXPECT_TRUE(std::isnan(last[2].value.value));
  EXPECT_EQ(last[2].value.qualifier, 0x8u);
  EXPECT_EQ(last[3].id, 8u);
  EXPECT_TRUE(model::IsNoValue(last[3].value.value));
  EXPECT_EQ(last[3].value.time, 0u);
  // A repeat of the restored value is still no change.
  service_->WriteValue(model::TABLE_TIT, 7, Value(kNaN, T2, 0x8));
  EXPECT_EQ(ValueTimes(model::TABLE_TIT, 7), Times{T1});

  // A manual value replaced by another is not kept after the next restart.
  service_->WriteValue(model::TABLE_TIT, 10, Value(7, T2));
  Restart();
  EXPECT_TRUE(model::IsNoValue(LastValues()[4].value.value));
}

// An operator's value of an item without a database is saved as it is
// given, not only at a stop, so that a crash keeps it too; a device value
// in its place takes it out of the list. Values of the devices save
// nothing.
TEST_F(HistoryServiceTest, AManualValueWithoutADatabaseIsSavedAsItIsGiven) {
  auto gate = std::make_shared<GatedStorage::Gate>();
  AddItem(model::TABLE_TIT, 10, 0);
  AddItem(model::TABLE_TIT, 11, 0);
  Start([gate](int32_t type, base::LogTarget* log) -> std::unique_ptr<HistoryStorage> {
    return std::make_unique<GatedStorage>(CreateHistoryStorage(type, log), gate);
  });
  const uint32_t manual = model::QUALITY_MANUAL | model::QUALITY_SPORADIC;
  service_->WriteValue(model::TABLE_TIT, 11, Value(5, T1));
  service_->WriteValue(model::TABLE_TIT, 10, Value(42.5, T1, manual));
  test_support::FakeTicks::Advance(HistoryServiceImpl::kHandOverDelayMs);
  ASSERT_TRUE(RunUntil(loop_, [&] { return gate->saved().first == 1; }, kWorkerWaitMs));
  std::vector<LastValueRecord> saved = gate->saved().second;
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].id, 10u);
  EXPECT_EQ(saved[0].value.value, 42.5);
  EXPECT_EQ(saved[0].value.qualifier, manual);

  // The same value again changes nothing; a device value ends the list.
  service_->WriteValue(model::TABLE_TIT, 10, Value(42.5, T1, manual));
  service_->WriteValue(model::TABLE_TIT, 11, Value(6, T2));
  service_->WriteValue(model::TABLE_TIT, 10, Value(7, T2));
  test_support::FakeTicks::Advance(HistoryServiceImpl::kHandOverDelayMs);
  ASSERT_TRUE(RunUntil(loop_, [&] { return gate->saved().first >= 2; }, kWorkerWaitMs));
  EXPECT_EQ(gate->saved().first, 2);
  EXPECT_TRUE(gate->saved().second.empty());
}

// A list of manual values that the file refused is saved again at the next
// cleanup tick, though nothing changes meanwhile: else the file keeps the
// list before it, and a crash brings back a manual value that a device's
// value had replaced.
TEST_F(HistoryServiceTest, AManualValuesListTheFileRefusedIsSavedAgain) {
  auto gate = std::make_shared<GatedStorage::Gate>();
  AddItem(model::TABLE_TIT, 10, 0);
  Start([gate](int32_t type, base::LogTarget* log) -> std::unique_ptr<HistoryStorage> {
    return std::make_unique<GatedStorage>(CreateHistoryStorage(type, log), gate);
  });
  const uint32_t manual = model::QUALITY_MANUAL | model::QUALITY_SPORADIC;
  ASSERT_EQ(StoreManual(model::TABLE_TIT, 10, Value(42.5, T1, manual)), true);
  const int saves = gate->saved().first;

  gate->RefuseSaves(true);
  service_->WriteValue(model::TABLE_TIT, 10, Value(7, T2));
  test_support::FakeTicks::Advance(HistoryServiceImpl::kHandOverDelayMs);
  ASSERT_TRUE(RunUntil(loop_, [&] { return gate->refused_saves() == 1; }, kWorkerWaitMs));
  gate->RefuseSaves(false);
  AdvanceAndSync(kCleanupPeriodMs);
  ASSERT_TRUE(RunUntil(loop_, [&] { return gate->saved().first > saves; }, kWorkerWaitMs));
  EXPECT_TRUE(gate->saved().second.empty());

  const std::vector<LastValueRecord> last = LastValuesAfterACrash();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_FALSE(last[0].value.qualifier & model::QUALITY_MANUAL) << last[0].value.value;
}

// A manual value is answered once it is in the file, with or without an
// archive: the files as they are at the answer, which a crash would leave,
// give it back as its item's last value. The devices' values commit
// nothing at once.
TEST_F(HistoryServiceTest, AManualValueIsAnsweredOnceItIsInTheFile) {
  auto gate = std::make_shared<GatedStorage::Gate>();
  AddDatabase(1, 0);
  AddItem(model::TABLE_TIT, 10, 0);
  AddItem(model::TABLE_TIT, 11, 1);
  AddItem(model::TABLE_TIT, 12, 1);
  Start([gate](int32_t type, base::LogTarget* log) -> std::unique_ptr<HistoryStorage> {
    return std::make_unique<GatedStorage>(CreateHistoryStorage(type, log), gate);
  });
  const int commits_at_start = gate->commits_now();
  for (int i = 0; i < 10; ++i)
    service_->WriteValue(model::TABLE_TIT, 12, Value(i, T1 + static_cast<base::FileTime>(i)));
  AdvanceAndSync(HistoryServiceImpl::kHandOverDelayMs);
  EXPECT_EQ(gate->commits_now(), commits_at_start);

  const uint32_t manual = model::QUALITY_MANUAL | model::QUALITY_SPORADIC;
  EXPECT_EQ(StoreManual(model::TABLE_TIT, 10, Value(42.5, T2, manual)), true);
  EXPECT_EQ(StoreManual(model::TABLE_TIT, 11, Value(43.5, T2, manual)), true);
  const std::vector<LastValueRecord> last = LastValuesAfterACrash();
  ASSERT_EQ(last.size(), 3u);
  for (const LastValueRecord& record : last) {
    SCOPED_TRACE(record.id);
    if (record.id == 12) continue;
    EXPECT_EQ(record.value.value, record.id == 10 ? 42.5 : 43.5);
    EXPECT_EQ(record.value.qualifier, manual);
    EXPECT_EQ(record.value.time, T2);
  }
}

// A manual value stored and then taken back (its lock was refused) leaves
// its item as before, in memory and in the file that a crash would leave;
// one that a later value replaced is not taken back.
TEST_F(HistoryServiceTest, AManualValueTakenBackLeavesItsItemAsItWas) {
  AddDatabase(1, 0);
  AddItem(model::TABLE_TIT, 10, 0);
  AddItem(model::TABLE_TIT, 11, 1);
  Start();
  const uint32_t manual = model::QUALITY_MANUAL | model::QUALITY_SPORADIC;
  for (uint32_t id : {10u, 11u}) service_->WriteValue(model::TABLE_TIT, id, Value(5, T1));
  AdvanceAndSync(HistoryServiceImpl::kHandOverDelayMs);
  for (int32_t id : {10, 11}) {
    ASSERT_EQ(StoreManual(model::TABLE_TIT, id, Value(42.5, T2, manual)), true);
    EXPECT_EQ(TakeBack(model::TABLE_TIT, id, Value(42.5, T2, manual)), true);
  }
  // Two stored one after the other (from two workstations), both taken
  // back, the first while the second had replaced it.
  ASSERT_EQ(StoreManual(model::TABLE_TIT, 10, Value(43.5, T2 + 1, manual)), true);
  ASSERT_EQ(StoreManual(model::TABLE_TIT, 10, Value(44.5, T2 + 2, manual)), true);
  EXPECT_EQ(TakeBack(model::TABLE_TIT, 10, Value(43.5, T2 + 1, manual)), true);
  EXPECT_EQ(TakeBack(model::TABLE_TIT, 11, Value(42.5, T2, manual)), true);  // again
  for (const LastValueRecord& record : LastValues()) {
    SCOPED_TRACE(record.id);
    EXPECT_EQ(record.value.value, record.id == 10 ? 44.5 : 5);
    EXPECT_EQ(record.value.time, record.id == 10 ? T2 + 2 : T1);
  }
  // The file as the answer leaves it.
  EXPECT_EQ(TakeBack(model::TABLE_TIT, 10, Value(44.5, T2 + 2, manual)), true);
  for (const LastValueRecord& record : LastValues()) {
    SCOPED_TRACE(record.id);
    EXPECT_EQ(record.value.value, 5);
    EXPECT_EQ(record.value.qualifier, 0u);
  }
  for (const LastValueRecord& record : LastValuesAfterACrash()) {
    SCOPED_TRACE(record.id);
    EXPECT_FALSE(record.value.qualifier & model::QUALITY_MANUAL) << record.value.value;
  }
}

TEST_F(HistoryServiceTest, EventsAndTheirAcknowledgementsAreKept) {
  Start();
  model::EventRecord event;
  event.time = T1;
  event.item = {model::TABLE_TS, 3};
  event.message = u"Авария";
  event.ack_id = 1;
  service_->WriteEvent(event);
  event.time = T2;
  event.ack_id = 2;
  service_->WriteEvent(event);
  event.acked = true;
  event.ack_id = 0;
  service_->WriteEvent(event);
  // As the event server asks at start: everything still awaiting one.
  EXPECT_EQ(Events(0, 0, kEventsUnacknowledged).size(), 2u);

  EXPECT_EQ(Acknowledge(1, T2 + 1, 5), true);
  Restart();
  const std::deque<model::EventRecord> pending = Events(0, 0, kEventsUnacknowledged);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].ack_id, 2);
  EXPECT_EQ(pending[0].message, u"Авария");
  const std::deque<model::EventRecord> done = Events(0, 0, kEventsAcknowledged);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].ack_time, T2 + 1);
  EXPECT_EQ(done[0].ack_user_id, 5);
  EXPECT_EQ(Events(T2, T2, 3).size(), 2u);
  EXPECT_TRUE(Events(0, 0, 0).empty());
}

TEST_F(HistoryServiceTest, AnItemMovedToAnotherDatabaseLosesItsOldValues) {
  AddDatabase(1, 0);
  AddDatabase(2, 0);
  AddGroup(10);
  AddItem(model::TABLE_TS, 4, 1, 10);
  AddItem(model::TABLE_TS, 5, 1, 10);
  Start();
  service_->WriteValue(model::TABLE_TS, 4, Value(1, T1));
  service_->WriteValue(model::TABLE_TS, 4, Value(2, T2));
  service_->WriteValue(model::TABLE_TS, 5, Value(1, T1));
  EXPECT_EQ(ValueTimes(model::TABLE_TS, 4), Times({T1, T2}));

  SetField(model::TABLE_TS, 4, model::FIELD_HISTORICAL_DB, 2);
  EXPECT_EQ(ValueTimes(model::TABLE_TS, 4), Times{});
  EXPECT_TRUE(log_.Has("Clean 1.4 history from database 1"));
  EXPECT_TRUE(log_.Has("Clean done at "));
  service_->WriteValue(model::TABLE_TS, 4, Value(3, T2 + 1));
  EXPECT_EQ(ValueTimes(model::TABLE_TS, 4), Times{T2 + 1});
  // A change of the group, even of all its fields, posts nothing.
  config_.ApplyRowUpdate(model::TABLE_GROUP, 10, {});
  EXPECT_EQ(LastValues().size(), 2u);
  // A removed item takes its values with it.
  DeleteRow(model::TABLE_TS, 5);
  EXPECT_EQ(LastValues().size(), 1u);
  EXPECT_TRUE(log_.Has("Clean 1.5 history from database 1"));
  Stop();
  using test_support::RunSqliteTool;
  EXPECT_EQ(RunSqliteTool(DatabaseFile(1), "SELECT count(*) FROM timed_data"), "0\n");
  EXPECT_EQ(RunSqliteTool(DatabaseFile(2), "SELECT time FROM timed_data"),
            std::to_string(T2 + 1) + "\n");
}

TEST_F(HistoryServiceTest, DatabasesAreOpenedDeletedAndUpdatedAsConfigured) {
  AddDatabase(1, 0);
  AddItem(model::TABLE_TIT, 1, 1);
  Start();
  Sync();
  EXPECT_TRUE(std::filesystem::exists(DatabaseFile(1)));
  EXPECT_FALSE(std::filesystem::exists(DatabaseFile(3)));

  AddDatabase(3, 0);
  Sync();
  EXPECT_TRUE(log_.Has("Add database База 3"));
  EXPECT_TRUE(std::filesystem::exists(DatabaseFile(3)));

  // Deleting takes its folder and nothing else.
  std::filesystem::create_directories(dir_.path() + "/historical-db/30");
  std::ofstream(dir_.path() + "/historical-db/3-notes") << "keep";
  DeleteRow(model::TABLE_HISTORICAL_DB, 3);
  Sync();
  EXPECT_TRUE(log_.Has("Delete database База 3"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/historical-db/3"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/historical-db/30"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/historical-db/3-notes"));
  EXPECT_TRUE(std::filesystem::exists(DatabaseFile(1)));

  // A new DEPTH reopens the store and rules the next cleanup.
  const base::FileTime now = base::FileTimeNow();
  service_->WriteValue(model::TABLE_TIT, 1, Value(1, now - 8 * kFileTimePerDay));
  service_->WriteValue(model::TABLE_TIT, 1, Value(2, now - 6 * kFileTimePerDay));
  AdvanceAndSync(kCleanupPeriodMs);
  EXPECT_EQ(Values(model::TABLE_TIT, 1).size(), 2u);
  model::FieldValueList name(*model::FindRecordType(model::TABLE_HISTORICAL_DB));
  name.SetText(model::FIELD_NAME, "Неделя");
  config_.ApplyRowUpdate(model::TABLE_HISTORICAL_DB, 1, name.values());
  Sync();
  EXPECT_FALSE(log_.Has("Неделя"));  // a new NAME alone changes nothing
  SetField(model::TABLE_HISTORICAL_DB, 1, model::FIELD_DEPTH, 7);
  Sync();
  EXPECT_EQ(log_.Count("Update database Неделя"), 1);
  EXPECT_EQ(log_.Count("Open database Неделя"), 1);
  AdvanceAndSync(kCleanupPeriodMs);
  EXPECT_EQ(ValueTimes(model::TABLE_TIT, 1), Times{now - 6 * kFileTimePerDay});
}

TEST_F(HistoryServiceTest, CleanupKeepsWhatItsRetentionKeeps) {
  const base::FileTime now = base::FileTimeNow();
  struct Case {
    int32_t depth;
    size_t kept;  // of an ancient value, one 8 days old, one 6 days old
  };
  const Case kCases[] = {{0, 3}, {-1, 3}, {7, 1}, {std::numeric_limits<int32_t>::max(), 3}};
  for (size_t i = 0; i < std::size(kCases); ++i) {
    AddDatabase(static_cast<int32_t>(i + 1), kCases[i].depth);
    AddItem(model::TABLE_TIT, static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 1));
  }
  Start();
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const auto id = static_cast<uint32_t>(i + 1);
    service_->WriteValue(model::TABLE_TIT, id, Value(1, 1));
    service_->WriteValue(model::TABLE_TIT, id, Value(2, now - 8 * kFileTimePerDay));
    service_->WriteValue(model::TABLE_TIT, id, Value(3, now - 6 * kFileTimePerDay));
  }
  auto event = [&](base::FileTime age_days, bool acked, int32_t ack_id) {
    model::EventRecord e;
    e.time = now - age_days * kFileTimePerDay;
    e.acked = acked;
    e.ack_id = ack_id;
    service_->WriteEvent(e);
  };
  event(31, true, 0);
  event(31, false, 1);  // still awaiting an operator
  event(29, true, 0);
  AdvanceAndSync(kCleanupPeriodMs);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].depth);
    EXPECT_EQ(Values(model::TABLE_TIT, static_cast<int32_t>(i + 1)).size(), kCases[i].kept);
  }
  EXPECT_EQ(Events(0, 0, kEventsUnacknowledged).size(), 1u);
  EXPECT_EQ(Events(0, 0, kEventsAcknowledged).size(), 1u);
  EXPECT_TRUE(log_.Has("Cleanup common database"));
  EXPECT_FALSE(log_.Has("failed"));
}

TEST_F(HistoryServiceTest, AFailingStoreKeepsTheServerAlive) {
  struct Case {
    const char* name;
    bool fake;       // FailingStorage; otherwise real stores, one kept from its folder
    bool fail_open;  // of the fake stores
    size_t events;   // read back
    std::vector<const char*> logged;
  };
  const Case kCases[] = {
      {"operations fail",
       true,
       false,
       0,
       {"Reading last values failed: disk on fire", "Write value failed: disk on fire",
        "Read values failed: disk on fire", "Write event failed: disk on fire",
        "Acknowledge event failed: disk on fire", "Read events failed: disk on fire",
        "Cleanup failed: disk on fire", "Cleanup failed: result 0x0000002A",
        "Clean history failed: disk on fire", "Saving last values failed: disk on fire",
        "Saving manual values failed: disk on fire", "Commit failed: disk on fire"}},
      {"open fails",
       true,
       true,
       0,
       {"Opening the common database failed: disk on fire", "Open database failed: disk on fire",
        "Event not stored: the common database is not open",
        "Acknowledgement not stored: the common database is not open",
        "Manual values not stored: the common database is not open"}},
      {"no folder for the database",
       false,
       false,
       1,
       {"Can't create directory", "Open database failed: unable to open database file"}},
  };
  AddDatabase(1, 1);
  AddItem(model::TABLE_TIT, 1, 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A file where the database's folder belongs.
    if (!c.fake) {
      std::filesystem::remove_all(dir_.path() + "/historical-db");
      std::ofstream(dir_.path() + "/historical-db") << "in the way";
    }
    StorageFactory factory = CreateHistoryStorage;
    if (c.fake) {
      factory = [fail_open = c.fail_open](int32_t, base::LogTarget*) {
        return std::make_unique<FailingStorage>(fail_open);
      };
    }
    test_support::LogRecorder log;
    service_ = std::make_unique<HistoryServiceImpl>(factory);
    service_->Start(&config_, &log);
    Sync();
    service_->WriteValue(model::TABLE_TIT, 1, Value(1, T1));
    service_->WriteValue(model::TABLE_TIT, 1, Value(2, T2));
    service_->WriteEvent(model::EventRecord{});
    // Answered as in the file only where it is.
    EXPECT_EQ(Acknowledge(1, T1, 1), std::optional<bool>(!c.fake));
    // Every read is answered; what failed answers empty, never half.
    EXPECT_TRUE(Values(model::TABLE_TIT, 1).empty());
    EXPECT_EQ(Events(0, 0, 3).size(), c.events);
    ASSERT_EQ(LastValues().size(), 1u);
    AdvanceAndSync(kCleanupPeriodMs);
    SetField(model::TABLE_TIT, 1, model::FIELD_HISTORICAL_DB,
             0);  // clears its history from database 1
    SetField(model::TABLE_TIT, 1, model::FIELD_HISTORICAL_DB, 1);
    EXPECT_EQ(LastValues()[0].value.value, 2);  // the worker goes on
    // A manual value is answered as stored only where the common store
    // took it; elsewhere the item keeps the last value it had.
    EXPECT_EQ(StoreManual(model::TABLE_TIT, 1,
                          Value(3, T2 + 1, model::QUALITY_MANUAL | model::QUALITY_SPORADIC)),
              std::optional<bool>(!c.fake));
    EXPECT_EQ(LastValues()[0].value.value, c.fake ? 2 : 3);
    Stop();
    for (const char* line : c.logged) EXPECT_TRUE(log.Has(line)) << line;
  }
}

TEST_F(HistoryServiceTest, HistoryTypeMustNameAFolderInsideTheDataFolder) {
  struct Case {
    const char* value;
    bool accepted;
  };
  const Case kCases[] = {
      {"", true},           {"archive", true},    {"Архив 2", true},    {"a/b", true},
      {"a/Архив/c", true},  {".", false},         {"..", false},        {"../outside", false},
      {"/tmp", false},      {"a/../b", false},    {"a/./b", false},     {"a//b", false},
      {"name/", false},     {"a\\b", false},      {"tab\tname", false},  {"a/b\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(IsHistoryFolder(c.value), c.accepted);
    test_support::ScopedTempDir data("history");
    test_support::ScopedEnv env("SCADA_DATA_DIR", data.path().c_str());
    model::TestConfigStore config;
    auto param = model::MakeRecord<model::ServerParamRecord>(1);
    param.name.Set("HISTORY-TYPE");  // found without regard to case
    param.value.Set(c.value);
    config.schema().GetTable(model::TABLE_SERVER_PARAMS).InsertRow(&param);
    auto database = model::MakeRecord<model::HistoricalDbRecord>(1);
    config.schema().GetTable(model::TABLE_HISTORICAL_DB).InsertRow(&database);
    test_support::LogRecorder log;
    HistoryServiceImpl service;
    // Never refuses the start: a bad setting leaves only the history out.
    service.Start(&config, &log);
    std::optional<size_t> count;
    service.ReadEvents(0, 0, 3, &waiter_,
                       [&](int32_t, const std::deque<model::EventRecord>& events) {
                         count = events.size();
                       });
    EXPECT_TRUE(RunUntil(loop_, [&] { return count.has_value(); }, kWorkerWaitMs));
    EXPECT_EQ(count, std::optional<size_t>(0));
    if (!c.accepted) {
      EXPECT_EQ(log.Count("must name a folder inside the data folder"), 1);
      // Nothing was made anywhere.
      EXPECT_TRUE(std::filesystem::is_empty(data.path()));
      continue;
    }
    EXPECT_EQ(log.Count("must name a folder inside the data folder"), 0);
    EXPECT_EQ(service.history_directory(), base::JoinPath(data.path(), c.value));
    // The common store and the database's store are open there.
    EXPECT_TRUE(std::filesystem::exists(base::JoinPath(service.history_directory(), "history")));
    EXPECT_TRUE(std::filesystem::exists(
        base::JoinPath(DatabaseDirectory(service.history_directory(), 1), "history")));
  }
  HistoryServiceImpl service;
  EXPECT_THROW(service.Start(nullptr, &log_), std::runtime_error);
}

// A pass that writes more values than one task carries hands them over in
// several, in their order, none lost; the rest follow.
TEST_F(HistoryServiceTest, APassOfManyValuesGoesInTasksInItsOrder) {
  AddDatabase(1, 0);
  AddItem(model::TABLE_TIT, 1, 1);
  Start();
  base::FileTime first = T1;
  for (size_t count : {2 * HistoryServiceImpl::kValuesPerTask + 1,
                       HistoryServiceImpl::kValuesPerTask}) {
    SCOPED_TRACE(count);
    first += 1'000'000;
    for (size_t i = 0; i < count; ++i)
      service_->WriteValue(model::TABLE_TIT, 1,
                           Value(static_cast<int>(i), first + static_cast<base::FileTime>(i)));
    loop_.DoWork();  // the pass ends
    const std::vector<TVQ> values = Values(model::TABLE_TIT, 1, first);
    ASSERT_EQ(values.size(), count);
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(values[i].time, first + static_cast<base::FileTime>(i)) << i;
  }
}

// An archive slower than the changes: what waits for it stays within the
// bound, each item's newest change reaches it once it has caught up, every
// change it never gets is counted, and the last values stay right.
TEST_F(HistoryServiceTest, ASlowArchiveGetsEachItemsNewestChangeAndTheRestAreCounted) {
  constexpr size_t kBound = 3 * HistoryServiceImpl::kValuesPerTask;
  constexpr int kWrites = 20000;
  auto gate = std::make_shared<GatedStorage::Gate>();
  AddDatabase(1, 0);
  AddItem(model::TABLE_TIT, 1, 1);
  AddItem(model::TABLE_TIT, 2, 1);
  Start(
      [gate](int32_t type, base::LogTarget* log) -> std::unique_ptr<HistoryStorage> {
        return std::make_unique<GatedStorage>(CreateHistoryStorage(type, log), gate);
      },
      kBound);
  gate->Shut();
  struct OpenAtEnd {
    GatedStorage::Gate* gate;
    ~OpenAtEnd() { gate->Open(); }
  } open_at_end{gate.get()};

  // TIT 1 changes with every write, TIT 2 with every tenth and repeats in
  // between; then TIT 1 gets a late change.
  size_t changes = 0;
  for (int i = 0; i < kWrites; ++i) {
    const base::FileTime time = T1 + static_cast<base::FileTime>(i);
    service_->WriteValue(model::TABLE_TIT, 1, Value(i, time));
    service_->WriteValue(model::TABLE_TIT, 2, Value(i / 10, time));
    changes += i % 10 == 0 ? 2 : 1;
  }
  service_->WriteValue(model::TABLE_TIT, 1, Value(-1, T1 + 1));
  ++changes;
  loop_.DoWork();
  gate->Open();
  ASSERT_TRUE(RunUntil(
      loop_,
      [&] {
        test_support::FakeTicks::Advance(HistoryServiceImpl::kCatchUpCheckMs);
        return log_.Has("The archive caught up");
      },
      kWorkerWaitMs));
  EXPECT_TRUE(log_.Has("The archive is " + std::to_string(kBound) + " values behind"));
  size_t missed = 0;
  for (const std::string& line : log_.lines())
    if (line.find("The archive caught up: ") != std::string::npos)
      missed = std::stoul(line.substr(line.find(": ") + 2));

  const std::vector<TVQ> one = Values(model::TABLE_TIT, 1);
  const std::vector<TVQ> two = Values(model::TABLE_TIT, 2);
  EXPECT_LE(one.size() + two.size(), kBound + 2);
  EXPECT_EQ(one.size() + two.size() + missed, changes);
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(one.back().value, kWrites - 1);
  EXPECT_EQ(one.back().time, T1 + kWrites - 1);
  constexpr int kLastChange = (kWrites - 1) / 10 * 10;
  EXPECT_EQ(two.back().value, kLastChange / 10);
  EXPECT_EQ(two.back().time, T1 + kLastChange);
  for (const std::vector<TVQ>* values : {&one, &two})
    for (size_t i = 1; i < values->size(); ++i)
      ASSERT_LT((*values)[i - 1].time, (*values)[i].time) << i;

  const std::vector<LastValueRecord> last = LastValues();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].value.value, kWrites - 1);
  EXPECT_EQ(last[0].change_time, T1 + kWrites - 1);
  EXPECT_EQ(last[1].value.value, kLastChange / 10);
  EXPECT_EQ(last[1].value.time, T1 + kWrites - 1);
  EXPECT_EQ(last[1].change_time, T1 + kLastChange);

  // Caught up, a change is archived again.
  service_->WriteValue(model::TABLE_TIT, 1, Value(-2, T1 + kWrites));
  EXPECT_EQ(Values(model::TABLE_TIT, 1).back().time, T1 + kWrites);
}

TEST_F(HistoryServiceTest, ShutdownStoresWhatWasQueuedAndAnswersNoMore) {
  AddDatabase(1, 0);
  AddItem(model::TABLE_TIT, 1, 1);
  Start();
  constexpr int kCount = 1000;
  for (int i = 0; i < kCount; ++i)
    service_->WriteValue(model::TABLE_TIT, 1, Value(i, T1 + static_cast<base::FileTime>(i)));
  bool answered = false;
  service_->ReadLastValues(&waiter_,
                           [&](int32_t, const std::vector<LastValueRecord>&) { answered = true; });
  EXPECT_EQ(waiter_.open.size(), 1u);
  Stop();
  // The answer may have reached the loop; it is dropped there.
  for (int i = 0; i < 5; ++i) loop_.DoWork();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(waiter_.open.empty());
  EXPECT_TRUE(log_.Has("Closing database"));

  Start();
  EXPECT_EQ(Values(model::TABLE_TIT, 1).size(), static_cast<size_t>(kCount));
  // Without a worker a read is still answered, empty.
  HistoryServiceImpl idle;
  bool empty = false;
  idle.ReadEvents(0, 0, 3, &waiter_, [&](int32_t, const std::deque<model::EventRecord>& events) {
    empty = events.empty();
  });
  EXPECT_TRUE(RunUntil(loop_, [&] { return empty; }, kWorkerWaitMs));
}

// The store manager times values a run at a time: a run counts every one
// of its values, its time once.
TEST(HistoryMetricTest, ARunCountsEachValueAndItsTimeOnce) {
  test_support::FakeTicks ticks;
  test_support::LogRecorder log;
  Metric metric(&log, "Value write time (ms)");
  metric.Add(0, base::Ticks::Now(), 0);  // nothing: no line
  EXPECT_TRUE(log.lines().empty());
  metric.Add(0, base::Ticks::Now(), 63);  // the first sample reports at once
  metric.Add(5, base::Ticks::Now());
  test_support::FakeTicks::Advance(5000);
  metric.Add(2, base::Ticks::Now(), 3);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "\"Value write time (ms)\" metric: last 0, avg 0, low 0, high 0, sum 0, count 63",
                "\"Value write time (ms)\" metric: last 2, avg 2, low 2, high 5, sum 11, count 4"}));
}

}  // namespace
}  // namespace history
