/*
 * Fills an equipment store, starts a scanner on it, edits rows and checks which devices start,
 * update, stop or go away. Rows added before Start() are built without events; later edits reach
 * the scanner through the tree it follows, so each test adds its initial rows first. The outcome
 * is read from the devices' journal, the recorded events, the scanner's log and the device found
 * for a row. The log tests also read the protocol log files, which lie in a temporary data
 * directory.
 */
#include "server/devices/device_scanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/base/status.h"
#include "server/devices/device_test_support.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace devices {
namespace {

using model::RowRef;
using model::TABLE_IEC_DEV;
using model::TABLE_IEC_LINK;
using model::TABLE_MODBUS_PORTS;
using model::TABLE_SUBS;
using test::EquipmentStore;
using test::TestDevice;

// Makes a TestDevice for every IEC link; other top rows get none.
class TestScanner : public DeviceScanner {
 public:
  // The journal outlives the scanner, whose base deletes the devices.
  explicit TestScanner(std::vector<std::string>* journal_of_devices)
      : journal(*journal_of_devices) {}
  // Refers to the fixture's own vector, so clearing either name clears both. Once the scanner is
  // gone only the fixture's name may be used.
  std::vector<std::string>& journal;
  std::vector<int32_t> maps_made;
  // Read only at the moment a link's device is made. A running device is made to fail through its
  // own `fail` flag instead.
  bool fail_links = false;

 protected:
  // The flag is set before the scanner gets the device, so that already its first initialization
  // fails. A null result for another kind leaves the row without a device and is logged as "Can't
  // create device of such type".
  std::unique_ptr<Device> CreateDevice(uint8_t kind) override {
    if (kind != TABLE_IEC_LINK) return nullptr;
    auto device = std::make_unique<TestDevice>(&journal);
    device->fail = fail_links;
    return device;
  }
  // The returned map ends up as the device's transmission_map(); the recorded ids show for which
  // rows one was asked.
  std::unique_ptr<TransmissionMap> CreateTransmissionMap(int32_t row_id,
                                                         base::LogTarget*) override {
    maps_made.push_back(row_id);
    return std::make_unique<TransmissionMap>();
  }
};

// Serves both as the scanner's event sink and as the sink of single event connections, which lets
// the tests tell the two routes apart.
class ScannerEventRecorder : public model::EventSink {
 public:
  void OnEvent(const model::EventRecord& record) override { events.push_back(record); }
  // "<text> <kind>.<id>" per event.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const model::EventRecord& e : events)
      lines.push_back(base::WideToNarrow(e.message) + " " + std::to_string(e.item.kind) + "." +
                      std::to_string(e.item.id));
    return lines;
  }
  std::vector<model::EventRecord> events;
};

using Lines = std::vector<std::string>;

// Must give the same format as ScannerEventRecorder::Lines(). With kDeviceStartedText, an IEC link
// (kind 10) and id 1 the result is "Запуск устройства 10.1".
std::string Event(const char16_t* text, model::TableKind kind, int32_t id) {
  return base::WideToNarrow(text) + " " + std::to_string(kind) + "." + std::to_string(id);
}

// The order of the members matters: they are destroyed from the last to the first, so the scanner
// goes while the store, the sinks and the journal that its devices write to still exist.
class DeviceScannerTest : public ::testing::Test {
 protected:
  // Call it once per test, after the initial rows are added. The items pointer is null, which
  // Initialize allows.
  void Start() {
    scanner_ = std::make_unique<TestScanner>(&journal_);
    scanner_->Initialize(store_.equipment_root(), &events_, &store_, nullptr, &log_);
  }
  // Null means either no node or a node without device; a test that has to tell them apart asks
  // FindNode as well. The cast relies on all devices in these tests being TestDevices.
  TestDevice* DeviceOf(model::TableKind kind, int32_t id) {
    DeviceNode* node = scanner_->FindNode({kind, id});
    return node ? static_cast<TestDevice*>(node->device()) : nullptr;
  }

  test_support::ScopedTempDir data_{"devices_test"};
  // Comes after data_, whose path it takes, and before the scanner exists, so that the protocol
  // logs are written below the temporary directory.
  test_support::ScopedEnv data_env_{"SCADA_DATA_DIR", data_.path().c_str()};
  EquipmentStore store_;
  ScannerEventRecorder events_;
  test_support::LogRecorder log_;
  std::vector<std::string> journal_;
  std::unique_ptr<TestScanner> scanner_;
};

TEST_F(DeviceScannerTest, DefaultConfigurationStartsNothingUntilEnabled) {
  // As a new configuration holds them: a disabled link with a disabled
  // device.
  const int32_t link = store_.AddLink("Локальный МЭК-104", true);
  const int32_t device = store_.AddDevice("Устройство 1", true, link);
  Start();
  // Disabled rows have nodes too; only the device is missing.
  ASSERT_NE(scanner_->FindNode({TABLE_IEC_LINK, link}), nullptr);
  ASSERT_NE(scanner_->FindNode({TABLE_IEC_DEV, device}), nullptr);
  EXPECT_EQ(DeviceOf(TABLE_IEC_LINK, link), nullptr);
  EXPECT_EQ(DeviceOf(TABLE_IEC_DEV, device), nullptr);
  EXPECT_TRUE(events_.events.empty());
  EXPECT_TRUE(scanner_->journal.empty());
  EXPECT_TRUE(log_.Has("[Scanner] Node {Устройство 1 : Локальный МЭК-104}"));

  // The link starts; its device's own row is still disabled.
  store_.SetDisabled(TABLE_IEC_LINK, link, false);
  // The whole list is compared, so an extra event for the still disabled IEC device would fail
  // here.
  EXPECT_EQ(events_.Lines(), Lines{Event(kDeviceStartedText, TABLE_IEC_LINK, link)});
  ASSERT_NE(DeviceOf(TABLE_IEC_LINK, link), nullptr);
  EXPECT_EQ(DeviceOf(TABLE_IEC_DEV, device), nullptr);
  // An "init" entry holds kind and id, here 10 for an IEC link; a "delete" entry holds the id
  // alone.
  EXPECT_EQ(scanner_->journal, Lines{"init 10." + std::to_string(link)});
  EXPECT_EQ(scanner_->maps_made, std::vector<int32_t>{link});
  EXPECT_NE(DeviceOf(TABLE_IEC_LINK, link)->transmission_map(), nullptr);
  EXPECT_FALSE(log_.Has("Can't create device"));
}

// Stop events and deletions run in different orders: the link announces its stop first, then its
// devices, the last added first, but the link's own device object is deleted last. A device below
// must not outlive the one that made it.
TEST_F(DeviceScannerTest, DisablingALinkStopsItsDevicesChildrenFirst) {
  const int32_t link = store_.AddLink("L", false);
  const int32_t a = store_.AddDevice("A", false, link);
  const int32_t b = store_.AddDevice("B", false, link);
  Start();
  ASSERT_NE(DeviceOf(TABLE_IEC_DEV, a), nullptr);
  ASSERT_NE(DeviceOf(TABLE_IEC_DEV, b), nullptr);
  EXPECT_TRUE(events_.events.empty());  // none at start
  // Drops the "init" entries of the start, so that the count below covers the stop alone.
  scanner_->journal.clear();

  store_.SetDisabled(TABLE_IEC_LINK, link, true);
  const Lines stopped = events_.Lines();
  ASSERT_EQ(stopped.size(), 3u);
  EXPECT_EQ(stopped[0], Event(kDeviceStoppedText, TABLE_IEC_LINK, link));
  EXPECT_EQ(Lines(stopped.begin() + 1, stopped.end()),
            (Lines{Event(kDeviceStoppedText, TABLE_IEC_DEV, b),
                   Event(kDeviceStoppedText, TABLE_IEC_DEV, a)}));
  // Three deletions and nothing else; of their order only the link's last place is checked.
  ASSERT_EQ(scanner_->journal.size(), 3u);
  EXPECT_EQ(scanner_->journal.back(), "delete " + std::to_string(link));
  EXPECT_EQ(DeviceOf(TABLE_IEC_DEV, a), nullptr);
  EXPECT_EQ(DeviceOf(TABLE_IEC_LINK, link), nullptr);

  // Enabled again: the link, then its devices.
  events_.events.clear();
  store_.SetDisabled(TABLE_IEC_LINK, link, false);
  const Lines started = events_.Lines();
  // One event for each of the three; only the link's place is fixed, because its devices can be
  // made only once it runs.
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0], Event(kDeviceStartedText, TABLE_IEC_LINK, link));
  EXPECT_NE(DeviceOf(TABLE_IEC_DEV, a), nullptr);
  EXPECT_NE(DeviceOf(TABLE_IEC_DEV, b), nullptr);

  // An edit of a running device updates it, and only it.
  events_.events.clear();
  TestDevice* before = DeviceOf(TABLE_IEC_LINK, link);
  // Writing the value that is already there still counts as a change of the row. Several tests use
  // this to cause an edit without altering anything.
  store_.SetDisabled(TABLE_IEC_LINK, link, false);
  EXPECT_EQ(events_.Lines(), Lines{Event(kDeviceUpdatedText, TABLE_IEC_LINK, link)});
  // The same object after the update: the device is initialized again in place, so whatever refers
  // to it stays valid.
  EXPECT_EQ(DeviceOf(TABLE_IEC_LINK, link), before);
  // One initialization from the start and one from the update.
  EXPECT_EQ(before->init_count, 2);
  // This device was made anew when the link was enabled again, so its count of 1 comes from that
  // start and the link's update added nothing.
  EXPECT_EQ(DeviceOf(TABLE_IEC_DEV, a)->init_count, 1);
}

// A collector has a node but no device, so the scanner has to look past it in each direction:
// links below it are still made as top devices, and its disabled flag still reaches them.
TEST_F(DeviceScannerTest, CollectorIsTransparent) {
  const int32_t subs = store_.AddSubs("Коллектор");
  const int32_t link = store_.AddLink("L", false, subs);
  const int32_t device = store_.AddDevice("D", false, link);
  Start();
  EXPECT_EQ(scanner_->FindNode({TABLE_SUBS, subs})->device(), nullptr);
  ASSERT_NE(DeviceOf(TABLE_IEC_LINK, link), nullptr);
  ASSERT_NE(DeviceOf(TABLE_IEC_DEV, device), nullptr);
  // The missing device of a collector is normal and must not be reported, unlike that of a row
  // whose kind should have one.
  EXPECT_FALSE(log_.Has("Can't create device"));

  // Its state does not hold the link offline.
  DeviceOf(TABLE_IEC_LINK, link)->SetOnlineForTest(true);
  DeviceOf(TABLE_IEC_DEV, device)->SetOnlineForTest(true);
  EXPECT_TRUE(scanner_->FindNode({TABLE_IEC_LINK, link})->online());
  EXPECT_TRUE(scanner_->FindNode({TABLE_IEC_DEV, device})->online());

  // A link added below it later starts as well.
  const int32_t later = store_.AddLink("L2", false, subs);
  EXPECT_NE(DeviceOf(TABLE_IEC_LINK, later), nullptr);
  // The rows present at Start() raised nothing, so the new link's event is the only one.
  EXPECT_EQ(events_.Lines(), Lines{Event(kDeviceStartedText, TABLE_IEC_LINK, later)});

  // Disabled, it stops what is below it; enabled, it starts it again.
  events_.events.clear();
  store_.SetDisabled(TABLE_SUBS, subs, true);
  EXPECT_EQ(DeviceOf(TABLE_IEC_LINK, link), nullptr);
  EXPECT_EQ(DeviceOf(TABLE_IEC_DEV, device), nullptr);
  EXPECT_EQ(DeviceOf(TABLE_IEC_LINK, later), nullptr);
  // One stop each for the first link, its device and the later link. The collector adds none,
  // having no device to stop.
  EXPECT_EQ(events_.events.size(), 3u);
  store_.SetDisabled(TABLE_SUBS, subs, false);
  EXPECT_NE(DeviceOf(TABLE_IEC_LINK, link), nullptr);
  EXPECT_NE(DeviceOf(TABLE_IEC_DEV, device), nullptr);
  EXPECT_NE(DeviceOf(TABLE_IEC_LINK, later), nullptr);
  // An edit of the collector leaves its running devices alone.
  events_.events.clear();
  // The same edit on a running link raises an update event; here there is no device to update, and
  // the links below are not touched.
  store_.SetDisabled(TABLE_SUBS, subs, false);
  EXPECT_TRUE(events_.events.empty());
}

// Both enabled rows are held back only by the row above them: the device by its disabled link, the
// link "Hidden" by its disabled collector.
TEST_F(DeviceScannerTest, NodesBelowADisabledRowStayQuiet) {
  const int32_t subs = store_.AddSubs("S", true);
  const int32_t link = store_.AddLink("L", true);
  Start();
  // Added and edited below a disabled row: no start, no complaint.
  const int32_t device = store_.AddDevice("D", false, link);
  const int32_t hidden = store_.AddLink("Hidden", false, subs);
  // The row is enabled already, so this is a plain edit. It must not start the device while the
  // link above is disabled.
  store_.SetDisabled(TABLE_IEC_DEV, device, false);
  store_.SetDisabled(TABLE_IEC_LINK, hidden, false);
  EXPECT_TRUE(events_.events.empty());
  // An attempt to make the device under a link without one would leave this line, so its absence
  // shows that the scanner did not try.
  EXPECT_FALSE(log_.Has("Can't create device"));
  EXPECT_EQ(DeviceOf(TABLE_IEC_DEV, device), nullptr);
  EXPECT_EQ(DeviceOf(TABLE_IEC_LINK, hidden), nullptr);
  EXPECT_NE(scanner_->FindNode({TABLE_IEC_DEV, device}), nullptr);
}

// Covers the three ways to end without a device: a kind that has none, a running device that
// refuses an update, and a new device that fails to start.
TEST_F(DeviceScannerTest, KindsWithoutDeviceAndFailingStarts) {
  model::ModbusPortRecord port = model::MakeRecord<model::ModbusPortRecord>(1);
  port.name.Set("P");
  store_.schema().GetTable(TABLE_MODBUS_PORTS).InsertRow(&port);
  const int32_t link = store_.AddLink("L", false);
  const int32_t device = store_.AddDevice("D", false, link);
  Start();
  // The parent is shown empty because the port is a top row.
  EXPECT_TRUE(log_.Has("[Scanner] Can't create device of such type: device={P}, parent={}"));
  // The port's failure does not keep the rows after it from starting.
  ASSERT_NE(DeviceOf(TABLE_IEC_DEV, device), nullptr);

  // An update that the link refuses stops it, its devices first.
  scanner_->journal.clear();
  // Takes effect at the next initialization, which the edit on the next line brings about.
  DeviceOf(TABLE_IEC_LINK, link)->fail = true;
  store_.SetDisabled(TABLE_IEC_LINK, link, false);
  EXPECT_TRUE(log_.Has("[Scanner] Device failed to update {L} - bad settings"));
  // The refused "init" is recorded before the failure shows. Then the link's device goes, and the
  // link last, as when a link is disabled.
  EXPECT_EQ(scanner_->journal,
            (Lines{"init 10." + std::to_string(link), "delete " + std::to_string(device),
                   "delete " + std::to_string(link)}));
  EXPECT_EQ(DeviceOf(TABLE_IEC_LINK, link), nullptr);

  // A link that cannot start stays without device; nothing below it starts.
  scanner_->fail_links = true;
  // The link has no device now, so the same edit leads to a start instead of an update. The new
  // device takes its `fail` from fail_links.
  store_.SetDisabled(TABLE_IEC_LINK, link, false);
  EXPECT_EQ(DeviceOf(TABLE_IEC_LINK, link), nullptr);
  // The row itself is enabled, but a device below a link can be made only by the link's device,
  // which does not exist.
  EXPECT_EQ(DeviceOf(TABLE_IEC_DEV, device), nullptr);
}

// A move or removal takes a device away for good, even though its row may live on elsewhere in the
// tree.
TEST_F(DeviceScannerTest, RemovingAndMovingRows) {
  const int32_t first = store_.AddLink("L1", false);
  const int32_t second = store_.AddLink("L2", false);
  const int32_t device = store_.AddDevice("D", false, first);
  Start();
  scanner_->journal.clear();

  // Moved below another link: made anew there.
  store_.SetParent(TABLE_IEC_DEV, device, second);
  // No update in place: the old device belonged to the first link, so it is deleted before the
  // second link makes a new one. Neither link is initialized again.
  EXPECT_EQ(scanner_->journal,
            (Lines{"delete " + std::to_string(device), "init 11." + std::to_string(device)}));
  // The node hangs below the new parent too, on which its log path and the disabled state it
  // inherits depend.
  EXPECT_EQ(scanner_->FindNode({TABLE_IEC_DEV, device})->parent(),
            scanner_->FindNode({TABLE_IEC_LINK, second}));
  EXPECT_NE(DeviceOf(TABLE_IEC_DEV, device), nullptr);

  // Removed with its link: the device first.
  scanner_->journal.clear();
  events_.events.clear();
  store_.Remove(TABLE_IEC_LINK, second);
  EXPECT_EQ(scanner_->journal,
            (Lines{"delete " + std::to_string(device), "delete " + std::to_string(second)}));
  // Here the events come children first, in step with the deletions, whereas on disabling the
  // link's event leads.
  EXPECT_EQ(events_.Lines(), (Lines{Event(kDeviceDeletedText, TABLE_IEC_DEV, device),
                                    Event(kDeviceDeletedText, TABLE_IEC_LINK, second)}));
  // Disabling a row keeps its node; removing the row takes the node as well.
  EXPECT_EQ(scanner_->FindNode({TABLE_IEC_DEV, device}), nullptr);

  // Going away, the scanner deletes what is left, without events.
  events_.events.clear();
  // Cleared and read through the fixture's name, because the scanner's reference is gone after the
  // reset.
  journal_.clear();
  scanner_.reset();
  EXPECT_EQ(events_.events.size(), 0u);
  // Only the first link is left; the moved device went with the second one.
  EXPECT_EQ(journal_, Lines{"delete " + std::to_string(first)});
  EXPECT_TRUE(log_.Has("[Scanner] Destroying"));
}

TEST_F(DeviceScannerTest, DeviceLogLinesReachTheProtocolLogAndTheConnections) {
  const int32_t link = store_.AddLink("L", false);
  const int32_t device = store_.AddDevice("D", false, link);
  Start();
  // Declared before the feeds, which are therefore destroyed first and never hold a sink that is
  // gone.
  ScannerEventRecorder link_sink, device_sink;
  std::unique_ptr<model::EventFeed> link_feed = scanner_->ConnectEvents({TABLE_IEC_LINK, link});
  std::unique_ptr<model::EventFeed> device_feed =
      scanner_->ConnectEvents({TABLE_IEC_DEV, device});
  ASSERT_NE(link_feed, nullptr);
  ASSERT_NE(device_feed, nullptr);
  link_feed->set_sink(&link_sink);
  device_feed->set_sink(&device_sink);

  // The finished text "50% done ok" contains a percent sign again, so formatting it a second time
  // on its way to the log or the events would spoil it.
  DeviceOf(TABLE_IEC_DEV, device)->logger()->Printf("50%% done %s", "ok");
  ASSERT_EQ(device_sink.events.size(), 1u);
  // The link's connection hears the line as well, since a line goes to the connections of every
  // node above the device.
  ASSERT_EQ(link_sink.events.size(), 1u);
  const model::EventRecord& event = device_sink.events[0];
  EXPECT_EQ(event.severity, kDeviceLogSeverity);
  EXPECT_EQ(event.item, (RowRef{TABLE_IEC_DEV, device}));
  EXPECT_EQ(event.message, u"50% done ok");
  EXPECT_TRUE(events_.events.empty());  // not the event server's

  // One line in the "iec" log.
  ASSERT_NE(scanner_->FindLogger(TABLE_IEC_DEV), nullptr);
  // Both kinds share one log object, so lines of links and their devices stand in one file in the
  // order written.
  EXPECT_EQ(scanner_->FindLogger(TABLE_IEC_DEV), scanner_->FindLogger(TABLE_IEC_LINK));
  EXPECT_NE(scanner_->FindLogger(TABLE_IEC_DEV), scanner_->FindLogger(model::TABLE_MODBUS_DEVICES));
  // Counts the lines that contain the text, in the files whose names begin with "iec_". It flushes
  // first, since lines may still be buffered. std::getline splits at the line feed and keeps the
  // carriage return, so a search text ending in "\r" matches only at the end of a line.
  auto lines_with = [&](const std::string& text) {
    base::FlushLogFiles();
    int lines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data_.path() + "/logs")) {
      if (entry.path().filename().string().rfind("iec_", 0) != 0) continue;
      std::ifstream file(entry.path());
      for (std::string line; std::getline(file, line);)
        lines += line.find(text) != std::string::npos;
    }
    return lines;
  };
  EXPECT_EQ(lines_with("[D : L] 50% done ok"), 1);

  // The path follows a renamed node above; a NUL ends the line's text; an
  // event goes to the connections that are left, and none is made for none.
  store_.Rename(TABLE_IEC_LINK, link, "Линия");
  // From here on only the link's connection hears the device.
  device_feed.reset();
  DeviceOf(TABLE_IEC_DEV, device)->logger()->Write("next");
  // The zero puts a NUL in the middle of the text: the file line stops at "cut", while the event
  // carries everything.
  DeviceOf(TABLE_IEC_DEV, device)->logger()->Printf("%s%c%s", "cut", 0, "off");
  EXPECT_EQ(lines_with("[D : Линия] next"), 1);
  EXPECT_EQ(lines_with("[D : Линия] cut\r"), 1);
  ASSERT_EQ(link_sink.events.size(), 3u);
  EXPECT_EQ(link_sink.events[1].message, u"next");
  // The length is given because the literal would otherwise end at the NUL: 3 units, the NUL and 3
  // more make 7.
  EXPECT_EQ(link_sink.events[2].message, std::u16string(u"cut\0off", 7));
  link_feed.reset();
  DeviceOf(TABLE_IEC_DEV, device)->logger()->Write("unheard");
  EXPECT_EQ(lines_with("[D : Линия] unheard"), 1);
  EXPECT_EQ(link_sink.events.size(), 3u);

  // Lines handed on together: each with the path, cut at a NUL, in their
  // order; while a connection hears them, each is an event too.
  const std::string cut("together\0cut", 12);
  // The views point into `cut`, which has to live as long as they do. Its view spans 12
  // characters, the NUL included.
  const std::vector<std::string_view> together = {"together one", cut, "together two"};
  // The first pass has no listener, so the lines take the direct way to the protocol log; the
  // second pass below has one. Both must leave the same lines in the file.
  DeviceOf(TABLE_IEC_DEV, device)->logger()->WriteLines(together);
  EXPECT_EQ(lines_with("[D : Линия] together one\r"), 1);
  EXPECT_EQ(lines_with("[D : Линия] together\r"), 1);
  EXPECT_EQ(lines_with("[D : Линия] together two\r"), 1);
  EXPECT_EQ(link_sink.events.size(), 3u);
  link_feed = scanner_->ConnectEvents({TABLE_IEC_LINK, link});
  ASSERT_NE(link_feed, nullptr);
  link_feed->set_sink(&link_sink);
  DeviceOf(TABLE_IEC_DEV, device)->logger()->WriteLines(together);
  // One line from each pass. A heard line must not be written twice, once for the event and once
  // for the log.
  EXPECT_EQ(lines_with("[D : Линия] together one\r"), 2);
  EXPECT_EQ(lines_with("[D : Линия] together\r"), 2);
  EXPECT_EQ(lines_with("[D : Линия] together two\r"), 2);
  ASSERT_EQ(link_sink.events.size(), 6u);
  EXPECT_EQ(link_sink.events[3].message, u"together one");
  EXPECT_EQ(link_sink.events[4].message, std::u16string(u"together\0cut", 12));
  EXPECT_EQ(link_sink.events[5].message, u"together two");
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(data_.path() + "/logs")) {
    if (entry.path().filename().string().rfind("iec_", 0) == 0)
      text += test_support::ReadFile(entry.path().string());
  }
  const size_t one = text.find("together one"), two = text.find("together two");
  // The bracket before and the carriage return after pin the cut line, since "together" alone
  // would already match "together one". A line that is not found gives npos, which fails the
  // comparison below.
  const size_t between = text.find("] together\r");
  EXPECT_TRUE(one < between && between < two) << text;
}

// Composed lines of a device: in the protocol log each with the path and
// the lead, cut at a NUL, in their order; while a connection hears them,
// each is an event too (uncut, as a line given as a text).
TEST_F(DeviceScannerTest, ComposedDeviceLinesReachTheProtocolLogAndTheConnections) {
  const int32_t link = store_.AddLink("L", false);
  const int32_t device = store_.AddDevice("D", false, link);
  Start();
  const std::vector<std::string> texts = {"first", std::string("cut\0off", 7), "last"};
  // Lines that nobody hears are composed straight in the protocol log, heard ones go by way of
  // events; the last case shows that an empty lead adds nothing.
  const struct {
    const char* lead;
    bool heard;
  } kCases[] = {{"unheard ", false}, {"heard ", true}, {"", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lead);
    // Made anew in each round, so the event count starts at zero; it stands before the feed that
    // uses it.
    ScannerEventRecorder link_sink;
    std::unique_ptr<model::EventFeed> feed;
    if (c.heard) {
      feed = scanner_->ConnectEvents({TABLE_IEC_LINK, link});
      ASSERT_NE(feed, nullptr);
      feed->set_sink(&link_sink);
    }
    DeviceOf(TABLE_IEC_DEV, device)
        ->logger()
        ->WriteComposed(c.lead, texts.size(), test_support::ComposedTexts(texts, 2));
    base::FlushLogFiles();
    // Holds the lines of the earlier rounds too, which is why only the last three are compared.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(data_.path() + "/logs")) {
      if (entry.path().filename().string().rfind("iec_", 0) == 0)
        log += test_support::ReadFile(entry.path().string());
    }
    const std::string lead = "[D : L] " + std::string(c.lead);
    // The last three lines, without their stamps.
    std::vector<std::string> written;
    // Walks backwards from the end of the text; `end` lies just behind a line's "\r\n". Searching
    // from end - 3 skips that line's own ending and finds the one before. For "[D : L] first" (13
    // characters) starting at 100 with its 15-character stamp, `end` is 130 and the text taken is
    // 13 characters from 115.
    for (size_t end = log.size(); written.size() < 3 && end >= 2;) {
      const size_t begin = log.rfind("\r\n", end - 3);
      const size_t start = begin == std::string::npos ? 0 : begin + 2;
      written.insert(written.begin(), log.substr(start + 15, end - 2 - start - 15));
      end = start;
    }
    EXPECT_EQ(written, (Lines{lead + "first", lead + "cut", lead + "last"}));
    if (c.heard) {
      // The events carry the lead but not the node's path, and the text behind the NUL is kept.
      ASSERT_EQ(link_sink.events.size(), 3u);
      EXPECT_EQ(link_sink.events[0].message, base::NarrowToWide(std::string(c.lead) + "first"));
      EXPECT_EQ(link_sink.events[1].message,
                base::NarrowToWide(std::string(c.lead) + std::string("cut\0off", 7)));
    } else {
      EXPECT_TRUE(link_sink.events.empty());
    }
  }
}

TEST_F(DeviceScannerTest, RowsWithoutNodeOrDevice) {
  const int32_t link = store_.AddLink("L", true);
  Start();
  const uint8_t data[8] = {};
  // The null reference, a disabled row that has a node but no device, and an id without a row: all
  // three must end in the same error.
  for (RowRef ref : {RowRef{}, RowRef{TABLE_IEC_LINK, link}, RowRef{TABLE_IEC_LINK, 99}}) {
    SCOPED_TRACE(ref.id);
    try {
      scanner_->ExecuteRequest(ref, nullptr, "1", 1, data);
      // Not FAIL(), which would leave the test and skip the remaining references.
      ADD_FAILURE() << "no exception";
    } catch (base::StatusCode code) {
      EXPECT_EQ(code, base::STATUS_DEVICE_ERROR);
    }
  }
  // An absent node is reported by null and a log line here, not by an exception as with requests
  // and channels.
  EXPECT_EQ(scanner_->ConnectEvents({}), nullptr);
  EXPECT_TRUE(log_.Has("[Scanner] Can't find device to connect events"));
  // A node without device has connections and channels all the same.
  EXPECT_NE(scanner_->ConnectEvents({TABLE_IEC_LINK, link}), nullptr);
  EXPECT_NE(scanner_->CreateChannel("Online", {TABLE_IEC_LINK, link}), nullptr);
  try {
    // A channel for an unknown row throws a std::runtime_error, so a caller that catches only
    // status codes does not catch this one.
    scanner_->CreateChannel("Online", {TABLE_IEC_LINK, 99});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Bad device id");
  }
}

}  // namespace
}  // namespace devices
