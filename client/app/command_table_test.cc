/*
 * Checks the real command table rather than a made-up one, so the numeric ids, groups and captions
 * here must be changed together with the table's rows. The grouping test compares ids instead of
 * pointers, the order test ties the list to the lookup by id, and the caption test applies one
 * rule to each row. The last test walks the group numbers and one number past either end.
 */
#include "client/app/command_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace app {
namespace {

std::vector<int32_t> Ids(const std::vector<const CommandEntry*>& entries) {
  std::vector<int32_t> ids;
  for (const CommandEntry* entry : entries) ids.push_back(entry->id);
  return ids;
}

TEST(CommandTableTest, GroupCommandsKeepsGivenOrderPerGroupAndSkipsUnknownIds) {
  // Input ids and the groups expected from them. The maps are compared whole, so a stray empty
  // group fails a case just as a wrong order does.
  struct Case {
    std::vector<int32_t> ids;
    std::map<int32_t, std::vector<int32_t>> groups;
  } cases[] = {
      {{129, 130, 999, 114}, {{1, {130, 114}}, {9, {129}}}},
      {{}, {}},
      {{999, 0, -1}, {}},
      // Order within a group is the caller's, not the table's; groups ascend.
      {{40017, 156, 114, 40001, 130}, {{1, {114, 130}}, {7, {156}}, {8, {40017, 40001}}}},
      // A repeated id stays repeated.
      {{110, 110}, {{2, {110, 110}}}},
  };
  for (const Case& c : cases) {
    auto groups = CommandTable::Instance().GroupCommands(c.ids);
    std::map<int32_t, std::vector<int32_t>> got;
    for (const auto& [group, entries] : groups) got[group] = Ids(entries);
    // front() on an empty vector is undefined, so the case without ids is reported as 0.
    EXPECT_EQ(got, c.groups) << "first id " << (c.ids.empty() ? 0 : c.ids.front());
  }
}

TEST(CommandTableTest, EntriesHoldTheTableInOrder) {
  const CommandTable& table = CommandTable::Instance();
  const auto& entries = table.Entries();
  // An assertion, not an expectation: front() and back() below need a table that is not empty.
  ASSERT_EQ(entries.size(), 60u);
  EXPECT_EQ(entries.front()->id, 130);
  EXPECT_EQ(entries.back()->id, 40017);
  std::set<int32_t> ids;
  for (const CommandEntry* entry : entries) {
    // insert reports false in its second member when the id was already there.
    EXPECT_TRUE(ids.insert(entry->id).second) << "duplicate id " << entry->id;
    // Compares addresses: the lookup must return the very entry of the list, not an equal one.
    EXPECT_EQ(table.Find(entry->id), entry);
    EXPECT_NE(entry->group, 0) << entry->id;
  }
  EXPECT_EQ(table.Find(999), nullptr);

  const CommandEntry* print = table.Find(133);
  ASSERT_NE(print, nullptr);
  EXPECT_EQ(print->image, 0);  // a picture, not "none"
  EXPECT_EQ(table.Find(110)->image, -1);
  EXPECT_TRUE(table.Find(130)->flags & CommandEntry::kListedWithoutTarget);
  EXPECT_FALSE(table.Find(180)->flags & CommandEntry::kListedWithoutTarget);
  EXPECT_STREQ(table.Find(115)->bar_caption(), "Управление");
  EXPECT_STREQ(table.Find(115)->caption, "Управление...");
  EXPECT_STREQ(table.Find(110)->bar_caption(), "Квитировать");
  // Equal captions of different record types.
  EXPECT_STREQ(table.Find(40003)->caption, table.Find(40017)->caption);
}

// The menu caption is the caption with one key marked; which keys meet in
// a menu the frame's tests check.
TEST(CommandTableTest, EachMenuCaptionIsTheCaptionWithItsKeyMarked) {
  for (const CommandEntry* entry : CommandTable::Instance().Entries()) {
    SCOPED_TRACE(entry->id);
    const std::string marked = entry->menu_caption;
    // '&' is a single byte that never occurs inside a multibyte UTF-8 letter, so a byte search is
    // enough. In "С&хема" the mark is at 2, after the two bytes of "С"; cutting it out leaves
    // "Схема".
    const size_t mark = marked.find('&');
    ASSERT_NE(mark, std::string::npos) << marked;
    EXPECT_EQ(marked.find('&', mark + 1), std::string::npos) << marked;
    // A mark at the very end would pass the two checks below, since there is no space after it and
    // removing it still gives the caption.
    ASSERT_LT(mark + 1, marked.size());
    EXPECT_NE(marked[mark + 1], ' ') << marked;
    EXPECT_EQ(marked.substr(0, mark) + marked.substr(mark + 1), entry->caption);
  }
}

TEST(CommandTableTest, GroupNamesAndInlineGroups) {
  struct Case {
    int32_t group;
    const char* name;
    bool is_inline;
  } cases[] = {
      {0, "Новый", false},  {1, "Открыть", true},  {2, "Объект", true},
      {3, "Устройство", false}, {4, "Опции", true},   {5, "Разное", true},
      {6, "Окно", true},    {7, "Период", false},  {8, "Создать", false},
      {9, "Правка", true},  {10, "", true},        {-1, "", true},
  };
  for (const Case& c : cases) {
    // Compares the text; two equal literals need not have the same address.
    EXPECT_STREQ(CommandTable::GroupName(c.group), c.name) << c.group;
    EXPECT_EQ(CommandTable::IsInlineGroup(c.group), c.is_inline) << c.group;
  }
}

}  // namespace
}  // namespace app
