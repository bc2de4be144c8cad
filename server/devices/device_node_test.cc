/*
 * Checks how a DeviceNode behaves toward its parent, its device and its watchers, on a tree of two
 * levels: a link node with one device node below it. The nodes are built directly rather than by
 * the scanner, which here just records log lines, so a test decides itself when a device arrives,
 * goes online or leaves. Values are read from a channel's record and from a CellRecorder listening
 * to it, which shows that changes are pushed as well as stored. The last test destroys the node
 * ahead of its channels and event connection.
 */
#include "server/devices/device_node.h"

#include <gtest/gtest.h>

#include "common/base/status.h"
#include "server/devices/device_scanner.h"
#include "server/devices/device_test_support.h"

namespace devices {
namespace {

using test::CellRecorder;
using test::EquipmentStore;
using test::TestDevice;

// Writes down the device log lines of the nodes as "<path>: <text>".
class RecordingScanner : public DeviceScanner {
 public:
  // Replaces the file and event output of DeviceScanner::WriteLog. GetPath puts the lower node
  // first, so a line of the device node reads "D : L: Device is online".
  void WriteLog(DeviceNode* node, std::string_view text) override {
    lines.push_back(node->tree_node()->GetPath() + ": " + std::string(text));
  }
  // Compares whole lines, path included: "D : L: Device is offline" does not satisfy a search for
  // "L: Device is offline", although it ends with it.
  bool Has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> lines;
};

class EventRecorder : public model::EventSink {
 public:
  void OnEvent(const model::EventRecord& record) override { events.push_back(record); }
  std::vector<model::EventRecord> events;
};

class DeviceNodeTest : public ::testing::Test {
 protected:
  // The link row comes first because the device row needs its id, and the link node first because
  // the device node takes it as parent.
  DeviceNodeTest() {
    link_id_ = store_.AddLink("L", false);
    device_id_ = store_.AddDevice("D", false, link_id_);
    link_ = std::make_unique<DeviceNode>(store_.Node(model::TABLE_IEC_LINK, link_id_), nullptr,
                                         &scanner_);
    device_ = std::make_unique<DeviceNode>(store_.Node(model::TABLE_IEC_DEV, device_id_),
                                           link_.get(), &scanner_);
  }

  // Gives the node a new device and returns it.
  TestDevice* Give(DeviceNode* node) {
    // The node owns the device; the raw pointer is good until the next SetDevice on that node or
    // the end of the node.
    auto device = std::make_unique<TestDevice>();
    TestDevice* raw = device.get();
    node->SetDevice(std::move(device));
    return raw;
  }

  // The declaration order carries the lifetimes. Members are destroyed from the last to the first,
  // so device_ goes before its parent link_, and both go before the scanner and the tree nodes
  // they point to.
  EquipmentStore store_;
  RecordingScanner scanner_;
  int32_t link_id_, device_id_;
  std::unique_ptr<DeviceNode> link_, device_;
};

TEST_F(DeviceNodeTest, OnlinePassesDownTheTree) {
  std::unique_ptr<ChannelSource> link_online = link_->CreateChannel("Online");
  std::unique_ptr<ChannelSource> device_online = device_->CreateChannel("online");
  CellRecorder device_heard;
  device_online->set_listener(&device_heard);
  EXPECT_EQ(device_online->record().value, 0.0);

  TestDevice* link_device = Give(link_.get());
  TestDevice* child_device = Give(device_.get());
  child_device->SetOnlineForTest(true);
  // Online only while the link above is.
  EXPECT_FALSE(device_->online());
  // Nothing is called on the child here: its own device has been online since the step before, so
  // the link's change alone has to bring it up.
  link_device->SetOnlineForTest(true);
  EXPECT_TRUE(link_->online());
  EXPECT_TRUE(device_->online());
  EXPECT_EQ(link_online->record().value, 1.0);
  ASSERT_FALSE(device_heard.values.empty());
  EXPECT_EQ(device_heard.values.back().value, 1.0);
  EXPECT_EQ(device_heard.values.back().time, device_->online_time());
  EXPECT_TRUE(scanner_.Has("D : L: Device is online"));

  // Emptied so that the lines looked for below can come from this step alone.
  scanner_.lines.clear();
  link_device->SetOnlineForTest(false);
  EXPECT_FALSE(device_->online());
  EXPECT_EQ(device_heard.values.back().value, 0.0);
  EXPECT_TRUE(scanner_.Has("L: Device is offline"));
  EXPECT_TRUE(scanner_.Has("D : L: Device is offline"));

  // A parent without device (a collector's place) holds nobody offline.
  link_->SetDevice(nullptr);
  // The child's own device is still online from earlier, so taking away the offline device above
  // is enough to bring the node back.
  EXPECT_TRUE(device_->online());
}

TEST_F(DeviceNodeTest, ChannelsByName) {
  TestDevice* device = Give(device_.get());
  // Set before any channel exists: a channel made later has to show 3.5 at once, without waiting
  // for the next change.
  device->SetPointValue(12, DeviceValue{3.5, 0, 0, 100});
  struct Case {
    const char* name;
    int property;    // bound to this property; -1: not a property
    int point;       // bound to this point; -1: not a point
    bool state;      // a node-state channel
  };
  // Mixed spellings such as "msgout" and "BYTEIN" must reach the same row as the table's own. "12"
  // is no channel name and becomes point 12; "abc" is neither, so its channel exists but has no
  // source.
  const Case kCases[] = {
      {"MsgOut", kPropertyMsgOut, -1, false}, {"msgout", kPropertyMsgOut, -1, false},
      {"BYTEIN", kPropertyByteIn, -1, false}, {"Conns", kPropertyConns, -1, false},
      {"Online", -1, -1, true},               {"ENABLED", -1, -1, true},
      {"12", -1, 12, false},                  {"abc", -1, -1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ChannelSource> channel = device_->CreateChannel(c.name);
    if (c.state) {
      EXPECT_NE(dynamic_cast<NodeStateChannel*>(channel.get()), nullptr);
    } else {
      auto* property_channel = dynamic_cast<PropertyChannel*>(channel.get());
      ASSERT_NE(property_channel, nullptr);
      ChannelSource* source = property_channel->source();
      if (c.property >= 0) {
        auto* ref = dynamic_cast<PropertyRef*>(source);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->property_id(), static_cast<uint32_t>(c.property));
      } else if (c.point >= 0) {
        auto* ref = dynamic_cast<PointRef*>(source);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->address(), static_cast<uint32_t>(c.point));
        EXPECT_EQ(channel->record().value, 3.5);
      } else {
        EXPECT_EQ(source, nullptr);
        EXPECT_TRUE(model::IsNoValue(channel->record().value));
        EXPECT_EQ(channel->record().qualifier, model::QUALITY_MISCONFIGURED);
      }
    }
    // None of them can be written.
    try {
      // A refusal is thrown as a bare StatusCode, so the line after the call is reached only when
      // the write was accepted.
      channel->Write(nullptr, 1, nullptr, 0);
      ADD_FAILURE() << "written";
    } catch (base::StatusCode code) {
      EXPECT_EQ(code, base::kResultNotImplemented);
    }
  }
}

// Without a device the channel still has a definite value, 0 with a time, unlike a property
// channel, which shows no value. It then goes to 1 and back to 0 as the device comes and goes.
TEST_F(DeviceNodeTest, EnabledFollowsTheDevice) {
  std::unique_ptr<ChannelSource> enabled = device_->CreateChannel("Enabled");
  EXPECT_EQ(enabled->record().value, 0.0);
  EXPECT_NE(enabled->record().time, 0u);
  CellRecorder heard;
  enabled->set_listener(&heard);
  Give(device_.get());
  ASSERT_FALSE(heard.values.empty());
  EXPECT_EQ(heard.values.back().value, 1.0);
  device_->SetDevice(nullptr);
  EXPECT_EQ(heard.values.back().value, 0.0);
}

// One channel is followed through four states: unbound, first device (5), unbound again, second
// device (7). The last value is 7 and not 12 because the count belongs to the device and not to
// the channel. Losing a device is not a closing, so the listener's closed count stays 0.
TEST_F(DeviceNodeTest, PropertyChannelSurvivesItsDevice) {
  std::unique_ptr<ChannelSource> channel = device_->CreateChannel("MsgIn");
  // Unbound from the start.
  EXPECT_TRUE(model::IsNoValue(channel->record().value));
  EXPECT_EQ(channel->record().qualifier, model::QUALITY_MISCONFIGURED);
  CellRecorder heard;
  channel->set_listener(&heard);

  TestDevice* first = Give(device_.get());
  first->AddToProperty(kPropertyMsgIn, 5);
  ASSERT_FALSE(heard.values.empty());
  EXPECT_EQ(heard.values.back().value, 5.0);

  device_->SetDevice(nullptr);
  EXPECT_TRUE(model::IsNoValue(heard.values.back().value));
  EXPECT_EQ(heard.values.back().qualifier, model::QUALITY_MISCONFIGURED);

  TestDevice* second = Give(device_.get());
  second->AddToProperty(kPropertyMsgIn, 7);
  EXPECT_EQ(heard.values.back().value, 7.0);
  EXPECT_EQ(channel->record().value, 7.0);
  EXPECT_EQ(heard.closed, 0);
}

TEST_F(DeviceNodeTest, NodeGoingFirstCutsChannelsAndConnectionsLoose) {
  Give(device_.get());
  std::unique_ptr<ChannelSource> property = device_->CreateChannel("Conns");
  std::unique_ptr<ChannelSource> state = device_->CreateChannel("Online");
  std::unique_ptr<ChannelSource> dropped = device_->CreateChannel("MsgIn");
  CellRecorder property_heard, state_heard, dropped_heard;
  property->set_listener(&property_heard);
  state->set_listener(&state_heard);
  dropped->set_listener(&dropped_heard);
  // This listener deletes its channel from inside OnClosed, so the node's destructor must stand
  // losing a channel while it is still detaching them.
  dropped_heard.on_closed = [&](model::ValueCell*) { dropped.reset(); };

  EventRecorder sink;
  std::unique_ptr<model::EventFeed> connection = device_->ConnectEvents();
  connection->set_sink(&sink);
  model::EventRecord record;
  record.message = u"line";
  device_->DeliverEvent(record);
  EXPECT_EQ(sink.events.size(), 1u);

  device_.reset();
  EXPECT_EQ(property_heard.closed, 1);
  EXPECT_EQ(state_heard.closed, 1);
  EXPECT_EQ(dropped, nullptr);
  EXPECT_EQ(static_cast<PropertyChannel*>(property.get())->source(), nullptr);
  // The connection stays open, hears nothing more, and goes without error.
  connection->Start();
  connection->Acknowledge({}, 1);
  // The former parent has no connection of its own, so the event count stays at the one delivered
  // before the node went.
  link_->DeliverEvent(record);
  EXPECT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(static_cast<DeviceEventConnection*>(connection.get())->node(), nullptr);
  connection.reset();
  property.reset();
  state.reset();
  // The parent forgot its child.
  EXPECT_TRUE(link_->children().empty());
}

}  // namespace
}  // namespace devices
