// What the session manager and the services it registers are given of the
// started components: filled once all components exist, it lives only
// during start-up; whoever needs a pointer keeps it.
#pragma once

namespace history {
class HistoryService;
}  // namespace history

namespace model {
class ConfigStore;
}  // namespace model

namespace server {

class ConfigurationDatabase;
class RtDataProvider;
class EventServer;
class PasswordStorage;

struct StartContext {
  ConfigurationDatabase* configuration = nullptr;
  // The same database as the configuration store, for the services that
  // know only the store.
  model::ConfigStore* config_store = nullptr;
  RtDataProvider* realTime = nullptr;
  history::HistoryService* history = nullptr;
  EventServer* events = nullptr;
  PasswordStorage* passwords = nullptr;
};

}  // namespace server
