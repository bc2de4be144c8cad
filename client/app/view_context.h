// What the program hands every view it makes: the parts of the running
// workstation a view uses, so that a view's constructor says what it
// depends on. The program (the shell) fills one context when it starts and
// gives it to the page container, which passes it through the view
// factory; a test builds its own with only what it checks.
//
// Every member may be empty: a view then goes without that part.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client/app/object_commands.h"
#include "client/app/object_window_site.h"
#include "client/ui/canvas.h"

namespace client {
class ClientConnection;
class HistoryProxy;
}  // namespace client

namespace model {
class ConfigStore;
class EventManager;
class MetrixData;
}  // namespace model

namespace app {

class BlinkTimer;
class CurrentObjects;
class EditHistory;
class EquipmentStates;
class FavoritesModel;
class LocalEventLog;
class PortfolioList;
class ProfileStore;
class SchemeIndex;
class SelectionSource;
class ViewWindow;

// Makes the object commands of a new view, told the view's selection.
using ObjectCommandsFactory = std::function<std::unique_ptr<ObjectCommands>(SelectionSource*)>;

// Shows a view's context menu: the menu resource by id at a screen point,
// the chosen command routed as the view's commands are.
using ContextMenuRunner =
    std::function<void(ViewWindow* view, int32_t menu_id, ui::Point screen, uint32_t flags)>;

struct ViewContext {
  // Null: views have no object commands and find no target for them.
  ObjectCommandsFactory object_commands;
  // Null: no context menu shows.
  ContextMenuRunner context_menu;
  // The page's current objects view and their listener; not owned, the
  // program's. Null: views find no current objects view and none listens.
  CurrentObjects* current_objects = nullptr;
  // Where object windows open; not owned, the program's. Null: nothing
  // opens.
  ObjectWindowSite* object_windows = nullptr;
  // Where the views record their changes to the configuration; not owned,
  // the program's. Null: a view records nothing.
  EditHistory* edit_history = nullptr;
  // The workstation's own events; not owned, the program's. Null: views
  // raise and list none.
  LocalEventLog* local_event_log = nullptr;

  // The session with the server and the operator's profile.
  // The program's connection; not owned. Null: views show no connection,
  // subscribe to nothing through it, and the user has no rights.
  client::ClientConnection* connection = nullptr;
  // The operator's profile; not owned, the program's. Null: views read the
  // profile's defaults and keep nothing in it.
  ProfileStore* profile = nullptr;

  // The operator's saved windows and sets of objects.
  // The favourites; not owned, the program's. Null: no favourites view is
  // made, the menus offer none and nothing is added to them.
  FavoritesModel* favorites = nullptr;
  // The portfolios; not owned, the program's. Null (also without a
  // configuration store): no portfolio view is made.
  PortfolioList* portfolios = nullptr;

  // The blink of things with unacknowledged events; not owned, the
  // program's. Null: nothing blinks.
  BlinkTimer* blink = nullptr;

  // What the program keeps for the views over its configuration store:
  // made on first use by the program, which owns them.
  // The scheme catalogue. Null, or null from it: scheme views keep nothing
  // of what they show and the menus list no schemes.
  std::function<SchemeIndex*()> scheme_catalog;
  // The states of the equipment. Null, or null from it: the equipment tree
  // shows every state unknown.
  std::function<EquipmentStates*()> equipment_states;

  // The logged-in user may change the configuration (right bit 0); false
  // without a connection.
  bool HasConfigureRight() const;

  // The active events of the program, acknowledged through it; not owned,
  // the program's, made once logged in. Null: views show no events and
  // acknowledge none.
  model::EventManager* event_manager = nullptr;

  // The configuration the views show and edit; not owned, the program's.
  // Null: views find no rows and show none.
  model::ConfigStore* config_store = nullptr;

  // Where the views open the live values of the items they show; not
  // owned, the program's. Null: no item opens and views show no values.
  model::MetrixData* metrix_data = nullptr;

  // The event history of the server; not owned, the program's. Null: the
  // event journals read no history.
  client::HistoryProxy* history = nullptr;
};

}  // namespace app
