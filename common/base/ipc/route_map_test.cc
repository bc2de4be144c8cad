/*
 * Checks id allocation, a pass over listeners that change the map while it runs, and the teardown
 * of a handle. Endpoint registers itself in its constructor and is unregistered by the RouteHandle
 * destructor, so creating and destroying endpoints is what drives the map in the last two tests.
 * There the map and the connection are declared before the endpoints, since an endpoint may use
 * both as it dies.
 */
#include "common/base/ipc/route_map.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "testing/session_test_support.h"
#include "common/base/status.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A route listener that registers itself and goes with its handle.
class Endpoint : public RouteHandle, public IpcListener {
 public:
  Endpoint(RouteMap* map, IpcConnection* connection, std::string name)
      : name(std::move(name)) {
    set_route_map(map);
    set_connection(connection);
    set_local_id(map->Add(this));
  }
  bool OnMessageReceived(const Pickle&) override { return true; }
  void OnConnected() override {
    if (on_connected) on_connected();
  }

  std::string name;
  std::function<void()> on_connected;
};

TEST(RouteMapTest, IdsComeFromARunningCounterThatSkipsIdsInUse) {
  RouteMap map;
  struct Silent : IpcListener {
    bool OnMessageReceived(const Pickle&) override { return false; }
  } silent;
  IpcListener* listener = &silent;
  struct Step {
    const char* what;
    int32_t set_next;  // -1: leave the counter
    int32_t remove;    // -1: add one instead
    int32_t id;        // the id the added listener gets
  };
  // The counter after the first five steps is 1, 2, 3, still 3 after the release, then 4. Set to
  // the largest int32, it wraps to 0 once that id is given; 0 is taken, so the next add gets 1 and
  // leaves 2, and the last one passes 2 and 3 to reach 4.
  const Step kSteps[] = {
      {"first", -1, -1, 0},
      {"second", -1, -1, 1},
      {"third", -1, -1, 2},
      {"release of 1", -1, 1, -1},
      {"the counter does not go back", -1, -1, 3},
      {"near the end of the range", std::numeric_limits<int32_t>::max(), -1,
       std::numeric_limits<int32_t>::max()},
      {"after the wrap 0 is in use, 1 is free", -1, -1, 1},
      {"2 and 3 are in use", -1, -1, 4},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    if (step.set_next >= 0) map.set_next_id_for_testing(step.set_next);
    if (step.remove >= 0) {
      map.Remove(step.remove);
      EXPECT_EQ(map.Find(step.remove), nullptr);
      continue;
    }
    EXPECT_EQ(map.Add(listener), step.id);
    EXPECT_EQ(map.Find(step.id), listener);
  }
  // Seven adds less one release: ids 0 to 4 and the largest int32.
  EXPECT_EQ(map.size(), 6u);
  EXPECT_EQ(map.Find(-1), nullptr);
}

TEST(RouteMapTest, ANotificationPassSurvivesListenersComingAndGoing) {
  RouteMap map;
  test::RecordingConnection connection;
  auto a = std::make_unique<Endpoint>(&map, &connection, "a");
  auto b = std::make_unique<Endpoint>(&map, &connection, "b");
  auto c = std::make_unique<Endpoint>(&map, &connection, "c");
  std::unique_ptr<Endpoint> d;
  std::vector<std::string> visited;
  // The pass has already copied a, b and c under ids 0, 1 and 2. Find(1) then gives null, so b is
  // skipped; d gets id 3, which the copy lacks.
  a->on_connected = [&] {
    b.reset();  // a later one goes: not visited
    d = std::make_unique<Endpoint>(&map, &connection, "d");  // new: not in this pass
  };
  c->on_connected = [&] { c.reset(); };  // goes itself
  map.ForEach([&](IpcListener* listener) {
    auto* endpoint = static_cast<Endpoint*>(listener);
    // Noted before the call, because OnConnected may destroy the endpoint.
    visited.push_back(endpoint->name);
    endpoint->OnConnected();
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(map.size(), 2u);  // a and d
  EXPECT_EQ(map.Find(1), nullptr);
  EXPECT_EQ(map.Find(2), nullptr);
  EXPECT_EQ(map.Find(3), d.get());
}

TEST(RouteHandleTest, ReleasesTheRouteAndTellsThePeerOnceWithoutThrowing) {
  struct Case {
    const char* what;
    int32_t remote_id;
    int32_t throw_code;
    std::vector<std::string> sent;
  };
  const Case kCases[] = {
      {"peer not known", -1, 0, {}},
      {"peer 7", 7, 0, {"07 00 00 00 02"}},
      {"peer 0x01020304", 0x01020304, 0, {"04 03 02 01 02"}},
      {"the connection has failed", 7, kResultFail, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RouteMap map;
    test::RecordingConnection connection;
    connection.throw_code = c.throw_code;
    {
      // The inner scope ends the endpoint before the checks, so what its destructor sent and
      // removed can be seen.
      Endpoint endpoint(&map, &connection, "e");
      endpoint.set_remote_id(c.remote_id);
      EXPECT_EQ(map.size(), 1u);
    }
    EXPECT_EQ(connection.sent, c.sent);
    EXPECT_TRUE(map.empty());
  }
}

}  // namespace
}  // namespace base
