// The views' context menus: what each menu resource holds, free of Qt.
// A menu is a list of items — commands (id and caption), separators and
// sub-menus. The placeholder command kObjectCommandsPlaceholder stands
// where the view's object commands go when the menu shows.
//
// Thread contract: constant tables; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace views {

// Where the object commands of the view go.
inline constexpr int32_t kObjectCommandsPlaceholder = 32903;

struct ContextMenuItem {
  enum Kind : uint8_t { kCommand, kSeparator, kSubMenu };

  Kind kind;
  int32_t id;           // kCommand: the command id
  const char* caption;  // kCommand and kSubMenu
  std::span<const ContextMenuItem> items;  // kSubMenu
};

// The menu shown for a resource id: the items of its first sub-menu. Empty
// for an id no menu has.
std::span<const ContextMenuItem> FindContextMenu(int32_t menu_id);
// The resource ids of every menu.
std::vector<int32_t> ContextMenuIds();

}  // namespace views
