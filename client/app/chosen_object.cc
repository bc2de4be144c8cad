/*
 * Finds chosen objects again by kind and id in the store's present tables, then asks, tells or
 * records deletions accordingly. AskToDeleteChosen counts what is left before its question, and
 * DeleteChosenObjects looks each object up once more, since rows can go while the question is
 * open.
 */
#include "client/app/chosen_object.h"

#include "client/app/delete_object_tree.h"
#include "client/app/edit_history.h"
#include "client/app/edit_prompts.h"
#include "client/app/operator_prompts.h"
#include "common/model/config_store.h"
#include "common/model/object_tree.h"

namespace app {

bool IsObjectGone(const model::ConfigStore* store, model::RowRef object) {
  if (store == nullptr || object.is_null()) return false;
  const model::ConfigTable* table = store->schema().FindTable(object.kind);
  // A kind without a table gives false here, so such an object counts as still there.
  return table != nullptr && table->FindRow(object.id) == nullptr;
}

bool TellIfObjectGone(const model::ConfigStore* store, model::RowRef object,
                      const std::string& action, const std::string& name) {
  if (!IsObjectGone(store, object)) return false;
  TellObjectGone(action, name);
  return true;
}

bool AskToDeleteChosen(const model::ConfigStore* store, std::span<const model::RowRef> objects,
                       const std::function<std::string(model::RowRef)>& name_of,
                       const std::string& caption) {
  size_t left = 0;
  std::string first;
  for (const model::RowRef& object : objects) {
    // Null is tested apart because IsObjectGone answers false for it, which would count it as
    // left.
    if (store == nullptr || object.is_null() || IsObjectGone(store, object)) continue;
    if (left++ == 0) first = name_of(object);
  }
  if (left == 0) return true;
  const std::string question =
      left == 1 ? "Удалить выбранную запись: " + first + "?"
                : "Удалить выбранные записи (" + std::to_string(left) + "): " + first + ", …?";
  return AskConfirmation(question, caption);
}

size_t DeleteChosenObjects(EditHistory& history, const model::ConfigStore* store,
                           std::span<const model::RowRef> objects, DeleteScope scope,
                           const std::string& action, const std::string& name) {
  size_t gone = 0;
  for (const model::RowRef& object : objects) {
    if (store == nullptr || object.is_null() || IsObjectGone(store, object)) {
      ++gone;
      continue;
    }
    const model::ObjectTreeNode* node =
        scope == DeleteScope::kSubtree ? store->FindObjectNode(object.kind, object.id) : nullptr;
    // The subtree goes only when the node found stands for this very object; otherwise the row
    // alone is deleted.
    if (node != nullptr && node->ref() == object)
      DeleteObjectTree(history, node);
    else
      history.RecordDelete(static_cast<model::TableKind>(object.kind), object.id);
  }
  // Told once after the loop. With several objects the name stays empty: if 2 of 3 are gone, one
  // message without a name appears and 2 is returned.
  if (gone != 0) TellObjectGone(action, objects.size() == 1 ? name : std::string());
  return gone;
}

}  // namespace app
