// The server's entry with four placeholder components carrying the real
// components' names, for the end-to-end tests of start-up and shutdown
// order until the real components exist.
#include "server/app/server_entry.h"

namespace {

server::ServerComponents BuildPlaceholders() {
  server::ServerComponents c;
  c.configuration = std::make_unique<server::ServerComponent>("cfg_server", "Configuration Server");
  c.real_time = std::make_unique<server::ServerComponent>("rt-server", "Real-Time Server");
  c.history = std::make_unique<server::ServerComponent>("history", "History Server");
  c.events = std::make_unique<server::ServerComponent>("events", "Event Server");
  return c;
}

}  // namespace

int main(int argc, char** argv) { return server::ServerMain(argc, argv, BuildPlaceholders); }
