/*
 * Keeps a table of named factories and fills it with the services that the start context can
 * support. A connect later looks the name up and calls the factory, which builds a handler for
 * that user session. The factories hold raw pointers to the providers, so these must outlive the
 * registry's use. State that several connections of one user share is kept in the session through
 * SharedPart, not in the factories.
 */
#include "server/app/core/service_registry.h"

#include "server/app/config/config_session_handler.h"
#include "server/app/events/event_server.h"
#include "server/app/events/event_session_handlers.h"
#include "server/app/core/user_session.h"
#include "server/app/realtime/metrix_data_session.h"
#include "server/app/realtime/rt_data_provider.h"
#include "server/app/realtime/timed_data_session.h"
#include "server/devices/device_scanner.h"

namespace server {

void ServiceRegistry::Register(std::string name, Factory factory) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  factories_[std::move(name)] = std::move(factory);
}

// The pointer leads into the map's own node, so adding other names leaves it valid, while
// registering the same name again changes the factory behind it. The map's transparent comparison
// lets a string_view be looked up without building a string.
const ServiceRegistry::Factory* ServiceRegistry::Find(std::string_view name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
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
                         // Each link may be absent; the handler then gets an empty peer address
                         // instead of the connect failing.
                         base::Session* link = session.channel() ? session.channel()->session()
                                                                 : nullptr;
                         base::Transport* transport = link ? link->transport() : nullptr;
                         return std::make_unique<ConfigSessionHandler>(
                             &broadcaster, session.user_id(),
                             transport ? transport->GetPeerAddress() : std::string());
                       });
  }
  // The full database is preferred; a context with only a config store still serves the event
  // paths and MetrixData. Both may be null.
  model::ConfigStore* const store =
      context.configuration != nullptr ? context.configuration : context.config_store;
  if (EventServer* events = context.events) {
    // Without an argument the server's own feed; a row path names a device's
    // event connection, which needs the device manager (the data provider's,
    // once the devices run); without one no device has an event source.
    RtDataProvider* provider = context.realTime;
    registry->Register(
        "EventSource",
        [events, store, provider](UserSession& session,
                                  const std::string& argument) -> std::unique_ptr<base::Stub> {
          if (argument.empty())
            return std::make_unique<EventSourceSession>(events->impl().CreateFeed(),
                                                        session.user_id());
          // Without a store the reference stays null and ends in the same refusal as a bad path.
          // "IEC_DEV." fails here, while "IEC_DEV.99" parses and is refused further down, when
          // ConnectEvents gives no feed.
          const model::RowRef ref =
              store != nullptr ? store->ParseObjectPath(argument) : model::RowRef{};
          if (ref.is_null()) {
            session.logger().Printf("Can't parse event source %s", argument.c_str());
            return nullptr;
          }
          // Asked at each connect, not at registration, so a device manager that appears after the
          // services were registered is found.
          devices::DeviceScanner* devices =
              provider != nullptr ? provider->device_scanner() : nullptr;
          std::unique_ptr<model::EventFeed> feed =
              devices != nullptr ? devices->ConnectEvents(ref) : nullptr;
          if (!feed) {
            session.logger().Printf("Can't create event source %s", argument.c_str());
            return nullptr;
          }
          return std::make_unique<EventSourceSession>(std::move(feed), session.user_id());
        });
  }
  if (RtDataProvider* provider = context.realTime) {
    // The configuration holds the users' rights and takes the unlocks.
    registry->Register("MetrixData", [provider, store](UserSession& session, const std::string&) {
      return std::make_unique<MetrixDataSession>(provider, store, session.user_id());
    });
    // One context per user session, shared by its connections; an argument
    // that names no item is refused (the provider refuses every item until
    // the tags exist).
    registry->Register(
        "TimedData", [provider](UserSession& session, const std::string& argument) {
          TimedDataContext& timed = session.SharedPart<TimedDataContext>([&session] {
            return std::make_unique<TimedDataContext>(session.channel(), &session.logger());
          });
          return CreateTimedDataSession(&timed, provider, argument, session.logger());
        });
  }
  // One history service answers for all sessions, so the handler takes neither the session nor the
  // argument.
  if (history::HistoryService* history = context.history) {
    registry->Register("History", [history](UserSession&, const std::string&) {
      return std::make_unique<HistorySession>(history);
    });
  }
}

}  // namespace server
