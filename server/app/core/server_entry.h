// The server's entry: installs or uninstalls the systemd unit, or runs the
// application as a service (Type=notify) or in the console, guarded against
// a second instance on the same data folder.
//
// Console mode: Esc on the terminal, Ctrl-C, SIGTERM and SIGHUP stop the
// server. Service mode: SIGTERM (and SIGINT, SIGHUP) stop it; READY=1 is
// sent once start-up has finished and STOPPING=1 when the shutdown begins.
// A signal the server was started with ignored (`nohup`) stops nothing.
// Both modes take the lock file "server.lock" in the data folder; a second
// start tells the running instance, the lock's holder as the system names
// it (SIGUSR1), and exits with -1. A stop signal during the start ends it
// at its next step ("Stopped during start-up", exit code 0).
#pragma once

#include "server/app/core/server_application.h"

namespace server {

inline constexpr char kServiceName[] = "MarbelquistScadaServer";
inline constexpr char kServiceDisplayName[] = "Marbelquist SCADA Server";
inline constexpr char kLockFileName[] = "server.lock";

// Returns the process's exit code.
int ServerMain(int argc, char** argv, ServerApplication::ComponentFactory factory);

}  // namespace server
