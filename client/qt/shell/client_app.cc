#include "client/qt/shell/client_app.h"

#include <sys/time.h>

#include <QApplication>

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "client/app/client_log.h"
#include "client/app/edit_history.h"
#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/link/event_source.h"
#include "client/link/history_proxy.h"
#include "client/link/metrix_data_proxy.h"
#include "client/opc/class_table.h"
#include "client/opc/opc_bridge.h"
#include "client/qt/controls/install.h"
#include "client/qt/application.h"
#include "client/qt/dialogs/shell_dialogs.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/shell/login_dialog.h"
#include "client/qt/shell/main_frame.h"
#include "client/qt/shell/object_parts.h"
#include "client/qt/shell/view_registration.h"
#include "common/base/file_path.h"
#include "common/base/net/net_error.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/event_manager.h"
#include "platform/crash_report.h"
#include "platform/process_stats.h"
#include "platform/secret_store.h"
#include "platform/service_manager.h"
#include "platform/settings_file.h"
#include "platform/signal_watcher.h"

namespace client {
namespace {

ClientApp* g_app = nullptr;

// Waits in a nested run for the login of the direct login: the configuration
// in whole over the new session, or the session ended.
class LoginWaiter : public ConnectionObserver, public ConfigurationSyncObserver {
 public:
  LoginWaiter(ClientConnection* connection, ConfigurationProxy* configuration)
      : connection_(connection), configuration_(configuration) {
    connection_->AddObserver(this);
    configuration_->AddSyncObserver(this);
  }
  ~LoginWaiter() override {
    connection_->RemoveObserver(this);
    configuration_->RemoveSyncObserver(this);
  }

  // 0 when logged in, else the net error (ABORTED: the run was ended by
  // someone else).
  int32_t Wait() {
    if (!done_) {
      running_ = true;
      ui::HostedMessageLoop::Current()->Run();
      running_ = false;
    }
    return done_ ? error_ : base::net::ERR_ABORTED;
  }
  void Fail(int32_t error) { Finish(error); }

 private:
  void OnDisconnected(int32_t error) override { Finish(error != 0 ? error : base::net::ERR_FAILED); }
  void OnConfigurationSynced() override { Finish(0); }

  void Finish(int32_t error) {
    if (done_) return;
    done_ = true;
    error_ = error;
    // A quit with no run of ours would end the next one.
    if (running_) ui::HostedMessageLoop::Current()->Quit();
  }

  ClientConnection* connection_;
  ConfigurationProxy* configuration_;
  bool done_ = false;
  bool running_ = false;
  int32_t error_ = 0;
};

// "hh:mm:ss.mmm\t[user]\t" and the text: to stderr when a debugger is
// attached, and to the log when there is one.
void WriteLine(const std::string& user, base::LogTarget* log, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
void WriteLine(const std::string& user, base::LogTarget* log, const char* format, va_list args) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d\t[", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  std::string line = prefix + user + "]\t";
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    const size_t start = line.size();
    line.resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(line.data() + start, static_cast<size_t>(length) + 1, format, args);
    line.pop_back();
  }
  if (platform::IsDebuggerAttached()) std::fprintf(stderr, "%s\n", line.c_str());
  if (log != nullptr) log->Write(line.c_str());
}

// The client's log line writer: through the application object while it
// lives, else to the debugger only.
void WriteClientLogLine(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void WriteClientLogLine(const char* format, va_list args) {
  if (g_app != nullptr) {
    g_app->WriteLogLine(format, args);
  } else {
    WriteLine("", nullptr, format, args);
  }
}

}  // namespace

// Tells the edit history what becomes of the session: a break it may be
// restored from, its end, and the configuration read again after a new
// login, against which changes of unknown outcome are compared.
class EditLinkWatch : public ConnectionObserver, public ConfigurationSyncObserver {
 public:
  EditLinkWatch(ClientConnection* connection, ConfigurationProxy* configuration,
                app::EditHistory* history)
      : connection_(connection), configuration_(configuration), history_(history) {
    connection_->AddObserver(this);
    configuration_->AddSyncObserver(this);
  }
  ~EditLinkWatch() override {
    configuration_->RemoveSyncObserver(this);
    connection_->RemoveObserver(this);
  }

 private:
  void OnDisconnected(int32_t) override { history_->OnSessionEnded(); }
  void OnSessionState(int32_t error) override {
    if (error != 0) history_->OnSessionBroken();
  }
  void OnConfigurationSynced() override { history_->OnConfigurationRead(); }

  ClientConnection* const connection_;
  ConfigurationProxy* const configuration_;
  app::EditHistory* const history_;
};

ClientApp::ClientApp(ClientOptions options)
    : options_(std::move(options)),
      logger_(base::CreateFileLogSink("client")),
      connection_(std::make_unique<ClientConnection>(logger_.get())),
      metrix_data_(std::make_unique<MetrixDataProxy>(connection_.get(), logger_.get())),
      configuration_(std::make_unique<ConfigurationProxy>(connection_.get(), logger_.get())),
      edit_history_(std::make_unique<app::EditHistory>(configuration_.get(), &local_event_log_)),
      edit_link_watch_(std::make_unique<EditLinkWatch>(connection_.get(), configuration_.get(),
                                                        edit_history_.get())),
      object_parts_(MakeObjectCommandParts(configuration_.get(), metrix_data_.get(),
                                           &container_site_,
                                           [this] { return scheme_catalog(); },
                                           edit_history_.get(), &local_event_log_,
                                           connection_.get(), &command_registry_, &profile_)),
      views_(MakeViewContext(configuration_.get(), &container_site_, &current_objects_,
                             &object_parts_,
                             connection_.get(), &profile_)) {
  // A log that cannot be written (its folder, a FIFO at the file's name) is
  // told where someone may see it; the sink tries again by itself.
  if (logger_->in_trouble()) {
    const std::string line = base::StringPrintf(
        "Log file cannot be written in %s (%s): the program runs without its log and tries "
        "again every %lld ms",
        logger_->directory().c_str(), logger_->error().c_str(),
        static_cast<long long>(base::LogFileRetryPeriod()));
    std::fprintf(stderr, "%s\n", line.c_str());
    platform::WriteSystemJournalError(line);
  }
  exit_callbacks_ = std::make_unique<base::ExitCallbackStack>();
  views_.favorites = &favorites_;
  views_.blink = &blink_timer_;
  views_.equipment_states = [this] { return value_specs(); };
  views_.scheme_catalog = [this] { return scheme_catalog(); };
  g_app = this;
  app::SetLogLineWriter(&WriteClientLogLine);
  // The live items bind their rows in the configuration, which is made
  // after them so that the live values' channel keeps the first route.
  metrix_data_->set_config_store(configuration_.get());
  history_ = std::make_unique<HistoryProxy>(connection_.get());
  views_.history = history_.get();
  if (options_.class_objects != nullptr) {
    opc::RegisterClassObjects(
        options_.class_objects,
        [this]() -> model::ConfigStore* { return configuration_.get(); }, metrix_data_.get());
    platform::SettingsFile settings(platform::SettingsFile::UserSettingsPath());
    std::string error;
    if (!settings.Load(&error)) app::LogPrintf("Settings not read: %s", error.c_str());
    opc_bridge_ = opc::StartOpcBridge(settings.GetInt("OpcBridge", 1) != 0,
                                      options_.class_objects, logger_.get());
  }
}

ClientApp::~ClientApp() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The OPC objects other programs still hold let go of the live values
  // while the proxies exist.
  opc::StopOpcBridge(&opc_bridge_);
  if (options_.class_objects != nullptr) opc::RevokeClassObjects(options_.class_objects);
  // The edit history cancels its request in flight while the store exists.
  edit_link_watch_.reset();
  edit_history_.reset();
  // The lazily made singletons go first, newest first.
  exit_callbacks_.reset();
  // The portfolios stop observing the store while it exists.
  views_.portfolios = nullptr;
  profile_.portfolios = nullptr;
  portfolios_.reset();
  // The views' parts let go of the store while it exists.
  value_specs_.reset();
  if (scheme_catalog_) scheme_catalog_->SaveCache();
  scheme_catalog_.reset();
  metrix_data_->DestroyCache();
  // The server ends the session now, not after its wait for a restore: the
  // same user may start the program again at once.
  connection_->LogOut();

  g_app = nullptr;
  views_.history = nullptr;
  metrix_data_->set_event_manager(nullptr);
  frames_.clear();
  server_host_.clear();

  history_.reset();
  event_manager_.reset();
  configuration_.reset();
  metrix_data_.reset();
  connection_.reset();
  secret_store_.reset();
  logger_.reset();
}

bool ClientApp::Login() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (options_.direct_login) return LoginDirectly();
  if (!secret_store_) {
    secret_store_ = options_.make_secret_store ? options_.make_secret_store()
                                               : platform::CreateSecretServiceStore("Dutyboard");
  }
  LoginDialog dialog(connection_.get(), configuration_.get(), secret_store_.get(), options_.port,
                     platform::SettingsFile::UserSettingsPath());
  if (dialog.RunModal(QApplication::activeWindow()) == 1) {
    server_host_ = dialog.host();
    // A login again may be another user's: his acknowledgements are his.
    if (event_manager_) event_manager_->set_user_id(connection_->user_id());
    app::LogPrintf("Logged in to the server \"%s\"", server_host_.c_str());
    return true;
  }
  app::LogPrintf("Login cancelled");
  return false;
}

bool ClientApp::LoginDirectly() {
  int32_t error = 0;
  // A session of the same user that the server still keeps (a run that has
  // just ended) is taken over, as an operator answers the dialog's question.
  for (bool force : {false, true}) {
    LoginWaiter waiter(connection_.get(), configuration_.get());
    try {
      connection_->Connect(options_.host, options_.port, options_.user, options_.password, force);
    } catch (const std::invalid_argument&) {
      waiter.Fail(base::net::ERR_ADDRESS_INVALID);
    }
    error = waiter.Wait();
    if (error != base::net::ERR_SSL_BAD_PEER_PUBLIC_KEY) break;
  }
  if (error != 0) {
    app::LogPrintf("Login of %s failed (%s)", options_.user.c_str(), base::NetErrorName(error));
    return false;
  }
  server_host_ = options_.host;
  app::LogPrintf("Logged in to the server \"%s\"", server_host_.c_str());
  return true;
}

int ClientApp::Run(ShowCommand show) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  event_manager_ = std::make_unique<model::EventManager>(
      std::make_unique<EventSource>(connection_.get(), ""), logger_.get());
  event_manager_->set_user_id(connection_->user_id());
  // The items opened from now on, the object commands and the views follow
  // its events.
  metrix_data_->set_event_manager(event_manager_.get());
  object_parts_.event_manager = event_manager_.get();
  views_.event_manager = event_manager_.get();

  bool maximized = show == ShowCommand::kMaximized;
  LoadProfile(&maximized);
  // Edits show their progress over the main window and report successes
  // as the operator's profile says.
  app::EditHistory& history = *edit_history_;
  history.set_progress_factory(&ui::MakeProgressDialog);
  // A change made while the server cannot be reached is refused at once,
  // never left waiting in a broken session.
  history.set_link_check([connection = connection_.get()] { return connection->IsReachable(); });
  history.set_show_write_ok(profile_.show_write_ok);
  int code;
  {
    MainFrame frame(this, views_, &container_site_);
    if (!frame.Create()) throw std::runtime_error("Can't create main window");
    frame.set_dump_path(options_.dump_path);
    frame.Show(maximized);
    if (options_.on_main_window_shown)
      options_.on_main_window_shown(*this, *frame.page_container());
    code = ui::HostedMessageLoop::Current()->Run();
    frame.FinishDump();
    frame.Close();
    SaveProfile();
  }
  return code;
}

void ClientApp::LoadProfile(bool* maximized) {
  portfolios_ = MakePortfolioList(configuration_.get());
  BindProfileStores(&profile_, configuration_.get(), &favorites_, portfolios_.get());
  views_.portfolios = portfolios_.get();
  profile_.Load();
  // A window that was maximized comes back so whatever the show command.
  if (profile_.maximized) *maximized = true;
}

void ClientApp::SaveProfile() { profile_.Save(); }

views::SchemeCatalog* ClientApp::scheme_catalog() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!scheme_catalog_) scheme_catalog_ = views::SchemeCatalog::OfDataFolder(configuration_.get());
  return scheme_catalog_.get();
}

views::ValueSpecRegistry* ClientApp::value_specs() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!value_specs_ && configuration_)
    value_specs_ =
        std::make_unique<views::ValueSpecRegistry>(configuration_.get(), metrix_data_.get());
  return value_specs_.get();
}

void ClientApp::WriteLogLine(const char* format, va_list args) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string user;
  if (connection_ && connection_->user_id() != 0 && configuration_) {
    user = configuration_->GetUserName(connection_->user_id());
  }
  WriteLine(user, logger_.get(), format, args);
}

std::unique_ptr<app::PortfolioList> MakePortfolioList(model::ConfigStore* store) {
  try {
    return std::make_unique<app::PortfolioList>(store);
  } catch (const std::runtime_error& error) {
    // No configuration store (a tool without one): the profile keeps them
    // as read.
    app::LogPrintf("Portfolios not bound: %s", error.what());
    return nullptr;
  }
}

void BindProfileStores(app::ProfileStore* profile, model::ConfigStore* store,
                       app::FavoritesModel* favorites, app::PortfolioList* portfolios) {
  profile->config_store = store;
  profile->favorites = favorites;
  if (portfolios != nullptr) profile->portfolios = portfolios;
}

int RunClient(ClientOptions options, ShowCommand show) {
  app::SetLogLineWriter(&WriteClientLogLine);
  platform::InstallCrashReporter(base::ModuleRelativePath("logs"), "client");
  ui::InstallQtControls();
  RegisterViews();
  ui::HostedMessageLoop loop;
  // A stop signal (SIGTERM at a desktop's log-out or shutdown, SIGHUP,
  // SIGINT) closes the windows as their close boxes do: the main window's
  // end saves the profile, the login dialog's cancels it, and the session
  // ends as at every end. The signals reach the watcher only when main has
  // blocked them.
  platform::SignalWatcher stop_signals;
  stop_signals.Start({[&loop](int signal) {
                        loop.PostTask([signal] {
                          app::LogPrintf("Stop signal %d: closing the windows", signal);
                          ui::Application::CloseWindows();
                        });
                      },
                      nullptr});
  // The test switch's timers: made once the loop exists, gone before it.
  std::shared_ptr<void> guest = options.make_loop_guest ? options.make_loop_guest() : nullptr;
  int code;
  {
    ClientApp app(std::move(options));
    code = app.Login() ? app.Run(show) : -1;
  }
  return code;
}

}  // namespace client
