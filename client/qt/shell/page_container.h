// The element that fills the main window: the command bar (at the top, at
// the left or hidden) and the page host in the rest. It owns the live page:
// it loads pages from the profile and saves them back, makes, deletes and
// renames pages, opens, activates and closes views, keeps the recycle bin
// of closed windows, and routes every command: the active view is asked
// first, then the container. It also raises the alert for events that wait
// for acknowledgement: the events view opened or closed, the frame
// flashed, a warning beep every second.
//
// Views come from app::ViewFactory, made with the context the container was
// given. A view that cannot be made, or whose
// state does not load, is logged and left out; its descriptor stays on the
// page unchanged. So is a view whose window type needs the configure right
// while the user logged in lacks it: a later login of a user with the right
// (FollowRights) brings it back.
//
// Made by the main frame; while it is initialised it stands in the
// program's ContainerSite, if it was given one. It follows the program's
// connection (connection notices), event manager and local event log when
// they exist.
//
// Ownership: the command bar and the page host's layout are child
// elements; the page host, the connection notifier and the beep timer are
// owned; the frame outlives the container.
//
// Thread contract: the user-interface thread, with a message loop.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "client/app/command_target.h"
#include "client/app/current_objects.h"
#include "client/app/local_event_log.h"
#include "client/app/object_window_site.h"
#include "client/app/view_context.h"
#include "client/app/view_window.h"
#include "client/controls/toolbar.h"
#include "client/qt/shell/page_host.h"
#include "client/ui/element.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/model/event_manager.h"

namespace app {
class ConnectionNotifier;
class ProfileStore;
}  // namespace app

namespace client {

// What the container needs of the main frame.
class PageFrame {
 public:
  virtual ~PageFrame() = default;
  // The page or its title changed.
  virtual void UpdateTitle() = 0;
  // After every refresh of the command states.
  virtual void UpdateStatusBar() = 0;
  virtual void Flash(bool on) = 0;
  // Asks the operator for a line of text; false when cancelled.
  virtual bool AskText(std::string* text, const std::string& prompt,
                       const std::string& caption) = 0;
};

class PageContainer;

// Where the object commands open their windows and the views' context menus
// send their commands: the page container that stands in it, while one is
// initialised (null before and after). The program owns it.
class ContainerSite : public app::ObjectWindowSite {
 public:
  PageContainer* container() const { return container_; }

  // app::ObjectWindowSite: nothing without a container.
  app::ViewWindow* GetActiveView() override;
  app::ViewWindow* OpenWindow(const app::WindowDescriptor& descriptor, bool activate) override;
  void ActivateView(app::ViewWindow* view) override;

 private:
  friend class PageContainer;
  PageContainer* container_ = nullptr;
};

class PageContainer : public ui::Element,
                      public app::CommandTarget,
                      public app::ViewContainer,
                      public ViewSite,
                      public ui::ToolbarListener,
                      public model::EventObserver,
                      public app::LocalEventListener,
                      public base::IdleHandler {
 public:
  // Commands of the container.
  enum Command : int32_t {
    kAddToFavorites = 101,
    kAcknowledgeAll = 111,
    kPrint = 133,
    kRenameWindow = 164,
    kCloseWindow = 165,
    kDeletePage = 32787,
    kRenamePage = 32875,
    kDocumentation = 33009,
    kNewPage = 34122,
    kChangePassword = 145,
    kAbout = 57664,
    kNextPane = 57680,      // F6: the focus to the page's next pane
    kPreviousPane = 57681,  // Shift+F6
    kStatusBar = 59393,
  };
  static constexpr int32_t kRecycleBinSize = 10;
  static constexpr int32_t kCommandBarHeight = 27;
  static constexpr int32_t kCommandBarWidth = 90;
  static constexpr uint32_t kBeepIntervalMs = 1000;

  // `views`: what every view the container makes is given; the container
  // keeps its pages and options in the context's profile, which it needs
  // (std::logic_error without one). `site`: where the container stands from
  // Init to its end (not owned, outlives it); null: nowhere.
  explicit PageContainer(app::ViewContext views, ContainerSite* site = nullptr);
  // Saves the live page into the profile and closes the views.
  ~PageContainer() override;

  // Keeps the frame, makes the command bar, attaches the page host to the
  // tracker's tree and loads the profile's active page.
  void Init(PageFrame* frame, ui::FocusTracker* tracker);

  app::ViewWindow* OpenWindow(const app::WindowDescriptor& descriptor, bool activate);
  app::ViewWindow* OpenWindowByType(int32_t type_id, bool activate);
  void ActivateView(app::ViewWindow* view);
  // Asks the view (CanClose) unless every view is being closed.
  void CloseView(app::ViewWindow* view);
  void CloseViewByType(int32_t type_id);
  app::ViewWindow* GetActiveView() const { return page_host_->active_view(); }

  void LoadPage(const app::Page& page);
  void SavePage();
  void BuildCommandBar();
  // The user logged in now has other rights: the live page is saved and
  // loaded again, so that its views and the command bar follow them.
  void FollowRights();
  // Deferred: once per pass, the last request's flag wins.
  void UpdateEventAlert(bool new_event, bool deferred);
  void RefreshCommandStates();

  app::ViewWindow* objects_view() const { return objects_view_; }

  PageHost* page_host() const { return page_host_.get(); }
  // The operator's profile the pages come from.
  app::ProfileStore& profile() const { return profile_; }
  ui::ToolbarElement* command_bar() const { return command_bar_; }
  bool sound_on() const { return sound_on_; }
  bool flashing() const { return flashing_; }
  bool alert_pending() const { return pending_alert_ != nullptr; }
  // The online manual's address (a setting of the user's); empty opens the
  // local manual beside the program.
  void set_manual_address(std::string address) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    manual_address_ = std::move(address);
  }

  // app::CommandTarget
  app::CommandTarget* FindCommandTarget(int32_t command_id) override;
  bool IsCommandEnabled(int32_t command_id) override;
  bool IsCommandChecked(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  // Runs the command when it has a target that calls it enabled.
  void ExecuteCommand(int32_t command_id);

  // app::ViewContainer
  void OnViewTitleChanged(app::ViewWindow* view, const std::string& text) override;
  void OnViewSelectionChanged(app::ViewWindow* view) override;
  void OnViewObjectsChanged(app::ViewWindow* view, model::RowRef object, bool added) override;
  // The view has posted its request: it is closed at once.
  void RequestCloseView(app::ViewWindow* view) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    CloseView(view);
  }

  // ViewSite
  std::unique_ptr<app::ViewWindow> CreateView(const app::WindowDescriptor& descriptor) override;
  void OnViewClosed(app::ViewWindow* view, app::WindowDescriptor& descriptor) override;
  void OnActiveViewChanged(app::ViewWindow* view) override;
  void ShowTabMenu(app::ViewWindow* view, ui::Point screen) override;

  // ui::Element
  void Layout() override;

 private:
  class BeepTimer;

  // ui::ToolbarListener: a list of the command bar holds the active view's
  // object as a menu does (app::ViewWindow::MenuHold).
  void OnCommand(ui::ToolbarElement* toolbar, int32_t command_id) override;
  std::shared_ptr<void> HoldForPopup(ui::ToolbarElement* toolbar) override;
  // model::EventObserver
  void OnEventAdded(const model::EventRecord& record) override;
  void OnEventAcknowledged(const model::EventRecord& record) override;
  // app::LocalEventListener
  void OnLocalEvent(const model::EventRecord& record) override;
  // base::IdleHandler: the command states follow what happened in the pass.
  void OnIdle() override;

  void SetObjectsView(app::ViewWindow* view);
  // The views' current objects: the one listener, null without one, and
  // the view published as the current objects view.
  app::ObjectsListener* objects_listener() const;
  void PublishObjectsView(app::ViewWindow* view);
  void ApplyCommandBarPlace();
  void NewPage();
  void DeletePage();
  void RenamePage();
  void RenameWindow();
  // Asks a name and a folder (dialog 237) and keeps a copy of the active
  // view in that folder of the favourites, made when missing.
  void AddToFavorites();
  void ShowAbout();
  void OpenDocumentation();
  // The logged-in user's own password.
  void ChangeOwnPassword();
  // Loads a page of the profile and makes it the active one.
  void SwitchTo(const app::Page& page);
  void SetSound(bool on);

  PageFrame* frame_ = nullptr;
  ui::ToolbarElement* command_bar_ = nullptr;  // a child
  const app::ViewContext views_;
  ContainerSite* const site_;
  // The operator's profile, the context's.
  app::ProfileStore& profile_;
  std::unique_ptr<PageHost> page_host_;
  std::unique_ptr<app::ConnectionNotifier> connection_notifier_;
  app::ViewWindow* objects_view_ = nullptr;
  // The posted alert task not yet run (null when none): its new-event flag,
  // and whether the container has withdrawn it.
  struct AlertRequest {
    bool new_event = false;
    bool cancelled = false;
  };
  std::shared_ptr<AlertRequest> pending_alert_;
  bool sound_on_ = false;
  bool flashing_ = false;
  bool initialised_ = false;
  // The context's event manager, observed while the container lives (it
  // outlives the container).
  model::EventManager* event_manager_ = nullptr;
  std::unique_ptr<BeepTimer> beep_timer_;
  // The command bar's image indexes that have a picture.
  std::set<int32_t> bar_images_;
  std::string manual_address_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace client
