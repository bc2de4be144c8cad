// The program as a systemd service: the unit file that install writes and
// uninstall removes, and the state notifications of a Type=notify service.
//
// When a unit folder is given, install and uninstall only write and remove
// the file there; without one they use /etc/systemd/system and ask systemctl
// to reload, and uninstall stops the running service first. systemctl is
// run directly with fixed arguments, never through a shell. Errors that the
// person running the machine must see go to the system journal too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct ServiceUnit {
  std::string name;         // "<name>.service"
  std::string description;
  std::string executable;   // absolute path
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
};

// The descriptor limit (LimitNOFILE) the unit gives the service.
inline constexpr uint64_t kServiceDescriptorLimit = 65536;

// The unit file's text; values are quoted and escaped for systemd.
// Throws std::invalid_argument for a value that a unit file cannot carry
// (a line break or a NUL).
std::string UnitFileText(const ServiceUnit& unit);

enum class UnitChange { kDone, kUnchanged };

// Writes the unit (to a temporary file, renamed into place). kUnchanged when
// a unit of that name already exists. Throws std::system_error on failure.
UnitChange InstallServiceUnit(const ServiceUnit& unit, const std::string& unit_folder);

// Stops the service when systemd runs it, then removes the unit. kUnchanged
// when there is no such unit. Throws std::system_error on failure.
UnitChange UninstallServiceUnit(const std::string& name, const std::string& unit_folder);

// Sends a state ("READY=1", "STOPPING=1") to the socket named by
// $NOTIFY_SOCKET; false when there is none or the send fails.
bool NotifyServiceManager(std::string_view state);

// An error line for the system journal (syslog, which journald keeps), under
// the program's name; nothing happens where no journal listens.
void WriteSystemJournalError(const std::string& text);

}  // namespace platform
