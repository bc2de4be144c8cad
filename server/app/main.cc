/*
 * Passes ServerMain the component builder uncalled; its result becomes the exit code.
 */
#include "server/app/core/server_components.h"
#include "server/app/core/server_entry.h"

int main(int argc, char** argv) {
  return server::ServerMain(argc, argv, server::BuildServerComponents);
}
