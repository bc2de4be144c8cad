/*
 * Creates the configuration, real-time, history and event servers, connects them through raw
 * pointers, and hands back both the owners and a context that refers to them. The rest is built
 * around the configuration database, so that server is made first; history and events receive
 * their sources before the real-time server is given all three services. The context only points
 * into the servers and is usable only while the returned components live.
 */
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

ServerComponents BuildServerComponentsWithDevices(std::unique_ptr<devices::DeviceScanner> devices,
                                                  history::StorageFactory history_stores) {
  ServerComponents components;
  auto configuration = std::make_unique<ConfigurationServer>(base::DataDirectory());
  auto real_time = std::make_unique<RealTimeServer>(std::move(devices));
  auto history = std::make_unique<history::HistoryServer>(std::move(history_stores));
  auto events = std::make_unique<EventServer>();

  ConfigurationDatabase* database = &configuration->database();
  history->set_configuration(database);
  events->set_history(&history->service());
  real_time->set_services(database, &history->service(), &events->impl());

  components.context.configuration = database;
  components.context.config_store = database;
  components.context.passwords = &database->passwords();
  components.context.realTime = real_time->data_provider();
  components.context.history = &history->service();
  components.context.events = events.get();
  // Moving a unique_ptr leaves the object at its address, so the pointers stored above stay valid.
  components.configuration = std::move(configuration);
  components.real_time = std::move(real_time);
  components.history = std::move(history);
  components.events = std::move(events);
  return components;
}

}  // namespace server
