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

std::unique_ptr<Demo> OpenEditor(const char* path) {
  client::PageContainer* container = client::PageContainer::Current();
  if (container != nullptr) {
    app::WindowDescriptor descriptor(app::FindWindowType(views::RecEditorView::kTypeId));
    descriptor.AddSection("Item").SetValue("path", path);
    container->OpenWindow(descriptor, true);
  }
  return std::make_unique<Demo>();
}

const bool registered[] = {
    RegisterServerDemo("config", [] { return OpenEditor("TIT.3"); }),
    RegisterServerDemo("config-ts", [] { return OpenEditor("TS.1"); }),
    RegisterServerDemo("config-iec", [] { return OpenEditor("IEC_LINK.1"); }),
    RegisterServerDemo("config-modbus", [] { return OpenEditor("MODBUS_DEVICES.1"); }),
};

}  // namespace
}  // namespace shell
