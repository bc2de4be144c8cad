// The server demos "login-root" and "frame": logged in as root, the main
// frame with the profile's active page (the default page on a first
// start).
#include <memory>

#include "client/shell/demo_registry.h"

namespace shell {
namespace {

std::unique_ptr<Demo> BuildLoginDemo(client::ClientApp&, client::PageContainer&) {
  return std::make_unique<Demo>();
}

const bool registered = RegisterServerDemo("login-root", &BuildLoginDemo);
const bool frame_registered = RegisterServerDemo("frame", &BuildLoginDemo);

}  // namespace
}  // namespace shell
