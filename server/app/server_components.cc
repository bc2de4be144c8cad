#include "server/app/server_components.h"

namespace server {

ServerComponents BuildServerComponents() {
  ServerComponents components;
  return components;
}

}  // namespace server
