#include "client/app/command_table.h"

#include <cstdarg>
#include <iterator>

#include "client/app/command_ids.h"
#include "common/base/exit_callback.h"
#include "common/base/logging.h"
#include "common/model/record_types.h"

namespace app {
namespace {

constexpr int32_t kBit8 = CommandEntry::kListedWithoutTarget;

// In table order.
constexpr CommandEntry kEntries[] = {
    {kGraphCommand, 1, "График", nullptr, kBit8, 2},
    {kValuesCommand, 1, "Данные", nullptr, kBit8, 5},
    {kSchemeCommand, 1, "Схема", nullptr, kBit8, 12},
    {kTableCommand, 1, "Таблица", nullptr, kBit8, 1},
    {kEventsCommand, 1, "События", nullptr, kBit8, 4},
    {kGroupTableCommand, 1, "Таблица группы", nullptr, 0, -1},
    {kAcknowledgeCommand, 2, "Квитировать", nullptr, 0, -1},
    {kRemoveLockCommand, 2, "Снять блокировку", nullptr, 0, 6},
    {kControlCommand, 2, "Управление...", "Управление", 0, 7},
    {kManualInputCommand, 2, "Ручной ввод...", "Ручной ввод", 0, 8},
    {kSetpointsCommand, 2, "Уставки...", "Уставки", 0, -1},
    {kPollDeviceCommand, 3, "Опросить устройство", nullptr, 0, -1},
    {kSyncClockCommand, 3, "Синхронизировать часы", nullptr, 0, -1},
    {kOptionsCommand, 4, "Опции", nullptr, 0, -1},
    {kPrintCommand, 4, "Печать", nullptr, 0, 0},
    {kEditCommand, 4, "Правка", nullptr, 0, -1},
    {kExportCommand, 4, "Экспорт", nullptr, 0, -1},
    {kWatchCommand, 5, "Наблюдение", nullptr, 0, -1},
    {kMetricsCommand, 5, "Метрики", nullptr, 0, -1},
    {kSetPasswordCommand, 5, "Задать пароль...", "Пароль", 0, -1},
    {kEnableCommand, 5, "Включить", nullptr, 0, -1},
    {kDisableCommand, 5, "Отключить", nullptr, 0, -1},
    {kPauseCommand, 5, "Пауза", nullptr, 0, -1},
    {kAcknowledgeAllCommand, 6, "Квитировать все", nullptr, 0, 10},
    {kImportanceCommand, 6, "Важность...", "Важность", 0, -1},
    {kToolbarCommand, 6, "Панель инструментов", nullptr, 0, -1},
    {kStatusBarCommand, 6, "Строка состояния", nullptr, 0, -1},
    {kEventPanelCommand, 6, "Панель событий", nullptr, 0, 13},
    {kSaveAsCommand, 6, "Сохранить как...", "Сохранить", 0, -1},
    {kCurrentPeriodCommand, 7, "Текущие", nullptr, 0, -1},
    {kDayCommand, 7, "День", nullptr, 0, -1},
    {kWeekCommand, 7, "Неделя", nullptr, 0, -1},
    {kMonthCommand, 7, "Месяц", nullptr, 0, -1},
    {kIntervalCommand, 7, "Другой...", "Другой", 0, -1},
    {kParametersCommand, 9, "Параметры", nullptr, 0, 11},
    {kElementParametersCommand, 9, "Параметры элементов", "Элементы", 0, -1},
    {kTransmissionCommand, 9, "Таблица ретрансляции", "Ретрансляция", 0, -1},
    {kCreatePortfolioCommand, 9, "Создать портфолио", nullptr, 0, -1},
    {kAddObjectsCommand, 9, "Добавить объекты...", "Добавить объекты", 0, -1},
    {kRenameCommand, 9, "Переименовать", nullptr, 0, -1},
    {kDeleteCommand, 9, "Удалить", nullptr, 0, 3},
    {kClearCommand, 9, "Очистить", nullptr, 0, -1},
    {CreateCommand(model::TABLE_GROUP), 8, "Группа", nullptr, 0, -1},
    {CreateCommand(model::TABLE_TS), 8, "Объект ТС", nullptr, 0, -1},
    {CreateCommand(model::TABLE_TIT), 8, "Объект ТИТ", nullptr, 0, -1},
    {kObjectSeriesCommand, 8, "Серия объектов...", nullptr, 0, -1},
    {kServiceObjectsCommand, 8, "Сервисные объекты...", nullptr, 0, -1},
    {CreateCommand(model::TABLE_USER), 8, "Пользователь", nullptr, 0, -1},
    {CreateCommand(model::TABLE_HISTORICAL_DB), 8, "База данных", nullptr, 0, -1},
    {CreateCommand(model::TABLE_SIM_ITEM), 8, "Элемент", nullptr, 0, -1},
    {kIec101LinkCommand, 8, "Направление МЭК-101", nullptr, 0, -1},
    {kIec104LinkCommand, 8, "Направление МЭК-104", nullptr, 0, -1},
    {CreateCommand(model::TABLE_IEC_DEV), 8, "Устройство", nullptr, 0, -1},
    {CreateCommand(model::TABLE_MODBUS_PORTS), 8, "Направление MODBUS", nullptr, 0, -1},
    {CreateCommand(model::TABLE_MODBUS_DEVICES), 8, "Устройство", nullptr, 0, -1},
    {CreateCommand(model::TABLE_FILE), 8, "Файл", nullptr, 0, -1},
    {CreateCommand(model::TABLE_TS_PARAMS), 8, "Формат", nullptr, 0, -1},
    {CreateCommand(model::TABLE_SERVER_PARAMS), 8, "Параметр", nullptr, 0, -1},
    {CreateCommand(model::TABLE_IEC_TRANSMIT), 8, "Элемент", nullptr, 0, -1},
    {CreateCommand(model::TABLE_STATISTICS_DEVICES), 8, "Устройство", nullptr, 0, -1},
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
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

std::map<int32_t, std::vector<const CommandEntry*>> CommandTable::GroupCommands(
    const std::vector<int32_t>& ids) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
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
