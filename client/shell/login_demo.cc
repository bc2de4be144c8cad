// The server demo "login-root": logged in as root, the plain main window.
#include <memory>

#include "client/shell/demo_registry.h"

namespace shell {
namespace {

std::unique_ptr<Demo> BuildLoginDemo() { return std::make_unique<Demo>(); }

const bool registered = RegisterServerDemo("login-root", &BuildLoginDemo);

}  // namespace
}  // namespace shell
