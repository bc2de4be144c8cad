#include "server/app/realtime/real_time_server.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/app/realtime/realtime_test_support.h"

namespace server::test {
namespace {

using Lines = std::vector<std::string>;

class RealTimeServerTest : public RealTimeTest {
 protected:
  // The component's own lines (those of its parts carry their prefix).
  Lines OwnLines() const {
    Lines lines;
    for (const std::string& line : log_.lines())
      if (line.empty() || line[0] != '[') lines.push_back(line);
    return lines;
  }
  // Where a line is in the log; -1 when it is not there.
  int IndexOf(const std::string& text) const {
    const Lines lines = log_.lines();
    auto it = std::find(lines.begin(), lines.end(), text);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
  }
};

TEST_F(RealTimeServerTest, ALoadedConfigurationGoesStraightToTheTagsThenDevicesAndTags) {
  OpenConfiguration();
  StartServers();
  ASSERT_NE(server_->data_provider(), nullptr);
  ASSERT_NE(server_->tag_manager(), nullptr);
  // The tags open the items their channels name through the provider.
  EXPECT_EQ(server_->tag_manager()->items(), server_->data_provider());
  EXPECT_FALSE(provider().ready());

  ASSERT_TRUE(test_support::RunUntil(loop_, [this] { return provider().ready(); }));
  EXPECT_EQ(OwnLines(), (Lines{"Loading configuration...", "Creating tags...",
                               "Connecting devices...", "Connecting tags..."}));
  // The provider has what commands need; the devices of the equipment tree
  // run; the tags have their channels.
  EXPECT_EQ(provider().tag_manager(), server_->tag_manager());
  EXPECT_EQ(provider().device_scanner(), server_->device_scanner());
  EXPECT_EQ(scanner_->items(), server_->data_provider());
  ASSERT_NE(provider().event_sink(), nullptr);
  ASSERT_NE(provider().control_tracker(), nullptr);
  EXPECT_NE(scanner_->Find({model::TABLE_IEC_DEV, 1}), nullptr);
  EXPECT_TRUE(log_.Has("[Scanner] Initialization from "));
  EXPECT_NE(GetTag(model::TABLE_TIT, 1)->channel(0), nullptr);
  EXPECT_NE(GetTag(model::TABLE_TS, 1)->channel(0), nullptr);

  // The sink passes events on to the Event Server.
  model::EventRecord event;
  event.message = u"проверка";
  provider().event_sink()->OnEvent(event);
  ASSERT_FALSE(history_.events.empty());
  EXPECT_EQ(history_.events.back().message, u"проверка");
}

TEST_F(RealTimeServerTest, AConfigurationLoadedLaterIsWaitedFor) {
  StartServers();
  test_support::RunTurns(loop_, 10);
  EXPECT_EQ(OwnLines(), Lines{"Loading configuration..."});
  EXPECT_EQ(server_->tag_manager(), nullptr);

  OpenConfiguration();
  ASSERT_TRUE(test_support::RunUntil(loop_, [this] { return provider().ready(); }));
  EXPECT_EQ(OwnLines(), (Lines{"Loading configuration...", "Configuration loaded",
                               "Creating tags...", "Connecting devices...",
                               "Connecting tags..."}));
}

TEST_F(RealTimeServerTest, AServiceNotGivenIsRefused) {
  struct Case {
    const char* missing;
    const char* text;
  };
  const Case kCases[] = {
      {"configuration", "Can't find configuration"},
      {"history", "Can't find history service"},
      {"events", "Can't find event service"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.missing);
    const std::string missing = c.missing;
    RealTimeServer server;
    server.set_services(missing == "configuration" ? nullptr : database_.get(),
                        missing == "history" ? nullptr : &history_,
                        missing == "events" ? nullptr : &events_.impl());
    try {
      server.Start();
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    if (missing == "events") {
      // What came before the missing service is kept.
      EXPECT_EQ(server.configuration(), database_.get());
      EXPECT_EQ(server.history(), &history_);
      EXPECT_EQ(server.event_service(), nullptr);
    }
    // Nothing was handed the provider.
    EXPECT_EQ(server.tag_manager(), nullptr);
    EXPECT_EQ(server.device_scanner()->items(), nullptr);
  }
}

TEST_F(RealTimeServerTest, DestroyedBeforeTheConfigurationLoadedOnlySaysSo) {
  StartServers();
  // Nothing holds the provider before the configuration has loaded.
  EXPECT_EQ(server_->tag_manager(), nullptr);
  EXPECT_EQ(scanner_->items(), nullptr);
  log_.Clear();
  server_.reset();
  EXPECT_EQ(log_.lines(),
            (Lines{"Everything destroyed", "[MetrixData] Destroying", "Destroyed"}));
  // It no longer waits for the load.
  OpenConfiguration();
}

TEST_F(RealTimeServerTest, DestructionGoesTagsThenDevicesThenTheProvider) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  // An item open on a tag closes with it.
  model::ItemLink link(provider().OpenItem("TIT.1"));
  log_.Clear();
  server_.reset();
  EXPECT_EQ(link.source(), nullptr);
  const int destroying = IndexOf("Destroying Real-Time Server...");
  const int tags = IndexOf("[TagManager] Destroying");
  const int everything = IndexOf("Everything destroyed");
  const int devices = IndexOf("[Scanner] Destroying");
  const int provider = IndexOf("[MetrixData] Destroying");
  // What was handed the provider, the tags and the devices, goes before it.
  ASSERT_EQ(destroying, 0);
  EXPECT_LT(destroying, tags);
  EXPECT_LT(tags, everything);
  EXPECT_LT(everything, devices);
  EXPECT_LT(devices, provider);
  EXPECT_EQ(log_.lines().back(), "Destroyed");
}

TEST_F(RealTimeServerTest, DestroyedWhileWaitingForTheHistoryCancelsTheRead) {
  history_.hold_last_values = true;
  OpenConfiguration();
  StartServers();
  server_.reset();
  EXPECT_TRUE(log_.Has("Destroying Real-Time Server..."));
  history_.AnswerLastValues();  // the read was cancelled: nothing runs
  test_support::RunTurns(loop_, 10);
}

}  // namespace
}  // namespace server::test
