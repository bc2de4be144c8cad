// What the tests of items, links, caches and the event manager share: a
// clock moved by hand, an item the test drives, a listener that records
// what it hears, a MetrixData over an expiring cache of such items, and a
// configuration store of tables alone with rows made for it, and a wait
// until what a configuration store was asked to store is stored.
//
// Thread contract: the test's thread; FakeClock replaces the process's
// monotonic clock while it lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/logging.h"
#include "common/model/config_store.h"
#include "common/model/expiring_cache.h"
#include "common/model/item.h"
#include "common/model/metrix_data.h"
#include "common/model/record_types.h"
#include "testing/fake_ticks.h"
#include "testing/run_until.h"

namespace model {

// The monotonic clock (Ticks, and so every timer) stands still until the
// test moves it.
using FakeClock = test_support::FakeTicks;

// An item the test drives. Its deletion is written to `log` as "deleted
// <name>".
class TestItem : public Item {
 public:
  explicit TestItem(std::string name, std::vector<std::string>* log = nullptr)
      : name_(std::move(name)), log_(log) {}

  std::string GetText(bool) const override { return name_; }
  std::string GetDisplayText() const override { return "display " + name_; }
  RowRef GetRowRef() const override { return row; }

  // A new current value, as a source reports it.
  void Emit(const TVQ& tvq) {
    if (SetValue(tvq)) NotifyChange(kChangeValue);
  }
  // Late values, as a source reports them.
  void EmitLate(std::span<const TVQ> values) {
    for (const TVQ& tvq : values) AppendHistory(tvq);
    NotifyValues(values);
  }
  void SetHistoryCompleteFrom(base::FileTime time) { set_history_complete_from(time); }
  // History loaded from elsewhere, as a kind that loads it takes it in.
  bool Take(base::FileTime from, std::span<const TVQ> records) {
    return TakeHistory(from, records);
  }
  std::map<base::FileTime, TVQ>& history_for_testing() { return mutable_history(); }

  RowRef row;
  int load_count = 0;
  // Loading marks the history complete from history_from() at once.
  bool complete_on_load = false;

 protected:
  ~TestItem() override {
    if (log_) log_->push_back("deleted " + name_);
  }
  void LoadHistory() override {
    ++load_count;
    if (complete_on_load) set_history_complete_from(history_from());
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Records what a link hears as lines such as "change 4" or "values 100 200"
// (the values' times); `hook`, when set, runs after each line is written.
class RecordingListener : public ItemLinkListener {
 public:
  explicit RecordingListener(std::string name = "", std::vector<std::string>* log = nullptr)
      : name_(std::move(name)), log_(log ? log : &own_log_) {}

  std::vector<std::string>& log() { return *log_; }

  void OnValues(ItemLink* link, std::span<const TVQ> values) override {
    std::string line = "values";
    for (const TVQ& tvq : values) line += " " + std::to_string(tvq.time);
    received.insert(received.end(), values.begin(), values.end());
    Add(link, line);
  }
  void OnHistoryReset(ItemLink* link) override { Add(link, "reset"); }
  void OnSourceClosed(ItemLink* link) override {
    Add(link, link->source() ? "closed attached" : "closed");
  }
  void OnState(ItemLink* link, EventState*) override { Add(link, "state"); }
  void OnChange(ItemLink* link, uint32_t mask) override {
    Add(link, "change " + std::to_string(mask));
  }

  std::vector<TVQ> received;
  std::function<void(ItemLink*)> hook;

 private:
  void Add(ItemLink* link, const std::string& line) {
    log_->push_back(name_.empty() ? line : name_ + " " + line);
    if (hook) hook(link);
  }

  std::string name_;
  std::vector<std::string> own_log_;
  std::vector<std::string>* log_;
};

// A MetrixData that opens the names it knows as TestItems kept in an
// expiring cache, and records control requests.
class TestMetrixData : public MetrixData {
 public:
  struct ControlCall {
    uint8_t kind;
    int32_t id;
    double value;
    int32_t user_id;
    uint32_t flags;
  };

  explicit TestMetrixData(std::set<std::string> names, base::LogTarget* logger = nullptr)
      : MetrixData(logger), names_(std::move(names)) {}

  Item* OpenItem(std::string_view address) override {
    if (!names_.count(std::string(address))) throw std::runtime_error("Bad path");
    return cache_.Lookup(address, [&] { return new TestItem(std::string(address), &deleted); });
  }
  ItemSubscriptionSet::Key Control(ItemSubscriptionSet*, uint8_t kind, int32_t id, double value,
                                   int32_t user_id, uint32_t flags) override {
    controls.push_back({kind, id, value, user_id, flags});
    return {nullptr, static_cast<uint32_t>(controls.size())};
  }

  // The open item of the name, or null.
  TestItem* Get(std::string_view name) const { return static_cast<TestItem*>(cache_.Find(name)); }

  std::vector<ControlCall> controls;
  std::vector<std::string> deleted;

 private:
  std::set<std::string> names_;
  ExpiringCache cache_;
};

// A configuration store without requests: tables and lookups only.
class TestConfigStore : public ConfigStore {
 public:
  int32_t InsertRows(SubscriptionTarget*, TableKind, std::span<const base::FieldValue>,
                     InsertCallback) override {
    return Refuse();
  }
  int32_t UpdateRow(SubscriptionTarget*, TableKind, int32_t, std::span<const base::FieldValue>,
                    ResultCallback) override {
    return Refuse();
  }
  int32_t DeleteRows(SubscriptionTarget*, TableKind, int32_t, bool, DeleteCallback) override {
    return Refuse();
  }
  int32_t SetPassword(SubscriptionTarget*, int32_t, std::string_view, std::string_view,
                      ResultCallback) override {
    return Refuse();
  }

 private:
  static int32_t Refuse() { throw std::logic_error("no requests in this test"); }
};

// A row of the record's table: every field at its default, the ID given.
template <class Record>
Record MakeRecord(int32_t id) {
  Record record;
  FindRecordType(Record::kKind)->init_record(&record);
  std::memcpy(&record, &id, sizeof id);  // ID lies first in every record
  return record;
}

}  // namespace model

namespace test_support {

// Turns the loop until what the store was asked to store so far (its
// start's own writes too) is in its file, or refused; false when the limit
// came first.
[[nodiscard]] inline bool RunUntilStored(base::IoMessageLoop& loop, model::ConfigStore& store,
                                         int limit_ms = kRunUntilLimitMs) {
  auto stored = std::make_shared<bool>(false);
  store.WhenStored([stored](bool) { *stored = true; });
  return RunUntil(loop, [&] { return *stored; }, limit_ms);
}

}  // namespace test_support
