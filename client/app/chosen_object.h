// An object chosen for a command is held by its id (across a question, a
// menu or a dialog) and found again by it when the command acts. One gone
// meanwhile (deleted, maybe from another workstation) is told to the
// operator, and nothing is done to it nor to whatever stands in its place;
// one renamed or moved is still the one acted on. Every command, menu and
// dialog that acts on an object chosen earlier asks here.
//
// The operator reads "Невозможно выполнить «<action>»: объект [<name> ]был
// удален." under "Объект удален" (ObjectGoneText, through ShowMessage: over
// the window active then, a dialog's own among them).
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "common/model/row_ref.h"

namespace model {
class ConfigStore;
}

namespace app {

class EditHistory;

// The object's row is no longer in the store. False for a null reference,
// a type without a table and without a store: nothing to find again.
bool IsObjectGone(const model::ConfigStore* store, model::RowRef object);

// IsObjectGone, and when it is, the operator is told under the command's
// `action` (its caption without a trailing "...") and the object's `name`
// when the caller knows it.
bool TellIfObjectGone(const model::ConfigStore* store, model::RowRef object,
                      const std::string& action, const std::string& name = {});

// What a deletion takes with each object: its row alone, or also whatever
// lies below it in its category tree (children before their parent).
enum class DeleteScope { kRow, kSubtree };

// The question before the chosen objects are deleted, naming how many of
// them are still there and the first of those (`name_of` gives an object's
// name): «Удалить выбранную запись: ТК1 2?» for one, «Удалить выбранные
// записи (2): ТК1 2, …?» for more. True when the operator answered OK, and
// without asking when none is left (DeleteChosenObjects then tells so).
bool AskToDeleteChosen(const model::ConfigStore* store, std::span<const model::RowRef> objects,
                       const std::function<std::string(model::RowRef)>& name_of,
                       const std::string& caption);

// Records the deletion of each object found again by its id; those gone
// are told once, under `action` (and `name`, for a single object), and
// nothing is recorded for them. Returns how many were gone.
size_t DeleteChosenObjects(EditHistory& history, const model::ConfigStore* store,
                           std::span<const model::RowRef> objects, DeleteScope scope,
                           const std::string& action, const std::string& name = {});

}  // namespace app
