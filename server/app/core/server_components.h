// Builds the server's components; each component's own code plugs in here.
#pragma once

#include <memory>

#include "server/app/core/server_application.h"
#include "server/devices/device_scanner.h"
#include "server/history/history_store_manager.h"

namespace server {

ServerComponents BuildServerComponents();
// The same with the Real-Time Server's device manager given, and the
// history's stores made by `history_stores`: tests give ones they control.
ServerComponents BuildServerComponentsWithDevices(
    std::unique_ptr<devices::DeviceScanner> devices,
    history::StorageFactory history_stores = history::CreateHistoryStorage);

}  // namespace server
