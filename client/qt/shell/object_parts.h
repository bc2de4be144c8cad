// What the views and their object commands need of the program, made at
// start: the object commands' parts (the page container as the site where
// object windows open, the dialogs the commands run: manual input and
// control, setpoints, object series, service objects, password; the scheme
// of an object, the metrics table of a node, the edit history) and the
// views' context with the object commands every view falls back to, the
// edit history and the context menus.
//
// Thread contract: the user-interface thread, before the first page loads.
#pragma once

#include "client/app/view_context.h"
#include "client/views/objects/object_operations.h"

namespace client {

// Over the program's configuration store, edit history and local event log
// (not owned; null: the commands and dialogs find no objects, those that
// record changes do nothing, the outcomes of the commands go nowhere).
views::ObjectCommandParts MakeObjectCommandParts(model::ConfigStore* store,
                                                 app::EditHistory* history,
                                                 app::LocalEventLog* log);

// The context the program's views are made with, over the program's
// configuration store, current objects and object command parts (not
// owned, may be null; they outlive the views).
app::ViewContext MakeViewContext(model::ConfigStore* store, app::CurrentObjects* current_objects,
                                 const views::ObjectCommandParts* parts);

}  // namespace client
