// The operator's portfolios: named sets of TS and TIT objects collected to
// work with together (the object commands take a selected portfolio's
// objects at once). The profile reads and writes them in "config.xml"
// ("Portfolios", one "Portfolio" with a "name" per portfolio, one "Item"
// with a "path" per object).
//
// The list follows the configuration: a TS or TIT row that is deleted
// leaves every portfolio holding it (logged), and a changed row is passed
// on to the listeners of each portfolio that holds it.
//
// Failures: a store without the TS or TIT table makes the construction
// throw "Table doesn't exist", as does AddItem for an object whose kind
// has no table (after the insertion). Operations on a portfolio that is not
// in the list do nothing.
//
// Ownership: the list owns the portfolios; listeners and the store are not
// owned, and the store outlives the list.
// Thread contract: the user-interface thread (the store's thread). Instance
// is made on first use and destroyed by the exit callback stack.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/base/observer.h"
#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"
#include "common/model/row_ref.h"

namespace xml {
class Node;
}
namespace model {
class ConfigStore;
}

namespace app {

struct Portfolio {
  std::string name;
  // Ordered by kind, then id.
  std::set<model::RowRef> items;
};

class PortfolioListener {
 public:
  // Created or renamed.
  virtual void OnPortfolioChanged(Portfolio* portfolio) = 0;
  // Before it goes.
  virtual void OnPortfolioRemoving(Portfolio* portfolio) = 0;
  // An object was added, or the row of one of its objects changed.
  virtual void OnItemChanged(Portfolio* portfolio, model::RowRef object,
                             const base::RowChange& change) = 0;
  virtual void OnItemRemoved(Portfolio* portfolio, model::RowRef object) = 0;

 protected:
  ~PortfolioListener() = default;
};

class PortfolioList : public base::Observer {
 public:
  static constexpr char kBaseName[] = "Портфолио";

  // The program's list, made on first use over `store` (not owned; it
  // outlives the exit callbacks, which delete the list); a later call's
  // store is not looked at. Throws as the constructor does.
  static PortfolioList& Instance(model::ConfigStore* store);

  // Observes the store's TS and TIT tables; throws "Table doesn't exist"
  // when either is missing.
  explicit PortfolioList(model::ConfigStore* store);
  ~PortfolioList() override;

  // The first portfolio of exactly that name, or null.
  Portfolio* FindByName(const std::string& name) const;
  // A new empty portfolio named "Портфолио", else "Портфолио 2", 3, ... the
  // first that no portfolio has.
  Portfolio* CreatePortfolio();
  void Rename(Portfolio* portfolio, const std::string& text);
  void RemovePortfolio(Portfolio* portfolio);
  void AddItem(Portfolio* portfolio, model::RowRef object);
  void RemoveItem(Portfolio* portfolio, model::RowRef object);
  // Appends a portfolio as loaded, telling nobody.
  Portfolio* AppendLoaded(const std::string& name, std::set<model::RowRef> objects);
  bool Contains(const Portfolio* portfolio) const;

  // Replaces the portfolios with the element's "Portfolio" children; one
  // without a name, or an "Item" whose path names no object, is logged and
  // skipped.
  void Load(const xml::Node& element);
  void Save(xml::Node* element) const;

  std::vector<Portfolio*> portfolios() const;
  model::ConfigStore* store() const { return store_; }

  void AddListener(PortfolioListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listeners_.AddObserver(listener);
  }
  void RemoveListener(PortfolioListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listeners_.RemoveObserver(listener);
  }

  // base::Observer
  void OnRowChanged(const base::RowChange& change) override;
  void OnRowDeleted(const base::ObserverSubject& table, int32_t row_id) override;

 private:
  model::ConfigStore* store_;
  std::list<std::unique_ptr<Portfolio>> portfolios_;
  base::ObserverList<PortfolioListener> listeners_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The report list: a fixed placeholder of one entry ("path", "title").
struct ReportEntry {
  std::string path;
  std::string title;
};
const std::vector<ReportEntry>& ReportList();

}  // namespace app
