#include "server/app/core/server_components.h"

#include "common/base/file_path.h"
#include "server/app/config/configuration_server.h"
#include "server/app/events/event_server.h"
#include "server/app/realtime/real_time_server.h"
#include "server/devices/field/field_device_scanner.h"
#include "server/history/history_server.h"

namespace server {

ServerComponents BuildServerComponents() {
  return BuildServerComponentsWithDevices(std::make_unique<devices::FieldDeviceScanner>());
}

ServerComponents BuildServerComponentsWithDevices(std::unique_ptr<devices::DeviceScanner> devices) {
  ServerComponents components;
  auto configuration = std::make_unique<ConfigurationServer>(base::DataDirectory());
  components.context.configuration = &configuration->database();
  components.context.config_store = &configuration->database();
  components.context.passwords = &configuration->database().passwords();
  components.configuration = std::move(configuration);
  auto real_time = std::make_unique<RealTimeServer>(std::move(devices));
  components.context.realTime = real_time->data_provider();
  components.real_time = std::move(real_time);
  auto history = std::make_unique<history::HistoryServer>();
  components.context.history = &history->service();
  components.history = std::move(history);
  auto events = std::make_unique<EventServer>();
  components.context.events = events.get();
  components.events = std::move(events);
  return components;
}

}  // namespace server
