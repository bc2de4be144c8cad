// The operator's profile in "config.xml": the first start, what each
// section gives, the parts of a file that fail alone, the sections kept as
// read, the ".bad" copy of a file that did not load, and saves that leave
// the old file whole when they fail.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "client/app/profile_store.h"
#include "client/xml/xml_test_support.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace app {
namespace {

// 60 × 10,000,000 = 600,000,000 units of 100 ns. The default span of 3600 seconds is therefore 60
// * kMinute in the checks below.
constexpr int64_t kMinute = 60 * ProfileStore::kSpanPerSecond;

// The stream is a temporary, so it is flushed and closed before the function returns, and a Load
// on the next line sees the bytes. Binary mode keeps them exactly as given for the byte
// comparisons.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// stat follows a symbolic link, so this asks about what a link points to. The test that sets links
// aside uses lstat instead.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A profile whose pages load, around the sections a case gives.
std::string Profile(const std::string& inside) {
  // Adds no "Pages" of its own. A case that expects LoadText to succeed must bring one, even an
  // empty "<Pages/>", because a profile without it counts as failed.
  return "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n<Dutyboard>" + inside + "</Dutyboard>";
}

// A page that loads whole: the window has both width and height, without which the page would be
// dropped, and the layout names the window's id 1. Tests put it beside a bad page to show that
// page 2 survives.
const char kPage2[] =
    "<Page id='2' title='Два'><Windows><Window type='Table' id='1' width='620' height='400'>"
    "<Item path='TIT.1'/></Window></Windows>"
    "<Layout><Center central='1'><Window id='1'/></Center></Layout></Page>";

// Gives each test an empty data folder of its own and points SCADA_DATA_DIR at it, so Load and
// Save work on a "config.xml" there and leave the operator's real one alone.
class ProfileFileTest : public testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.path() + "/" + name; }

  // Must stay declared before data_dir_, whose initialiser takes the folder's path. Destruction
  // runs the other way, so the variable is dealt with before the folder.
  test_support::ScopedTempDir dir_{"profile_test"};
  test_support::ScopedEnv data_dir_{"SCADA_DATA_DIR", dir_.path().c_str()};
  test_support::MainLogRecorder log_;
};

// With no file Load answers false, yet it still leaves the default page behind. The test checks
// that page piece by piece, then sends it through Save and Load to show that the file carries it
// without change.
TEST_F(ProfileFileTest, FirstStartGivesTheDefaultPage) {
  ProfileStore store;
  EXPECT_FALSE(store.Load());
  EXPECT_TRUE(log_.Has("Loading configuration"));
  EXPECT_TRUE(log_.Has("Profile load error -2147467259"));
  EXPECT_FALSE(Exists(Path("config.xml.bad")));  // nothing to keep

  EXPECT_EQ(store.toolbar, ProfileStore::kToolbarTop);
  EXPECT_EQ(store.width, 0);
  EXPECT_EQ(store.graph_default_span, 60 * kMinute);
  ASSERT_EQ(store.pages.size(), 1u);
  const Page& page = store.pages.at(1);
  EXPECT_EQ(page.title, "Лист 1");

  // The order of the rows is part of what is checked: the fourth is the hidden events window, and
  // the code below picks the graph as index 4 and the table as index 5.
  struct Expected { int32_t type; int32_t width; int32_t height; bool visible; };
  const Expected kWindows[] = {{121, 200, 450, true}, {125, 200, 450, true}, {108, 200, 450, true},
                               {122, 800, 600, false}, {104, 800, 300, true}, {270, 800, 450, true}};
  // Stops the test on a different count, since the loop and the later lines index into windows
  // without checking.
  ASSERT_EQ(page.windows.size(), std::size(kWindows));
  for (size_t i = 0; i < std::size(kWindows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(page.windows[i].type->id, kWindows[i].type);
    EXPECT_EQ(page.windows[i].width, kWindows[i].width);
    EXPECT_EQ(page.windows[i].height, kWindows[i].height);
    EXPECT_EQ(page.windows[i].visible, kWindows[i].visible);
  }
  // The first section holds the graph's own span of five minutes, separate from the profile's
  // one-hour default. The two after it are the graphed objects.
  const WindowDescriptor& graph = page.windows[4];
  ASSERT_EQ(graph.sections.size(), 3u);
  EXPECT_EQ(graph.sections[0].pairs(), (std::vector<StateSection::Pair>{{"span", "0:05:00"}}));
  // No configuration store: the paths are empty.
  EXPECT_EQ(graph.sections[1].pairs(), (std::vector<StateSection::Pair>{{"path", ""}, {"dots", "0"}}));
  EXPECT_EQ(page.windows[5].sections.size(), 10u);

  // The tree splits at 20. Its first pane is split again, with windows 0 and 1 sharing a leaf
  // above the leaf of window 2; its second pane holds windows 4 and 5. The hidden window, index 3,
  // is in none of the three lists checked here.
  const SplitCell& centre = page.centre;
  ASSERT_FALSE(centre.leaf);
  EXPECT_FALSE(centre.horizontal);
  EXPECT_EQ(centre.position, 20);
  // ASSERT rather than EXPECT, because the next lines go through the panes of this cell, which
  // only a split has.
  ASSERT_FALSE(centre.pane1->leaf);
  EXPECT_TRUE(centre.pane1->horizontal);
  EXPECT_EQ(centre.pane1->position, -1);
  EXPECT_EQ(centre.pane1->pane1->window_ids,
            (std::vector<int32_t>{page.windows[0].id, page.windows[1].id}));
  EXPECT_EQ(centre.pane1->pane1->active, page.windows[0].id);
  EXPECT_EQ(centre.pane1->pane2->window_ids, std::vector<int32_t>{page.windows[2].id});
  EXPECT_EQ(centre.pane2->window_ids, (std::vector<int32_t>{page.windows[4].id, page.windows[5].id}));
  EXPECT_EQ(centre.pane2->active, page.windows[4].id);
  // The central mark belongs to the leaf with the graph and the table, not to the split around it.
  EXPECT_TRUE(centre.pane2->central);
  EXPECT_FALSE(centre.central);

  // Saved, loaded and saved again: the same bytes.
  ASSERT_TRUE(store.Save());
  EXPECT_TRUE(log_.Has("Saving configuration"));
  EXPECT_TRUE(log_.Has("Profile saved"));
  // The temporary file has been renamed over "config.xml", so a save that succeeded leaves none
  // behind.
  EXPECT_FALSE(Exists(Path("config.xml.tmp")));
  const std::string first = test_support::ReadFile(Path("config.xml"));
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest of the text.
  ASSERT_EQ(first.rfind("<?xml version=\"1.1\" encoding=\"utf-8\"?>\n<Dutyboard>\n", 0), 0u) << first;
  // A second store starts from the defaults, so equal bytes after its save mean that what it
  // writes came through the file and not from the first store's memory.
  ProfileStore again;
  EXPECT_TRUE(again.Load());
  EXPECT_TRUE(log_.Has("Profile loaded"));
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(test_support::ReadFile(Path("config.xml")), first);
  // The outside check runs only where xmllint is installed; elsewhere the test passes without it.
  if (xml::HaveXmllint()) {
    std::string said;
    EXPECT_TRUE(xml::XmllintAccepts(first, &said)) << said;
  }
}

TEST(ProfileStoreTest, DefaultPageNamesObjectsOfTheStore) {
  // Declared before the store because config_store is a plain pointer that the profile does not
  // own, so the configuration has to outlive its use.
  model::TestConfigStore config;
  ProfileStore store;
  store.config_store = &config;
  store.AddDefaultPage();
  const Page& page = store.pages.at(1);
  const WindowDescriptor& graph = page.windows[4];
  // The objects start at section 1, since section 0 of the graph holds its span. The table has no
  // such section, so there TS.1 is at index 0.
  EXPECT_EQ(graph.sections[1].GetValue("path", "?"), "TIT.1");
  EXPECT_EQ(graph.sections[2].GetValue("path", "?"), "TIT.2");
  const WindowDescriptor& table = page.windows[5];
  ASSERT_EQ(table.sections.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(table.sections[i].name(), "Item");
    EXPECT_EQ(table.sections[i].GetValue("path", "?"), "TS." + std::to_string(i + 1));
  }
}

// Each case loads one small document into a fresh store and checks the fields it should change.
// LoadText must answer true throughout: an unknown word, an unreadable number or a foreign element
// falls back to some value and does not count as a failed load.
TEST(ProfileStoreTest, Sections) {
  struct Case {
    const char* name;
    std::string sections;
    std::function<void(const ProfileStore&)> check;
  };
  // Cases about other sections append this so that they do not fail for lack of "Pages".
  const std::string pages = std::string("<Pages>") + kPage2 + "</Pages>";
  const Case kCases[] = {
      {"defaults", pages,
       [](const ProfileStore& s) {
         EXPECT_TRUE(s.show_write_ok && s.show_events && s.hide_events);
         EXPECT_FALSE(s.flash_on_events || s.sound_on_events || s.maximized);
         // Top remains because there is no "MainWindow" at all. Once that element is present, a
         // missing or unknown toolbar gives kToolbarLeft, as the next cases show.
         EXPECT_EQ(s.toolbar, ProfileStore::kToolbarTop);
         EXPECT_EQ(s.active_page, 0);
       }},
      {"MainWindow without toolbar: left", "<MainWindow/>" + pages,
       [](const ProfileStore& s) { EXPECT_EQ(s.toolbar, ProfileStore::kToolbarLeft); }},
      {"toolbar without regard to case", "<MainWindow toolbar='hidden'/>" + pages,
       [](const ProfileStore& s) { EXPECT_EQ(s.toolbar, ProfileStore::kToolbarHidden); }},
      {"toolbar TOP", "<MainWindow toolbar='TOP'/>" + pages,
       [](const ProfileStore& s) { EXPECT_EQ(s.toolbar, ProfileStore::kToolbarTop); }},
      {"toolbar elsewhere: left", "<MainWindow toolbar='Bottom'/>" + pages,
       [](const ProfileStore& s) { EXPECT_EQ(s.toolbar, ProfileStore::kToolbarLeft); }},
      {"act over page", "<MainWindow page='2'/><Pages act='3'/>",
       [](const ProfileStore& s) { EXPECT_EQ(s.active_page, 3); }},
      {"act 0 leaves page", "<MainWindow page='2'/><Pages act='0'/>",
       [](const ProfileStore& s) { EXPECT_EQ(s.active_page, 2); }},
      {"rectangle", "<MainWindow left='-8' top='10' width='800' height='600' maximized='1'/>" + pages,
       [](const ProfileStore& s) {
         // A negative place is legal and is kept as read.
         EXPECT_EQ(s.left, -8);
         EXPECT_EQ(s.top, 10);
         EXPECT_EQ(s.width, 800);
         EXPECT_EQ(s.height, 600);
         EXPECT_TRUE(s.maximized);
       }},
      {"rectangle only whole", "<MainWindow left='1' top='2' width='x' height='4' maximized='y'/>" + pages,
       [](const ProfileStore& s) {
         // The width 'x' cannot be read, so the good values beside it are discarded too: left
         // stays 0 although the file says 1, and height stays 0 although it says 4.
         EXPECT_EQ(s.left, 0);
         EXPECT_EQ(s.height, 0);
         EXPECT_FALSE(s.maximized);
       }},
      {"booleans", "<Profile showWriteOk='0' flashOnEvents='1' soundOnEvents='x' showEvents=''/>" + pages,
       [](const ProfileStore& s) {
         // Only a readable value replaces a default. '0' turns this one off, while 'x' and an
         // empty string leave sound_on_events false and show_events true, as they started.
         EXPECT_FALSE(s.show_write_ok);
         EXPECT_TRUE(s.flash_on_events);
         EXPECT_FALSE(s.sound_on_events);
         EXPECT_TRUE(s.show_events);
         EXPECT_TRUE(s.hide_events);
       }},
      {"def_span 0:30:00", pages + "<Defaults><Graph def_span='0:30:00'/></Defaults>",
       [](const ProfileStore& s) { EXPECT_EQ(s.graph_default_span, 30 * kMinute); }},
      {"def_span 48:00:05", pages + "<Defaults><Graph def_span='48:00:05'/></Defaults>",
       [](const ProfileStore& s) {
         // Hours do not wrap at 24: 48 hours and 5 seconds are 172,805 seconds, or
         // 1,728,050,000,000 units. The cases that follow give text that is no usable span, and
         // the default hour stays.
         EXPECT_EQ(s.graph_default_span, 48 * 60 * kMinute + 5 * ProfileStore::kSpanPerSecond);
       }},
      {"def_span that does not read", pages + "<Defaults><Graph def_span='half an hour'/></Defaults>",
       [](const ProfileStore& s) { EXPECT_EQ(s.graph_default_span, 60 * kMinute); }},
      {"def_span 0:00:00 is no span", pages + "<Defaults><Graph def_span='0:00:00'/></Defaults>",
       [](const ProfileStore& s) { EXPECT_EQ(s.graph_default_span, 60 * kMinute); }},
      {"def_span 1:30", pages + "<Defaults><Graph def_span='1:30'/></Defaults>",
       [](const ProfileStore& s) { EXPECT_EQ(s.graph_default_span, 60 * kMinute); }},
      {"two pages with id 2: the second", std::string("<Pages>") + kPage2 + "<Page id='2' title='Второй'/></Pages>",
       [](const ProfileStore& s) {
         // A repeated id is no failure: the later page replaces the earlier one, so the map still
         // has one entry.
         ASSERT_EQ(s.pages.size(), 1u);
         EXPECT_EQ(s.pages.at(2).title, "Второй");
       }},
      {"only Page elements", "<Pages><page id='4'/><Sheet id='5'/><Page id='6'/></Pages>",
       [](const ProfileStore& s) {
         // Element names are matched with regard to case, unlike the toolbar's value, so "page" is
         // passed over just as "Sheet" is.
         ASSERT_EQ(s.pages.size(), 1u);
         EXPECT_EQ(s.pages.count(6), 1u);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so a value set by one cannot pass for a default in the next.
    ProfileStore store;
    EXPECT_TRUE(store.LoadText(Profile(c.sections)));
    c.check(store);
  }
  // The root's name does not matter.
  ProfileStore store;
  // This text also has no XML declaration and loads all the same.
  EXPECT_TRUE(store.LoadText(std::string("<Other><Pages>") + kPage2 + "</Pages></Other>"));
  EXPECT_EQ(store.pages.count(2), 1u);
}

// Hours are written without padding, minutes and seconds with two digits: "100:5:7" is read as
// 360,307 seconds and comes back as "100:05:07". A span that cannot be read is replaced in the
// saved file by the default, "1:00:00".
TEST(ProfileStoreTest, SpansAreWrittenBack) {
  struct Case { const char* read; const char* written; };
  const Case kCases[] = {{"0:30:00", "0:30:00"}, {"bad", "1:00:00"}, {"100:5:7", "100:05:07"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.read);
    ProfileStore store;
    store.LoadText(Profile(std::string("<Pages/><Defaults><Graph def_span='") + c.read +
                           "'/></Defaults>"));
    // The search text follows the writer's style, double quotes and a space before "/>", while the
    // input above uses single quotes.
    EXPECT_NE(store.SaveText().find(std::string("<Graph def_span=\"") + c.written + "\" />"),
              std::string::npos);
  }
}

// The subtree of the named child of the root, in a form to compare.
std::string Subtree(const std::string& text, const char* name) {
  // Comparing parsed trees lets a single-quoted, one-line input equal the indented, double-quoted
  // text that SaveText gives.
  xml::Document document;
  xml::LoadString(&document, text);
  const xml::Node* element = document.FirstElement()->FindElement(name);
  // A section lost in saving yields this text, which differs from the form of a section that is
  // there.
  if (element == nullptr) return "(none)";
  std::string attributes;
  // The element's own attributes are put in front of its description, for example "version=2;" for
  // kFavorites.
  for (const auto& [key, value] : element->attributes())
    attributes += key + "=" + base::WideToNarrow(value) + ";";
  return attributes + "\n" + xml::Describe(*element);
}

// No store is bound in these tests, so the section passes through as a node tree. It therefore
// holds things a favourites store need not know: a comment, text beside elements, an extra
// attribute, and an escaped ampersand.
const char kFavorites[] =
    "<Favorites version='2'><Folder name='Подстанция &amp; ТП'><Item path='TIT.1'/>"
    "<!-- a note --><Folder name='Вложенная'><Item path='TS.4' x='1'/></Folder></Folder>"
    "<Item path='TIT.2'>text</Item></Favorites>";
const char kPortfolios[] =
    "<Portfolios><Portfolio name='Главный'><Item path='TIT.1'/><Item path='TIT.404'/></Portfolio>"
    "<Portfolio name='Пустой'/></Portfolios>";

// With favorites and portfolios left null, the profile keeps both sections as nodes and writes
// them back. The first save may change the layout of the text but not the tree; from then on the
// bytes themselves are stable.
TEST(ProfileStoreTest, FavoritesAndPortfoliosAreKeptAsRead) {
  const std::string input =
      Profile(std::string("<Pages>") + kPage2 + "</Pages><OutOfPage/>" + kFavorites + kPortfolios);
  ProfileStore store;
  ASSERT_TRUE(store.LoadText(input));
  const std::string saved = store.SaveText();
  EXPECT_EQ(Subtree(saved, "Favorites"), Subtree(input, "Favorites"));
  EXPECT_EQ(Subtree(saved, "Portfolios"), Subtree(input, "Portfolios"));

  // Load, save, load, save: the same bytes.
  ProfileStore again;
  ASSERT_TRUE(again.LoadText(saved));
  EXPECT_EQ(again.SaveText(), saved);

  // Without them in the file, empty ones are written, in their place.
  ProfileStore bare;
  // An empty "Pages" is enough for a whole load; it is not taken for a missing one.
  ASSERT_TRUE(bare.LoadText(Profile("<Pages/>")));
  const std::string text = bare.SaveText();
  const size_t out_of_page = text.find("<OutOfPage");
  const size_t favorites = text.find("<Favorites />");
  const size_t portfolios = text.find("<Portfolios />");
  const size_t defaults = text.find("<Defaults>");
  // find gives npos, the largest size_t, for a missing element. Since each position must be below
  // the next and the last must not be npos, the four checks together prove that every element is
  // present as well as in order.
  EXPECT_LT(out_of_page, favorites);
  EXPECT_LT(favorites, portfolios);
  EXPECT_LT(portfolios, defaults);
  EXPECT_NE(defaults, std::string::npos);
}

// In each case one part fails, so LoadText answers false, but the sections around it are still
// read into the store. A caller must not take false to mean that nothing was loaded.
TEST(ProfileStoreTest, FailuresInPartKeepTheRest) {
  struct Case {
    const char* name;
    std::string sections;
    const char* logged;
    std::function<void(const ProfileStore&)> check;
  };
  const Case kCases[] = {
      {"a page without width",
       std::string("<Pages><Page id='4'><Windows><Window type='Table' height='1'/></Windows></Page>") +
           kPage2 + "</Pages>",
       "Page 4 not loaded",
       [](const ProfileStore& s) {
         // The window of page 4 has a height but no width, which fails its whole page; page 2
         // after it is still read.
         EXPECT_EQ(s.pages.count(4), 0u);
         EXPECT_EQ(s.pages.count(2), 1u);
       }},
      {"a page without id", std::string("<Pages><Page title='x'/>") + kPage2 + "</Pages>",
       "Page without an id",
       [](const ProfileStore& s) { EXPECT_EQ(s.pages.size(), 1u); }},
      {"a page of 65 levels",
       "<Pages><Page id='3'><Layout><Center>" + [] {
         // The cell of "Center" is the first level and each "Split" with its "Pane1" adds one, so
         // 64 rounds make 65 levels. The lambda is called on the spot while the table is built.
         std::string splits;
         for (int i = 0; i < 64; ++i) splits += "<Split><Pane1>";
         for (int i = 0; i < 64; ++i) splits += "</Pane1></Split>";
         return splits;
       }() + "</Center></Layout></Page>" + kPage2 + "</Pages>",
       "Page 3 not loaded",
       [](const ProfileStore& s) {
         EXPECT_EQ(s.pages.count(3), 0u);
         EXPECT_EQ(s.pages.count(2), 1u);
       }},
      {"no Pages", std::string("<MainWindow toolbar='Hidden'/>") + kFavorites +
                       "<Defaults><Graph def_span='0:10:00'/></Defaults>",
       "Profile load error -2147467259",
       [](const ProfileStore& s) {
         EXPECT_EQ(s.toolbar, ProfileStore::kToolbarHidden);
         // LoadText does not fill in the default page; Load does that afterwards. Sections both
         // before and after the place of "Pages" have been read.
         EXPECT_TRUE(s.pages.empty());
         EXPECT_NE(s.favorites_xml, nullptr);
         EXPECT_EQ(s.graph_default_span, 10 * kMinute);
       }},
      {"an OutOfPage that fails",
       std::string("<Pages>") + kPage2 +
           "</Pages><OutOfPage id='x'><Windows><Window type='Stat'/></Windows></OutOfPage>" +
           kFavorites + kPortfolios + "<Defaults><Graph def_span='0:10:00'/></Defaults>",
       "OutOfPage not loaded",
       [](const ProfileStore& s) {
         // The failed "OutOfPage" comes after the pages and before the other sections, so these
         // checks show that reading neither undid the first nor stopped short of the rest.
         EXPECT_EQ(s.pages.count(2), 1u);
         EXPECT_NE(s.favorites_xml, nullptr);
         EXPECT_NE(s.portfolios_xml, nullptr);
         EXPECT_EQ(s.graph_default_span, 10 * kMinute);
         // Written back as it was read.
         const std::string saved = s.SaveText();
         // The id "x" is no number and the window has no size, yet both come back as they were,
         // because Save writes the kept node and not the out_of_page field.
         EXPECT_NE(saved.find("<OutOfPage id=\"x\">\n    <Windows>\n      <Window type=\"Stat\" />"),
                   std::string::npos)
             << saved;
         EXPECT_EQ(Subtree(saved, "Favorites"), Subtree(Profile(kFavorites), "Favorites"));
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A recorder for each case, so a line logged by an earlier one cannot satisfy this one.
    test_support::MainLogRecorder log;
    ProfileStore store;
    EXPECT_FALSE(store.LoadText(Profile(c.sections)));
    EXPECT_TRUE(log.Has(c.logged));
    // The line appears even though LoadText answered false, so it does not tell that the profile
    // was read whole.
    EXPECT_TRUE(log.Has("Profile loaded"));
    c.check(store);
  }
}

// A window of unknown type is dropped without failing its page, unlike a known one that lacks its
// size. The load is whole, so no node is kept and a save takes the section from out_of_page.
TEST(ProfileStoreTest, OutOfPageThatLoadsIsWrittenByThePage) {
  ProfileStore store;
  ASSERT_TRUE(store.LoadText(Profile(
      "<Pages/><OutOfPage id='9'><Windows><Window type='Nothing' width='1' height='1'/>"
      "<Window type='Stat' id='3' width='1' height='1'/></Windows></OutOfPage>")));
  EXPECT_EQ(store.out_of_page.id, 9);
  ASSERT_EQ(store.out_of_page.windows.size(), 1u);  // the unknown type is dropped
  EXPECT_EQ(store.out_of_page_xml, nullptr);
}

// The document is parsed to its end before any section is applied. The "MainWindow" ahead of the
// break is sound, but its toolbar is not taken and the default stays.
TEST(ProfileStoreTest, BrokenXmlReadsNothing) {
  test_support::MainLogRecorder log;
  ProfileStore store;
  EXPECT_FALSE(store.LoadText(Profile("<MainWindow toolbar='Hidden'/><Pages>")));
  EXPECT_TRUE(log.Has("Profile load xml error"));
  EXPECT_EQ(store.toolbar, ProfileStore::kToolbarTop);
  EXPECT_FALSE(store.LoadText("<?xml version='1.0' encoding='windows-1251'?><Dutyboard/>"));
}

// The first file loads in part, the second not at all. Either way Load copies the original bytes
// to "config.xml.bad" before a Save can replace them.
TEST_F(ProfileFileTest, FileThatFailsIsKeptAsBad) {
  const std::string kinds[] = {
      Profile(std::string("<Pages><Page id='4'><Windows><Window type='Table'/></Windows></Page>") +
              kPage2 + "</Pages>" + kFavorites),
      Profile("<Pages><Page id='4'>"),  // not XML
  };
  for (const std::string& bytes : kinds) {
    SCOPED_TRACE(bytes);
    WriteFile(Path("config.xml"), bytes);
    ProfileStore store;
    EXPECT_FALSE(store.Load());
    // On the second round the kept file of the first is already there and is overwritten, so
    // "config.xml.bad" holds the latest file that failed.
    EXPECT_EQ(test_support::ReadFile(Path("config.xml.bad")), bytes);
    EXPECT_EQ(test_support::ReadFile(Path("config.xml")), bytes);  // untouched until a save
    EXPECT_FALSE(store.pages.empty());  // what loaded, or the default page
    ASSERT_TRUE(store.Save());
    EXPECT_NE(test_support::ReadFile(Path("config.xml")), bytes);
    // Save replaces only "config.xml"; the operator's original stays in the kept copy.
    EXPECT_EQ(test_support::ReadFile(Path("config.xml.bad")), bytes);
  }
  // A file that loads leaves the kept one alone.
  const std::string bad = test_support::ReadFile(Path("config.xml.bad"));
  // "config.xml" is now what the last Save wrote, so it loads whole and no new copy is made.
  ProfileStore store;
  EXPECT_TRUE(store.Load());
  EXPECT_EQ(test_support::ReadFile(Path("config.xml.bad")), bad);
}

// What is not a regular file of a sane size is not read at all (a device
// would be read for ever, a pipe would hold the start): refused, set aside
// whole and the defaults used.
TEST_F(ProfileFileTest, AProfileThatIsNoRegularFileOrTooLargeIsSetAside) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;
    const char* line;
    mode_t kind;  // of what is set aside, as lstat sees it
  };
  // Each make function builds its object under the path it is given and answers whether that
  // worked; the line is the reason Load must log for it.
  const Case kCases[] = {
      {"a link to a device", [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; },
       "is not a regular file", S_IFLNK},
      {"a pipe", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; },
       "is not a regular file", S_IFIFO},
      {"a file one byte too large",
       [](const std::string& path) {
         // truncate lengthens the small file with zero bytes to 16,777,217, one above the limit of
         // 16 × 1024 × 1024, without writing 16 MB.
         WriteFile(path, Profile("<Pages/>"));
         return truncate(path.c_str(), ProfileStore::kMaxFileSize + 1) == 0;
       },
       "is larger than 16777216 bytes", S_IFREG},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // symlink and mkfifo fail when the name is taken, so each round depends on the removals at the
    // end of the one before.
    ASSERT_TRUE(c.make(Path("config.xml")));
    ProfileStore store;
    EXPECT_FALSE(store.Load());
    EXPECT_TRUE(log_.Has(std::string("Profile refused: ") + Path("config.xml") + " " + c.line));
    EXPECT_TRUE(log_.Has("Profile kept as config.xml.bad"));
    struct stat info;
    // lstat looks at the name itself. With stat, a link to the device would be reported as the
    // device.
    EXPECT_NE(lstat(Path("config.xml").c_str(), &info), 0);  // moved aside whole
    ASSERT_EQ(lstat(Path("config.xml.bad").c_str(), &info), 0);
    // The kind must be the same as before: a link is still a link, which shows that it was moved
    // and that its target was not copied.
    EXPECT_EQ(info.st_mode & S_IFMT, c.kind);
    ASSERT_EQ(store.pages.size(), 1u);
    EXPECT_EQ(store.pages.at(1).title, "Лист 1");
    // The refused object has left the name free, so a save can now put a regular file there.
    ASSERT_TRUE(store.Save());
    EXPECT_NE(test_support::ReadFile(Path("config.xml")).find("Лист 1"), std::string::npos);
    ASSERT_EQ(remove(Path("config.xml").c_str()), 0);
    ASSERT_EQ(remove(Path("config.xml.bad").c_str()), 0);
  }
}

// Two ways for Save to fail, first while the document is being built and then at the file. After
// each, "config.xml" must still hold the bytes it had before.
TEST_F(ProfileFileTest, FailedSavesLeaveTheFile) {
  WriteFile(Path("config.xml"), Profile(std::string("<Pages>") + kPage2 + "</Pages>"));
  const std::string before = test_support::ReadFile(Path("config.xml"));
  ProfileStore store;
  ASSERT_TRUE(store.Load());

  // A section name that XML cannot carry.
  store.pages.at(2).windows[0].AddSection("1 bad name");
  EXPECT_FALSE(store.Save());
  EXPECT_TRUE(log_.Has("Profile save xml error"));
  EXPECT_EQ(test_support::ReadFile(Path("config.xml")), before);

  // A data folder that is no folder.
  store.pages.at(2).windows[0].ClearSections();
  // The folder is now a regular file, so nothing can be created inside it. Path still uses dir_,
  // not the variable, and so the last check reads the original file.
  test_support::ScopedEnv elsewhere("SCADA_DATA_DIR", Path("config.xml").c_str());
  EXPECT_FALSE(store.Save());
  EXPECT_TRUE(log_.Has("Profile save error"));
  EXPECT_EQ(test_support::ReadFile(Path("config.xml")), before);
}

// Construction alone adds no page, so code that uses a store without calling Load must be ready
// for an empty map and for active_page 0, which names no page.
TEST(ProfileStoreTest, ANewStoreHasTheDefaultsAndNoPages) {
  ProfileStore store;
  EXPECT_EQ(store.active_page, 0);
  EXPECT_TRUE(store.pages.empty());
  EXPECT_EQ(store.graph_background, ProfileStore::kDefaultGraphBackground);
  EXPECT_EQ(store.dim_text_colour, ProfileStore::kDefaultDimTextColour);
}

}  // namespace
}  // namespace app
