/*
 * Keeps named sets of configuration objects and tells listeners when they change. Edits come from
 * the program's own calls, while row changes and deletions arrive from the observed TS and TIT
 * tables through OnRowChanged and OnRowDeleted; both routes end in listeners_. Edits that take a
 * Portfolio pointer first look it up by address with Contains and do nothing when it is not found.
 * Load and Save carry the list to and from XML as object paths, and Load tells no listener.
 */
#include "client/app/portfolio_list.h"

#include "client/app/client_log.h"
#include "client/xml/xml_node.h"
#include "common/base/exit_callback.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"

namespace app {

namespace {

// Owned here: Instance fills it and the exit callback empties it, so an Instance call after that
// callback builds a new list.
PortfolioList* g_portfolios = nullptr;

bool IsKept(model::TableKind kind) { return kind == model::TABLE_TS || kind == model::TABLE_TIT; }

}  // namespace

PortfolioList& PortfolioList::Instance(model::ConfigStore* store) {
  if (g_portfolios == nullptr) {
    g_portfolios = new PortfolioList(store);
    base::RegisterExitCallback([] {
      delete g_portfolios;
      g_portfolios = nullptr;
    });
  }
  return *g_portfolios;
}

PortfolioList::PortfolioList(model::ConfigStore* store) : store_(store) {
  // A null store is reported like a missing table, before the next lines read its schema.
  if (store_ == nullptr) model::ThrowNoTable();
  // Both tables are fetched before either is observed, so a missing TIT table throws with nothing
  // observed yet; the destructor, which stops observing, does not run for a constructor that
  // throws.
  model::ConfigTable& ts = store_->schema().GetTable(model::TABLE_TS);
  model::ConfigTable& tit = store_->schema().GetTable(model::TABLE_TIT);
  Observe(&ts);
  Observe(&tit);
}

PortfolioList::~PortfolioList() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  StopObservingAll();
}

Portfolio* PortfolioList::FindByName(const std::string& name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Names need not be unique, since Rename and AppendLoaded take any text; among equals the
  // earliest in the list wins.
  for (const auto& portfolio : portfolios_)
    if (portfolio->name == name) return portfolio.get();
  return nullptr;
}

bool PortfolioList::Contains(const Portfolio* portfolio) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only addresses are compared and the argument is never read through, so a pointer to a
  // portfolio already removed can be asked about.
  for (const auto& item : portfolios_)
    if (item.get() == portfolio) return true;
  return false;
}

Portfolio* PortfolioList::CreatePortfolio() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string name = kBaseName;
  // Numbering starts at 2 because the bare name counts as the first, and gaps are filled: with
  // "Портфолио" and "Портфолио 3" present, n = 2 gives "Портфолио 2", which is free.
  for (int n = 2; FindByName(name) != nullptr; ++n) name = base::StringPrintf("%s %d", kBaseName, n);
  auto portfolio = std::make_unique<Portfolio>();
  portfolio->name = std::move(name);
  Portfolio* result = portfolio.get();
  portfolios_.push_back(std::move(portfolio));
  listeners_.ForEach([&](PortfolioListener* listener) { listener->OnPortfolioChanged(result); });
  return result;
}

void PortfolioList::Rename(Portfolio* portfolio, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!Contains(portfolio)) return;
  portfolio->name = text;
  listeners_.ForEach([&](PortfolioListener* listener) { listener->OnPortfolioChanged(portfolio); });
}

void PortfolioList::RemovePortfolio(Portfolio* portfolio) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!Contains(portfolio)) return;
  // Listeners are told first, while the portfolio and its items can still be read; the next line
  // destroys it.
  listeners_.ForEach([&](PortfolioListener* listener) { listener->OnPortfolioRemoving(portfolio); });
  portfolios_.remove_if([portfolio](const auto& item) { return item.get() == portfolio; });
}

void PortfolioList::AddItem(Portfolio* portfolio, model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!Contains(portfolio)) return;
  // Adding an object already held leaves the set as it was, but the listeners below are told all
  // the same.
  portfolio->items.insert(object);
  // GetTable is not asked for a kind past the schema's slots: such an object stays in the set and
  // no listener is told.
  if (object.kind >= model::ConfigSchema::kSlotCount) return;
  const model::ConfigTable& table = store_->schema().GetTable(object.kind);
  // Every field counts as changed: the change lists none.
  base::RowChange change;
  change.table = &table;
  change.row_id = object.id;
  change.row = table.FindRow(object.id);
  listeners_.ForEach(
      [&](PortfolioListener* listener) { listener->OnItemChanged(portfolio, object, change); });
}

void PortfolioList::RemoveItem(Portfolio* portfolio, model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!Contains(portfolio) || portfolio->items.erase(object) == 0) return;
  listeners_.ForEach([&](PortfolioListener* listener) { listener->OnItemRemoved(portfolio, object); });
}

Portfolio* PortfolioList::AppendLoaded(const std::string& name, std::set<model::RowRef> objects) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto portfolio = std::make_unique<Portfolio>();
  portfolio->name = name;
  portfolio->items = std::move(objects);
  Portfolio* result = portfolio.get();
  portfolios_.push_back(std::move(portfolio));
  return result;
}

void PortfolioList::OnRowChanged(const base::RowChange& change) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::ConfigTable* table = change.table ? model::AsTable(*change.table) : nullptr;
  if (table == nullptr) return;
  const model::RowRef object{table->kind(), change.row_id};
  // portfolios() returns a copy of the pointers, so a listener may create or remove portfolios
  // during the loop; Contains then skips those removed since the copy was made.
  for (Portfolio* portfolio : portfolios()) {
    if (!Contains(portfolio) || !portfolio->items.contains(object)) continue;
    listeners_.ForEach(
        [&](PortfolioListener* listener) { listener->OnItemChanged(portfolio, object, change); });
  }
}

void PortfolioList::OnRowDeleted(const base::ObserverSubject& subject, int32_t row_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::ConfigTable* table = model::AsTable(subject);
  if (table == nullptr || !IsKept(table->kind())) return;
  const model::RowRef object{table->kind(), row_id};
  for (Portfolio* portfolio : portfolios()) {
    // The erase is both test and removal, so listeners are told only of portfolios that held the
    // object, and after it has left the set.
    if (!Contains(portfolio) || portfolio->items.erase(object) == 0) continue;
    LogPrintf("Portfolio %s: item %s is removed", portfolio->name.c_str(),
              store_->FormatObjectPath(object.kind, object.id, false).c_str());
    listeners_.ForEach(
        [&](PortfolioListener* listener) { listener->OnItemRemoved(portfolio, object); });
  }
}

void PortfolioList::Load(const xml::Node& element) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Pointers handed out earlier end here, without OnPortfolioRemoving; whoever holds one has to
  // fetch it anew.
  portfolios_.clear();
  for (const xml::Node* child = element.first_child(); child; child = child->next_sibling()) {
    if (child->kind() != xml::Kind::kElement || child->name() != "Portfolio") continue;
    std::string name;
    if (!child->GetAttributeA("name", &name)) {
      LogPrintf("Portfolio without a name not loaded");
      continue;
    }
    std::set<model::RowRef> objects;
    for (const xml::Node* item = child->first_child(); item; item = item->next_sibling()) {
      if (item->kind() != xml::Kind::kElement || item->name() != "Item") continue;
      std::string path;
      // An item without a "path" becomes a null reference and so takes the same way out as a path
      // that names no object.
      const model::RowRef object =
          item->GetAttributeA("path", &path) ? store_->ParseObjectPath(path) : model::RowRef{};
      if (object.is_null()) {
        LogPrintf("Portfolio %s: item \"%s\" not loaded", name.c_str(), path.c_str());
        continue;
      }
      objects.insert(object);
    }
    // A portfolio is appended even when all its items were skipped, and a repeated name gives a
    // second portfolio.
    AppendLoaded(name, std::move(objects));
  }
}

void PortfolioList::Save(xml::Node* element) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const auto& portfolio : portfolios_) {
    xml::Node* node = element->AppendElement("Portfolio");
    node->SetAttributeA("name", portfolio->name);
    for (const model::RowRef& object : portfolio->items) {
      const std::string path = store_->FormatObjectPath(object.kind, object.id, false);
      // An object for which the store gives no path is not written, and is therefore gone from the
      // portfolio after the next Load.
      if (!path.empty()) node->AppendElement("Item")->SetAttributeA("path", path);
    }
  }
}

std::vector<Portfolio*> PortfolioList::portfolios() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<Portfolio*> result;
  // List order is kept, and ownership stays with the list.
  for (const auto& portfolio : portfolios_) result.push_back(portfolio.get());
  return result;
}

const std::vector<ReportEntry>& ReportList() {
  static const std::vector<ReportEntry> kList = {{"path", "title"}};
  return kList;
}

}  // namespace app
