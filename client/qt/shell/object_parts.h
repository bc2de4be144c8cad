// What the views' object commands need of the program, put in place at
// start: the dialogs the commands run (manual input and control,
// setpoints, object series, service objects, password); and the views'
// context with the object commands every view falls back to, the page
// container as the site where object windows open, and the context menus.
//
// Thread contract: the user-interface thread, before the first page loads.
#pragma once

#include "client/app/view_context.h"

namespace client {

// Idempotent.
void InstallObjectParts();

// The context the program's views are made with, over the program's
// current objects (not owned, may be null).
app::ViewContext MakeViewContext(app::CurrentObjects* current_objects);

}  // namespace client
