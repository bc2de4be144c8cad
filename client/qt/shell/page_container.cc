/*
 * Runs the main area of the program: the views of the loaded page, the command bar beside them and
 * the alert for waiting events. The page host holds the live page and its views; this code decides
 * what may open, what is remembered on closing, and when the live page is copied into the
 * operator's profile. A command from the bar or a tab menu passes through ExecuteCommand, which
 * asks the active view for a target before the container itself. Changes of view, selection or
 * page rebuild the bar, while idle time refreshes its enabled states. Init has to run after
 * construction, and the destructor undoes its registrations before the views go.
 */
#include "client/qt/shell/page_container.h"

#include <QApplication>
#include <QMenu>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "client/app/client_log.h"
#include "client/app/command_table.h"
#include "client/app/connection_notifier.h"
#include "client/app/edit_history.h"
#include "client/app/favorites_model.h"
#include "client/app/profile_store.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/qt/dialog_host.h"
#include "client/qt/dialogs/shell_dialogs.h"
#include "client/qt/dialogs/shell_helpers.h"
#include "client/qt/message_box.h"
#include "client/link/client_connection.h"
#include "client/views/shell/documentation_view.h"
#include "common/base/status.h"
#include "client/qt/controls/command_menu.h"
#include "client/ui/ui_resources.h"

namespace client {
namespace {

constexpr int32_t kEventsView = 122;
constexpr int32_t kShowWriteOk = 32893;
constexpr int32_t kWebView = 128;

// The command bar's pictures by image index.
constexpr int32_t kCommandBarImages[] = {257, 270, 104, 258, 261, 263, 264,
                                         265, 266, 267, 271, 269, 150, 122};

// The commands that toggle an option of the profile.
bool* OptionOf(app::ProfileStore& profile, int32_t command_id) {
  // Returns the address of the field, so that one lookup serves both reading the option and
  // flipping it. Null means that the command toggles no option, and FindCommandTarget relies on
  // that to refuse unknown commands.
  switch (command_id) {
    case kShowWriteOk: return &profile.show_write_ok;
    case 32895: return &profile.show_events;
    case 32897: return &profile.hide_events;
    case 32921: return &profile.confirm_control;
    case 32979: return &profile.flash_on_events;
    case 32980: return &profile.sound_on_events;
    default: return nullptr;
  }
}

// A null view or one without a type counts as an ordinary window, so callers that need a view test
// for null themselves.
bool IsSingleInstance(const app::ViewWindow* view) {
  return view != nullptr && view->window_type() != nullptr &&
         view->window_type()->Has(app::WindowType::kSingleInstance);
}

const char* TypeTitle(const app::WindowType* type) { return type != nullptr ? type->title : ""; }

// Called from the constructor's initialiser list, so a missing profile throws before the container
// is complete and the rest of the code can use profile_ unchecked.
app::ProfileStore& RequiredProfile(app::ProfileStore* profile) {
  if (profile == nullptr) throw std::logic_error("PageContainer needs the operator's profile");
  return *profile;
}

}  // namespace

// The warning sound of the alert, once a second while it is on.
class PageContainer::BeepTimer : public base::Timer {
 protected:
  void OnTimer() override { QApplication::beep(); }
};

// The site can be used before a container exists and after it has gone; it then answers null, and
// activating a view does nothing.
app::ViewWindow* ContainerSite::GetActiveView() {
  return container_ ? container_->GetActiveView() : nullptr;
}

app::ViewWindow* ContainerSite::OpenWindow(const app::WindowDescriptor& descriptor,
                                           bool activate) {
  return container_ ? container_->OpenWindow(descriptor, activate) : nullptr;
}

void ContainerSite::ActivateView(app::ViewWindow* view) {
  if (container_) container_->ActivateView(view);
}

// The profile is read from views_ because the parameter has already been moved from. This depends
// on views_ being declared before profile_, as members are initialised in the order of
// declaration.
PageContainer::PageContainer(app::ViewContext views, ContainerSite* site)
    : views_(std::move(views)),
      site_(site),
      profile_(RequiredProfile(views_.profile)),
      page_host_(std::make_unique<PageHost>(this)) {
  SetBackground(std::make_unique<ui::SolidBackground>(ui::MakeColor(227, 227, 227)));
  if (ClientConnection* connection = views_.connection)
    connection_notifier_ =
        std::make_unique<app::ConnectionNotifier>(connection, views_.local_event_log);
}

PageContainer::~PageContainer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A container that was never initialised has registered nowhere and has no page to save. Saving
  // comes first, while the views are still there to give their state.
  if (initialised_) {
    SavePage();
    if (event_manager_ != nullptr) event_manager_->RemoveObserver(this);
    if (views_.local_event_log != nullptr) views_.local_event_log->RemoveListener(this);
    if (auto* loop = dynamic_cast<base::MessagePumpLoop*>(base::IoMessageLoop::Current()))
      loop->RemoveIdleHandler(this);
  }
  // The posted alert task holds a bare pointer to this container. The shared flag is what stops it
  // from using that pointer after destruction.
  if (pending_alert_) pending_alert_->cancelled = true;
  pending_alert_.reset();
  page_host_->CloseAll();
  // Withdraws the published view only if it is this container's, so that a view somebody else has
  // published since stays in place.
  if (views_.current_objects != nullptr &&
      views_.current_objects->GetCurrentObjectsView() == objects_view_)
    PublishObjectsView(nullptr);
  objects_view_ = nullptr;
  beep_timer_.reset();
  connection_notifier_.reset();
  // The site may point at a newer container by now, and that entry must not be wiped.
  if (site_ != nullptr && site_->container_ == this) site_->container_ = nullptr;
  page_host_.reset();
}

void PageContainer::Init(PageFrame* frame, ui::FocusTracker* tracker) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  frame_ = frame;
  // Entered before the page loads, so that views can already open windows through the site while
  // they are being attached.
  if (site_ != nullptr) site_->container_ = this;
  initialised_ = true;

  command_bar_ = new ui::ToolbarElement;
  command_bar_->set_listener(this);
  // Records which images really loaded; width 0 means that the picture is missing. BuildCommandBar
  // then shows such a command by its caption.
  for (size_t i = 0; i < std::size(kCommandBarImages); ++i) {
    ui::ImageRef image = ui::UiResources::Get().GetImage(kCommandBarImages[i]);
    if (image.width() > 0) bar_images_.insert(static_cast<int32_t>(i));
    command_bar_->SetImage(static_cast<int32_t>(i), image);
  }
  AddChild(command_bar_);
  ApplyCommandBarPlace();

  page_host_->Attach(this, tracker);

  event_manager_ = views_.event_manager;
  if (event_manager_ != nullptr) event_manager_->AddObserver(this);
  if (views_.local_event_log != nullptr) views_.local_event_log->AddListener(this);
  if (auto* loop = dynamic_cast<base::MessagePumpLoop*>(base::IoMessageLoop::Current()))
    loop->AddIdleHandler(this);

  // Takes the page that was active last, or the first one if that id no longer exists. With
  // active_page 3 and pages 1 and 2, page 1 loads and active_page becomes 1. With no pages at all
  // nothing loads.
  const app::Page* page = nullptr;
  if (auto it = profile_.pages.find(profile_.active_page); it != profile_.pages.end()) {
    page = &it->second;
  } else if (!profile_.pages.empty()) {
    page = &profile_.pages.begin()->second;
  }
  if (page != nullptr) {
    // The host is given a copy, so changes to the profile's pages during loading can't touch the
    // page being read.
    const app::Page copy = *page;
    app::LogPrintf("Loading page %d", copy.id);
    page_host_->LoadPage(copy);
    profile_.active_page = copy.id;
    frame_->UpdateTitle();
  }
  BuildCommandBar();
  // Evaluates the alert at once for events that were waiting before the start. Passing true
  // matters: with false, UpdateEventAlert returns early when events are waiting and the events
  // window would not open.
  UpdateEventAlert(true, false);
  BuildCommandBar();
  Layout();
}

void PageContainer::ApplyCommandBarPlace() {
  // The profile stores the place as the id of the command that chooses it, which is why
  // IsCommandChecked can compare the two directly.
  const int32_t place = profile_.toolbar;
  command_bar_->set_vertical(place == app::ProfileStore::kToolbarLeft);
  command_bar_->SetVisible(place != app::ProfileStore::kToolbarHidden);
  // The buttons take the new direction when they are made again.
  if (initialised_) BuildCommandBar();
}

// Gives the bar its strip at the left or top and the remaining rectangle to the dock layout. A
// hidden bar takes no space, so the layout gets the whole area. It has to run again whenever the
// bar's place or the page changes.
void PageContainer::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t w = width();
  const int32_t h = height();
  ui::Rect rest{0, 0, w, h};
  if (command_bar_ != nullptr && command_bar_->visible()) {
    if (command_bar_->vertical()) {
      command_bar_->SetBounds(ui::Rect{0, 0, kCommandBarWidth, h});
      // The clamp keeps the width from going negative: a container narrower than kCommandBarWidth
      // leaves the layout a width of 0.
      rest = ui::Rect{kCommandBarWidth, 0, std::max(0, w - kCommandBarWidth), h};
    } else {
      command_bar_->SetBounds(ui::Rect{0, 0, w, kCommandBarHeight});
      rest = ui::Rect{0, kCommandBarHeight, w, std::max(0, h - kCommandBarHeight)};
    }
  }
  if (ui::DockLayout* layout = page_host_->layout()) layout->SetBounds(rest);
}

// --- Views ---------------------------------------------------------------

std::unique_ptr<app::ViewWindow> PageContainer::CreateView(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const app::WindowType* type = descriptor.type;
  if (type == nullptr) return nullptr;
  // The right is checked here as well as in FindCommandTarget, because a saved page can name such
  // a window without any command being given.
  if (type->Has(app::WindowType::kNeedsConfigureRight) && !views_.HasConfigureRight()) {
    app::LogPrintf("Window %s (%d) left out: the user may not configure", type->name,
                   descriptor.id);
    return nullptr;
  }
  std::unique_ptr<app::ViewWindow> view = app::ViewFactory(type->id, views_);
  if (view == nullptr) {
    app::LogPrintf("View type not found: %s (%d), window %d left out", type->name, type->id,
                   descriptor.id);
    return nullptr;
  }
  // A view that throws while attaching is destroyed on return and reported as null, so one bad
  // window doesn't stop the others of the page from loading.
  try {
    view->Attach(this, descriptor);
  } catch (const std::exception& error) {
    app::LogPrintf("Window %s (%d) not loaded, left out: %s", type->name, descriptor.id,
                   error.what());
    return nullptr;
  }
  return view;
}

// Opens a window in one of three ways: a single-instance type that is already open is reused, one
// that the page remembers is shown again from its stored description, and anything else is added
// to the page. If the view can't be made, the change to the page is taken back. Returns null on
// failure.
app::ViewWindow* PageContainer::OpenWindow(const app::WindowDescriptor& descriptor, bool activate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const app::WindowType* type = descriptor.type;
  if (type == nullptr) return nullptr;
  app::Page& page = page_host_->live_page();
  app::WindowDescriptor* stored = nullptr;
  bool was_hidden = false;
  if (type->Has(app::WindowType::kSingleInstance)) {
    // The open view is returned as it is; the descriptor passed in is ignored.
    if (app::ViewWindow* open = page_host_->FindViewByType(type->id)) {
      if (activate) ActivateView(open);
      return open;
    }
    // Closing such a window only hides its entry, so its saved state is found here. was_hidden
    // remembers the earlier visibility for the undo below.
    for (app::WindowDescriptor& d : page.windows) {
      if (d.type == type) {
        stored = &d;
        was_hidden = !d.visible;
        d.visible = true;
        break;
      }
    }
  }
  app::LogPrintf("Открыто окно %s", type->title);
  bool added = false;
  if (stored == nullptr) {
    app::WindowDescriptor copy = descriptor;
    // The default size applies only when neither dimension is given and the type has both
    // defaults. A descriptor of 0 by 0 takes them, while 0 by 200 is left as it is.
    if (copy.width == 0 && copy.height == 0 && type->default_width != 0 &&
        type->default_height != 0) {
      copy.width = type->default_width;
      copy.height = type->default_height;
    }
    stored = &page.AddWindow(copy);
    added = true;
  }
  // The id is read from the stored entry and not from the caller's descriptor, since the undo
  // below has to remove the entry that was added to the page.
  const int32_t window_id = stored->id;
  app::ViewWindow* view = page_host_->CreateView(*stored);
  if (view == nullptr) {
    // Nothing opened: the page stays as it was.
    if (added) page.RemoveWindow(window_id);
    else if (was_hidden) stored->visible = false;
    return nullptr;
  }
  if (activate) ActivateView(view);
  // A new view can bring new command targets, so the set of buttons may differ and refreshing
  // their states would not be enough.
  BuildCommandBar();
  return view;
}

app::ViewWindow* PageContainer::OpenWindowByType(int32_t type_id, bool activate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const app::WindowType* type = app::FindWindowType(type_id);
  if (type == nullptr) return nullptr;
  return OpenWindow(app::WindowDescriptor(type), activate);
}

void PageContainer::ActivateView(app::ViewWindow* view) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  page_host_->ActivateView(view);
}

void PageContainer::CloseView(app::ViewWindow* view) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // While everything is being closed the host is already working through the views, so single
  // closings are ignored then. A view can also refuse through CanClose.
  if (view == nullptr || page_host_->closing_all() || !view->CanClose()) return;
  page_host_->CloseView(view);
  BuildCommandBar();
}

void PageContainer::CloseViewByType(int32_t type_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The lookup gives null when no such view is open, and CloseView accepts that.
  CloseView(page_host_->FindViewByType(type_id));
}

// Records what should survive a closed view. A single-instance window stays in the page as hidden;
// an ordinary one moves to the recycle bin. When all views close together, the page's entries are
// left untouched, because the page is going as a whole and SavePage is what keeps it.
void PageContainer::OnViewClosed(app::ViewWindow* view, app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const bool closing_all = page_host_->closing_all();
  // The published pointer is cleared before anything else, so nobody is left with a view that is
  // going. The listener gets an empty list, except when all views are closing.
  if (view == objects_view_) {
    objects_view_ = nullptr;
    PublishObjectsView(nullptr);
    app::ObjectsListener* listener = objects_listener();
    if (!closing_all && listener != nullptr) listener->ObjectsReplaced({});
  }
  app::LogPrintf("Закрыто окно %s", TypeTitle(view->window_type()));
  if (closing_all) return;
  // The state is written into the descriptor before it is copied to the bin; the other way round
  // the bin would hold the state from before.
  view->Save(descriptor);
  if (IsSingleInstance(view)) {
    descriptor.visible = false;
    return;
  }
  // The newest window stands at the front, so trimming from the back drops the oldest ones once
  // there are more than kRecycleBinSize.
  app::Page& bin = profile_.recycle_bin;
  bin.windows.insert(bin.windows.begin(), descriptor);
  while (bin.windows.size() > static_cast<size_t>(kRecycleBinSize)) bin.windows.pop_back();
  // The entry is removed last, after the descriptor has been copied to the bin.
  page_host_->live_page().RemoveWindow(descriptor.id);
}

void PageContainer::OnActiveViewChanged(app::ViewWindow* view) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Single-instance windows don't become the objects view. The list of objects therefore goes on
  // showing the last ordinary window while the operator works in such a pane.
  if (view != nullptr && !IsSingleInstance(view)) SetObjectsView(view);
  BuildCommandBar();
}

// The view must not be null, as its objects are read below. Clearing is done in OnViewClosed and
// the destructor instead. Activating the same view again returns early and doesn't replace the
// listener's list.
void PageContainer::SetObjectsView(app::ViewWindow* view) {
  if (view == objects_view_) return;
  objects_view_ = view;
  PublishObjectsView(view);
  app::ObjectsListener* listener = objects_listener();
  if (!page_host_->closing_all() && listener != nullptr) listener->ObjectsReplaced(view->GetObjects());
}

app::ObjectsListener* PageContainer::objects_listener() const {
  return views_.current_objects != nullptr ? views_.current_objects->GetObjectsListener() : nullptr;
}

void PageContainer::PublishObjectsView(app::ViewWindow* view) {
  if (views_.current_objects != nullptr) views_.current_objects->SetCurrentObjectsView(view);
}

void PageContainer::OnViewTitleChanged(app::ViewWindow* view, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  page_host_->SetViewTitle(view, text);
}

void PageContainer::OnViewSelectionChanged(app::ViewWindow* view) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The selection of an inactive view doesn't affect the bar, since FindCommandTarget asks the
  // active view alone.
  if (view == page_host_->active_view()) BuildCommandBar();
}

void PageContainer::OnViewObjectsChanged(app::ViewWindow* view, model::RowRef object, bool added) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::ObjectsListener* listener = objects_listener();
  // The listener holds the objects of the objects view, so a change in any other view would
  // corrupt its list.
  if (view == objects_view_ && listener != nullptr) listener->ObjectChanged(object, added);
}

// The view argument is unused: the three commands act on the active view.
void PageContainer::ShowTabMenu(app::ViewWindow*, ui::Point screen) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QMenu menu;
  ui::InsertMenuCommand(&menu, -1, kAddToFavorites, "В избранное", 0);
  ui::InsertMenuCommand(&menu, -1, kRenameWindow, "Переименовать", 0);
  ui::InsertMenuSeparator(&menu, -1);
  ui::InsertMenuCommand(&menu, -1, kCloseWindow, "Закрыть", 0);
  // 0 means that the menu was dismissed. A chosen command still goes through ExecuteCommand, which
  // looks up its target and checks that it is enabled.
  const int32_t chosen = ui::ShowPopupMenu(&menu, screen.x, screen.y, true);
  if (chosen != 0) ExecuteCommand(chosen);
}

// --- Pages ---------------------------------------------------------------

void PageContainer::LoadPage(const app::Page& page) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const app::Page copy = page;  // the profile's page may go meanwhile
  app::LogPrintf("Loading page %d", copy.id);
  page_host_->LoadPage(copy);
  // The page is not saved here, so callers that want to keep the current one call SavePage before
  // switching. The layout below then gives the loaded page's docks their bounds.
  profile_.active_page = copy.id;
  Layout();
  if (frame_ != nullptr) frame_->UpdateTitle();
  BuildCommandBar();
}

// Copies the host's live page into the profile after the views have written their state into it.
// Changes to the live page, such as a new title, reach the profile's pages through this.
void PageContainer::SavePage() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::Page& live = page_host_->live_page();
  app::LogPrintf("Saving page %d", live.id);
  page_host_->SaveState();
  // A container that never loaded a page has nothing of the operator's.
  if (live.id != 0) profile_.pages[live.id] = live;
}

void PageContainer::SwitchTo(const app::Page& page) { LoadPage(page); }

// Applies changed rights by saving the page and loading it again, since CreateView checks the
// right for each window it makes. Without a page, or while all views are closing, only the bar is
// brought up to date.
void PageContainer::FollowRights() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t id = page_host_->live_page().id;
  if (id == 0 || page_host_->closing_all()) {
    BuildCommandBar();
    return;
  }
  SavePage();
  // at() finds the page because SavePage has just stored it under this id, which is not 0 here.
  LoadPage(profile_.pages.at(id));
}

void PageContainer::NewPage() {
  // Saved first because switching would otherwise lose the state of the current page.
  SavePage();
  auto& pages = profile_.pages;
  // Takes the lowest free id from 1 up: with pages 1, 2 and 4 the new page gets 3. Id 0 is left
  // out, as it marks a container without a page.
  int32_t id = 1;
  while (pages.count(id) != 0) ++id;
  pages.emplace(id, app::Page(id));
  SwitchTo(pages.at(id));
}

// Erases the live page without saving it and shows the first of the rest: of pages 1 and 2 with 2
// live, page 1 is loaded. The last page is replaced by an empty page 1, so the profile is not left
// without pages.
void PageContainer::DeletePage() {
  auto& pages = profile_.pages;
  if (pages.size() > 1) {
    pages.erase(page_host_->live_page().id);
    SwitchTo(pages.begin()->second);
    return;
  }
  pages.clear();
  pages.emplace(1, app::Page(1));
  SwitchTo(pages.at(1));
}

void PageContainer::RenamePage() {
  std::string title = page_host_->live_page().title;
  if (frame_ == nullptr || !frame_->AskText(&title, "Имя:", "Переименование")) return;
  // Only the live page is changed; the profile's copy gets the title at the next SavePage.
  page_host_->live_page().title = title;
  frame_->UpdateTitle();
}

void PageContainer::RenameWindow() {
  app::ViewWindow* view = page_host_->active_view();
  // Single-instance windows keep the title of their type and can't be renamed.
  if (view == nullptr || IsSingleInstance(view) || frame_ == nullptr) return;
  std::string title = view->GetTitle();
  if (!frame_->AskText(&title, "Имя:", "Переименовать")) return;
  view->SetUserTitle(title);
}

namespace {

// "Добавить в избранное": the name (1000) preset to the view's title and
// the folder (1025), typed or chosen among the folders' titles.
class AddFavoriteDialog : public ui::DialogHost {
 public:
  static constexpr uint16_t kName = 1000;
  static constexpr uint16_t kFolder = 1025;

  AddFavoriteDialog(std::string name, std::vector<std::string> folders)
      : ui::DialogHost(237, {"Добавить в избранное",
                             {{ui::DialogControl::kStaticId, ui::DialogControl::kLabel, "Имя:"},
                              {kName, ui::DialogControl::kEdit, ""},
                              {ui::DialogControl::kStaticId, ui::DialogControl::kLabel, "Папка:"},
                              {kFolder, ui::DialogControl::kEditComboBox, ""},
                              {kOk, ui::DialogControl::kButton, "OK"},
                              {kCancel, ui::DialogControl::kButton, "Отмена"}}}),
        name_(std::move(name)),
        folders_(std::move(folders)) {}

  const std::string& name() const { return name_; }
  const std::string& folder() const { return folder_; }

 protected:
  // Offers the existing folders and presets the first one. With no folders yet the field stays
  // empty for the operator to type a name.
  void OnInit() override {
    SetItemText(kName, name_);
    for (const std::string& folder : folders_) AddComboItem(kFolder, folder);
    if (!folders_.empty()) SetItemText(kFolder, folders_.front());
    FocusItem(kName);
  }
  // The texts are copied out before the dialog ends, so name() and folder() can be read after
  // RunModal. The result 1 is what AddToFavorites takes as confirmation.
  void OnOK() override {
    name_ = GetItemText(kName);
    folder_ = GetItemText(kFolder);
    EndModal(1);
  }

 private:
  std::string name_;
  std::vector<std::string> folders_;
  std::string folder_;
};

}  // namespace

void PageContainer::AddToFavorites() {
  app::ViewWindow* view = page_host_->active_view();
  if (view == nullptr || IsSingleInstance(view) || views_.favorites == nullptr) return;
  app::FavoritesModel& favorites = *views_.favorites;
  std::vector<std::string> folders;
  for (app::Page* folder : favorites.folders()) folders.push_back(favorites.GetFolderTitle(folder));
  AddFavoriteDialog dialog(view->GetTitle(), std::move(folders));
  if (dialog.RunModal(ui::GetMainWindowHandle()) != 1) return;
  // The view may have gone while the dialog ran.
  view = page_host_->active_view();
  if (view == nullptr || IsSingleInstance(view)) return;
  // The page's own description (size, place) with the view's state.
  app::WindowDescriptor descriptor(view->window_type());
  // Serves when the page has no entry for the window; a matching entry replaces the whole
  // descriptor in the loop below.
  descriptor.id = view->window_id();
  for (const app::WindowDescriptor& window : page_host_->live_page().windows)
    if (window.id == view->window_id()) descriptor = window;
  // The order matters: the page's entry gives size and place, Save overlays the current state, and
  // the typed name is set last so that nothing written before replaces it.
  view->Save(descriptor);
  descriptor.title = dialog.name();
  favorites.AddWindow(descriptor, favorites.GetOrAddFolder(dialog.folder()));
}

void PageContainer::ShowAbout() {
  ui::DialogHost about(100, {"О программе",
                             {{1111, ui::DialogControl::kLabel,
                               "Dutyboard " + std::to_string(1) + "." + std::to_string(8) + "." +
                                   std::to_string(1505)},
                              {ui::DialogHost::kOk, ui::DialogControl::kButton, "OK"}}});
  about.RunModal(ui::GetMainWindowHandle());
}

void PageContainer::ChangeOwnPassword() {
  ClientConnection* connection = views_.connection;
  // User id 0 means that nobody is logged in, so there is no password to change.
  if (connection == nullptr || connection->user_id() == 0) return;
  ui::ChangePassword(
      ui::GetMainWindowHandle(), views_.config_store, connection->user_id(),
      [log = views_.local_event_log, profile = &profile_](base::StatusCode code) {
        // Reported as the results of commands are: failures always, success
        // when the operator asked for it.
        if (log == nullptr) return;
        // Zero and positive codes count as success, negative ones as failure. show_write_ok is
        // read when the answer arrives, so a change made in the meantime counts.
        if (code >= 0) {
          if (profile->show_write_ok)
            log->Add(0, u"Смена пароля: выполнено");
          return;
        }
        log->Add(2, u"Смена пароля: " + base::StatusText(code));
      });
}

void PageContainer::OpenDocumentation() {
  const app::WindowType* type = app::FindWindowType(kWebView);
  if (type == nullptr) return;
  app::WindowDescriptor descriptor(type);
  descriptor.title = views::DocumentationView::kDocumentationTitle;
  descriptor.path = manual_address_;
  OpenWindow(descriptor, true);
}

// --- Commands ------------------------------------------------------------

app::CommandTarget* PageContainer::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The active view comes first, so it can take over a command that the container also knows, such
  // as a change of password for a selected user. A null result means that nobody handles the
  // command at present, which keeps it off the bar.
  if (app::ViewWindow* view = page_host_->active_view()) {
    if (app::CommandTarget* target = view->FindCommandTarget(command_id)) return target;
  }
  switch (command_id) {
    case kAbout:
    case kNewPage:
    case app::ProfileStore::kToolbarTop:
    case app::ProfileStore::kToolbarLeft:
    case app::ProfileStore::kToolbarHidden:
    case kAcknowledgeAll:
    case kRenamePage:
    case kDeletePage:
    case kDocumentation:
    case kStatusBar:
    case kNextPane:
    case kPreviousPane:
      return this;
    case kChangePassword: {
      // The user's own password, when no view offers another user's.
      ClientConnection* connection = views_.connection;
      return connection != nullptr && connection->user_id() != 0 ? this : nullptr;
    }
    // These need just an active view here. IsCommandEnabled is stricter for the first two, so with
    // a single-instance window active they are shown disabled instead of disappearing.
    case kAddToFavorites:
    case kRenameWindow:
    case kCloseWindow:
      return page_host_->active_view() != nullptr ? this : nullptr;
    case kPrint: {
      app::ViewWindow* view = page_host_->active_view();
      return view != nullptr && view->window_type() != nullptr &&
                     view->window_type()->Has(app::WindowType::kPrintable)
                 ? this
                 : nullptr;
    }
    default:
      break;
  }
  // The id of a window type doubles as the id of the command that opens it. Types marked
  // kNoCommand have no such command, and those that need the configure right are offered only to
  // users who have it.
  if (const app::WindowType* type = app::FindWindowType(command_id)) {
    if (type->Has(app::WindowType::kNoCommand)) return nullptr;
    if (type->Has(app::WindowType::kNeedsConfigureRight) && !views_.HasConfigureRight())
      return nullptr;
    return this;
  }
  return OptionOf(profile_, command_id) != nullptr ? this : nullptr;
}

// Assumes that FindCommandTarget has already accepted the command, so anything without a condition
// of its own is enabled.
bool PageContainer::IsCommandEnabled(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case kAddToFavorites:
    case kRenameWindow: {
      app::ViewWindow* view = page_host_->active_view();
      return view != nullptr && !IsSingleInstance(view);
    }
    // One waiting event in either source is enough, matching the test in UpdateEventAlert.
    case kAcknowledgeAll: {
      model::EventManager* events = views_.event_manager;
      return (events != nullptr && events->has_events()) ||
             (views_.local_event_log != nullptr && !views_.local_event_log->Events().empty());
    }
    default:
      return true;
  }
}

bool PageContainer::IsCommandChecked(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case app::ProfileStore::kToolbarTop:
    case app::ProfileStore::kToolbarLeft:
    case app::ProfileStore::kToolbarHidden:
      return profile_.toolbar == command_id;
    default:
      break;
  }
  // Only a single-instance window can show as checked. For other types several windows may be
  // open, and the command opens one more.
  if (const app::WindowType* type = app::FindWindowType(command_id)) {
    return type->Has(app::WindowType::kSingleInstance) &&
           page_host_->FindViewByType(command_id) != nullptr;
  }
  if (bool* option = OptionOf(profile_, command_id)) return *option;
  return false;
}

// Runs a command without checking whether it is enabled; ExecuteCommand does that. Fixed commands
// are handled first, then window types, then the options of the profile.
void PageContainer::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case kAddToFavorites:
      AddToFavorites();
      return;
    case kAcknowledgeAll:
      if (model::EventManager* events = views_.event_manager) events->AcknowledgeAll();
      if (views_.local_event_log != nullptr) views_.local_event_log->Clear();
      return;
    case kRenameWindow:
      RenameWindow();
      return;
    case kCloseWindow:
      CloseView(page_host_->active_view());
      return;
    case app::ProfileStore::kToolbarTop:
    case app::ProfileStore::kToolbarLeft:
    case app::ProfileStore::kToolbarHidden:
      // The place is stored before it is applied, since ApplyCommandBarPlace reads it from the
      // profile. The layout follows because a shown, hidden or turned bar changes the space left
      // for the views.
      profile_.toolbar = command_id;
      ApplyCommandBarPlace();
      Layout();
      return;
    case kDeletePage:
      DeletePage();
      return;
    case kRenamePage:
      RenamePage();
      return;
    case kDocumentation:
      OpenDocumentation();
      return;
    case kNewPage:
      NewPage();
      return;
    case kAbout:
      ShowAbout();
      return;
    case kChangePassword:
      ChangeOwnPassword();
      return;
    case kNextPane:
    case kPreviousPane:
      if (ui::DockLayout* layout = page_host_->layout())
        layout->FocusNextPane(command_id == kNextPane);
      return;
    case kPrint:
    case kStatusBar:
      return;
    default:
      break;
  }
  if (const app::WindowType* type = app::FindWindowType(command_id)) {
    app::ViewWindow* open = page_host_->FindViewByType(command_id);
    // For a single-instance window the command is a switch: the first use opens it, the next
    // closes it. Other types open another window each time.
    if (type->Has(app::WindowType::kSingleInstance) && open != nullptr) {
      page_host_->CloseView(open);
      BuildCommandBar();
    } else {
      OpenWindowByType(command_id, true);
    }
    return;
  }
  if (bool* option = OptionOf(profile_, command_id)) {
    *option = !*option;
    // The edit history keeps its own setting, so it has to be told when the option changes.
    if (command_id == kShowWriteOk && views_.edit_history != nullptr)
      views_.edit_history->set_show_write_ok(*option);
  }
}

// Looks up the target again at the moment of execution, so a click on a button whose state is out
// of date does nothing if the command has lost its target or become disabled.
void PageContainer::ExecuteCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::CommandTarget* target = FindCommandTarget(command_id);
  if (target != nullptr && target->IsCommandEnabled(command_id)) target->OnCommand(command_id);
}

void PageContainer::OnCommand(ui::ToolbarElement*, int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ExecuteCommand(command_id);
}

// The returned pointer owns a MenuHold on the active view, which is released when the last copy of
// the pointer goes. The bar can keep it without knowing its type.
std::shared_ptr<void> PageContainer::HoldForPopup(ui::ToolbarElement*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::make_shared<app::ViewWindow::MenuHold>(GetActiveView());
}

// Makes the bar's items anew from the command table, leaving out commands without a target. Needed
// when the set of commands may have changed; for enabled states alone RefreshCommandStates is
// enough. It does nothing while all views are closing, so that views on their way out aren't asked
// for targets.
void PageContainer::BuildCommandBar() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_bar_ == nullptr || page_host_->closing_all()) return;
  const app::CommandTable& table = app::CommandTable::Instance();
  std::vector<int32_t> ids;
  for (const app::CommandEntry* entry : table.Entries()) {
    if ((entry->flags & app::CommandEntry::kListedWithoutTarget) != 0 ||
        FindCommandTarget(entry->id) != nullptr) {
      ids.push_back(entry->id);
    }
  }
  std::vector<ui::ToolbarItem> items;
  bool first = true;
  for (const auto& [group, entries] : table.GroupCommands(ids)) {
    if (entries.empty()) continue;
    // A separator goes before each group but the first non-empty one. If the middle group of three
    // has no commands, the bar shows one separator and not two.
    if (!first) items.push_back(ui::ToolbarItem{ui::ToolbarItem::kSeparator, 0, 0, "", -1, {}});
    first = false;
    // Commands of an inline group become separate buttons; those of any other group are gathered
    // under one drop-down with the group's name.
    if (app::CommandTable::IsInlineGroup(group)) {
      for (const app::CommandEntry* entry : entries) {
        app::CommandTarget* target = FindCommandTarget(entry->id);
        if (target == nullptr) continue;
        ui::ToolbarItem item;
        item.command_id = entry->id;
        item.text = entry->bar_caption();
        // A picture the program lacks leaves the caption.
        item.image_index = bar_images_.count(entry->image) != 0 ? entry->image : -1;
        if (!target->IsCommandEnabled(entry->id)) item.flags |= ui::ToolbarItem::kDisabled;
        items.push_back(std::move(item));
      }
      continue;
    }
    ui::ToolbarItem drop_down;
    drop_down.kind = ui::ToolbarItem::kDropDown;
    drop_down.text = app::CommandTable::GroupName(group);
    for (const app::CommandEntry* entry : entries) {
      app::CommandTarget* target = FindCommandTarget(entry->id);
      if (target == nullptr) continue;
      ui::ToolbarMenuItem item;
      item.command_id = entry->id;
      item.text = entry->caption;
      if (!target->IsCommandEnabled(entry->id)) item.flags |= ui::ToolbarMenuItem::kDisabled;
      drop_down.menu.push_back(std::move(item));
    }
    // A drop-down whose commands all lack a target is left out, so no button opens an empty menu.
    if (!drop_down.menu.empty()) items.push_back(std::move(drop_down));
  }
  command_bar_->SetItems(std::move(items));
  command_bar_->Invalidate();
}

// Updates the disabled flag of the existing buttons and doesn't add or remove any. Drop-downs are
// skipped; the states of their entries date from the last BuildCommandBar.
void PageContainer::RefreshCommandStates() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_bar_ != nullptr) {
    const auto& items = command_bar_->items();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].kind != ui::ToolbarItem::kButton) continue;
      const int32_t id = items[i].command_id;
      app::CommandTarget* target = FindCommandTarget(id);
      const bool disabled = target == nullptr || !target->IsCommandEnabled(id);
      const int32_t index = static_cast<int32_t>(i);
      // The item is touched only when its state differs, since this runs at idle time and would
      // otherwise set every button on each pass.
      if (disabled != ((items[i].flags & ui::ToolbarItem::kDisabled) != 0)) {
        command_bar_->SetItemState(index, disabled ? ui::ToolbarItem::kDisabled : 0,
                                   disabled ? 0 : ui::ToolbarItem::kDisabled);
      }
    }
  }
  if (frame_ != nullptr) frame_->UpdateStatusBar();
}

// Enabled states are polled here, which covers changes that no view reports.
void PageContainer::OnIdle() { RefreshCommandStates(); }

// --- Event alert ---------------------------------------------------------

void PageContainer::OnEventAdded(const model::EventRecord&) { UpdateEventAlert(true, true); }
// An acknowledgement is not a new event, so it can end an alert but not raise one.
void PageContainer::OnEventAcknowledged(const model::EventRecord&) { UpdateEventAlert(false, true); }
void PageContainer::OnLocalEvent(const model::EventRecord& record) {
  // A local event that arrives already acknowledged is treated the same way as an acknowledgement.
  UpdateEventAlert(!record.acked, true);
}

// Brings the events window, the flashing and the sound in line with the waiting events. Deferred
// calls are merged into one posted task, so a burst of events costs one update and no window opens
// or closes inside the observer's call.
void PageContainer::UpdateEventAlert(bool new_event, bool deferred) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (deferred) {
    // While a request is pending, further calls only overwrite its flag, so the last one counts.
    // Three events added in a row post one task.
    if (pending_alert_ == nullptr) {
      auto request = std::make_shared<AlertRequest>();
      pending_alert_ = request;
      // The container withdraws the request when it goes first.
      base::IoMessageLoop::Current()->PostTask([this, request] {
        // Tested before any member is used, as the container may be gone by then.
        if (request->cancelled) return;
        // Cleared before the update, so that an event arriving during it posts a new task. The
        // captured pointer keeps the request alive for the call below.
        pending_alert_.reset();
        UpdateEventAlert(request->new_event, false);
      });
    }
    pending_alert_->new_event = new_event;
    return;
  }
  model::EventManager* events = views_.event_manager;
  const bool waiting =
      (events != nullptr && events->has_events()) ||
      (views_.local_event_log != nullptr && !views_.local_event_log->Events().empty());
  // Nothing changes while old events wait.
  if (waiting && !new_event) return;
  // At this point either a new event is waiting or none is left. With two events waiting,
  // acknowledging one returns above and leaves the window, flashing and sound as they are;
  // acknowledging the second gets here with false and ends the alert.
  const bool alert = waiting;
  const bool events_open = page_host_->FindViewByType(kEventsView) != nullptr;
  if (alert && !events_open) {
    // Opened without activation, so that an event doesn't take the active view away from the
    // operator.
    if (profile_.show_events) OpenWindowByType(kEventsView, false);
  } else if (!alert && events_open) {
    if (profile_.hide_events) CloseViewByType(kEventsView);
  }
  flashing_ = alert && profile_.flash_on_events;
  if (frame_ != nullptr) frame_->Flash(flashing_);
  SetSound(alert && profile_.sound_on_events);
}

void PageContainer::SetSound(bool on) {
  // Further events during an alert stop here; restarting the timer for each would delay the next
  // beep.
  if (on == sound_on_) return;
  sound_on_ = on;
  if (on) {
    beep_timer_ = std::make_unique<BeepTimer>();
    // Beeps at once, because the timer's first tick comes only after kBeepIntervalMs.
    QApplication::beep();
    beep_timer_->Start(kBeepIntervalMs);
  } else {
    beep_timer_.reset();
  }
}

}  // namespace client
