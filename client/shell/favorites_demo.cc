// The server demo "favorites": logged in as root, the favourites view with
// a folder of a table (of TIT.1 and TIT.2) and a graph, a second folder
// holding an event journal, and an untitled folder (titled by its
// favourite); beside it the portfolio view with two portfolios of the
// configuration's first signals. The first favourite is opened as a double
// click on it opens it, from the favourites the profile kept when there are
// any.
#include <memory>
#include <vector>

#include "client/app/favorites_model.h"
#include "client/app/portfolio_list.h"
#include "client/app/window_type.h"
#include "client/link/configuration_proxy.h"
#include "client/qt/shell/client_app.h"
#include "client/qt/shell/page_container.h"
#include "client/qt/views/saved_views.h"
#include "client/shell/demo_registry.h"
#include "common/model/config_store.h"

namespace shell {
namespace {

void ExpandAll(ui::TreeElement* tree) {
  ui::TreeModel* model = tree->model();
  const ui::TreeItem root = model->GetRoot();
  for (int32_t i = 0; i < model->GetChildCount(root); ++i) tree->ExpandItem(model->GetChild(root, i));
}

app::WindowDescriptor Favorite(int32_t type, const char* title) {
  app::WindowDescriptor descriptor(app::FindWindowType(type));
  descriptor.title = title;
  descriptor.width = 620;
  descriptor.height = 400;
  return descriptor;
}

// A table of TIT.1 and TIT.2, a row each.
app::WindowDescriptor TableFavorite() {
  app::WindowDescriptor descriptor = Favorite(270, "Таблица токов");
  int32_t ix = 1;
  for (const char* path : {"=TIT.1", "=TIT.2"}) {
    app::StateSection& item = descriptor.AddSection("Item");
    item.SetInt("ix", ix++);
    item.SetValue("path", path);
  }
  return descriptor;
}

// Selects the first favourite of the first folder and opens it.
void OpenFirstFavorite(client::FavoritesView* view) {
  ui::TreeModel* model = view->tree()->model();
  const ui::TreeItem root = model->GetRoot();
  if (model->GetChildCount(root) == 0) return;
  const ui::TreeItem folder = model->GetChild(root, 0);
  if (model->GetChildCount(folder) == 0) return;
  view->tree()->SelectItem(model->GetChild(folder, 0));
  view->OnCommand(app::kOpenCommand);
}

std::unique_ptr<Demo> BuildFavoritesDemo() {
  client::PageContainer* container = client::PageContainer::Current();
  if (container == nullptr) return std::make_unique<Demo>();
  app::FavoritesModel& favorites = app::FavoritesModel::Instance();
  if (favorites.folder_count() == 0) {
    app::Page* currents = favorites.GetOrAddFolder("Токи фидеров");
    favorites.AddWindow(TableFavorite(), currents);
    favorites.AddWindow(Favorite(104, "График нагрузки"), currents);
    favorites.AddWindow(Favorite(123, "Журнал событий за смену"), favorites.GetOrAddFolder("Журналы"));
    favorites.AddWindow(Favorite(270, "Сигналы ТС"), favorites.GetOrAddFolder(""));
  }
  app::PortfolioList& portfolios = app::PortfolioList::Instance(client::GetConfigurationProxy());
  if (portfolios.portfolios().empty()) {
    // The configuration's first signals, whichever it has.
    std::vector<model::RowRef> signals;
    for (model::TableKind kind : {model::TABLE_TS, model::TABLE_TIT}) {
      const model::ConfigTable& table = portfolios.store()->schema().GetTable(kind);
      for (int32_t id = 1; id <= 100 && signals.size() < 4; ++id)
        if (table.FindRow(id) != nullptr) signals.push_back({kind, id});
    }
    app::Portfolio* first = portfolios.CreatePortfolio();
    app::Portfolio* second = portfolios.CreatePortfolio();
    for (size_t i = 0; i < signals.size(); ++i)
      portfolios.AddItem(i % 2 == 0 ? first : second, signals[i]);
  }
  if (auto* view = dynamic_cast<client::FavoritesView*>(
          container->OpenWindowByType(client::FavoritesView::kTypeId, false))) {
    ExpandAll(view->tree());
    OpenFirstFavorite(view);
  }
  if (auto* view = dynamic_cast<client::PortfolioView*>(
          container->OpenWindowByType(client::PortfolioView::kTypeId, true)))
    ExpandAll(view->tree());
  return std::make_unique<Demo>();
}

const bool registered = RegisterServerDemo("favorites", &BuildFavoritesDemo);

}  // namespace
}  // namespace shell
