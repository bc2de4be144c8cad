// What the views' object commands need of the program, put in place at
// start: the object commands every view falls back to, the page container
// as the site where object windows open, the context menus, and the
// dialogs the commands run (manual input and control, setpoints, object
// series, service objects, password).
//
// Thread contract: the user-interface thread, before the first page loads.
#pragma once

namespace client {

// Idempotent.
void InstallObjectParts();

}  // namespace client
