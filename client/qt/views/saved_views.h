// The favourites view (window type 124), the portfolio view (125) and the
// report view (179).
//
// The favourites view shows the folders of the favourites store with their
// saved windows: a double click (or "Открыть") opens a new view from the
// favourite on the active page; folders and favourites are renamed in
// place and deleted with "Удалить".
//
// The portfolio view shows the portfolios with their objects: "Создать
// портфолио" makes one and starts naming it; dropped TS and TIT objects and
// those chosen with "Добавить объекты..." join the current portfolio (the
// selected one, or the one of the selected object); the object commands
// take the selected object, or the selected portfolio's objects at once.
//
// The report view is an empty pane: what a report holds is not settled.
//
// Ownership: a view owns its model and (as the content element) its tree
// control; the control lets go of the model before the model goes.
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "client/app/command_ids.h"
#include "client/app/view_window.h"
#include "client/qt/controls/tree_element.h"
#include "client/views/tree/favorites_tree_model.h"
#include "common/base/sequence_checker.h"

namespace model {
class ConfigStore;
}

namespace client {

class FavoritesView : public app::ViewWindow, public ui::TreeListener {
 public:
  static constexpr int32_t kTypeId = 124;
  static constexpr int32_t kContextMenu = 231;
  static constexpr int32_t kPictures = 236;

  FavoritesView(const app::ViewContext& context, app::FavoritesModel* store);
  ~FavoritesView() override;

  app::CommandTarget* FindCommandTarget(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;

  ui::TreeElement* tree() const { return tree_; }
  views::FavoritesTreeModel* model() const { return model_.get(); }

  // ui::TreeListener
  void OnDoubleClick(ui::TreeElement* tree) override;
  void OnContextMenu(ui::TreeElement* tree, int32_t screen_x, int32_t screen_y) override;
  bool CanEditLabel(ui::TreeElement*, ui::TreeItem) override { return true; }
  void OnSelectionChanged(ui::TreeElement*) override {}
  void OnBeginDrag(ui::TreeElement*, ui::TreeItem) override {}
  void OnItemExpanding(ui::TreeElement*, ui::TreeItem, bool) override {}
  void OnCheckClicked(ui::TreeElement*, ui::TreeItem, bool) override {}
  using app::ViewWindow::OnSelectionChanged;

 private:
  views::FavoritesNode* SelectedNode() const;
  // Opens the selected favourite; nothing for a folder.
  void OpenSelected();

  std::unique_ptr<views::FavoritesTreeModel> model_;
  ui::TreeElement* tree_;  // the content element
  SEQUENCE_CHECKER(sequence_checker_);
};

class PortfolioView : public app::ViewWindow, public ui::TreeListener {
 public:
  static constexpr int32_t kTypeId = 125;
  static constexpr int32_t kContextMenu = 232;
  static constexpr int32_t kPictures = 206;

  // Runs the object selection dialog over the store's objects modally; true
  // on OK with the chosen objects. The program installs it; without one
  // nothing is added.
  using ObjectChooser =
      std::function<bool(const model::ConfigStore* store, std::set<model::RowRef>* objects)>;
  static void SetObjectChooser(ObjectChooser chooser);

  PortfolioView(const app::ViewContext& context, app::PortfolioList* list);
  ~PortfolioView() override;

  app::CommandTarget* FindCommandTarget(int32_t command_id) override;
  bool IsCommandEnabled(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  // A dropped TS or TIT joins the current portfolio and is selected.
  void AddObject(model::RowRef object, uint32_t flags) override;
  void GetSelection(std::set<model::RowRef>* objects, std::string* title) override;

  // The selected portfolio, or the portfolio of the selected object; null.
  app::Portfolio* CurrentPortfolio() const;
  // Adds the TS and TIT objects among `objects` to the current portfolio.
  void AddChosenObjects(const std::set<model::RowRef>& objects);

  ui::TreeElement* tree() const { return tree_; }
  views::PortfolioTreeModel* model() const { return model_.get(); }

  // ui::TreeListener
  void OnDoubleClick(ui::TreeElement*) override {}
  void OnContextMenu(ui::TreeElement* tree, int32_t screen_x, int32_t screen_y) override;
  bool CanEditLabel(ui::TreeElement* tree, ui::TreeItem item) override;
  void OnSelectionChanged(ui::TreeElement* tree) override;
  void OnBeginDrag(ui::TreeElement*, ui::TreeItem) override {}
  void OnItemExpanding(ui::TreeElement*, ui::TreeItem, bool) override {}
  void OnCheckClicked(ui::TreeElement*, ui::TreeItem, bool) override {}
  using app::ViewWindow::OnSelectionChanged;

 private:
  views::PortfolioNode* SelectedNode() const;

  std::unique_ptr<views::PortfolioTreeModel> model_;
  ui::TreeElement* tree_;  // the content element
  SEQUENCE_CHECKER(sequence_checker_);
};

// An empty pane titled "Отчет"; it neither loads nor saves anything.
class ExcelReportView : public app::ViewWindow {
 public:
  static constexpr int32_t kTypeId = 179;
  explicit ExcelReportView(const app::ViewContext& context);
};

// Registers the three views with the view factory.
void RegisterSavedViews();

}  // namespace client
