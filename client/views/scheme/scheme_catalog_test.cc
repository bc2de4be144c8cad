/*
 * Runs the catalogue against a temporary folder and hand-written cache text, then checks its
 * lists, titles, lookups, log lines and the bytes it saves. Because the constructor both lists the
 * folder and reads the cache, a test must put its files in place before it makes a catalogue. A
 * second catalogue over the same paths plays the part of the next start of the program. The last
 * test needs no folder and checks the rule for scheme file names alone.
 */
#include "client/views/scheme/scheme_catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace views {
namespace {

using model::RowRef;

// Each test gets its own data folder with an empty "public" in it and no cache file. The log
// recorder is a member, so it is already listening when the test body makes its first catalogue.
class SchemeCatalogTest : public testing::Test {
 protected:
  SchemeCatalogTest() { std::filesystem::create_directory(Folder()); }

  std::string Folder() const { return dir_.path() + "/public"; }
  std::string Cache() const { return dir_.path() + "/display-cache.xml"; }
  void Touch(const std::string& name) { std::ofstream(Folder() + "/" + name) << "<scheme/>"; }
  void WriteCache(const std::string& text) { std::ofstream(Cache(), std::ios::binary) << text; }

  test_support::ScopedTempDir dir_{"scheme_catalog"};
  model::TestConfigStore store_;
  test_support::MainLogRecorder log_;
};

// Each file left out fails for its own reason: "notes.txt" by its ending, ".hidden.sde" by its
// leading dot, and "folder.sde" because it is a directory although its name would pass.
TEST_F(SchemeCatalogTest, ListsSchemeFilesSortedByName) {
  Touch("b.sde");
  Touch("A.SDE");
  Touch("notes.txt");
  Touch(".hidden.sde");
  std::filesystem::create_directory(Folder() + "/folder.sde");
  SchemeCatalog catalog(Folder(), Cache(), &store_);
  EXPECT_EQ(catalog.files(), std::vector<std::u16string>({u"A.SDE", u"b.sde"}));
  EXPECT_TRUE(catalog.HasFile(u"a.sde"));
  EXPECT_FALSE(catalog.HasFile(u"folder.sde"));
  // No cache yet: logged, and the catalogue works with nothing.
  EXPECT_TRUE(log_.Has("Error on load display cache - "));

  // A folder that cannot be opened gives an empty list, not an exception.
  SchemeCatalog none(dir_.path() + "/absent", Cache(), &store_);
  EXPECT_TRUE(none.files().empty());
}

TEST_F(SchemeCatalogTest, TitlesIgnoreCaseAndFallBackToTheName) {
  Touch("Scheme1.sde");
  WriteCache(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Cache>\n"
      "  <Display name=\"Scheme1.sde\" title=\"Подстанция 1\"/>\n"
      "  <Display name=\"Scheme2.sde\"/>\n"
      "</Cache>\n");
  SchemeCatalog catalog(Folder(), Cache(), &store_);
  struct Case {
    const char16_t* name;
    const char16_t* title;
  };
  // The cases cover a stored title, the same one under another case, an entry without a title, and
  // names with no entry at all, with and without a dot.
  const Case kCases[] = {
      {u"Scheme1.sde", u"Подстанция 1"}, {u"SCHEME1.SDE", u"Подстанция 1"},
      {u"Scheme2.sde", u"Scheme2"},      {u"Other.v1.sde", u"Other.v1"},
      {u"noext", u"noext"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.name)));
    EXPECT_EQ(catalog.GetTitle(c.name), c.title);
  }
  std::map<RowRef, int32_t> items;
  // The untitled text is stored as "", so GetTitle falls back to the name it was asked for. The
  // differing case must find the old entry, which is why the count below stays at 2.
  catalog.UpdateScheme(u"scheme1.SDE", u"без имени", &items);
  EXPECT_EQ(catalog.GetTitle(u"Scheme1.sde"), u"Scheme1");
  EXPECT_EQ(catalog.entries().size(), 2u);
}

TEST_F(SchemeCatalogTest, FindsEverySchemeHoldingAnObjectInNameOrder) {
  SchemeCatalog catalog(Folder(), Cache(), &store_);
  // The two objects share the id 7 and differ in kind, so a lookup that ignored the kind would mix
  // up keys 3 and 4.
  std::map<RowRef, int32_t> b{{{model::TABLE_TS, 7}, 3}, {{model::TABLE_TIT, 7}, 4}};
  std::map<RowRef, int32_t> a{{{model::TABLE_TS, 7}, 9}};
  // Added in reverse, so the order checked below comes from the names and not from the order of
  // the updates.
  catalog.UpdateScheme(u"b.sde", u"Б", &b);
  catalog.UpdateScheme(u"A.sde", u"А", &a);
  EXPECT_TRUE(a.empty());  // exchanged with the (empty) old items
  auto found = catalog.FindSchemesHolding(model::TABLE_TS, 7);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], std::make_pair(std::u16string(u"A.sde"), 9));
  EXPECT_EQ(found[1], std::make_pair(std::u16string(u"b.sde"), 3));
  EXPECT_TRUE(catalog.FindSchemesHolding(model::TABLE_TS, 8).empty());

  // Updating again replaces the objects and hands back the old ones.
  std::map<RowRef, int32_t> again{{{model::TABLE_TS, 8}, 1}};
  catalog.UpdateScheme(u"B.SDE", u"Б", &again);
  // The two objects are those "b.sde" held before, which shows that "B.SDE" reached the same
  // entry; only "A.sde" still holds TS 7.
  EXPECT_EQ(again.size(), 2u);
  EXPECT_EQ(catalog.FindSchemesHolding(model::TABLE_TS, 7).size(), 1u);
}

TEST_F(SchemeCatalogTest, TheCacheKeepsWhatItCanAndIsWrittenWhole) {
  Touch("live.sde");
  // Of the items of "live.sde", TS.1 appears twice and its later key 13 replaces 10, TS.2 has a
  // key that is no number, TS.4 has none, and NOSUCH.5 names no object. That leaves two objects.
  // "deleted.sde" has no file in the folder, and "Other" is not a "Display", so it adds no entry.
  WriteCache(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Cache>\n"
      "  <Display name=\"live.sde\" title=\"Живая\">\n"
      "    <Item path=\"TS.1\" key=\"10\"/>\n"
      "    <Item path=\"TIT.3\" key=\"11\"/>\n"
      "    <Item path=\"TS.2\" key=\"x\"/>\n"
      "    <Item path=\"TS.4\"/>\n"
      "    <Item path=\"NOSUCH.5\" key=\"12\"/>\n"
      "    <Item path=\"TS.1\" key=\"13\"/>\n"
      "  </Display>\n"
      "  <Display name=\"deleted.sde\" title=\"Удалённая\">\n"
      "    <Item path=\"TS.1\" key=\"1\"/>\n"
      "  </Display>\n"
      "  <Display name=\"../escape.sde\" title=\"x\"/>\n"
      "  <Other name=\"x.sde\"/>\n"
      "</Cache>\n");
  {
    SchemeCatalog catalog(Folder(), Cache(), &store_);
    ASSERT_EQ(catalog.entries().size(), 2u);
    const SchemeEntry& live = catalog.entries().at(u"LIVE.sde");
    EXPECT_EQ(live.items, (std::map<RowRef, int32_t>{{{model::TABLE_TS, 1}, 13},
                                                     {{model::TABLE_TIT, 3}, 11}}));
    const SchemeEntry& deleted = catalog.entries().at(u"deleted.sde");
    EXPECT_EQ(deleted.title, u"Удалённая");
    EXPECT_TRUE(deleted.items.empty());
    EXPECT_TRUE(log_.Has("scheme name refused: ../escape.sde"));
    ASSERT_TRUE(catalog.SaveCache());
  }
  // The saved text has its own order: schemes by name, so "deleted.sde" moves ahead of "live.sde",
  // and objects by their order in the map.
  EXPECT_EQ(test_support::ReadFile(Cache()),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Cache>\n"
            "  <Display name=\"deleted.sde\" title=\"Удалённая\" />\n"
            "  <Display name=\"live.sde\" title=\"Живая\">\n"
            "    <Item key=\"13\" path=\"TS.1\" />\n"
            "    <Item key=\"11\" path=\"TIT.3\" />\n"
            "  </Display>\n"
            "</Cache>\n");
  // Nothing beside it: it went by a temporary file.
  int files = 0;
  // The folder "public" is not a regular file, so the cache alone should be counted.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 1);

  // A malformed cache keeps what was read before the fault.
  WriteCache("<Cache><Display name=\"live.sde\" title=\"Т\"/><Display name=");
  // The first "Display" is complete and is stored before the reader comes to the one that is cut
  // short.
  SchemeCatalog broken(Folder(), Cache(), &store_);
  EXPECT_TRUE(log_.Has("Error on load display cache - "));
  EXPECT_EQ(broken.GetTitle(u"live.sde"), u"Т");

  // The cache's own folder does not exist, so there is nowhere to write it; the failure comes back
  // as false and is logged.
  SchemeCatalog unwritable(Folder(), dir_.path() + "/absent/display-cache.xml", &store_);
  EXPECT_FALSE(unwritable.SaveCache());
  EXPECT_TRUE(log_.Has("Error on save display cache - "));
}

// A cache of more schemes or objects than a control room has (a file of
// the program's, but outside bytes all the same) fills the catalogue up to
// the bounds and no further, as a scheme file is read no further than its
// own; and no more than the bounds is written back.
TEST_F(SchemeCatalogTest, TheCacheIsReadAndWrittenNoFurtherThanItsBounds) {
  Touch("a.sde");
  {
    std::string cache = "<Cache>\n";
    // The loop includes its bound, so it writes 10001 schemes, "s0.sde" to "s10000.sde". The last
    // one trips the check before it is added.
    for (size_t i = 0; i <= kMaxCachedSchemes; ++i)
      cache += "<Display name=\"s" + std::to_string(i) + ".sde\"/>\n";
    WriteCache(cache + "</Cache>\n");
    SchemeCatalog catalog(Folder(), Cache(), &store_);
    EXPECT_TRUE(log_.Has("Error on load display cache - more than 10000 schemes"));
    EXPECT_EQ(catalog.entries().size(), kMaxCachedSchemes);
    EXPECT_FALSE(catalog.entries().contains(u"s10000.sde"));
    std::map<RowRef, int32_t> items;
    // Views are not held to the bound: this makes 10001 entries in memory, of which the save
    // writes the first 10000 by name.
    catalog.UpdateScheme(u"a.sde", u"А", &items);
    ASSERT_TRUE(catalog.SaveCache());
  }
  // Without this the load error recorded above would make the next check fail.
  log_.Clear();
  {
    SchemeCatalog reread(Folder(), Cache(), &store_);
    EXPECT_FALSE(log_.Has("Error on load display cache"));
    // Exactly 10000 schemes load without a fault, as only one more than the bound throws.
    EXPECT_EQ(reread.entries().size(), kMaxCachedSchemes);
  }

  // The name must be that of the file made above; the items of a scheme with no file are skipped
  // and never counted.
  std::string cache = "<Cache><Display name=\"a.sde\">\n";
  // All 200001 items name one object, so the bound is seen to count items read, not objects kept.
  // Number 200001 throws before it is stored, which leaves key 200000.
  for (size_t i = 1; i <= kMaxCachedItems + 1; ++i)
    cache += "<Item path=\"TS.1\" key=\"" + std::to_string(i) + "\"/>\n";
  WriteCache(cache + "</Display></Cache>\n");
  log_.Clear();
  SchemeCatalog catalog(Folder(), Cache(), &store_);
  EXPECT_TRUE(log_.Has("Error on load display cache - more than 200000 objects"));
  // The last object read before the bound holds the key.
  EXPECT_EQ(catalog.entries().at(u"a.sde").items,
            (std::map<RowRef, int32_t>{{{model::TABLE_TS, 1}, 200000}}));
}

// A cache that is no regular file is not read (a FIFO would hold up the
// start) and says why; the catalogue works with nothing.
TEST_F(SchemeCatalogTest, ACacheThatIsAFifoOrADeviceIsNotRead) {
  Touch("a.sde");
  // An ASSERT that fails in here returns from the lambda only, not from the test.
  const std::function<void()> kMakes[] = {
      [&] { ASSERT_EQ(mkfifo(Cache().c_str(), 0600), 0); },
      [&] { std::filesystem::create_symlink("/dev/zero", Cache()); },
  };
  for (const auto& make : kMakes) {
    // Clears what the pass before left, since neither call can make its file over an existing one.
    // Removing a symbolic link leaves its target alone.
    std::filesystem::remove(Cache());
    make();
    SchemeCatalog catalog(Folder(), Cache(), &store_);
    EXPECT_TRUE(log_.Has("Error on load display cache - " + Cache() + " is not a regular file"));
    EXPECT_EQ(catalog.files(), std::vector<std::u16string>({u"a.sde"}));
  }
}

TEST(SchemeFileNameTest, OnlyBareSchemeNames) {
  struct Case {
    const char* name;
    bool bare;
  };
  const Case kCases[] = {{"a.sde", true},      {"Подстанция.SDE", true}, {"../x.sde", false},
                         {"sub/x.sde", false}, {"x\\y.sde", false},      {".sde", false},
                         {".x.sde", false},    {"x.sd", false},          {"", false},
                         {"x.sde.txt", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSchemeFileName(c.name), c.bare);
    // The path must be empty exactly when the name is refused, so the two functions cannot drift
    // apart.
    EXPECT_EQ(SchemeFilePath(c.name).empty(), !c.bare);
  }
  // The length is given because a plain C string would end at the zero byte and test "a" instead.
  EXPECT_FALSE(IsSchemeFileName(std::string_view("a\0b.sde", 7)));
}

}  // namespace
}  // namespace views
