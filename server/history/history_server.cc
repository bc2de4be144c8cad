#include "server/history/history_server.h"

#include <stdexcept>
#include <utility>

namespace history {

HistoryServer::HistoryServer(StorageFactory factory)
    : server::ServerComponent("history", "History Server"),
      service_(std::make_unique<HistoryServiceImpl>(std::move(factory))) {}

// The service goes first: its worker still writes to the component's
// logger until it has stopped.
HistoryServer::~HistoryServer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  service_.reset();
}

void HistoryServer::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!configuration_) throw std::runtime_error("Can't get configuration");
  service_->Start(configuration_, &logger());
}

}  // namespace history
