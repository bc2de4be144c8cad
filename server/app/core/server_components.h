// Builds the server's components; each component's own code plugs in here.
#pragma once

#include <memory>

#include "server/app/core/server_application.h"
#include "server/devices/device_scanner.h"

namespace server {

ServerComponents BuildServerComponents();
// The same with the Real-Time Server's device manager given: tests give one
// whose devices they control.
ServerComponents BuildServerComponentsWithDevices(std::unique_ptr<devices::DeviceScanner> devices);

}  // namespace server
