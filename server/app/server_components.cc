/*
 * Creates the configuration server on the data directory and puts pointers to its database and
 * passwords in the context.
 */
#include "server/app/server_components.h"

#include "common/base/file_path.h"
#include "server/app/configuration_server.h"

namespace server {

ServerComponents BuildServerComponents() {
  ServerComponents components;
  auto configuration = std::make_unique<ConfigurationServer>(base::DataDirectory());
  components.context.configuration = &configuration->database();
  components.context.passwords = &configuration->database().passwords();
  // Moved last, because the lines above still read through the pointer, which is null afterwards.
  components.configuration = std::move(configuration);
  return components;
}

}  // namespace server
