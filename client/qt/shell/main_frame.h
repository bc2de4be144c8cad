// The one main window of the workstation: a QMainWindow with the menu bar
// (menu 128 for a user with the configure right, else 219; "Лист" in the
// bar's right corner), the accelerators, the status line and, as its
// central widget, the element window whose tree holds the page container.
//
// - Menus: each menu fills its changing parts as it is about to show:
//   lists (pages, windows of the page, the recycle bin, tables, schemes,
//   favourites) at their placeholders with consecutive ids, colour items
//   with a square of the colour, the "Объект" menu with the active view's
//   commands, and every other command's state from its command target
//   (none: disabled); a menu left with nothing shows "Нет команд",
//   disabled, as an empty list shows its text. A chosen command goes to
//   the page container's routing: the active view first, then the
//   container. The bar's menus
//   hold the active view's objects (app::ViewWindow::MenuHold), each menu
//   from its filling until the chosen command has run, or until it closed
//   without one, or did not show at all: a command acts on the objects
//   chosen when the first menu opened, whatever the selection does
//   meanwhile. A command's key holds them while its command runs.
// - Keys: the active view sees a key first; the accelerator table comes
//   next (the first matching entry wins). A command without a target does
//   nothing (Ctrl+Z finds none: nothing keeps an undo), except Ctrl+T,
//   which without an object to open a table for opens a new table. F10
//   opens the first menu of the bar; Alt alone and Alt+letter reach the bar
//   through the style's Alt navigation and the items' mnemonics ("&X",
//   unique in each menu; the lists' entries get the letters left free).
// - The status line: "Готов", the number of active events, the user, the
//   connection's state; the title: the program, the page and the server.
// - Rights: the menus, the command bar and the page's views follow the
//   rights of the user logged in now; a login of a user with other rights
//   (after a session was taken over) rebuilds them at the next refresh.
// - The window's place is read from the profile when it is made and
//   written back when it is closed; closing the last frame ends the run.
//
// Dump writes the frame as JSON (title, status parts, menus as they would
// open, panes with their tabs, the items the tree views show, and the
// texts of every grid of the open views: "grids", one entry a view with
// its type, title and grids, each with its column titles and rows of cell
// texts) for tests and the test switch.
//
// Ownership: the frame owns its window, the element window and the page
// container; it joins the application object's frames while it exists.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/qt/hosted_loop.h"
#include "client/qt/shell/page_container.h"
#include "common/base/sequence_checker.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace ui {
class ElementWindow;
}

namespace client {

class ClientApp;

class MainFrame : public PageFrame, public ui::MessageFilter {
 public:
  // The frame's menu resources.
  static constexpr int32_t kMenuConfigure = 128;
  static constexpr int32_t kMenuOperator = 219;

  // app: the application object whose frames the frame joins and whose
  // login names the server (null: none, for tests); `views`: what the
  // frame's page container gives every view it makes, with the profile the
  // frame keeps its place in (std::logic_error without one); `site`: where
  // the page container stands while it exists (not owned; null: nowhere).
  MainFrame(ClientApp* app, app::ViewContext views, ContainerSite* site = nullptr);
  ~MainFrame() override;
  MainFrame(const MainFrame&) = delete;
  MainFrame& operator=(const MainFrame&) = delete;

  // Makes the window, the page container (which loads the active page) and
  // the status line; false when the window cannot be made.
  bool Create();
  void Show(bool maximized);
  // The window once made, else null.
  QWidget* window() const;

  // PageFrame
  void UpdateTitle() override;
  void UpdateStatusBar() override;
  void Flash(bool on) override;
  bool AskText(std::string* text, const std::string& prompt, const std::string& caption) override;

  // Writes left, top, width, height and maximized into the profile.
  void SavePlacement();
  // ui::MessageFilter: the active view, then the accelerators.
  bool PreTranslateMessage(const ui::KeyMessage& message) override;

  // Runs a menu or accelerator command: the dynamic ranges, else the
  // command target's; false when nothing ran it.
  bool OnMenuCommand(int32_t command_id);
  // Fills a menu that is about to show.
  void FillMenu(QMenu* menu);
  // Opens the first menu of the bar for the keys, as F10 does.
  void OpenMenuBar();
  // The command of a key, 0 for none.
  static int32_t FindAccelerator(uint32_t key, uint32_t modifiers);

  // Closes the window as its close box does (the page is saved into the
  // profile); nothing when it is closed already.
  void Close();
  // A dump asked for is written once: when the window closes, or by
  // FinishDump when the run ends with the window still open.
  void set_dump_path(std::string path) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    dump_path_ = std::move(path);
  }
  void FinishDump();

  // The frame as JSON (see above).
  std::string Dump();
  // Writes Dump to the file by a temporary file and a rename; false when it
  // cannot be written.
  bool WriteDump(const std::string& path);

  int32_t menu_id() const { return menu_id_; }
  QMenuBar* menu_bar() const;
  // Every top-level menu, "Лист" last.
  const std::vector<QMenu*>& menus() const { return menus_; }
  PageContainer* page_container() const { return page_container_; }
  ui::ElementWindow* element_window() const { return element_window_.get(); }
  // The status parts' texts, and as they are drawn (cut with "…" where a
  // part is too narrow for its text).
  std::vector<std::string> StatusTexts() const;
  std::vector<std::string> StatusShownTexts() const;
  // The status parts (owned by the status bar).
  const std::vector<QWidget*>& status_parts() const { return status_parts_; }
  bool flashing() const { return flash_on_; }

 private:
  class Window;

  void BuildMenus();
  // Rebuilds the menus and the page when the configure right is no longer
  // the one they were built for.
  void FollowRights();
  // The window is being closed: placement, page container, filter, quit.
  void OnDestroy();
  // The entries of a list placeholder, and the text when it is empty.
  struct MenuEntry {
    std::string text;
    bool radio = false;
    bool checked = false;
    bool enabled = true;
  };
  std::vector<MenuEntry> ListEntries(int32_t placeholder, std::string* empty_text) const;
  void FillObjectMenu(QMenu* menu);
  // The commands' states and the lists of a menu other than "Объект".
  void FillCommandMenu(QMenu* menu);
  void RunDynamicCommand(int32_t range, int32_t index);
  // A menu of the bar is about to show, or hides (the hold, see above).
  void OnMenuShown(QMenu* menu);
  void OnMenuHidden(QMenu* menu);
  // At the next turn, the menu's hold goes unless the menu is up.
  void DropMenuHoldLater(QMenu* menu);

  ClientApp* app_;
  const app::ViewContext views_;
  ContainerSite* const site_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<ui::ElementWindow> element_window_;
  PageContainer* page_container_ = nullptr;  // the element window's content
  std::vector<QMenu*> menus_;                // owned by the menu bars
  QMenu* object_menu_ = nullptr;
  // The hold of each menu of the bar up, or of the command chosen in them.
  using MenuHolds = std::map<QMenu*, std::unique_ptr<app::ViewWindow::MenuHold>>;
  MenuHolds menu_holds_;
  int32_t menu_id_ = 0;
  std::vector<QWidget*> status_parts_;  // owned by the status bar
  bool flash_on_ = false;
  // Alt is down and no other key came since: its release opens the bar.
  bool alt_alone_ = false;
  bool filter_added_ = false;
  bool destroyed_ = false;
  std::string dump_path_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace client
