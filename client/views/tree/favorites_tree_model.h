// The display models of the favourites and the portfolios: a root, one
// node per folder (portfolio) and under it one node per favourite (object),
// following the store through its listener registration.
//
// Look-ups that find nothing do nothing: a report about a folder,
// favourite, portfolio or object that has no node sends no notification.
// A node's SetText and Delete go to the store, which may delete the node
// itself meanwhile: they touch nothing afterwards.
//
// Ownership: a model owns its nodes; the stores are not owned and outlive
// the models.
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/app/favorites_model.h"
#include "client/app/portfolio_list.h"
#include "client/views/tree/view_nodes.h"
#include "common/base/sequence_checker.h"

namespace views {

class FavoriteWindowNode;

// The favourites' nodes add deleting and the favourite behind a node.
class FavoritesNode : public ViewNode {
 public:
  // Removes what the node shows from the store; nothing in the base.
  virtual void Delete() {}
  virtual FavoriteWindowNode* AsWindowNode() { return nullptr; }
};

class FavoritesRootNode : public FavoritesNode {
 public:
  std::string GetText(int32_t) const override { return {}; }
};

class FavoriteFolderNode : public FavoritesNode {
 public:
  FavoriteFolderNode(app::FavoritesModel* store, app::Page* folder) : store_(store), folder_(folder) {}
  std::string GetText(int32_t column) const override;
  int32_t GetImage() const override { return 2; }
  void SetText(const std::string& text) override;
  void Delete() override;
  app::Page* folder() const { return folder_; }

 private:
  app::FavoritesModel* store_;
  app::Page* folder_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class FavoriteWindowNode : public FavoritesNode {
 public:
  // Window types with their own pictures.
  static constexpr int32_t kGraphType = 104;
  static constexpr int32_t kTableType = 270;
  static constexpr int32_t kEventJournalType = 123;

  FavoriteWindowNode(app::FavoritesModel* store, app::Page* folder, app::WindowDescriptor* favorite)
      : store_(store), folder_(folder), favorite_(favorite) {}
  std::string GetText(int32_t column) const override;
  // 1 for a graph, 0 for a table, none for the others.
  int32_t GetImage() const override;
  void SetText(const std::string& text) override;
  void Delete() override;
  FavoriteWindowNode* AsWindowNode() override { return this; }
  app::Page* folder() const { return folder_; }
  app::WindowDescriptor* favorite() const { return favorite_; }

 private:
  app::FavoritesModel* store_;
  app::Page* folder_;
  app::WindowDescriptor* favorite_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class FavoritesTreeModel : public NodeTreeModel, private app::FavoritesListener {
 public:
  // Builds the nodes of every folder and starts listening.
  explicit FavoritesTreeModel(app::FavoritesModel* store);
  // Stops listening before any node goes.
  ~FavoritesTreeModel() override;

  app::FavoritesModel* store() const { return store_; }
  // The nodes of a folder and of a favourite, or null.
  FavoriteFolderNode* FindFolderNode(const app::Page* folder) const;
  FavoriteWindowNode* FindWindowNode(const app::Page* folder,
                                     const app::WindowDescriptor* favorite) const;

 private:
  std::unique_ptr<FavoriteFolderNode> MakeFolderNode(app::Page* folder);

  void OnFolderAdded(app::Page* folder) override;
  void OnFolderRemoving(app::Page* folder) override;
  void OnFolderChanged(app::Page* folder) override;
  void OnWindowAdded(app::Page* folder, app::WindowDescriptor* favorite) override;
  void OnWindowRemoving(app::Page* folder, app::WindowDescriptor* favorite) override;
  void OnWindowChanged(app::Page* folder, app::WindowDescriptor* favorite) override;

  app::FavoritesModel* store_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// A node of the portfolio model: the root (no portfolio), a portfolio (a
// null object) or an object of a portfolio.
class PortfolioNode : public ViewNode {
 public:
  PortfolioNode(app::PortfolioList* list, app::Portfolio* portfolio, model::RowRef object,
                std::string text, int32_t image)
      : list_(list), portfolio_(portfolio), object_(object), text_(std::move(text)), image_(image) {}
  std::string GetText(int32_t) const override { return text_; }
  int32_t GetImage() const override { return image_; }
  // Renames a portfolio; nothing for the other nodes.
  void SetText(const std::string& text) override;

  bool is_portfolio() const { return portfolio_ != nullptr && object_.is_null(); }
  bool is_object() const { return portfolio_ != nullptr && !object_.is_null(); }
  app::Portfolio* portfolio() const { return portfolio_; }
  model::RowRef object() const { return object_; }
  void set_text(std::string text) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    text_ = std::move(text);
  }

 private:
  app::PortfolioList* list_;
  app::Portfolio* portfolio_;
  model::RowRef object_;
  std::string text_;
  int32_t image_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class PortfolioTreeModel : public NodeTreeModel, private app::PortfolioListener {
 public:
  explicit PortfolioTreeModel(app::PortfolioList* list);
  ~PortfolioTreeModel() override;

  app::PortfolioList* list() const { return list_; }
  PortfolioNode* FindPortfolioNode(const app::Portfolio* portfolio) const;
  PortfolioNode* FindObjectNode(const app::Portfolio* portfolio, model::RowRef object) const;

 private:
  std::unique_ptr<PortfolioNode> MakePortfolioNode(app::Portfolio* portfolio);
  std::unique_ptr<PortfolioNode> MakeObjectNode(app::Portfolio* portfolio, model::RowRef object);

  void OnPortfolioChanged(app::Portfolio* portfolio) override;
  void OnPortfolioRemoving(app::Portfolio* portfolio) override;
  void OnItemChanged(app::Portfolio* portfolio, model::RowRef object,
                     const base::RowChange& change) override;
  void OnItemRemoved(app::Portfolio* portfolio, model::RowRef object) override;

  app::PortfolioList* list_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views
