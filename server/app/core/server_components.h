// Builds the server's components; each component's own code plugs in here.
#pragma once

#include "server/app/core/server_application.h"

namespace server {

ServerComponents BuildServerComponents();

}  // namespace server
