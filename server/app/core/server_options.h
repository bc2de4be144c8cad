// The server's command line: "install"/"i", "uninstall"/"u" and
// "service"/"s", each after '/' or '-', in any letter case. Anything else is
// ignored; without an option the server runs in the console. When several
// are given, install wins over uninstall, and uninstall over service.
#pragma once

namespace server {

enum class RunMode { kConsole, kInstall, kUninstall, kService };

RunMode ParseOptions(int argc, const char* const* argv);

}  // namespace server
