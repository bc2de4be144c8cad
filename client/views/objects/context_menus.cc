#include "client/views/objects/context_menus.h"

namespace views {
namespace {

using Item = ContextMenuItem;

constexpr Item CommandItem(int32_t id, const char* caption) { return {Item::kCommand, id, caption, {}}; }
constexpr Item kSeparator = {Item::kSeparator, 0, nullptr, {}};
constexpr Item SubMenu(const char* caption, std::span<const Item> items) {
  return {Item::kSubMenu, 0, caption, items};
}

// The event journal and panel.
constexpr Item kJournal[] = {
    CommandItem(111, "Квитировать все"),
    kSeparator,
    CommandItem(kObjectCommandsPlaceholder, "<Управление>"),
};

// The value table.
constexpr Item kValueTableOrder[] = {CommandItem(32991, "Имя"), CommandItem(32992, "Канал")};
constexpr Item kValueTable[] = {
    CommandItem(kObjectCommandsPlaceholder, "<Управление>"),
    kSeparator,
    CommandItem(111, "Квитировать все"),
    kSeparator,
    CommandItem(32838, "Изменить\tF2"),
    CommandItem(127, "Сместить вверх"),
    CommandItem(128, "Сместить вниз"),
    CommandItem(129, "Удалить строку"),
    kSeparator,
    SubMenu("Упорядочить", kValueTableOrder),
};

// Trees and configuration tables: the object commands alone.
constexpr Item kObjectItems[] = {CommandItem(kObjectCommandsPlaceholder, "<Item>")};

// The user table: the object commands and the cell colours, which the main
// frame fills in.
constexpr Item kUserTableColors[] = {CommandItem(32864, "<Цвета>")};
constexpr Item kUserTable[] = {
    CommandItem(kObjectCommandsPlaceholder, "<Item>"),
    kSeparator,
    SubMenu("Цвет", kUserTableColors),
};

// Values over a period.
constexpr Item kPeriodValues[] = {CommandItem(132, "Параметры...")};

// The graph: the current pane's legend and first line, the zoom, the
// following and the panes; the colours are the named colours 1 to 8.
constexpr Item kGraphColors[] = {
    CommandItem(40400, "Черный"),  CommandItem(40401, "Белый"),   CommandItem(40402, "Синий"),
    CommandItem(40403, "Красный"), CommandItem(40404, "Зеленый"), CommandItem(40405, "Желтый"),
    CommandItem(40406, "Голубой"), CommandItem(40407, "Малиновый"),
};
constexpr Item kGraphMenu[] = {
    CommandItem(32797, "Легенда"),
    CommandItem(32984, "Узлы"),
    CommandItem(32985, "Ступенчатый"),
    SubMenu("Цвет", kGraphColors),
    kSeparator,
    CommandItem(4001, "Масштабирование"),
    CommandItem(32830, "Текущее время"),
    kSeparator,
    CommandItem(32856, "Добавить панель"),
    CommandItem(32858, "Удалить панель"),
};

// The scheme and the portfolios.
constexpr Item kControlItems[] = {CommandItem(kObjectCommandsPlaceholder, "<Управление>")};

// Favourites.
constexpr Item kFavorites[] = {
    CommandItem(32945, "Открыть"),
    CommandItem(32838, "Переименовать"),
    CommandItem(129, "Удалить"),
};

struct Menu {
  int32_t id;
  std::span<const Item> items;
};

constexpr Menu kMenus[] = {
    {202, kJournal},       {209, kGraphMenu},         {210, kValueTable}, {215, kObjectItems},
    {218, kUserTable},     {229, kPeriodValues},  {230, kControlItems}, {231, kFavorites},
    {232, kControlItems},
};

}  // namespace

std::span<const ContextMenuItem> FindContextMenu(int32_t menu_id) {
  for (const Menu& menu : kMenus)
    if (menu.id == menu_id) return menu.items;
  return {};
}

}  // namespace views
