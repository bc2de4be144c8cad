// The server demo "navigation": logged in as root, the equipment tree and
// the objects view on the page, their trees opened two levels deep, and a
// value table beside them, made the current objects view.
#include <memory>

#include "client/qt/shell/page_container.h"
#include "client/qt/views/tree_views.h"
#include "client/shell/demo_registry.h"

namespace shell {
namespace {

// Opens the root and every group right below it.
void ExpandTop(client::EquipmentTree* view) {
  ui::TreeElement* tree = view->tree();
  ui::TreeModel* model = tree->model();
  const ui::TreeItem root = model->GetRoot();
  tree->ExpandItem(root);
  for (int32_t i = 0; i < model->GetChildCount(root); ++i) {
    const ui::TreeItem child = model->GetChild(root, i);
    if (model->GetChildCount(child) > 0) tree->ExpandItem(child);
  }
}

std::unique_ptr<Demo> BuildNavigationDemo(client::ClientApp&, client::PageContainer& container) {
  container.OpenWindowByType(270, true);
  for (int32_t type : {client::EquipmentTree::kTypeId, client::ObjectsView::kTypeId}) {
    if (auto* view = dynamic_cast<client::EquipmentTree*>(container.OpenWindowByType(type, false)))
      ExpandTop(view);
  }
  return std::make_unique<Demo>();
}

const bool registered = RegisterServerDemo("navigation", &BuildNavigationDemo);

}  // namespace
}  // namespace shell
