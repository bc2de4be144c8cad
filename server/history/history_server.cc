#include "server/history/history_server.h"

#include <stdexcept>

#include "server/app/configuration_database.h"

namespace history {

HistoryServer::HistoryServer()
    : server::ServerComponent("history", "History Server"),
      service_(std::make_unique<HistoryServiceImpl>()) {}

// The service goes first: its worker still writes to the component's
// logger until it has stopped.
HistoryServer::~HistoryServer() { service_.reset(); }

void HistoryServer::Start(const server::StartContext& context) {
  if (!context.configuration) throw std::runtime_error("Can't get configuration");
  service_->Start(context.configuration, &logger());
}

}  // namespace history
