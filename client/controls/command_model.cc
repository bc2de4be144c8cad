/*
 * Gives CommandModel its default answers and implements the vector-backed CommandList. Queries and
 * Execute go through At, which turns a bad index into null, so a menu built from a list that has
 * shrunk gets neutral answers. A chosen command travels from its index to its id and on to the
 * target.
 */
#include "client/controls/command_model.h"

namespace ui {

bool CommandModel::IsEnabled(int32_t) { return true; }
bool CommandModel::IsChecked(int32_t) { return false; }
void CommandModel::OnHighlight(int32_t) {}
void CommandModel::OnOpen() {}

void CommandList::AddCommand(int32_t id, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  items_.push_back(CommandItem{kCommand, id, text, nullptr});
}

void CommandList::AddSeparator() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  items_.push_back(CommandItem{kSeparator, 0, {}, nullptr});
}

void CommandList::AddSubmenu(const std::string& text, CommandModel* submenu) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  items_.push_back(CommandItem{kSubmenu, 0, text, submenu});
}

void CommandList::RemoveAt(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (At(index)) items_.erase(items_.begin() + index);
}

// Does no sequence check of its own, as its callers have done it. The pointer is into the vector,
// so the next add or removal may leave it dangling.
const CommandItem* CommandList::At(int32_t index) const {
  return index >= 0 && index < static_cast<int32_t>(items_.size()) ? &items_[index] : nullptr;
}

// A bad index reads as a separator, so a caller never takes it for a command.
int32_t CommandList::GetKind(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const CommandItem* item = At(index);
  return item ? item->kind : kSeparator;
}

void CommandList::GetText(std::string* text, int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const CommandItem* item = At(index);
  *text = item ? item->text : std::string();
}

int32_t CommandList::GetId(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const CommandItem* item = At(index);
  return item ? item->command_id : 0;
}

// Null for commands and separators too, since they are stored without a submenu.
CommandModel* CommandList::GetSubmenu(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const CommandItem* item = At(index);
  return item ? item->submenu : nullptr;
}

void CommandList::Execute(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const CommandItem* item = At(index);
  if (!target_ || !item || item->kind == kSubmenu) return;
  target_->Execute(item->command_id);
}

}  // namespace ui
