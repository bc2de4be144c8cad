#include "client/app/command_table.h"

#include <cstdarg>
#include <iterator>

#include "common/base/exit_callback.h"
#include "common/base/logging.h"

namespace app {
namespace {

constexpr int32_t kBit8 = CommandEntry::kListedWithoutTarget;

// In table order.
constexpr CommandEntry kEntries[] = {
    {130, 1, "График", nullptr, kBit8, 2},
    {114, 1, "Данные", nullptr, kBit8, 5},
    {138, 1, "Схема", nullptr, kBit8, 12},
    {131, 1, "Таблица", nullptr, kBit8, 1},
    {139, 1, "События", nullptr, kBit8, 4},
    {180, 1, "Таблица группы", nullptr, 0, -1},
    {110, 2, "Квитировать", nullptr, 0, -1},
    {117, 2, "Снять блокировку", nullptr, 0, 6},
    {115, 2, "Управление...", "Управление", 0, 7},
    {116, 2, "Ручной ввод...", "Ручной ввод", 0, 8},
    {118, 2, "Уставки...", "Уставки", 0, -1},
    {140, 3, "Опросить устройство", nullptr, 0, -1},
    {141, 3, "Синхронизировать часы", nullptr, 0, -1},
    {132, 4, "Опции", nullptr, 0, -1},
    {133, 4, "Печать", nullptr, 0, 0},
    {161, 4, "Правка", nullptr, 0, -1},
    {134, 4, "Экспорт", nullptr, 0, -1},
    {142, 5, "Наблюдение", nullptr, 0, -1},
    {178, 5, "Метрики", nullptr, 0, -1},
    {145, 5, "Задать пароль...", "Пароль", 0, -1},
    {146, 5, "Включить", nullptr, 0, -1},
    {147, 5, "Отключить", nullptr, 0, -1},
    {172, 5, "Пауза", nullptr, 0, -1},
    {111, 6, "Квитировать все", nullptr, 0, 10},
    {169, 6, "Важность...", "Важность", 0, -1},
    {154, 6, "Панель инструментов", nullptr, 0, -1},
    {155, 6, "Строка состояния", nullptr, 0, -1},
    {122, 6, "Панель событий", nullptr, 0, 13},
    {177, 6, "Сохранить как...", "Сохранить", 0, -1},
    {156, 7, "Текущие", nullptr, 0, -1},
    {157, 7, "День", nullptr, 0, -1},
    {158, 7, "Неделя", nullptr, 0, -1},
    {159, 7, "Месяц", nullptr, 0, -1},
    {166, 7, "Другой...", "Другой", 0, -1},
    {119, 9, "Параметры", nullptr, 0, 11},
    {120, 9, "Параметры элементов", "Элементы", 0, -1},
    {149, 9, "Таблица ретрансляции", "Ретрансляция", 0, -1},
    {171, 9, "Создать портфолио", nullptr, 0, -1},
    {32960, 9, "Добавить объекты...", "Добавить объекты", 0, -1},
    {32838, 9, "Переименовать", nullptr, 0, -1},
    {129, 9, "Удалить", nullptr, 0, 3},
    {32993, 9, "Очистить", nullptr, 0, -1},
    // 40000 plus the record type of the object the command creates.
    {40004, 8, "Группа", nullptr, 0, -1},
    {40001, 8, "Объект ТС", nullptr, 0, -1},
    {40002, 8, "Объект ТИТ", nullptr, 0, -1},
    {175, 8, "Серия объектов...", nullptr, 0, -1},
    {174, 8, "Сервисные объекты...", nullptr, 0, -1},
    {40005, 8, "Пользователь", nullptr, 0, -1},
    {40006, 8, "База данных", nullptr, 0, -1},
    {40009, 8, "Элемент", nullptr, 0, -1},
    {135, 8, "Направление МЭК-101", nullptr, 0, -1},
    {136, 8, "Направление МЭК-104", nullptr, 0, -1},
    {40011, 8, "Устройство", nullptr, 0, -1},
    {40012, 8, "Направление MODBUS", nullptr, 0, -1},
    {40003, 8, "Устройство", nullptr, 0, -1},
    {40013, 8, "Файл", nullptr, 0, -1},
    {40014, 8, "Формат", nullptr, 0, -1},
    {40015, 8, "Параметр", nullptr, 0, -1},
    {40016, 8, "Элемент", nullptr, 0, -1},
    {40017, 8, "Устройство", nullptr, 0, -1},
};

constexpr const char* kGroupNames[] = {"Новый",  "Открыть", "Объект", "Устройство", "Опции",
                                       "Разное", "Окно",    "Период", "Создать",    "Правка"};

std::unique_ptr<CommandTable>& TableSlot() {
  static std::unique_ptr<CommandTable> table;
  return table;
}

}  // namespace

CommandTable::CommandTable() {
  entries_.reserve(std::size(kEntries));
  for (const CommandEntry& entry : kEntries) {
    entries_.push_back(&entry);
    by_id_.emplace(entry.id, &entry);
  }
}

CommandTable& CommandTable::Instance() {
  std::unique_ptr<CommandTable>& slot = TableSlot();
  if (!slot) {
    slot.reset(new CommandTable());
    // Without an exit callback stack the static slot destroys it at exit.
    base::RegisterExitCallback([] { TableSlot().reset(); });
  }
  return *slot;
}

const CommandEntry* CommandTable::Find(int32_t id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

std::map<int32_t, std::vector<const CommandEntry*>> CommandTable::GroupCommands(
    const std::vector<int32_t>& ids) const {
  std::map<int32_t, std::vector<const CommandEntry*>> groups;
  for (int32_t id : ids) {
    if (const CommandEntry* entry = Find(id)) groups[entry->group].push_back(entry);
  }
  return groups;
}

const char* CommandTable::GroupName(int32_t group) {
  if (group < 0 || group >= static_cast<int32_t>(std::size(kGroupNames))) return "";
  return kGroupNames[group];
}

bool CommandTable::IsInlineGroup(int32_t group) {
  return group != 0 && group != 3 && group != 7 && group != 8;
}

}  // namespace app
