#include "client/views/config_table/config_table_views.h"

#include <cstring>
#include <memory>

#include "client/app/view_factory.h"
#include "client/views/config_table/config_table_view.h"
#include "client/views/config_table/data_view.h"
#include "client/views/config_table/transmission_view.h"
#include "common/model/config_store.h"

namespace views {
namespace {

// The program's category tree of that name, or null.
model::ObjectTree* CategoryTree(const char* name) {
  model::ConfigStore* store = model::GetConfigStore();
  if (store == nullptr) return nullptr;
  for (const auto& tree : store->trees())
    if (tree && std::strcmp(tree->name(), name) == 0) return tree.get();
  return nullptr;
}

void RegisterTableOf(int32_t type_id, const char* tree_name) {
  app::RegisterViewCreator(type_id, [tree_name] {
    return std::make_unique<ConfigTableView>(tree_name ? CategoryTree(tree_name) : nullptr);
  });
}

}  // namespace

void RegisterConfigTableViews() {
  RegisterTableOf(ConfigTableView::kFormatsType, "Форматы");
  RegisterTableOf(ConfigTableView::kSimulationItemsType, "Эмулируемые сигналы");
  RegisterTableOf(ConfigTableView::kUsersType, "Пользователи");
  RegisterTableOf(ConfigTableView::kDatabasesType, "Базы данных");
  RegisterTableOf(ConfigTableView::kTableEditorType, nullptr);
  app::RegisterViewCreator(TransmissionView::kTypeId,
                           [] { return std::make_unique<TransmissionView>(); });
  app::RegisterViewCreator(DataView::kTypeId, [] { return std::make_unique<DataView>(); });
}

}  // namespace views
