#include <cstdarg>
#include <string>
#include <vector>

#include "client/app/client_log.h"
#include "client/app/favorites_model.h"
#include "client/app/portfolio_list.h"
#include "client/app/profile_store.h"
#include "client/app/window_type.h"
#include "client/views/tree/favorites_tree_model.h"
#include "client/views/tree/tree_test_support.h"
#include "common/base/string_util.h"
#include "gtest/gtest.h"

namespace views {
namespace {

using test::Children;
using test::RecordingObserver;
using test::TreeStore;

std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}
void RecordLogLine(const char* format, va_list args) { LogLines().push_back(base::StringPrintfV(format, args)); }

class LogCapture {
 public:
  LogCapture() {
    LogLines().clear();
    app::SetLogLineWriter(&RecordLogLine);
  }
  ~LogCapture() { app::SetLogLineWriter(nullptr); }
};

app::WindowDescriptor Window(int32_t type, const char* title) {
  app::WindowDescriptor descriptor(app::FindWindowType(type));
  descriptor.id = 7;
  descriptor.title = title;
  return descriptor;
}

TEST(FavoritesModelTest, FindFolderIgnoresCaseAndTakesNullForEmpty) {
  app::FavoritesModel store;
  app::Page* untitled = store.GetOrAddFolder("");
  app::Page* named = store.GetOrAddFolder("Подстанция A");
  const struct {
    const char* name;
    app::Page* found;
  } cases[] = {
      {"подстанция a", named}, {"ПОДСТАНЦИЯ A", named}, {nullptr, untitled},
      {"", untitled},          {"Подстанция", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(store.FindFolder(c.name), c.found);
  }
  // The untitled folder's shown title is made from its favourites; its own
  // title stays empty, so FindFolder by that text does not find it.
  store.AddWindow(Window(270, "Таблица ТС"), untitled);
  EXPECT_EQ(store.GetFolderTitle(untitled), "Таблица ТС");
  EXPECT_EQ(store.FindFolder("Таблица ТС"), nullptr);
  EXPECT_EQ(store.GetOrAddFolder("подстанция a"), named);
  EXPECT_EQ(store.folder_count(), 2u);
}

TEST(FavoritesTreeModelTest, FollowsTheStore) {
  app::FavoritesModel store;
  app::Page* first = store.GetOrAddFolder("Первая");
  store.AddWindow(Window(104, "График"), first);
  FavoritesTreeModel model(&store);
  RecordingObserver observer(&model);

  app::Page* second = store.GetOrAddFolder("Вторая");
  app::WindowDescriptor* table = store.AddWindow(Window(270, "Таблица"), second);
  store.AddWindow(Window(123, "Журнал"), second);
  store.RenameWindow(second, table, "Токи");
  store.RenameFolder(first, "Главная");
  EXPECT_EQ(observer.log, (std::vector<std::string>{"+ 1 1", "+Вторая 0 1", "+Вторая 1 1",
                                                   "~Токи", "~Главная"}));
  EXPECT_EQ(Children(model.root()), (std::vector<std::string>{"Главная", "Вторая"}));
  // Pictures by window type: graph 1, table 0, event journal 3, others
  // none; folders 2.
  ViewNode* folder = model.root()->child(1);
  EXPECT_EQ(folder->GetImage(), 2);
  EXPECT_EQ(folder->child(0)->GetImage(), 0);
  EXPECT_EQ(folder->child(1)->GetImage(), 3);
  EXPECT_EQ(model.root()->child(0)->child(0)->GetImage(), 1);

  // A removed folder goes at once with its favourites.
  observer.log.clear();
  static_cast<FavoritesNode*>(folder)->Delete();
  EXPECT_EQ(observer.log, (std::vector<std::string>{"- 1 1"}));
  EXPECT_EQ(store.folder_count(), 1u);

  // Nothing is known of a folder or favourite the store does not hold.
  observer.log.clear();
  app::Page stranger;
  store.RemoveFolder(&stranger);
  store.RemoveWindow(first, table);
  store.RenameFolder(&stranger, "x");
  EXPECT_EQ(store.AddWindow(Window(270, "Чужая"), &stranger), nullptr);
  // A descriptor of no window type could be neither opened nor saved.
  EXPECT_EQ(store.AddWindow(app::WindowDescriptor(nullptr), first), nullptr);
  EXPECT_TRUE(observer.log.empty());
}

TEST(FavoritesTreeModelTest, NodesDeletedByTheirOwnOperations) {
  // Under ASan: a node that removes itself from the store is not touched
  // afterwards.
  app::FavoritesModel store;
  app::Page* folder = store.GetOrAddFolder("Папка");
  store.AddWindow(Window(270, "Таблица"), folder);
  store.AddWindow(Window(104, "График"), folder);
  FavoritesTreeModel model(&store);
  auto* window = static_cast<FavoritesNode*>(model.root()->child(0)->child(0));
  ASSERT_NE(window->AsWindowNode(), nullptr);
  window->Delete();
  EXPECT_EQ(Children(model.root()->child(0)), (std::vector<std::string>{"График"}));
  model.SetText(model.root()->child(0)->child(0), "Новый");
  EXPECT_EQ(store.favorites(folder)[0]->title, "Новый");
  auto* folder_node = static_cast<FavoritesNode*>(model.root()->child(0));
  EXPECT_EQ(folder_node->AsWindowNode(), nullptr);
  folder_node->Delete();
  EXPECT_EQ(model.root()->child_count(), 0u);
}

// What a profile with a store of its own saves after reading `saved`.
std::string FavoritesSavedAgain(const std::string& saved) {
  app::FavoritesModel favorites;
  app::ProfileStore profile;
  profile.favorites = &favorites;
  profile.LoadText(saved);
  return profile.SaveText();
}

// Favourites added from views of different pages may carry one id: each
// takes an id of its own in the folder, and the folder reads back as saved.
TEST(FavoritesModelTest, AddedFavoritesReadBackAsSaved) {
  app::FavoritesModel favorites;
  app::Page* folder = favorites.GetOrAddFolder("Токи");
  favorites.AddWindow(Window(270, "Первая"), folder);  // both with id 7
  favorites.AddWindow(Window(270, "Вторая"), folder);
  app::WindowDescriptor unnumbered = Window(104, "График");
  unnumbered.id = 0;
  favorites.AddWindow(unnumbered, folder);
  std::vector<int32_t> ids;
  for (const app::WindowDescriptor* favorite : favorites.favorites(folder)) ids.push_back(favorite->id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  app::ProfileStore profile;
  profile.favorites = &favorites;
  const std::string saved = profile.SaveText();
  EXPECT_EQ(FavoritesSavedAgain(saved), saved);
}

TEST(FavoritesModelTest, LoadSkipsWhatDoesNotReadAndSavesTheSame) {
  LogCapture log;
  const std::string input =
      "<Dutyboard><Pages><Page id='1' title='Лист'><Windows/></Page></Pages>"
      "<Favorites>"
      "<Folder title='Токи'><Windows><Window type='Table' id='3' title='Фидер' width='600' height='400'/>"
      "<Window type='Graph' id='4' width='600' height='400'/></Windows></Folder>"
      "<folder title='нижний регистр'/>"
      "<Folder id='9' title='Плохая'><Windows><Window type='Table' id='5' width='x' height='400'/></Windows></Folder>"
      "<Folder><Windows/></Folder>"
      "</Favorites></Dutyboard>";
  app::FavoritesModel favorites;
  app::ProfileStore profile;
  profile.favorites = &favorites;
  profile.LoadText(input);
  ASSERT_EQ(favorites.folder_count(), 2u);
  EXPECT_EQ(favorites.folders()[0]->title, "Токи");
  ASSERT_EQ(favorites.favorites(favorites.folders()[0]).size(), 2u);
  EXPECT_EQ(favorites.favorites(favorites.folders()[0])[0]->id, 3);
  EXPECT_EQ(favorites.GetFolderTitle(favorites.folders()[1]), app::Page::kEmptyTitle);
  EXPECT_EQ(LogLines()[0], base::StringPrintf("Error %d on load favorite folder 9",
                                              static_cast<int>(base::kResultFail)));

  // Load, save, load gives the same bytes.
  const std::string saved = profile.SaveText();
  EXPECT_EQ(FavoritesSavedAgain(saved), saved);
  EXPECT_NE(saved.find("title=\"Фидер\""), std::string::npos);
}

TEST(PortfolioListTest, NewNamesAreFree) {
  TreeStore tree;
  app::PortfolioList list(&tree.store);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) names.push_back(list.CreatePortfolio()->name);
  list.Rename(list.FindByName("Портфолио"), "Мой");
  names.push_back(list.CreatePortfolio()->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Портфолио", "Портфолио 2", "Портфолио 3",
                                            "Портфолио"}));
  // Loaded portfolios may share a name: the first is found, new names are
  // still free.
  list.AppendLoaded("Портфолио 4", {});
  app::Portfolio* first_copy = list.FindByName("Портфолио 4");
  list.AppendLoaded("Портфолио 4", {});
  EXPECT_EQ(list.FindByName("Портфолио 4"), first_copy);
  EXPECT_EQ(list.CreatePortfolio()->name, "Портфолио 5");
}

TEST(PortfolioListTest, NeedsTheTagTables) {
  EXPECT_THROW(app::PortfolioList list(nullptr), std::runtime_error);
}

class PortfolioTreeModelTest : public testing::Test {
 protected:
  TreeStore tree_;
  app::PortfolioList list_{&tree_.store};
  LogCapture log_;
};

TEST_F(PortfolioTreeModelTest, FollowsTheListAndTheConfiguration) {
  app::Portfolio* a = list_.AppendLoaded("А", {{model::TABLE_TIT, 2}, {model::TABLE_TS, 1}});
  app::Portfolio* b = list_.AppendLoaded("Б", {{model::TABLE_TS, 1}});
  PortfolioTreeModel model(&list_);
  RecordingObserver observer(&model);
  // Set order: TS before TIT.
  EXPECT_EQ(Children(model.root()->child(0)),
            (std::vector<std::string>{"Подстанция : Выключатель", "Подстанция : Ячейка : Напряжение"}));

  // Added later: at the end; added again: no new node, its text refreshed.
  list_.AddItem(a, {model::TABLE_TIT, 1});
  list_.AddItem(a, {model::TABLE_TIT, 1});
  EXPECT_EQ(observer.log, (std::vector<std::string>{"+А 2 1", "~Подстанция : Ячейка : Ток"}));
  EXPECT_EQ(model.root()->child(0)->child(2)->GetText(0), "Подстанция : Ячейка : Ток");

  // A rename reaches every portfolio holding the object; a change of
  // another field repaints nothing.
  observer.log.clear();
  tree_.Rename(model::TABLE_TS, 1, "Разъединитель");
  tree_.SetParent(model::TABLE_TS, 1, 0);
  EXPECT_EQ(observer.log, (std::vector<std::string>{"~Подстанция : Разъединитель",
                                                   "~Подстанция : Разъединитель"}));

  // Deleted from the configuration: gone from both, logged for each.
  observer.log.clear();
  tree_.store.ApplyRowDelete(model::TABLE_TS, 1);
  EXPECT_EQ(observer.log, (std::vector<std::string>{"-А 0 1", "-Б 0 1"}));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Portfolio А: item TS.1 is removed",
                                                 "Portfolio Б: item TS.1 is removed"}));
  EXPECT_TRUE(b->items.empty());

  // A portfolio's label renames it; an object's label changes nothing.
  observer.log.clear();
  model.SetText(model.root()->child(0), "Новое");
  model.SetText(model.root()->child(0)->child(0), "Объект");
  EXPECT_EQ(a->name, "Новое");
  EXPECT_EQ(observer.log, (std::vector<std::string>{"~Новое"}));

  // Created: appended; removed: one notification; unknown ones: nothing.
  observer.log.clear();
  list_.CreatePortfolio();
  list_.RemovePortfolio(a);
  app::Portfolio stranger;
  list_.RemovePortfolio(&stranger);
  list_.RemoveItem(&stranger, {model::TABLE_TS, 1});
  list_.RemoveItem(b, {model::TABLE_TS, 3});
  EXPECT_EQ(observer.log, (std::vector<std::string>{"+ 2 1", "- 0 1"}));
  EXPECT_EQ(Children(model.root()), (std::vector<std::string>{"Б", "Портфолио"}));
}

TEST_F(PortfolioTreeModelTest, ProfileRoundTripSkipsWhatNamesNothing) {
  const std::string input =
      "<Dutyboard><Pages><Page id='1' title='Лист'><Windows/></Page></Pages>"
      "<Portfolios><Portfolio name='Главный'><Item path='TIT.1'/><Item path='нет такого'/>"
      "<Item/><Item path='TS.1'/></Portfolio><Portfolio/><portfolio name='x'/>"
      "<Portfolio name='Пустой'/></Portfolios></Dutyboard>";
  app::ProfileStore profile;
  profile.portfolios = &list_;
  profile.LoadText(input);
  ASSERT_EQ(list_.portfolios().size(), 2u);
  EXPECT_EQ(list_.portfolios()[0]->items,
            (std::set<model::RowRef>{{model::TABLE_TS, 1}, {model::TABLE_TIT, 1}}));
  EXPECT_EQ(LogLines().size(), 4u);  // three skipped, and "Profile loaded"
  const std::string saved = profile.SaveText();
  const size_t ts = saved.find("<Item path=\"TS.1\" />");
  const size_t tit = saved.find("<Item path=\"TIT.1\" />");
  EXPECT_LT(saved.find("<Portfolio name=\"Главный\">"), ts);
  EXPECT_LT(ts, tit);
  EXPECT_LT(tit, saved.find("<Portfolio name=\"Пустой\" />"));
  EXPECT_EQ(saved.find("нет такого"), std::string::npos);
  app::PortfolioList again(&tree_.store);
  app::ProfileStore second;
  second.portfolios = &again;
  second.LoadText(saved);
  EXPECT_EQ(second.SaveText(), saved);
}

}  // namespace
}  // namespace views
