// The services of the data provider as a user session makes them: connects
// to "MetrixData", "TimedData" and a device's "EventSource", over the
// Real-Time Server with the default configuration.
#include "server/app/core/service_registry.h"

#include <optional>
#include <string>

#include "common/base/status.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "server/app/events/event_session_handlers.h"
#include "server/app/realtime/realtime_session_test_support.h"
#include "server/app/realtime/timed_data_session.h"

namespace server::test {
namespace {

// What a connect ends with, and the line it leaves in the session's log.
struct ConnectCase {
  const char* service;
  const char* argument;
  bool connected;
  const char* line;  // null: none expected
};

class ServiceRegistryTest : public RealTimeSessionTest {
 protected:
  // Connects and checks the outcome; the endpoint.
  TestClient::Endpoint Check(TestClient* client, const ConnectCase& c) {
    TestClient::Endpoint endpoint = client->Connect(c.service, c.argument);
    EXPECT_EQ(endpoint.ok(), c.connected);
    if (!c.connected) {
      EXPECT_EQ(endpoint.error, base::kResultFail);
    }
    if (c.line) {
      EXPECT_EQ(log_.Count(c.line), 1) << c.line;
    }
    return endpoint;
  }
};

TEST_F(ServiceRegistryTest, TimedDataConnectsItemsAndFormulasAndRefusesTheRest) {
  const ConnectCase kCases[] = {
      {"TimedData", "TIT.1", true, nullptr},
      {"TimedData", "TIT.1+1", true, nullptr},
      {"TimedData", "TIT.999", false, "[root] Error on connect TIMED_DATA - "},
      {"MetrixData", "", true, nullptr},
  };
  auto root = LogIn("root");
  for (const ConnectCase& c : kCases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.argument);
    TestClient::Endpoint endpoint = Check(root.get(), c);
    // A TimedData connection hears the current value at once, written
    // straight into the user session's connection: tag 4, length 28 and
    // the record, nothing more.
    if (endpoint.ok() && std::string(c.service) == "TimedData") {
      std::optional<ClientMessage> current = root->Next(endpoint.local_id);
      ASSERT_TRUE(current);
      EXPECT_EQ(current->type, model::kTimedDataCurrent);
      uint8_t tag = 0;
      uint32_t length = 0;
      model::TVQ record;
      ASSERT_TRUE(current->Read(&tag, &length, &record));
      EXPECT_EQ(tag, 4);
      EXPECT_EQ(length, 28u);
      EXPECT_EQ(current->bytes.size(), base::Pickle::kHeaderSize + 1 + 4 + 28);
    }
  }
}

TEST_F(ServiceRegistryTest, AnEventSourceWithARowPathFollowsThatDevice) {
  const ConnectCase kCases[] = {
      {"EventSource", "IEC_DEV.99", false, "[root] Can't create event source IEC_DEV.99"},
      {"EventSource", "IEC_DEV.", false, "[root] Can't parse event source IEC_DEV."},
      {"EventSource", "IEC_DEV.1", true, nullptr},
  };
  auto root = LogIn("root");
  TestClient::Endpoint device_events;
  for (const ConnectCase& c : kCases) {
    SCOPED_TRACE(c.argument);
    device_events = Check(root.get(), c);
  }
  ASSERT_TRUE(device_events.ok());
  devices::DeviceScanner* scanner = provider()->device_scanner();
  scanner->WriteLog(scanner->FindNode({model::TABLE_IEC_DEV, 1}), "проверка");
  std::optional<ClientMessage> event = root->Next(device_events.local_id);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, model::kEventRecordMessage);
}

class ServiceRegistryBeforeStartTest : public ServiceRegistryTest {
 protected:
  ServiceRegistryBeforeStartTest() { start_real_time_ = false; }
};

TEST_F(ServiceRegistryBeforeStartTest, ItemsAndDeviceEventsWaitForTheTags) {
  const ConnectCase kCases[] = {
      {"TimedData", "TIT.1", false, "[root] Error on connect TIMED_DATA - "},
      {"EventSource", "IEC_DEV.1", false, "[root] Can't create event source IEC_DEV.1"},
      // Its commands are refused until then.
      {"MetrixData", "", true, nullptr},
  };
  auto root = LogIn("root");
  for (const ConnectCase& c : kCases) {
    SCOPED_TRACE(c.service);
    Check(root.get(), c);
  }
}

// Without a data provider its services are unknown.
class ServiceRegistryWithoutProviderTest : public SessionTest {};

TEST_F(ServiceRegistryWithoutProviderTest, TheDataProvidersServicesAreUnknown) {
  auto root = LogIn("root");
  for (const char* service : {"MetrixData", "TimedData"}) {
    SCOPED_TRACE(service);
    TestClient::Endpoint endpoint = root->Connect(service, "TIT.1");
    EXPECT_FALSE(endpoint.ok());
    EXPECT_EQ(endpoint.error, base::kResultFail);
    EXPECT_EQ(log_.Count(std::string("[root] Unknown service ") + service), 1);
  }
}

}  // namespace
}  // namespace server::test
