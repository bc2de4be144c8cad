// The server's entry with the real components where they exist and
// placeholders carrying the real names for the rest, for the end-to-end
// tests of start-up and shutdown order. Its device manager makes
// CommandDevices: an IEC link and its devices, once enabled, hold the
// control commands they are given, so that tests see commands in flight.
#include <memory>

#include "server/app/core/server_components.h"
#include "server/app/core/server_entry.h"
#include "server/app/realtime/command_device_test_support.h"

namespace {

server::ServerComponents BuildWithPlaceholders() {
  server::ServerComponents c =
      server::BuildServerComponentsWithDevices(std::make_unique<server::test::CommandScanner>());
  auto fill = [](std::unique_ptr<server::ServerComponent>& slot, const char* name,
                 const char* title) {
    if (!slot) slot = std::make_unique<server::ServerComponent>(name, title);
  };
  fill(c.configuration, "cfg_server", "Configuration Server");
  fill(c.real_time, "rt-server", "Real-Time Server");
  fill(c.history, "history", "History Server");
  fill(c.events, "events", "Event Server");
  return c;
}

}  // namespace

int main(int argc, char** argv) { return server::ServerMain(argc, argv, BuildWithPlaceholders); }
