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

// The graph: the current pane's legend and first line, the zoom, the
// following and the panes; the colours are the named colours 1 to 8.
constexpr Item kGraphColors[] = {
    Command(40400, "Черный"),  Command(40401, "Белый"),   Command(40402, "Синий"),
    Command(40403, "Красный"), Command(40404, "Зеленый"), Command(40405, "Желтый"),
    Command(40406, "Голубой"), Command(40407, "Малиновый"),
};
constexpr Item kGraph[] = {
    Command(32797, "Легенда"),
    Command(32984, "Узлы"),
    Command(32985, "Ступенчатый"),
    SubMenu("Цвет", kGraphColors),
    kSeparator,
    Command(4001, "Масштабирование"),
    Command(32830, "Текущее время"),
    kSeparator,
    Command(32856, "Добавить панель"),
    Command(32858, "Удалить панель"),
};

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
    {202, kJournal},       {209, kGraph},         {210, kValueTable}, {215, kObjectItems},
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
