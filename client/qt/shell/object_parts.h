// What the views and their object commands need of the program, made at
// start: the object commands' parts (the page container as the site where
// object windows open, the dialogs the commands run: manual input and
// control, setpoints, object series, service objects, password; the scheme
// of an object, the metrics table of a node, the edit history) and the
// views' context with the object commands every view falls back to, the
// edit history, the connection, the profile and the context menus.
//
// Thread contract: the user-interface thread, before the first page loads.
#pragma once

#include <functional>

#include "client/app/view_context.h"
#include "client/views/objects/object_operations.h"

namespace client {

class ClientConnection;
class ContainerSite;
class MetrixDataProxy;

// Over the program's configuration store, live values, container site, edit
// history, local event log, connection, command registry and profile (not
// owned; the site outlives the parts; null: the commands and dialogs find
// no objects, open no values and send nothing to the devices, those that
// record changes do nothing, the outcomes of the commands go nowhere, the
// user has no rights, a control command asks before its execute).
// The scheme command finds schemes in the catalogue the getter gives (made
// on first use; null: none is found).
views::ObjectCommandParts MakeObjectCommandParts(model::ConfigStore* store,
                                                 MetrixDataProxy* metrix_data, ContainerSite* site,
                                                 std::function<app::SchemeIndex*()> schemes,
                                                 app::EditHistory* history,
                                                 app::LocalEventLog* log,
                                                 ClientConnection* connection,
                                                 views::CommandRegistry* registry,
                                                 const app::ProfileStore* profile);

// The context the program's views are made with, over the program's
// configuration store, container site (where object windows open and the
// context menus send their commands), current objects, object command
// parts (whose edit history, local event log and live values the views
// share), connection and profile (not owned, may be null; they outlive the
// views).
app::ViewContext MakeViewContext(model::ConfigStore* store, ContainerSite* site,
                                 app::CurrentObjects* current_objects,
                                 const views::ObjectCommandParts* parts,
                                 ClientConnection* connection, app::ProfileStore* profile);

}  // namespace client
