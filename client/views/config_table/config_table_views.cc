#include "client/views/config_table/config_table_views.h"

#include <memory>

#include "client/app/view_factory.h"
#include "client/views/config_table/config_table_view.h"
#include "client/views/config_table/data_view.h"
#include "client/views/config_table/transmission_view.h"

namespace views {
namespace {

void RegisterTableOf(int32_t type_id, const char* tree_name) {
  app::RegisterViewCreator(type_id, [tree_name] {
    return std::make_unique<ConfigTableView>(tree_name ? FindCategoryTree(tree_name) : nullptr);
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
