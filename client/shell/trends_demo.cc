// The server demo "trends": logged in as root, a graph of TIT.1 and the
// values over a period of TIT.1 on the active page, the graph in front.
#include <memory>

#include "client/app/window_descriptor.h"
#include "client/app/window_type.h"
#include "client/qt/shell/page_container.h"
#include "client/shell/demo_registry.h"

namespace shell {
namespace {

constexpr char kPath[] = "TIT.1";

app::WindowDescriptor ItemWindow(int32_t type_id) {
  app::WindowDescriptor descriptor(app::FindWindowType(type_id));
  descriptor.AddSection("Item").SetValue("path", kPath);
  return descriptor;
}

std::unique_ptr<Demo> BuildTrendsDemo(client::ClientApp&, client::PageContainer& container) {
  container.OpenWindow(ItemWindow(114), false);
  container.OpenWindow(ItemWindow(104), true);
  return std::make_unique<Demo>();
}

const bool registered = RegisterServerDemo("trends", &BuildTrendsDemo);

}  // namespace
}  // namespace shell
