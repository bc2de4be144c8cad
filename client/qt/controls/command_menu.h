// Menus from command lists, on Qt's menus. CommandMenu builds a QMenu from
// a CommandModel: commands (their id in the action's data), separators and
// submenus, each submenu a child CommandMenu of its own. A command chosen
// runs the model's Execute with its position; the pointer resting on a
// command tells the model (OnHighlight); a submenu about to be shown tells
// its model (OnOpen) and is rebuilt from it first.
//
// Also the menu helpers of the shell (insert a command, a submenu or a
// separator at a position, delete a command by id, trim separators) and
// the popup of the toolbars' drop-down buttons.
//
// Ownership: a CommandMenu owns its QMenu (unless it was given one) and
// its children; the models are not owned and outlive it.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/command_model.h"
#include "client/controls/toolbar.h"
#include "client/ui/canvas.h"
#include "common/base/sequence_checker.h"

class QAction;
class QMenu;

namespace ui {

class CommandMenu {
 public:
  // menu: a menu to fill (not owned); null makes one of its own.
  explicit CommandMenu(CommandModel* model, QMenu* menu = nullptr);
  ~CommandMenu();
  CommandMenu(const CommandMenu&) = delete;
  CommandMenu& operator=(const CommandMenu&) = delete;

  // Empties the menu and fills it from the model again.
  void Build();
  QMenu* menu() const { return menu_; }
  CommandModel* model() const { return model_; }
  // The submenu at a position; null for other items and outside the items.
  CommandMenu* child(int32_t position) const;

  // What the menu messages do, by item position.
  void OnMenuCommand(int32_t position);
  void OnMenuSelect(int32_t position);

  // Shows the menu as a popup with its top left corner at a screen point
  // (the model hears OnOpen first); returns the chosen command's id, 0 when
  // none was chosen. The command has been executed by then.
  int32_t Popup(Point screen);

 private:
  CommandModel* model_;
  QMenu* menu_;
  bool own_menu_;
  std::vector<std::unique_ptr<CommandMenu>> children_;  // by position
  SEQUENCE_CHECKER(sequence_checker_);
};

// Menu state bits of the helpers.
enum MenuState : uint32_t { kMenuDisabled = 0x2, kMenuChecked = 0x8 };

// Insert at a position; a negative position, or one past the end, appends.
QAction* InsertMenuCommand(QMenu* menu, int32_t position, int32_t id, const std::string& text,
                           uint32_t state);
QAction* InsertSubMenu(QMenu* menu, int32_t position, const std::string& text, QMenu* submenu);
QAction* InsertMenuSeparator(QMenu* menu, int32_t position);
// Deletes the command with the id; its former position, -1 when absent.
int32_t DeleteMenuCommand(QMenu* menu, int32_t id);
// Removes leading and trailing separators and the second of two adjacent.
void TrimMenuSeparators(QMenu* menu);
// The command id of an action (0 for separators and submenus).
int32_t MenuCommandId(const QAction* action);

// Mnemonics: in a menu text "&X" makes X the item's key (Alt+X on the bar,
// X in an open menu) and "&&" shows one '&'.
// A text from outside (a page's title, a scheme's name) shown as it is.
std::string EscapeMenuText(const std::string& text);
// The text as the menu shows it: the markers gone, "&&" back to '&'.
std::string PlainMenuText(const std::string& text);
// The item's key in lower case, 0 when the text has none.
char32_t MenuMnemonic(const std::string& text);
// Gives every command and submenu of the menu that has no key one that no
// other item of the menu has: the first letter of a word of its text, else
// any letter or digit of it (the accelerator after a tab does not count);
// where an item's letters are all taken, an item before it gives up its
// key for another of its own when it can. The text is never changed
// otherwise: an item none of whose letters can be had gets no key.
void AssignMnemonics(QMenu* menu);
// Keys the entries of a list (windows, tables) by their place: "&1 " to
// "&9 " before the first nine, which every keyboard layout types. The rest
// get their keys from AssignMnemonics when `rest_by_letters`, else none:
// a digit inside a window's title is no key.
void NumberMenuEntries(const std::vector<QAction*>& entries, bool rest_by_letters);

// The popup of the toolbars' drop-down buttons (the runner the controls
// are given): the anchor pulled into the screens in x, the chosen id back.
int32_t RunToolbarPopup(const std::vector<ToolbarMenuItem>& items, Point screen,
                        bool right_button);
// The screens' rectangles, in the global coordinates.
std::vector<Rect> ScreenRects();

}  // namespace ui
