// What the shell's helpers need of the running program, without the main
// frame: the connection, for the rights of the logged-in user. The
// application object sets it when the connection is made and clears it
// before the connection goes.
//
// Thread contract: the user-interface thread.
#pragma once

namespace client {
class ClientConnection;
}

namespace app {

// Not owned; null clears it.
void SetShellConnection(client::ClientConnection* connection);
client::ClientConnection* GetShellConnection();

// The logged-in user may change the configuration (right bit 0); false
// without a connection.
bool HasConfigureRight();

}  // namespace app
