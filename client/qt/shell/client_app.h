// The workstation program's application object: it owns what lives as long
// as the program (the client log, the connection to `server` and the
// service proxies over it, the event manager, the exit-callback stack, and
// the parts it hands the views in their context) and hands the proxies to
// their users through its getters and the views' context. The event
// manager is made by Run and handed
// from there to the views (their context), the object commands and the
// live values. Login runs the login dialog; Run shows the main window and
// runs the loop until the last main window goes.
//
// RunClient is the program's run: the crash report, the thread's hosted
// loop, the application object, the login, the run and the teardown.
//
// While the application object lives, app::LogPrintf writes one line of the
// client log, prefixed with the local time and the logged-in user's name;
// with a debugger attached the line also goes to stderr. Before it exists,
// or after it is gone, only the debugger sees it.
//
// Thread contract: the user-interface thread, with the QApplication made.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "client/app/blink_timer.h"
#include "client/app/current_objects.h"
#include "client/app/edit_history.h"
#include "client/app/favorites_model.h"
#include "client/app/local_event_log.h"
#include "client/app/portfolio_list.h"
#include "client/app/profile_store.h"
#include "client/app/view_context.h"
#include "client/qt/shell/page_container.h"
#include "client/views/objects/command_registry.h"
#include "client/views/objects/object_operations.h"
#include "client/views/scheme/scheme_catalog.h"
#include "client/views/tree/value_specs.h"
#include "common/base/exit_callback.h"
#include "common/base/file_log_sink.h"
#include "common/base/sequence_checker.h"

namespace model {
class ConfigStore;
class EventManager;
}  // namespace model

namespace opc {
class ClassObjectTable;
class OpcBridge;
}  // namespace opc
namespace platform {
class SecretStore;
}

namespace client {

class ClientConnection;
class ConfigurationProxy;
class HistoryProxy;
class MainFrame;
class MetrixDataProxy;

// How the main window is first shown.
enum class ShowCommand { kNormal, kMaximized };

class ClientApp;

struct ClientOptions {
  // The server's workstation port (tests use others).
  uint16_t port = 2000;
  // Logs in with these, without the dialog and without storing anything:
  // the test switch's demos that show server data.
  bool direct_login = false;
  std::string user;
  std::string password;
  std::string host;
  // Makes the store of the automatic-login password; null: the Secret
  // Service.
  std::function<std::unique_ptr<platform::SecretStore>()> make_secret_store;
  // Where the frame is written as JSON when the run ends (before anything
  // of it is torn down); empty: nowhere.
  std::string dump_path;
  // Runs once the main window is shown, told the application object and the
  // window's page container (the demos build their windows).
  std::function<void(ClientApp& app, PageContainer& container)> on_main_window_shown;
  // Makes what the test switch runs on the loop (its timers): made by
  // RunClient once the loop exists, destroyed after the application object.
  std::function<std::shared_ptr<void>()> make_loop_guest;
  // The table of the OPC classes that other programs of the user reach
  // through the bridge while the application object lives (from before the
  // login): the application object registers the classes over its
  // configuration store and revokes them when it ends; null: no bridge.
  // "OpcBridge=0" in the settings turns the bridge off.
  opc::ClassObjectTable* class_objects = nullptr;
};

class ClientApp {
 public:
  // Opens the client log and makes the connection and the proxies; connects
  // nothing.
  explicit ClientApp(ClientOptions options = {});
  // Runs the exit callbacks, drops the live-value cache while the
  // connection still exists and deletes the rest.
  ~ClientApp();
  ClientApp(const ClientApp&) = delete;
  ClientApp& operator=(const ClientApp&) = delete;

  // The login dialog (or the direct login of the options); true when the
  // operator logged in and the configuration is loaded.
  bool Login();
  // Shows the main window and runs the loop until the last main window is
  // destroyed; the loop's code.
  int Run(ShowCommand show);

  void WriteLogLine(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  base::LogTarget* logger() const { return logger_.get(); }
  const ClientOptions& options() const { return options_; }
  // The host of the successful login.
  const std::string& server_host() const { return server_host_; }
  // Every main frame adds itself while it exists.
  std::set<MainFrame*>& frames() { return frames_; }
  app::EditHistory& edit_history() { return *edit_history_; }
  app::LocalEventLog& local_event_log() { return local_event_log_; }
  ClientConnection* connection() const { return connection_.get(); }
  // The service proxies over the connection, while the object lives.
  MetrixDataProxy* metrix_data() const { return metrix_data_.get(); }
  ConfigurationProxy* configuration() const { return configuration_.get(); }
  HistoryProxy* history() const { return history_.get(); }
  app::ProfileStore& profile() { return profile_; }
  // Made by Run; null before.
  model::EventManager* event_manager() const { return event_manager_.get(); }
  app::FavoritesModel& favorites() { return favorites_; }
  // Null before Run and without a configuration store.
  app::PortfolioList* portfolios() const { return portfolios_.get(); }
  // The states of the equipment over the configuration store, made on first
  // use.
  views::ValueSpecRegistry* value_specs();
  // The scheme catalogue of the data folder, made on first use; it saves
  // its cache when the application object ends.
  views::SchemeCatalog* scheme_catalog();
  // What the program's views are made with.
  const app::ViewContext& view_context() const { return views_; }

 private:
  bool LoginDirectly();
  // The operator profile: read before the main window is made, written
  // after the loop has ended; `maximized` is the window's last state.
  void LoadProfile(bool* maximized);
  void SaveProfile();

  const ClientOptions options_;
  std::unique_ptr<base::FileLogSink> logger_;
  std::unique_ptr<ClientConnection> connection_;
  std::unique_ptr<MetrixDataProxy> metrix_data_;
  std::unique_ptr<ConfigurationProxy> configuration_;
  std::unique_ptr<model::EventManager> event_manager_;
  std::unique_ptr<HistoryProxy> history_;
  // Serves the OPC classes to other programs; stopped before the proxies go.
  std::unique_ptr<opc::OpcBridge> opc_bridge_;
  std::unique_ptr<base::ExitCallbackStack> exit_callbacks_;
  std::unique_ptr<platform::SecretStore> secret_store_;
  std::string server_host_;
  std::set<MainFrame*> frames_;
  // The workstation's own events; before the history, the parts and the
  // context that hand it on.
  app::LocalEventLog local_event_log_;
  // Where the program's changes to the configuration queue; before the
  // parts and the context that hand it on.
  std::unique_ptr<app::EditHistory> edit_history_;
  // Tells the history of a lost link; goes before it.
  std::unique_ptr<class EditLinkWatch> edit_link_watch_;
  // The operator's profile: loaded by Run before the main window is made,
  // saved after the loop; before the registry, the parts and the context
  // that hand it on.
  app::ProfileStore profile_;
  // The operator's favourites and portfolios, which the profile loads and
  // saves; the portfolios are made by Run over the configuration store and
  // go before it.
  app::FavoritesModel favorites_;
  std::unique_ptr<app::PortfolioList> portfolios_;
  // The parts the program keeps for the views, made on first use; they go
  // before the configuration store.
  std::unique_ptr<views::ValueSpecRegistry> value_specs_;
  std::unique_ptr<views::SchemeCatalog> scheme_catalog_;
  // The commands sent to the server that wait for their replies; it
  // outlives the proxies that answer them.
  views::CommandRegistry command_registry_{profile_};
  // The page's current objects view and their listener, for the views.
  app::CurrentObjects current_objects_;
  // The blink of the views' things with unacknowledged events.
  app::BlinkTimer blink_timer_;
  // Where the main frame's page container stands while it exists: object
  // windows open there and the context menus' commands go there.
  ContainerSite container_site_;
  // What the object commands reach outside the views; Run adds the event
  // manager.
  views::ObjectCommandParts object_parts_;
  // What the program's views are made with; Run adds the event
  // manager and the portfolios.
  app::ViewContext views_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The portfolios over the store; null (logged) when the store has no TS or
// TIT table or there is no store.
std::unique_ptr<app::PortfolioList> MakePortfolioList(model::ConfigStore* store);
// Binds the configuration store (not owned; null for none: the default
// page names no objects), the favourites and the portfolios to the profile,
// which then loads and saves them (the portfolios only when there are any).
void BindProfileStores(app::ProfileStore* profile, model::ConfigStore* store,
                       app::FavoritesModel* favorites, app::PortfolioList* portfolios);

// The program's run: installs the crash report ("logs/client_*.dmp" in the
// data folder), makes the thread's hosted loop and the application object,
// logs in and runs. -1 when the login is cancelled, else Run's code.
int RunClient(ClientOptions options, ShowCommand show);

}  // namespace client
