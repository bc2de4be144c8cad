/*
 * Runs the configuration database as a server component: built over one folder, opened by Start
 * and released on the sequence that owns it.
 */
#include "server/app/config/configuration_server.h"

namespace server {

ConfigurationServer::ConfigurationServer(std::string directory)
    : ServerComponent("cfg_server", "Configuration Server"),
      database_(std::make_unique<ConfigurationDatabase>(std::move(directory), &logger())) {}

ConfigurationServer::~ConfigurationServer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The database was given this component's logger, so it goes first.
  database_.reset();
}

void ConfigurationServer::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger().Write("Opening configuration...");
  // Written only once the server's whole start is over (StartWriting).
  database_->HoldWritesUntilStarted();
  database_->Open();
}

}  // namespace server
