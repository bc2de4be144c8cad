/*
 * Checks a device on its own, without a scanner: values set on it are stored, passed to the
 * references made for that point or property, and told to their listeners. A reference keeps its
 * own record, which may differ from the stored value when an older one arrives or the device goes
 * offline. The remaining tests cover item paths, references that outlive the device, and control
 * requests, of which only Execute needs a message loop.
 */
#include "server/devices/device.h"

#include <gtest/gtest.h>

#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "server/devices/device_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"

namespace devices {
namespace {

using test::CellRecorder;
using test::TestDevice;

// Only their order matters: kT1 is the older time.
constexpr base::FileTime kT1 = 1000;
constexpr base::FileTime kT2 = 2000;

// The order of the arguments differs from that of the fields, where quality comes second and time
// last.
DeviceValue Value(double value, base::FileTime time, uint32_t quality = 0) {
  return DeviceValue{value, quality, 0, time};
}

// A device that answers control requests: a code of 0 is done at once,
// anything else starts an operation in its publisher.
class ControlDevice : public TestDevice {
 public:
  // A default result counts as done. Any other code subscribes the requester to the publisher and
  // returns that operation, which is still pending.
  RequestResult IoCtrl(model::ItemSubscriptionSet* requester, std::string_view path,
                       uint32_t code, const uint8_t* data, uint32_t size) override {
    // The text shows a null data pointer too: "42 code 5 size 8" came with data, "3 code 0 size 0
    // no data" without.
    calls.push_back(std::string(path) + " code " + std::to_string(code) + " size " +
                    std::to_string(size) + (data ? "" : " no data"));
    if (code == 0) return {};
    return publisher.AddSubscription(requester);
  }
  std::vector<std::string> calls;
  model::ItemPublisher publisher;
};

TEST(DeviceTest, StartsOfflineWithCountersAtZero) {
  TestDevice device;
  EXPECT_FALSE(device.online());
  // Runs over every id, so a property added later is checked as well. The enabled property is the
  // one without a stored value.
  for (uint32_t id = 0; id < kPropertyCount; ++id) {
    SCOPED_TRACE(id);
    const DeviceValue* value = device.FindProperty(id);
    if (id == kPropertyEnabled) {
      EXPECT_EQ(value, nullptr);
      continue;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->value, 0.0);
    EXPECT_EQ(value->quality, 0u);
    EXPECT_EQ(value->time, device.online_time());
  }
  // A counter starts from the stored 0.0.
  device.AddToProperty(kPropertyConns, 1);
  EXPECT_EQ(device.FindProperty(kPropertyConns)->value, 1.0);
  device.AddToProperty(kPropertyConns, 2);
  // The call adds to the stored value: 0 + 1 = 1, then 1 + 2 = 3.
  EXPECT_EQ(device.FindProperty(kPropertyConns)->value, 3.0);
}

// Each row: the cached record, then a new point value; whether the
// reference keeps it. The listener hears every value.
struct PointCase {
  const char* what;
  DeviceValue first;
  DeviceValue second;
  // Whether the reference's record ends up as `second`; the listener and the device get that value
  // in either case.
  bool kept;
};
// A value with the same time replaces the cached one; only a strictly older one is refused. The
// last row shows that quality is replaced, not combined: bad becomes 0.
const PointCase kPointCases[] = {
    {"newer", Value(1, kT1), Value(2, kT2), true},
    {"same time", Value(1, kT1), Value(2, kT1), true},
    {"older", Value(1, kT2), Value(2, kT1), false},
    {"quality replaced with a newer value", Value(1, kT1, model::QUALITY_BAD), Value(2, kT2),
     true},
};

TEST(DeviceTest, PointReferencesCacheNewerValuesAndHearAll) {
  for (const PointCase& c : kPointCases) {
    SCOPED_TRACE(c.what);
    TestDevice device;
    // A reference made while the device is offline starts with the offline quality, so the device
    // goes online first.
    device.SetOnlineForTest(true);
    std::unique_ptr<PointRef> ref = device.CreatePointRef(7);
    CellRecorder listener;
    ref->set_listener(&listener);
    device.SetPointValue(7, c.first);
    device.SetPointValue(7, c.second);
    device.SetPointValue(8, Value(9, kT2));  // another address: not heard

    // Two calls even in the "older" case, and none for address 8.
    ASSERT_EQ(listener.values.size(), 2u);
    EXPECT_EQ(listener.values[1].value, c.second.value);
    EXPECT_EQ(ref->record().value, c.kept ? c.second.value : c.first.value);
    EXPECT_EQ(ref->record().qualifier, c.kept ? c.second.quality : c.first.quality);
    // The device stores the latest delivered, whatever its time.
    EXPECT_EQ(*device.FindPoint(7), c.second);
  }
}

TEST(DeviceTest, PropertyRepeatNotifiesOnce) {
  TestDevice device;
  // Later than the counters' start.
  const base::FileTime kT1 = base::FileTimeNow() + 1000, kT2 = kT1 + 1000;
  std::unique_ptr<PropertyRef> ref = device.CreatePropertyRef(kPropertyMsgIn);
  EXPECT_EQ(ref->record().value, 0.0);
  CellRecorder listener;
  ref->set_listener(&listener);

  device.SetProperty(kPropertyMsgIn, Value(5, kT1));
  device.SetProperty(kPropertyMsgIn, Value(5, kT1));
  // The second call repeats value, quality and time, so nobody is told.
  EXPECT_EQ(listener.values.size(), 1u);
  // A change of value, quality or time is told.
  device.SetProperty(kPropertyMsgIn, Value(5, kT1, model::QUALITY_BAD));
  device.SetProperty(kPropertyMsgIn, Value(5, kT2, model::QUALITY_BAD));
  device.SetProperty(kPropertyMsgIn, Value(6, kT2, model::QUALITY_BAD));
  // The first value and three changes, each of a single field, make 4.
  EXPECT_EQ(listener.values.size(), 4u);
  // An older property value is told but not cached.
  device.SetProperty(kPropertyMsgIn, Value(1, kT1));
  EXPECT_EQ(listener.values.size(), 5u);
  // The late value 1 carries kT1 while the record stands at kT2, so the record keeps 6.
  EXPECT_EQ(ref->record().value, 6.0);
}

TEST(DeviceTest, OfflineMarksPointReferencesAndOnlineProperty) {
  TestDevice device;
  // Set before a reference exists: the reference made below takes its first value, 10, from the
  // device's store.
  device.SetPointValue(1, Value(10, kT1));
  std::unique_ptr<PointRef> ref = device.CreatePointRef(1);
  std::unique_ptr<PointRef> empty = device.CreatePointRef(2);
  std::unique_ptr<PropertyRef> online = device.CreatePropertyRef(kPropertyOnline);
  // Made while offline: marked at once.
  EXPECT_EQ(ref->record().qualifier, model::QUALITY_OFFLINE);
  EXPECT_EQ(ref->record().value, 10.0);
  // Address 2 never had a value, so its reference holds the "no value" mark, not 0.
  EXPECT_TRUE(model::IsNoValue(empty->record().value));
  CellRecorder listener;
  ref->set_listener(&listener);

  device.SetOnlineForTest(true);
  ASSERT_EQ(listener.values.size(), 1u);
  // Going online lifts the mark and leaves the value, which costs the listener one call.
  EXPECT_EQ(listener.values[0].qualifier, 0u);
  EXPECT_EQ(listener.values[0].value, 10.0);
  EXPECT_EQ(online->record().value, 1.0);
  EXPECT_EQ(online->record().time, device.online_time());

  device.SetOnlineForTest(false);
  ASSERT_EQ(listener.values.size(), 2u);
  EXPECT_EQ(listener.values[1].qualifier, model::QUALITY_OFFLINE);
  EXPECT_EQ(online->record().value, 0.0);
  // Setting the same state again tells nobody.
  device.SetOnlineForTest(false);
  EXPECT_EQ(listener.values.size(), 2u);

  // A later point value replaces the whole record, quality included.
  device.SetPointValue(1, Value(11, kT2, model::QUALITY_BAD));
  // The device is offline again here, yet the record shows only the bad quality: a delivered value
  // is not marked anew.
  EXPECT_EQ(ref->record().qualifier, model::QUALITY_BAD);
  EXPECT_EQ(ref->record().value, 11.0);
}

TEST(DeviceTest, ParsesItemPathsAsAddresses) {
  struct Case {
    const char* path;
    bool parsed;
    uint32_t address;
  };
  // The number is read from the front: a leading blank and trailing text are allowed, a sign is
  // not. 4294967295 is the largest 32-bit address, and one more is refused, not wrapped to 0.
  const Case kCases[] = {
      {"12", true, 12},          {"12abc", true, 12}, {" 7", true, 7},
      {"4294967295", true, 0xFFFFFFFF},                {"abc", false, 0},
      {"", false, 0},            {"-1", false, 0},    {"4294967296", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    TestDevice device;
    test_support::LogRecorder log;
    device.set_logger(&log);
    std::unique_ptr<ChannelSource> source = device.ParseItemPath(c.path);
    if (!c.parsed) {
      EXPECT_EQ(source, nullptr);
      EXPECT_TRUE(log.Has(std::string("Can't parse item path: ") + c.path));
      continue;
    }
    auto* point = dynamic_cast<PointRef*>(source.get());
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->address(), c.address);
    EXPECT_TRUE(log.lines().empty());
  }
}

// The device tells its references when it goes away. One of them is deleted by its listener during
// that very pass, so the device must not rely on its list staying unchanged.
TEST(DeviceTest, ReferencesOutliveTheirDevice) {
  auto device = std::make_unique<TestDevice>();
  std::unique_ptr<PointRef> kept = device->CreatePointRef(1);
  std::unique_ptr<PropertyRef> property = device->CreatePropertyRef(kPropertyConns);
  std::unique_ptr<PointRef> dropped = device->CreatePointRef(1);
  CellRecorder kept_listener, dropped_listener;
  kept->set_listener(&kept_listener);
  property->set_listener(&kept_listener);
  dropped->set_listener(&dropped_listener);
  // A listener may delete its reference when told.
  dropped_listener.on_closed = [&](model::ValueCell*) { dropped.reset(); };

  device.reset();
  // Two references share this listener, one call each.
  EXPECT_EQ(kept_listener.closed, 2);
  EXPECT_EQ(dropped_listener.closed, 1);
  EXPECT_EQ(dropped, nullptr);
  // A cleared device pointer marks the reference as orphaned; a write through it then throws.
  EXPECT_EQ(kept->device(), nullptr);
  EXPECT_THROW(kept->Write(nullptr, 1, nullptr, 0), base::StatusCode);
  kept.reset();  // after its device: nothing to unregister from
  property.reset();
}

TEST(DeviceTest, ControlRequests) {
  // The base refuses control.
  TestDevice plain;
  try {
    plain.IoCtrl(nullptr, "1", 1, nullptr, 0);
    FAIL() << "no exception";
  } catch (base::StatusCode code) {
    EXPECT_EQ(code, base::kResultInvalidArg);
  }
  std::unique_ptr<PropertyRef> property = plain.CreatePropertyRef(kPropertyConns);
  EXPECT_THROW(property->Write(nullptr, 1, nullptr, 0), base::StatusCode);

  // A point passes a write through with its address as the path.
  ControlDevice device;
  std::unique_ptr<PointRef> point = device.CreatePointRef(42);
  const uint8_t data[8] = {};
  model::ItemSubscriptionSet requester;
  const RequestResult result = point->Write(&requester, 5, data, sizeof data);
  EXPECT_EQ(result.publisher, &device.publisher);
  // The subscription is entered in the requester as well, which is how the pending operation finds
  // its way back to it.
  EXPECT_EQ(requester.keys().size(), 1u);
  ASSERT_EQ(device.calls.size(), 1u);
  EXPECT_EQ(device.calls[0], "42 code 5 size 8");
}

TEST(DeviceTest, ExecuteCompletesOnTheLoop) {
  // Stands before the device because completions are delivered through this loop.
  base::IoMessageLoop loop;
  ControlDevice device;

  auto done = std::make_shared<DeviceRequest>();
  done->item_path = "3";
  int completions = 0;
  done->completion = [&](const DeviceRequest&) { ++completions; };
  device.Execute(done);
  // Never inside the call.
  EXPECT_EQ(completions, 0);
  // The result is there as soon as Execute returns; only the completion waits for the loop.
  EXPECT_TRUE(IsDone(done->result));
  ASSERT_TRUE(test_support::RunUntil(loop, [&] { return completions == 1; }));
  // An empty data vector reaches IoCtrl as a null pointer of size 0.
  EXPECT_EQ(device.calls.back(), "3 code 0 size 0 no data");

  // A pending request is left to the publisher.
  auto pending = std::make_shared<DeviceRequest>();
  pending->code = 9;
  pending->data = {1, 2};
  pending->completion = [&](const DeviceRequest&) { ++completions; };
  device.Execute(pending);
  EXPECT_FALSE(IsDone(pending->result));
  // The text begins with a blank because no item path was set.
  EXPECT_EQ(device.calls.back(), " code 9 size 2");
  // Gives a completion posted by mistake the chance to run; the count must stay at the 1 of the
  // first request.
  test_support::RunTurns(loop, 3);
  EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace devices
