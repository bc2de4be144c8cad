// The Configuration Server, first of the server's components: it owns the
// ConfigurationDatabase, which the components after it are handed as the
// program's configuration store, and opens it at start ("configuration.gb", "passw.dat" in
// the data folder).
//
// Thread contract: built, started and destroyed on "Main".
#pragma once

#include <memory>
#include <string>

#include "common/base/sequence_checker.h"
#include "server/app/config/configuration_database.h"
#include "server/component/server_component.h"

namespace server {

class ConfigurationServer : public ServerComponent {
 public:
  // `directory`: the folder of the configuration and password files.
  explicit ConfigurationServer(std::string directory);
  ~ConfigurationServer() override;

  // "Opening configuration...", then ConfigurationDatabase::Open; whatever
  // that throws ends the server's start. Nothing is written to the files
  // until the server calls the database's StartWriting.
  void Start() override;

  ConfigurationDatabase& database() { return *database_; }

 private:
  std::unique_ptr<ConfigurationDatabase> database_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
