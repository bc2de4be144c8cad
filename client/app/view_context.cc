/*
 * Asks the context's connection for right 0 on each call, testing for null first because a context
 * may have none.
 */
#include "client/app/view_context.h"

#include "client/link/client_connection.h"

namespace app {

bool ViewContext::HasConfigureRight() const {
  return connection != nullptr && connection->HasRight(0);
}

}  // namespace app
