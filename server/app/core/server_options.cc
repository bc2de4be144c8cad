/*
 * Turns the command line into one run mode: a loop notes which known options occur, and a fixed
 * ranking then picks among them.
 */
#include "server/app/core/server_options.h"

#include <strings.h>

namespace server {

RunMode ParseOptions(int argc, const char* const* argv) {
  bool install = false, uninstall = false, service = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '/' && arg[0] != '-') continue;
    const char* name = arg + 1;
    auto is = [name](const char* a, const char* b) {
      return strcasecmp(name, a) == 0 || strcasecmp(name, b) == 0;
    };
    if (is("install", "i")) install = true;
    else if (is("uninstall", "u")) uninstall = true;
    else if (is("service", "s")) service = true;
  }
  // Ranked only after the whole line is read, so order does not matter: "-s -u" sets two flags and
  // yields kUninstall.
  if (install) return RunMode::kInstall;
  if (uninstall) return RunMode::kUninstall;
  if (service) return RunMode::kService;
  return RunMode::kConsole;
}

}  // namespace server
