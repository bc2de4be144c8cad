/*
 * Rebuilds one text from the arguments and tries what follows each dash or slash, left to right,
 * until a whole remainder equals a known name.
 */
#include "client/shell/startup_switch.h"

#include <string>
#include <string_view>

#include "common/base/code_page.h"

namespace shell {

StartupSwitch ScanStartupSwitch(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  for (size_t at = line.find_first_of("-/"); at != std::string::npos;
       at = line.find_first_of("-/", at + 1)) {
    const std::string_view rest = std::string_view(line).substr(at + 1);
    if (base::EqualsIgnoreCase(rest, "UnregServer")) return StartupSwitch::kUnregServer;
    if (base::EqualsIgnoreCase(rest, "RegServer")) return StartupSwitch::kRegServer;
    // In "-Automation /RegServer" the first rest is "Automation /RegServer", no match, so the scan
    // goes on to RegServer.
    if (base::EqualsIgnoreCase(rest, "Automation") || base::EqualsIgnoreCase(rest, "Embedding")) {
      return StartupSwitch::kNone;
    }
  }
  return StartupSwitch::kNone;
}

}  // namespace shell
