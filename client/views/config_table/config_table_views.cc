/*
 * Registers one creator per view type; the category tree is looked up when a view is created, from
 * the store in that view's context, not at registration.
 */
#include "client/views/config_table/config_table_views.h"

#include <memory>

#include "client/app/view_factory.h"
#include "client/views/config_table/config_table_view.h"
#include "client/views/config_table/data_view.h"
#include "client/views/config_table/transmission_view.h"

namespace views {
namespace {

void RegisterTableOf(int32_t type_id, const char* tree_name) {
  // The lambda keeps the pointer, not a copy of the text, so tree_name must outlive the
  // registration; the string literals passed below do.
  app::RegisterViewCreator(type_id, [tree_name](const app::ViewContext& context) {
    return std::make_unique<ConfigTableView>(
        context, tree_name ? FindCategoryTree(context.config_store, tree_name) : nullptr);
  });
}

}  // namespace

void RegisterConfigTableViews() {
  RegisterTableOf(ConfigTableView::kFormatsType, "Форматы");
  RegisterTableOf(ConfigTableView::kSimulationItemsType, "Эмулируемые сигналы");
  RegisterTableOf(ConfigTableView::kUsersType, "Пользователи");
  RegisterTableOf(ConfigTableView::kDatabasesType, "Базы данных");
  // Without a tree name no lookup is made, and the view is built with a null tree.
  RegisterTableOf(ConfigTableView::kTableEditorType, nullptr);
  app::RegisterViewCreator(TransmissionView::kTypeId, [](const app::ViewContext& context) {
    return std::make_unique<TransmissionView>(context);
  });
  app::RegisterViewCreator(DataView::kTypeId, [](const app::ViewContext& context) {
    return std::make_unique<DataView>(context);
  });
}

}  // namespace views
