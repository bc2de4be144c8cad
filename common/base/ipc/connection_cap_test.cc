#include "common/base/ipc/connection_cap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(ConnectionCapTest, CapsInAllAndPerPeer) {
  enum Op { kAdmit, kRelease };
  struct Step {
    Op op;
    const char* peer;
    bool admitted;  // for kAdmit
    size_t waiting;
    size_t from_peer;
  };
  // At most 4 in all, 2 from one peer.
  const Step kSteps[] = {
      {kAdmit, "10.0.0.1", true, 1, 1},
      {kAdmit, "10.0.0.1", true, 2, 2},
      {kAdmit, "10.0.0.1", false, 2, 2},  // the peer's cap
      {kAdmit, "10.0.0.2", true, 3, 1},   // others still get in
      {kAdmit, "", true, 4, 1},           // no address: a peer of its own
      {kAdmit, "10.0.0.3", false, 4, 0},  // the cap in all
      {kRelease, "10.0.0.1", false, 3, 1},
      {kAdmit, "10.0.0.3", true, 4, 1},
      {kAdmit, "10.0.0.1", false, 4, 1},  // the cap in all again
      {kRelease, "10.0.0.9", false, 4, 0},  // never admitted: nothing changes
      {kRelease, "10.0.0.2", false, 3, 0},
      {kRelease, "10.0.0.2", false, 3, 0},  // released once only
      {kAdmit, "10.0.0.1", true, 4, 2},
  };
  ConnectionCap cap(4, 2);
  int index = 0;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(::testing::Message() << "step " << index++ << " peer '" << step.peer << "'");
    if (step.op == kAdmit)
      EXPECT_EQ(cap.Admit(step.peer), step.admitted);
    else
      cap.Release(step.peer);
    EXPECT_EQ(cap.waiting(), step.waiting);
    EXPECT_EQ(cap.waiting_from(step.peer), step.from_peer);
  }
}

TEST(ConnectionCapTest, PicksAHeldRefusalThenTheIdlePlaceThatWaitedLongestFromTheSamePeerFirst) {
  auto place = [](const char* peer, int64_t since_ms, bool idle) {
    return CapPlace{peer, Ticks{since_ms * 1'000'000}, idle};
  };
  // A place whose refusal is held back (idle as well).
  auto held = [](const char* peer, int64_t since_ms) {
    return CapPlace{peer, Ticks{since_ms * 1'000'000}, true, true};
  };
  // At most 4 in all, 2 from one peer; the places are admitted before each
  // case asks.
  struct Case {
    const char* what;
    std::vector<CapPlace> places;
    const char* peer;
    std::optional<size_t> pick;
  };
  const Case kCases[] = {
      {"the peer's own oldest idle one, though another's is older",
       {place("a", 5, true), place("b", 1, true), place("a", 3, true), place("b", 2, true)},
       "a", 2},
      {"a login being decided is never picked",
       {place("a", 1, false), place("a", 2, true), place("b", 0, true), place("b", 4, true)},
       "a", 1},
      {"the peer has all its places and none idle: nothing, not another's",
       {place("a", 1, false), place("a", 2, false), place("b", 0, true), place("b", 4, true)},
       "a", std::nullopt},
      {"a new peer: the oldest idle one of any",
       {place("a", 1, false), place("a", 2, true), place("b", 0, true), place("c", 4, true)},
       "d", 2},
      {"nothing idle anywhere",
       {place("a", 1, false), place("b", 2, false), place("c", 0, false), place("d", 4, false)},
       "e", std::nullopt},
      {"a held refusal of another peer before the peer's own older idle one",
       {place("a", 0, true), held("b", 5), place("c", 1, false), place("d", 2, true)},
       "a", 1},
      {"of the held refusals, the peer's own, then the oldest",
       {held("b", 1), held("a", 5), held("a", 3), place("b", 0, true)},
       "a", 2},
      {"the peer has all its places: only its own, held or idle",
       {held("b", 1), place("a", 2, true), place("a", 1, false), held("c", 0)},
       "a", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ConnectionCap cap(4, 2);
    for (const CapPlace& p : c.places) ASSERT_TRUE(cap.Admit(p.peer));
    ASSERT_FALSE(cap.Admit(c.peer));
    EXPECT_EQ(cap.PickIdle(c.peer, c.places), c.pick);
  }
}

TEST(ConnectionCapTest, ReportsRefusalsAtMostOnceAMinute) {
  ConnectionCap cap(1, 1);
  ASSERT_TRUE(cap.Admit("a"));
  auto at = [](int64_t ms) { return Ticks{ms * 1'000'000}; };
  struct Step {
    int64_t ms;
    bool reported;
    uint64_t refused;  // when reported
  };
  const Step kSteps[] = {
      {0, true, 1},        // the first refusal is reported at once
      {1000, false, 0},
      {59999, false, 0},
      {60000, true, 3},    // a minute on: the count since the last report
      {60001, false, 0},
      {200000, true, 2},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.ms);
    EXPECT_FALSE(cap.Admit("b"));
    uint64_t refused = 0;
    EXPECT_EQ(cap.TakeReport(at(step.ms), &refused), step.reported);
    EXPECT_EQ(refused, step.refused);
  }
}

}  // namespace
}  // namespace base
