// The program's own switches, read as the arguments joined by blanks: after
// each '-' or '/' the rest of that text is compared, without regard to case,
// with the switch names, so a switch counts only as the last thing given
// ("client /RegServer" registers; "client /RegServer -x" starts normally).
// "Automation" and "Embedding" (another program starting `client` for its
// OPC objects) stop the scan and start normally, as no switch does.
#pragma once

namespace shell {

enum class StartupSwitch { kNone, kRegServer, kUnregServer };

StartupSwitch ScanStartupSwitch(int argc, const char* const* argv);

}  // namespace shell
