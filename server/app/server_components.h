// Builds the server's components; each component's own code plugs in here.
#pragma once

#include "server/app/server_application.h"

namespace server {

ServerComponents BuildServerComponents();

}  // namespace server
