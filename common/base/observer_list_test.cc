#include "common/base/observer_list.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

struct Probe {
  std::string name;
  std::function<void(Probe*)> on_notify;
};

std::vector<std::string> Notify(ObserverList<Probe>& list) {
  std::vector<std::string> visited;
  list.ForEach([&](Probe* p) {
    visited.push_back(p->name);
    if (p->on_notify) p->on_notify(p);
  });
  return visited;
}

TEST(ObserverListTest, ChangesDuringAPassAreSafe) {
  ObserverList<Probe> list;
  Probe a{"a"}, b{"b"}, c{"c"}, d{"d"};
  list.AddObserver(&a);
  list.AddObserver(&b);
  list.AddObserver(&c);
  a.on_notify = [&](Probe*) {
    list.RemoveObserver(&b);  // a later one: not visited
    list.AddObserver(&d);     // appended: visited in this pass
  };
  c.on_notify = [&](Probe* self) { list.RemoveObserver(self); };
  EXPECT_EQ(Notify(list), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_FALSE(list.HasObserver(&b));
  EXPECT_FALSE(list.HasObserver(&c));

  a.on_notify = nullptr;
  EXPECT_EQ(Notify(list), (std::vector<std::string>{"a", "d"}));
}

TEST(ObserverListTest, NestedPassesCompactOnlyWhenTheOutermostEnds) {
  ObserverList<Probe> list;
  Probe a{"a"}, b{"b"};
  list.AddObserver(&a);
  list.AddObserver(&b);
  std::vector<std::string> inner;
  int depth = 0;
  a.on_notify = [&](Probe*) {
    if (depth++ > 0) return;
    list.RemoveObserver(&a);
    inner = Notify(list);  // the nested pass skips the removed entry
  };
  EXPECT_EQ(Notify(list), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(inner, (std::vector<std::string>{"b"}));
  EXPECT_EQ(Notify(list), (std::vector<std::string>{"b"}));
}

TEST(ObserverListTest, AThrowingObserverLeavesTheListUsable) {
  ObserverList<Probe> list;
  Probe a{"a"}, b{"b"};
  list.AddObserver(&a);
  list.AddObserver(&b);
  a.on_notify = [&](Probe* self) {
    list.RemoveObserver(self);
    throw 1;
  };
  EXPECT_THROW(Notify(list), int);
  // The pass ended by the exception still compacted the removed entry.
  EXPECT_EQ(Notify(list), (std::vector<std::string>{"b"}));
  list.RemoveObserver(&b);
  EXPECT_TRUE(list.empty());
}

// Offering newest first, as message filters are: the walk stops at the
// first that answers true, skips one removed meanwhile and leaves one added
// meanwhile for the next walk.
TEST(ObserverListTest, AnyNewestFirstStopsAtTheTakerAndSurvivesChanges) {
  ObserverList<Probe> list;
  Probe a{"a"}, b{"b"}, c{"c"}, d{"d"};
  list.AddObserver(&a);
  list.AddObserver(&b);
  list.AddObserver(&c);
  std::vector<std::string> visited;
  std::string taker = "b";
  c.on_notify = [&](Probe*) {
    list.RemoveObserver(&b);
    list.AddObserver(&d);
  };
  auto offer = [&] {
    visited.clear();
    return list.AnyNewestFirst([&](Probe* p) {
      visited.push_back(p->name);
      if (p->on_notify) p->on_notify(p);
      return p->name == taker;
    });
  };
  EXPECT_FALSE(offer());
  EXPECT_EQ(visited, (std::vector<std::string>{"c", "a"}));
  c.on_notify = nullptr;
  taker = "c";
  EXPECT_TRUE(offer());
  EXPECT_EQ(visited, (std::vector<std::string>{"d", "c"}));
}

}  // namespace
}  // namespace base
