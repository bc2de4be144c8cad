#include "server/app/tags/tag_events.h"

#include "common/base/string_util.h"
#include "common/model/value_text.h"

namespace tags {
namespace {

// LOCKED is a byte flag; 255 ("not set") counts as not locked, as 0 does.
bool IsLocked(const model::TagRecord& row) { return row.locked != 0 && row.locked != 255; }

// The limit as a value of the row: the row's format and units. The lock
// mark that values of a locked row carry says nothing about a limit.
std::string FormatLimit(const model::TitRecord& row, double limit) {
  model::TitRecord unlocked = row;
  unlocked.tag.locked = 0;
  return model::FormatItemValue(unlocked, model::TVQ{.value = limit});
}

void AddPart(std::string* message, std::string_view part) {
  if (!message->empty()) *message += "; ";
  *message += part;
}

}  // namespace

std::string LimitStateText(const model::TitRecord& row, uint32_t state) {
  switch (state) {
    case 1:
      return "Значение < " + FormatLimit(row, row.lim_lo);
    case 2:
      return "Значение > " + FormatLimit(row, row.lim_hi);
    case 3:
      return "Авария: Значение < " + FormatLimit(row, row.lim_lolo);
    case 4:
      return "Авария: Значение > " + FormatLimit(row, row.lim_hihi);
    default:
      return "Значение в норме";
  }
}

model::EventRecord BuildTagEvent(const void* row, const model::TVQ& tvq, uint8_t kind,
                                 uint32_t change_mask) {
  const auto& tag = *model::AsRecord<model::TagRecord>(row);
  const uint32_t qualifier = tvq.qualifier;
  const bool manual = (qualifier & model::QUALITY_MANUAL) != 0;

  std::string message;
  if ((change_mask & 0x3) && kind == model::TABLE_TS) AddPart(&message, "Изменение состояния");
  if ((change_mask & 0x4) && kind == model::TABLE_TIT) {
    const uint32_t state = (qualifier & model::QUALITY_LIMIT_MASK) >> 12;
    AddPart(&message, LimitStateText(*model::AsRecord<model::TitRecord>(row), state));
  }
  // The text names the source switched to.
  if (change_mask & 0x100) {
    AddPart(&message, (qualifier & model::QUALITY_BACKUP) ? "Переключен на резервный источник"
                                                          : "Переключен на основной источник");
  }
  if ((change_mask & 0x20) || manual)
    AddPart(&message, manual ? "Ручной ввод" : "Ручной ввод заменен значением из канала");
  if ((change_mask & 0x40) || manual)
    AddPart(&message, IsLocked(tag) ? "Блокировка" : "Блокировка снята");

  model::EventRecord event;
  event.time = tvq.time;
  event.change_mask = static_cast<int32_t>(change_mask & 0xFFFF);
  event.severity = tag.severity;
  event.item = {static_cast<model::TableKind>(kind), tag.id};
  event.user_id = 0;
  event.value = tvq.value;
  event.qualifier = qualifier;
  event.message = base::NarrowToWide(message.data(), message.size());
  return event;
}

}  // namespace tags
