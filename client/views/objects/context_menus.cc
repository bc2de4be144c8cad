#include "client/views/objects/context_menus.h"

#include "client/app/command_ids.h"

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
    CommandItem(app::kAcknowledgeAllCommand, "Квитировать все"),
    kSeparator,
    CommandItem(kObjectCommandsPlaceholder, "<Управление>"),
};

// The value table.
constexpr Item kValueTableOrder[] = {CommandItem(app::kSortByNameCommand, "Имя"),
                                     CommandItem(app::kSortByChannelCommand, "Канал")};
constexpr Item kValueTable[] = {
    CommandItem(kObjectCommandsPlaceholder, "<Управление>"),
    kSeparator,
    CommandItem(app::kAcknowledgeAllCommand, "Квитировать все"),
    kSeparator,
    CommandItem(app::kRenameCommand, "Изменить\tF2"),
    CommandItem(app::kMoveUpCommand, "Сместить вверх"),
    CommandItem(app::kMoveDownCommand, "Сместить вниз"),
    CommandItem(app::kDeleteCommand, "Удалить строку"),
    kSeparator,
    SubMenu("Упорядочить", kValueTableOrder),
};

// Trees and configuration tables: the object commands alone.
constexpr Item kObjectItems[] = {CommandItem(kObjectCommandsPlaceholder, "<Item>")};

// The user table: the object commands and the cell colours, which the main
// frame fills in.
constexpr Item kUserTableColors[] = {CommandItem(app::kColorsPlaceholder, "<Цвета>")};
constexpr Item kUserTable[] = {
    CommandItem(kObjectCommandsPlaceholder, "<Item>"),
    kSeparator,
    SubMenu("Цвет", kUserTableColors),
};

// Values over a period.
constexpr Item kPeriodValues[] = {CommandItem(app::kOptionsCommand, "Параметры...")};

// The graph: the current pane's legend and first line, the zoom, the
// following and the panes; the colours are the named colours 1 to 8. Each
// item with a key of its own.
constexpr Item kGraphColors[] = {
    CommandItem(app::kFirstColorCommand, "&Черный"),
    CommandItem(app::kFirstColorCommand + 1, "&Белый"),
    CommandItem(app::kFirstColorCommand + 2, "&Синий"),
    CommandItem(app::kFirstColorCommand + 3, "&Красный"),
    CommandItem(app::kFirstColorCommand + 4, "&Зеленый"),
    CommandItem(app::kFirstColorCommand + 5, "&Желтый"),
    CommandItem(app::kFirstColorCommand + 6, "&Голубой"),
    CommandItem(app::kFirstColorCommand + 7, "&Малиновый"),
};
constexpr Item kGraphMenu[] = {
    CommandItem(app::kLegendCommand, "&Легенда"),
    CommandItem(app::kMarkersCommand, "&Узлы"),
    CommandItem(app::kSteppedCommand, "&Ступенчатый"),
    SubMenu("&Цвет", kGraphColors),
    kSeparator,
    CommandItem(app::kZoomCommand, "&Масштабирование"),
    CommandItem(app::kFollowCommand, "&Текущее время"),
    kSeparator,
    CommandItem(app::kAddPaneCommand, "&Добавить панель"),
    CommandItem(app::kDeletePaneCommand, "Удалить &панель"),
};

// The scheme and the portfolios.
constexpr Item kControlItems[] = {CommandItem(kObjectCommandsPlaceholder, "<Управление>")};

// Favourites.
constexpr Item kFavorites[] = {
    CommandItem(app::kOpenCommand, "Открыть"),
    CommandItem(app::kRenameCommand, "Переименовать"),
    CommandItem(app::kDeleteCommand, "Удалить"),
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

std::vector<int32_t> ContextMenuIds() {
  std::vector<int32_t> ids;
  for (const Menu& menu : kMenus) ids.push_back(menu.id);
  return ids;
}

}  // namespace views
