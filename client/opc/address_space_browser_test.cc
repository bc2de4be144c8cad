#include "client/opc/address_space_browser.h"

#include "client/opc/opc_test_support.h"
#include "gtest/gtest.h"

namespace opc {
namespace {

using test::N;
using test::W;

std::vector<std::string> Narrow(const std::vector<std::u16string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) out.push_back(N(text));
  return out;
}

TEST(AddressSpaceBrowserTest, ListsChildrenByKindInChildOrder) {
  test::SmallStore small;
  AddressSpaceBrowser browser(small.source());
  struct Case {
    const char* position;
    bool branches;
    std::vector<std::string> names;
  } cases[] = {
      {"", true, {"Подстанция", "Статистика сервера"}},
      {"", false, {"Частота"}},
      {"GROUP.2", true, {"Ячейка"}},
      {"GROUP.2", false, {"Выключатель"}},
      {"group.3", false, {"Ток", "ток", "Ток"}},  // kind names without regard to case
      {"GROUP.3", true, {}},
      {"TIT.7", false, {}},  // a leaf is a position without children
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> names;
    EXPECT_TRUE(browser.ListChildren(W(c.position), c.branches, &names)) << c.position;
    EXPECT_EQ(Narrow(names), c.names) << c.position << " " << c.branches;
  }
  std::vector<std::u16string> names = {u"stale"};
  EXPECT_FALSE(browser.ListChildren(u"GROUP.9", true, &names));
  EXPECT_TRUE(names.empty());
}

TEST(AddressSpaceBrowserTest, MovesUpAndDownByExactNames) {
  test::SmallStore small;
  AddressSpaceBrowser browser(small.source());
  struct Case {
    const char* position;
    const char* name;  // null: up
    bool moved;
    const char* result;
  } cases[] = {
      {"", nullptr, false, ""},                 // the root has no parent
      {"GROUP.2", nullptr, true, ""},           // a child of the root goes to the root
      {"GROUP.3", nullptr, true, "GROUP.2"},
      {"FREQ", nullptr, true, ""},              // an alias names the row
      {"TS.1", nullptr, true, "GROUP.2"},       // any object, whatever the current branch
      {"TIT.99", nullptr, false, ""},
      {"", "Подстанция", true, "GROUP.2"},
      {"", "Частота", true, "TIT.7"},           // a leaf too
      {"GROUP.3", "ток", true, "TIT.4"},        // case counts
      {"GROUP.3", "Ток", true, "TIT.6"},        // the first of a shared name
      {"GROUP.3", "ТОК", false, ""},
      {"GROUP.3", "То", false, ""},             // the whole name
      {"GROUP.9", "Ток", false, ""},
  };
  for (const auto& c : cases) {
    std::u16string moved = u"unchanged";
    const bool ok = c.name ? browser.MoveDown(W(c.position), W(c.name), &moved)
                           : browser.MoveUp(W(c.position), &moved);
    EXPECT_EQ(ok, c.moved) << c.position << " " << (c.name ? c.name : "up");
    if (ok) {
      EXPECT_EQ(N(moved), c.result) << c.position;
    }
  }
}

TEST(AddressSpaceBrowserTest, FlatListsLeavesOfALevelBeforeItsBranchesDepthFirst) {
  test::SmallStore small;
  AddressSpaceBrowser browser(small.source());
  std::vector<std::u16string> ids;
  ASSERT_TRUE(browser.ListFlat(u"", &ids));
  // GROUP.3's shared name "Ток" stands for its first child of that name twice.
  EXPECT_EQ(Narrow(ids), (std::vector<std::string>{"TIT.7", "TS.1", "TIT.6", "TIT.4", "TIT.6",
                                                   "TIT.2", "TIT.1"}));
  ids.clear();
  ASSERT_TRUE(browser.ListFlat(u"GROUP.2", &ids));
  EXPECT_EQ(Narrow(ids), (std::vector<std::string>{"TS.1", "TIT.6", "TIT.4", "TIT.6"}));
  EXPECT_FALSE(browser.ListFlat(u"GROUP.9", &ids));
}

TEST(AddressSpaceBrowserTest, AsksTheStoreAtEveryCallAndShowsAnEmptyRootUntilItIsLoaded) {
  test::SmallStore small(/*load=*/false);
  model::ConfigStore* current = &small.store;
  AddressSpaceBrowser browser([&current] { return current; });
  std::vector<std::u16string> names;
  EXPECT_TRUE(browser.IsValidPosition(u""));
  EXPECT_TRUE(browser.ListChildren(u"", true, &names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(browser.IsValidPosition(u"GROUP.1"));

  small.store.OnLoaded();
  EXPECT_TRUE(browser.ListChildren(u"", true, &names));
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(browser.IsValidPosition(u"GROUP.1"));

  // A store that goes leaves an empty root, not a dangling tree.
  current = nullptr;
  EXPECT_TRUE(browser.ListChildren(u"", true, &names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace opc
