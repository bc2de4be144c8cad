#include "client/views/objects/context_menus.h"

namespace views {
namespace {

using Item = ContextMenuItem;

constexpr Item Command(int32_t id, const char* caption) { return {Item::kCommand, id, caption, {}}; }
constexpr Item kSeparator = {Item::kSeparator, 0, nullptr, {}};
constexpr Item SubMenu(const char* caption, std::span<const Item> items) {
  return {Item::kSubMenu, 0, caption, items};
}

// The event journal and panel.
constexpr Item kJournal[] = {
    Command(111, "Квитировать все"),
    kSeparator,
    Command(kObjectCommandsPlaceholder, "<Управление>"),
};

// The value table.
constexpr Item kValueTableOrder[] = {Command(32991, "Имя"), Command(32992, "Канал")};
constexpr Item kValueTable[] = {
    Command(kObjectCommandsPlaceholder, "<Управление>"),
    kSeparator,
    Command(111, "Квитировать все"),
    kSeparator,
    Command(32838, "Изменить\tF2"),
    Command(127, "Сместить вверх"),
    Command(128, "Сместить вниз"),
    Command(129, "Удалить строку"),
    kSeparator,
    SubMenu("Упорядочить", kValueTableOrder),
};

// Trees and configuration tables: the object commands alone.
constexpr Item kObjectItems[] = {Command(kObjectCommandsPlaceholder, "<Item>")};

// The user table: the object commands and the cell colours, which the main
// frame fills in.
constexpr Item kUserTableColors[] = {Command(32864, "<Цвета>")};
constexpr Item kUserTable[] = {
    Command(kObjectCommandsPlaceholder, "<Item>"),
    kSeparator,
    SubMenu("Цвет", kUserTableColors),
};

// Values over a period.
constexpr Item kPeriodValues[] = {Command(132, "Параметры...")};

// The scheme and the portfolios.
constexpr Item kControlItems[] = {Command(kObjectCommandsPlaceholder, "<Управление>")};

// Favourites.
constexpr Item kFavorites[] = {
    Command(32945, "Открыть"),
    Command(32838, "Переименовать"),
    Command(129, "Удалить"),
};

struct Menu {
  int32_t id;
  std::span<const Item> items;
};

constexpr Menu kMenus[] = {
    {202, kJournal},     {210, kValueTable},   {215, kObjectItems}, {218, kUserTable},
    {229, kPeriodValues}, {230, kControlItems}, {231, kFavorites},   {232, kControlItems},
};

}  // namespace

std::span<const ContextMenuItem> FindContextMenu(int32_t menu_id) {
  for (const Menu& menu : kMenus)
    if (menu.id == menu_id) return menu.items;
  return {};
}

}  // namespace views
