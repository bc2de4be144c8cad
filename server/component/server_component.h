// The base of the server's components (configuration, real-time, history and
// event servers): each has a short name for its log files and console prefix,
// a title for the start and stop lines, and a logger of its own, and is
// started once by the application with the start context.
//
// Thread contract: built, started and destroyed on "Main".
#pragma once

#include <string>

#include "common/base/logging.h"

// The components' types are declared here and defined in the rooms above,
// which build on this one.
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

// What every component's Start receives, filled once all components exist.
// It lives only during start-up: a component keeps the pointers it needs.
struct StartContext {
  ConfigurationDatabase* configuration = nullptr;
  // The same database as the configuration store, for the components below
  // the application (history) that know only the store.
  model::ConfigStore* config_store = nullptr;
  RtDataProvider* realTime = nullptr;
  history::HistoryService* history = nullptr;
  EventServer* events = nullptr;
  PasswordStorage* passwords = nullptr;
};

class ServerComponent {
 public:
  ServerComponent(std::string short_name, std::string title);
  // Writes "Destroyed" as the component's last log line.
  virtual ~ServerComponent();
  ServerComponent(const ServerComponent&) = delete;
  ServerComponent& operator=(const ServerComponent&) = delete;

  // Throws when the component cannot start.
  virtual void Start(const StartContext& context);

  const std::string& short_name() const { return short_name_; }
  const std::string& title() const { return title_; }
  // Writes nowhere until the application sets its target.
  base::PrefixedLogger& logger() { return logger_; }

 private:
  std::string short_name_;
  std::string title_;
  base::PrefixedLogger logger_;
};

}  // namespace server
