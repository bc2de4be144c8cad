#include "server/app/core/service_registry.h"

#include "server/app/config/config_session_handler.h"
#include "server/app/events/event_server.h"
#include "server/app/events/event_session_handlers.h"
#include "server/app/core/user_session.h"

namespace server {

void ServiceRegistry::Register(std::string name, Factory factory) {
  factories_[std::move(name)] = std::move(factory);
}

const ServiceRegistry::Factory* ServiceRegistry::Find(std::string_view name) const {
  auto it = factories_.find(name);
  return it != factories_.end() ? &it->second : nullptr;
}

void RegisterServerServices(const StartContext& context, ServiceRegistry* registry) {
  if (ConfigurationDatabase* database = context.configuration) {
    // One broadcaster per user session, shared by its connections.
    registry->Register("Configuration",
                       [database](UserSession& session, const std::string&) {
                         ConfigChangeBroadcaster& broadcaster =
                             session.SharedPart<ConfigChangeBroadcaster>([database] {
                               return std::make_unique<ConfigChangeBroadcaster>(database);
                             });
                         return std::make_unique<ConfigSessionHandler>(&broadcaster,
                                                                       session.user_id());
                       });
  }
  if (EventServer* events = context.events) {
    // Without an argument the server's own feed; a row path names a device's
    // event connection, which needs the device manager; without one no
    // device has an event source.
    const model::ConfigStore* store =
        context.configuration != nullptr ? context.configuration : context.config_store;
    registry->Register("EventSource",
                       [events, store](UserSession& session,
                                       const std::string& argument) -> std::unique_ptr<base::Stub> {
                         if (!argument.empty()) {
                           const bool row_path =
                               store != nullptr && !store->ParseObjectPath(argument).is_null();
                           session.logger().Printf(row_path ? "Can't create event source %s"
                                                            : "Can't parse event source %s",
                                                   argument.c_str());
                           return nullptr;
                         }
                         return std::make_unique<EventSourceSession>(events->impl().CreateFeed(),
                                                                     session.user_id());
                       });
  }
  if (history::HistoryService* history = context.history) {
    registry->Register("History", [history](UserSession&, const std::string&) {
      return std::make_unique<HistorySession>(history);
    });
  }
}

}  // namespace server
