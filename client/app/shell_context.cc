/*
 * Keeps one process-wide connection pointer; the rights check tests it for null before the call
 * and so answers false until SetShellConnection provides one.
 */
#include "client/app/shell_context.h"

#include "client/link/client_connection.h"

namespace app {
namespace {

client::ClientConnection* g_connection = nullptr;

}  // namespace

void SetShellConnection(client::ClientConnection* connection) { g_connection = connection; }

client::ClientConnection* GetShellConnection() { return g_connection; }

bool HasConfigureRight() { return g_connection != nullptr && g_connection->HasRight(0); }

}  // namespace app
