// The server demos of the record editor: logged in as root, the main frame
// with a record editor on one object of the server's configuration:
// "config" TIT.3, "config-ts" TS.1, "config-iec" IEC_LINK.1 and
// "config-modbus" MODBUS_DEVICES.1.
#include <memory>
#include <string>

#include "client/app/window_descriptor.h"
#include "client/app/window_type.h"
#include "client/qt/shell/page_container.h"
#include "client/shell/demo_registry.h"
#include "client/views/config/rec_editor_view.h"

namespace shell {
namespace {

std::unique_ptr<Demo> OpenEditor(client::PageContainer& container, const char* path) {
  app::WindowDescriptor descriptor(app::FindWindowType(views::RecEditorView::kTypeId));
  descriptor.AddSection("Item").SetValue("path", path);
  container.OpenWindow(descriptor, true);
  return std::make_unique<Demo>();
}

template <const char* kPath>
std::unique_ptr<Demo> BuildEditorDemo(client::ClientApp&, client::PageContainer& container) {
  return OpenEditor(container, kPath);
}

constexpr char kTit3[] = "TIT.3";
constexpr char kTs1[] = "TS.1";
constexpr char kIecLink1[] = "IEC_LINK.1";
constexpr char kModbusDevice1[] = "MODBUS_DEVICES.1";

const bool registered[] = {
    RegisterServerDemo("config", &BuildEditorDemo<kTit3>),
    RegisterServerDemo("config-ts", &BuildEditorDemo<kTs1>),
    RegisterServerDemo("config-iec", &BuildEditorDemo<kIecLink1>),
    RegisterServerDemo("config-modbus", &BuildEditorDemo<kModbusDevice1>),
};

}  // namespace
}  // namespace shell
