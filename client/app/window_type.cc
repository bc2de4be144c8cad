/*
 * Keeps a constant table of window types and finds a row by id or by name, walking the rows from
 * the top so that the first match wins. Results point into static storage and stay valid while the
 * program runs.
 */
#include "client/app/window_type.h"

#include <iterator>

#include "common/base/code_page.h"

namespace app {
namespace {

// The flags column is a sum of the bits in WindowType: 0x15 is kSingleInstance, kDockBottom and
// kPrintable; 0x28 is kNoCommand with kNeedsConfigureRight.
constexpr WindowType kWindowTypes[] = {
    {327, "NewProps", "Свойства", 0x28, 200, 400},
    {106, "Cells", "Ячейки", 0x12, 0, 0},
    {112, "CusTable", "Пользовательская таблица", 0x12, 0, 0},
    {40700, "Data", "Данные", 0x30, 0, 0},
    {122, "Event", "События", 0x15, 800, 200},
    {123, "EventJournal", "Журнал событий", 0x12, 0, 0},
    {124, "Favorites", "Избранное", 0x01, 200, 400},
    {105, "Params", "Форматы", 0x20, 0, 0},
    {104, "Graph", "График", 0x12, 0, 0},
    {126, "Log", "Наблюдение", 0x08, 0, 0},
    {150, "Scheme", "Схема", 0x10, 0, 0},
    {125, "Portfolio", "Портфолио", 0x03, 200, 400},
    {121, "Struct", "Объекты", 0x01, 200, 400},
    {270, "Table", "Таблица", 0x12, 620, 400},
    {107, "SimulationItems", "Эмулируемые сигналы", 0x20, 0, 0},
    {2017, "HistoricalDB", "Базы данных", 0x20, 0, 0},
    {127, "Stat", "Статус", 0x01, 300, 400},
    {113, "Summ", "Сводка", 0x12, 0, 0},
    {114, "TimeVal", "Времена и значения", 0x1a, 0, 0},
    {109, "Users", "Пользователи", 0x20, 0, 0},
    {128, "Web", "Web", 0x00, 0, 0},
    {162, "Print", "Печать", 0x08, 0, 0},
    {152, "RecEditor", "Параметры", 0x28, 0, 0},
    {108, "Subsystems", "Оборудование", 0x01, 200, 400},
    {153, "TableEditor", "Конфигурация", 0x28, 0, 0},
    {149, "Transmission", "Ретрансляция", 0x0a, 0, 0},
    {179, "ExcelReport", "Отчет", 0x10, 0, 0},
};
// The header promises the same count, so adding or removing a row means changing both.
static_assert(std::size(kWindowTypes) == 27);

}  // namespace

std::span<const WindowType> WindowTypes() { return kWindowTypes; }

const WindowType* FindWindowType(int32_t id) {
  for (const WindowType& type : kWindowTypes)
    if (type.id == id) return &type;
  return nullptr;
}

// Since 0 stands for "not found", a row with the id 0 could not be told from a miss.
int32_t FindWindowTypeByName(std::string_view name) {
  for (const WindowType& type : kWindowTypes)
    if (base::EqualsIgnoreCase(type.name, name)) return type.id;
  return 0;
}

}  // namespace app
