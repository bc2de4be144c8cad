/*
 * Holds the fixed array of commands and serves it through one CommandTable, built on first use, in
 * table order or by id. The constructor puts pointers into the array in both a vector and a map,
 * so an entry found by id is the same object as the one met while walking the list. Instance also
 * arranges the table's destruction through an exit callback; a call after that builds a new one.
 * GroupCommands looks ids up with Find and collects the entries under their group numbers, which
 * GroupName and IsInlineGroup turn into a title and a way of display.
 */
#include "client/app/command_table.h"

#include <cstdarg>
#include <iterator>

#include "client/app/command_ids.h"
#include "common/base/exit_callback.h"
#include "common/base/logging.h"
#include "common/model/record_types.h"

namespace app {
namespace {

// The bit's value is 1 << 8 = 256. The first five rows of the table carry it; the other rows have
// flags 0.
constexpr int32_t kBit8 = CommandEntry::kListedWithoutTarget;

// In table order. A command's key in menus (the letter after '&') is the
// same wherever it is listed, and no two commands that a menu can list
// together share one: those of any object, those of the views they join
// (the journal's, the graph's, the scheme's, ...) and what can be created
// below the same object. Commands that never meet (a device's and a
// signal's, two views' own) may. The frame's end-to-end test builds every
// view's menus for every kind of object and finds the keys that meet.
constexpr CommandEntry kEntries[] = {
    {kGraphCommand, 1, "График", nullptr, kBit8, 2, "&График"},
    {kValuesCommand, 1, "Данные", nullptr, kBit8, 5, "&Данные"},
    {kSchemeCommand, 1, "Схема", nullptr, kBit8, 12, "С&хема"},
    {kTableCommand, 1, "Таблица", nullptr, kBit8, 1, "&Таблица"},
    {kEventsCommand, 1, "События", nullptr, kBit8, 4, "&События"},
    {kGroupTableCommand, 1, "Таблица группы", nullptr, 0, -1, "Таб&лица группы"},
    {kAcknowledgeCommand, 2, "Квитировать", nullptr, 0, -1, "&Квитировать"},
    {kRemoveLockCommand, 2, "Снять блокировку", nullptr, 0, 6, "Снять &блокировку"},
    {kControlCommand, 2, "Управление...", "Управление", 0, 7, "&Управление..."},
    {kManualInputCommand, 2, "Ручной ввод...", "Ручной ввод", 0, 8, "&Ручной ввод..."},
    {kSetpointsCommand, 2, "Уставки...", "Уставки", 0, -1, "Уст&авки..."},
    {kPollDeviceCommand, 3, "Опросить устройство", nullptr, 0, -1, "&Опросить устройство"},
    {kSyncClockCommand, 3, "Синхронизировать часы", nullptr, 0, -1, "Синхронизировать &часы"},
    {kOptionsCommand, 4, "Опции", nullptr, 0, -1, "Оп&ции"},
    {kPrintCommand, 4, "Печать", nullptr, 0, 0, "П&ечать"},
    {kEditCommand, 4, "Правка", nullptr, 0, -1, "Пра&вка"},
    {kExportCommand, 4, "Экспорт", nullptr, 0, -1, "&Экспорт"},
    {kWatchCommand, 5, "Наблюдение", nullptr, 0, -1, "На&блюдение"},
    {kMetricsCommand, 5, "Метрики", nullptr, 0, -1, "Мет&рики"},
    {kSetPasswordCommand, 5, "Задать пароль...", "Пароль", 0, -1, "За&дать пароль..."},
    {kEnableCommand, 5, "Включить", nullptr, 0, -1, "Вклю&чить"},
    {kDisableCommand, 5, "Отключить", nullptr, 0, -1, "Откл&ючить"},
    {kPauseCommand, 5, "Пауза", nullptr, 0, -1, "Пау&за"},
    {kAcknowledgeAllCommand, 6, "Квитировать все", nullptr, 0, 10, "Квитировать &все"},
    {kImportanceCommand, 6, "Важность...", "Важность", 0, -1, "&Важность..."},
    {kToolbarCommand, 6, "Панель инструментов", nullptr, 0, -1, "Панель &инструментов"},
    {kStatusBarCommand, 6, "Строка состояния", nullptr, 0, -1, "Строка состоя&ния"},
    {kEventPanelCommand, 6, "Панель событий", nullptr, 0, 13, "Панель &событий"},
    {kSaveAsCommand, 6, "Сохранить как...", "Сохранить", 0, -1, "Сохра&нить как..."},
    {kCurrentPeriodCommand, 7, "Текущие", nullptr, 0, -1, "Теку&щие"},
    {kDayCommand, 7, "День", nullptr, 0, -1, "Де&нь"},
    {kWeekCommand, 7, "Неделя", nullptr, 0, -1, "Н&еделя"},
    {kMonthCommand, 7, "Месяц", nullptr, 0, -1, "&Месяц"},
    {kIntervalCommand, 7, "Другой...", "Другой", 0, -1, "Друго&й..."},
    {kParametersCommand, 9, "Параметры", nullptr, 0, 11, "&Параметры"},
    {kElementParametersCommand, 9, "Параметры элементов", "Элементы", 0, -1, "Параметры э&лементов"},
    {kTransmissionCommand, 9, "Таблица ретрансляции", "Ретрансляция", 0, -1, "&Таблица ретрансляции"},
    {kCreatePortfolioCommand, 9, "Создать портфолио", nullptr, 0, -1, "Создать порт&фолио"},
    {kAddObjectsCommand, 9, "Добавить объекты...", "Добавить объекты", 0, -1, "Доба&вить объекты..."},
    {kRenameCommand, 9, "Переименовать", nullptr, 0, -1, "П&ереименовать"},
    {kDeleteCommand, 9, "Удалить", nullptr, 0, 3, "Удал&ить"},
    {kClearCommand, 9, "Очистить", nullptr, 0, -1, "Оч&истить"},
    {CreateCommand(model::TABLE_GROUP), 8, "Группа", nullptr, 0, -1, "Г&руппа"},
    {CreateCommand(model::TABLE_TS), 8, "Объект ТС", nullptr, 0, -1, "&Объект ТС"},
    {CreateCommand(model::TABLE_TIT), 8, "Объект ТИТ", nullptr, 0, -1, "О&бъект ТИТ"},
    {kObjectSeriesCommand, 8, "Серия объектов...", nullptr, 0, -1, "Сери&я объектов..."},
    {kServiceObjectsCommand, 8, "Сервисные объекты...", nullptr, 0, -1, "Сервисн&ые объекты..."},
    {CreateCommand(model::TABLE_USER), 8, "Пользователь", nullptr, 0, -1, "По&льзователь"},
    {CreateCommand(model::TABLE_HISTORICAL_DB), 8, "База данных", nullptr, 0, -1, "&База данных"},
    {CreateCommand(model::TABLE_SIM_ITEM), 8, "Элемент", nullptr, 0, -1, "&Элемент"},
    {kIec101LinkCommand, 8, "Направление МЭК-101", nullptr, 0, -1, "Направление МЭК-10&1"},
    {kIec104LinkCommand, 8, "Направление МЭК-104", nullptr, 0, -1, "Направление МЭК-10&4"},
    {CreateCommand(model::TABLE_IEC_DEV), 8, "Устройство", nullptr, 0, -1, "&Устройство"},
    {CreateCommand(model::TABLE_MODBUS_PORTS), 8, "Направление MODBUS", nullptr, 0, -1, "Н&аправление MODBUS"},
    {CreateCommand(model::TABLE_MODBUS_DEVICES), 8, "Устройство", nullptr, 0, -1, "&Устройство"},
    {CreateCommand(model::TABLE_FILE), 8, "Файл", nullptr, 0, -1, "&Файл"},
    {CreateCommand(model::TABLE_TS_PARAMS), 8, "Формат", nullptr, 0, -1, "&Формат"},
    {CreateCommand(model::TABLE_SERVER_PARAMS), 8, "Параметр", nullptr, 0, -1, "Па&раметр"},
    {CreateCommand(model::TABLE_IEC_TRANSMIT), 8, "Элемент", nullptr, 0, -1, "&Элемент"},
    {CreateCommand(model::TABLE_STATISTICS_DEVICES), 8, "Устройство", nullptr, 0, -1, "&Устройство"},
};

// Indexed by group number, so the positions are fixed: 0 is "Новый", 9 is "Правка". A name
// inserted in the middle would shift the title of each later group away from the numbers used in
// kEntries and IsInlineGroup.
constexpr const char* kGroupNames[] = {"Новый",  "Открыть", "Объект", "Устройство", "Опции",
                                       "Разное", "Окно",    "Период", "Создать",    "Правка"};

// A function-local static is constructed on the first call, so the slot exists even for a caller
// that runs during static initialization. The slot outlives the table in it: a reset leaves null,
// which Instance takes as "not built yet".
std::unique_ptr<CommandTable>& TableSlot() {
  static std::unique_ptr<CommandTable> table;
  return table;
}

}  // namespace

CommandTable::CommandTable() {
  // Only pointers are kept. kEntries has static storage, so they are not owned and stay valid even
  // after the table itself is destroyed.
  entries_.reserve(std::size(kEntries));
  for (const CommandEntry& entry : kEntries) {
    entries_.push_back(&entry);
    // emplace keeps the first entry of an id. A second row with the same id would still be walked
    // in entries_, but Find would never return it, so ids must be unique.
    by_id_.emplace(entry.id, &entry);
  }
}

// The reference is good only until the exit callback resets the slot, so it must not be kept
// beyond that. The callback captures nothing and goes through TableSlot again, which finds
// whatever table is there at that time.
CommandTable& CommandTable::Instance() {
  std::unique_ptr<CommandTable>& slot = TableSlot();
  if (!slot) {
    // The constructor is private: std::make_unique could not call it, this member can.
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

// The map yields the groups in ascending order and push_back keeps the caller's order inside each.
// Ids 40017, 156, 114, 40001, 130 give group 1 with 114 and 130, group 7 with 156, and group 8
// with 40017 and 40001. A repeated id is listed again.
std::map<int32_t, std::vector<const CommandEntry*>> CommandTable::GroupCommands(
    const std::vector<int32_t>& ids) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::map<int32_t, std::vector<const CommandEntry*>> groups;
  for (int32_t id : ids) {
    // Find comes before groups[], because operator[] creates the group it is asked for. An unknown
    // id therefore leaves no empty group in the result.
    if (const CommandEntry* entry = Find(id)) groups[entry->group].push_back(entry);
  }
  return groups;
}

const char* CommandTable::GroupName(int32_t group) {
  // Both ends are checked before the array is indexed, and the size is cast to the signed type of
  // the group number. 9 gives the last name; 10 and -1 give "".
  if (group < 0 || group >= static_cast<int32_t>(std::size(kGroupNames))) return "";
  return kGroupNames[group];
}

// Names the four drop-down groups and lets every other number through, without a range check: 10
// and -1 count as inline although GroupName has no title for them.
bool CommandTable::IsInlineGroup(int32_t group) {
  return group != 0 && group != 3 && group != 7 && group != 8;
}

}  // namespace app
