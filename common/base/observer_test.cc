/*
 * Tests the order in which a change reaches observers, how either side is unhooked, and which
 * fields a RowChange reports. TestTable.Change sends a change through NotifyObservers to the
 * Recorders, and each one called adds its name to the test's log and then runs its on_change hook,
 * if set. Comparing the log with the expected names shows both who was called and in what order.
 * The last test sends nothing and asks HasField directly.
 */
#include "common/base/observer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// A subject whose field at index i has id 10 + i.
class TestTable : public ObserverSubject {
 public:
  uint8_t FieldIdAt(uint8_t index) const override { return static_cast<uint8_t>(10 + index); }
  void Change(const RowChange& change) {
    NotifyObservers([&](Observer* o) { o->OnRowChanged(change); });
  }
};

class Recorder : public Observer {
 public:
  Recorder(std::string name, int32_t priority, std::vector<std::string>* log)
      : Observer(priority), name(std::move(name)), log(log) {}
  void OnRowChanged(const RowChange&) override {
    // Logged before the hook runs, because the hook may unhook this observer or destroy another.
    log->push_back(name);
    if (on_change) on_change();
  }
  std::string name;
  std::vector<std::string>* log;
  std::function<void()> on_change;
};

TEST(ObserverTest, HigherPriorityFirstThenLowerAddress) {
  std::vector<std::string> log;
  TestTable table;
  // Two of priority 5 in one array, so their address order is known.
  auto low = std::make_unique<Recorder>("p1", 1, &log);
  std::vector<std::unique_ptr<Recorder>> fives;
  fives.push_back(std::make_unique<Recorder>("x", 5, &log));
  fives.push_back(std::make_unique<Recorder>("y", 5, &log));
  Recorder* first_five = fives[0].get() < fives[1].get() ? fives[0].get() : fives[1].get();
  Recorder* second_five = first_five == fives[0].get() ? fives[1].get() : fives[0].get();
  // Hooked in exactly the reverse of the expected order, so a pass that merely followed hooking
  // order would fail.
  EXPECT_TRUE(low->Observe(&table));
  EXPECT_TRUE(second_five->Observe(&table));
  EXPECT_TRUE(first_five->Observe(&table));
  EXPECT_FALSE(first_five->Observe(&table));  // once only
  EXPECT_EQ(table.observers().size(), 3u);

  table.Change(RowChange{&table});
  EXPECT_EQ(log, (std::vector<std::string>{first_five->name, second_five->name, "p1"}));
}

TEST(ObserverTest, ObserversMayLeaveOrBeDestroyedDuringAPass) {
  std::vector<std::string> log;
  TestTable table;
  auto a = std::make_unique<Recorder>("a", 3, &log);
  auto b = std::make_unique<Recorder>("b", 2, &log);
  auto c = std::make_unique<Recorder>("c", 1, &log);
  a->Observe(&table);
  b->Observe(&table);
  c->Observe(&table);
  // a stops observing itself; b destroys c, which comes after it.
  a->on_change = [&] { a->StopObserving(&table); };
  // With priority 1, c is still due when b (2) runs, so the pass must skip an observer destroyed
  // under it.
  b->on_change = [&] { c.reset(); };
  table.Change(RowChange{&table});
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  log.clear();
  // Only b is left; its hook resets an already empty pointer, which does nothing.
  table.Change(RowChange{&table});
  EXPECT_EQ(log, (std::vector<std::string>{"b"}));
}

TEST(ObserverTest, EitherSideGoingAwayUnhooksTheOther) {
  std::vector<std::string> log;
  auto table = std::make_unique<TestTable>();
  TestTable other;
  {
    Recorder gone("gone", 0, &log);
    gone.Observe(table.get());
    gone.Observe(&other);
  }
  EXPECT_TRUE(table->observers().empty());
  EXPECT_TRUE(other.observers().empty());

  Recorder stays("stays", 0, &log);
  stays.Observe(table.get());
  // Kept only as a value to ask about; after the reset it must not be dereferenced.
  const ObserverSubject* gone_table = table.get();
  table.reset();
  EXPECT_FALSE(stays.IsObserving(gone_table));
  stays.StopObservingAll();  // nothing dangling to unhook
}

TEST(ObserverTest, RowChangeHasField) {
  TestTable table;
  uint8_t name_bytes[] = {'x'};
  FieldValue name_only[] = {{/*field_index=*/1, 1, name_bytes}};  // id 11
  struct Case { RowChange change; uint8_t field_id; bool expected; };
  // An inserted row has field 10 though only 11 is listed, and so does a change that lists none.
  // Otherwise the list decides: index 1 is id 10 + 1 = 11, so 11 is found and 10 is not.
  const Case kCases[] = {
      {RowChange{&table, /*inserted=*/true, 1, nullptr, 1, name_only}, 10, true},
      {RowChange{&table, false, 1, nullptr, 0, nullptr}, 10, true},
      {RowChange{&table, false, 1, nullptr, 1, name_only}, 11, true},
      {RowChange{&table, false, 1, nullptr, 1, name_only}, 10, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(int{c.field_id});
    EXPECT_EQ(c.change.HasField(c.field_id), c.expected);
  }
}

}  // namespace
}  // namespace base
