// Pages in the profile's XML: the vocabulary, the repairs on loading (window
// ids, types, single-instance windows), the numbers that fail a page, the
// depth limit of split trees, titles, window ids and copies.
#include <gtest/gtest.h>

#include <string>

#include "client/app/page.h"
#include "client/xml/xml_node.h"
#include "client/xml/xml_reader.h"
#include "client/xml/xml_writer.h"

namespace app {
namespace {

// Loads the page from the root element of the text.
void LoadPage(Page* page, const std::string& text) {
  // The page copies what it needs out of the document, which is gone when this returns. The text
  // must have a root element, since the pointer is used unchecked.
  xml::Document document;
  xml::Reader reader(text);
  document.Load(reader);
  page->Load(*document.FirstElement());
}

// Returns the page as text under a "Page" root, so whole pages can be compared as strings.
std::string SavePage(const Page& page) {
  xml::Document document;
  page.Save(document.AppendElement("Page"));
  std::string text;
  xml::Writer writer(&text);
  document.Save(writer);
  return text;
}

// The type number must be a known one, as the descriptor is built from the looked-up type. The id
// is left for the test or for AddWindow to set.
WindowDescriptor Window(int32_t type, const char* title = "") {
  WindowDescriptor window(FindWindowType(type));
  window.title = title;
  return window;
}

TEST(PageTest, SavesTheVocabulary) {
  Page page(7);
  page.title = "Подстанция \"Север\"";
  WindowDescriptor table = Window(270, "Токи");
  // Ids are set by hand and the windows pushed directly, because AddWindow would take them from
  // the process-wide counter and the expected text could not be fixed.
  table.id = 3;
  table.path = "TIT.5";
  table.width = 620;
  table.height = 400;
  table.locked = true;
  table.AddSection("Item").SetValue("path", "TIT.5");
  // Numbers go through SetInt and appear as plain text; the 0 here and the -1 below show that
  // neither is treated as absent.
  table.sections.back().SetInt("dots", 0);
  table.AddSection("Col").SetInt("width", -1);
  page.windows.push_back(table);
  WindowDescriptor events = Window(122);
  events.id = 4;
  events.visible = false;
  page.windows.push_back(events);

  // False asks for a vertical split. Pane 2 gets no windows, only the central flag, to show that
  // an empty pane inside a split is still written.
  page.centre.MakeSplit(false);
  page.centre.position = 30;
  page.centre.pane1->window_ids = {3};
  page.centre.pane1->active = 3;
  page.centre.pane2->central = true;
  // A single dock is filled, so the expected text also shows that the three empty ones are left
  // out.
  page.docks[Page::kDockLeft].tree.window_ids = {4};
  page.docks[Page::kDockLeft].size = 25;
  page.docks[Page::kDockLeft].place = 1;

  // Attributes come out sorted by name, not in the order Save sets them: type is set first but
  // follows title. Child elements keep their order, as Item before Col shows. The visible
  // attribute appears only for the hidden window, and pane 2 has no active because it is -1.
  EXPECT_EQ(SavePage(page),
            "<Page id=\"7\" title=\"Подстанция &quot;Север&quot;\">\n"
            "  <Windows>\n"
            "    <Window height=\"400\" id=\"3\" locked=\"1\" path=\"TIT.5\" title=\"Токи\" "
            "type=\"Table\" width=\"620\">\n"
            "      <Item dots=\"0\" path=\"TIT.5\" />\n"
            "      <Col width=\"-1\" />\n"
            "    </Window>\n"
            "    <Window height=\"0\" id=\"4\" locked=\"0\" type=\"Event\" visible=\"0\" "
            "width=\"0\" />\n"
            "  </Windows>\n"
            "  <Layout>\n"
            "    <Center>\n"
            "      <Split orientation=\"Vertical\" position=\"30\">\n"
            "        <Pane1 active=\"3\">\n"
            "          <Window id=\"3\" />\n"
            "        </Pane1>\n"
            "        <Pane2 central=\"1\" />\n"
            "      </Split>\n"
            "    </Center>\n"
            "    <DockLeft place=\"1\" size=\"25\">\n"
            "      <Window id=\"4\" />\n"
            "    </DockLeft>\n"
            "  </Layout>\n"
            "</Page>\n");

  // An empty page: no id, no title, no trees.
  EXPECT_EQ(SavePage(Page()),
            "<Page>\n"
            "  <Windows />\n"
            "  <Layout />\n"
            "</Page>\n");
}

// Saving, loading and saving again must give the same text. The field checks after that catch what
// a text comparison alone would miss, namely a value lost by both directions.
TEST(PageTest, RoundTripIsStable) {
  Page page(12);
  page.title = "Схема";
  page.AddWindow(Window(150, "Главная")).AddSection("Scheme").SetValue("file", "main.sde");
  page.AddWindow(Window(124));
  // A title that is an object's name keeps its object.
  page.AddWindow(Window(270, "Линии : Линия 0")).title_object = {model::TABLE_TIT, 5};
  // Nested on purpose: a horizontal split whose second pane is a vertical one, so that the
  // recursion and both orientations are exercised.
  page.centre.MakeSplit(true);
  page.centre.pane2->MakeSplit(false);
  // The ids are read back from the windows, since AddWindow's counter depends on which tests ran
  // before.
  page.centre.pane2->pane1->window_ids = {page.windows[0].id};
  page.docks[Page::kDockBottom].tree.window_ids = {page.windows[1].id};
  page.docks[Page::kDockBottom].size = 10;

  const std::string saved = SavePage(page);
  Page loaded;
  LoadPage(&loaded, saved);
  EXPECT_EQ(SavePage(loaded), saved);
  EXPECT_EQ(loaded.id, 12);
  ASSERT_EQ(loaded.windows.size(), 3u);
  EXPECT_EQ(loaded.windows[0].id, page.windows[0].id);
  // A title without an object must not gain one on the way.
  EXPECT_TRUE(loaded.windows[0].title_object.is_null());
  EXPECT_EQ(loaded.windows[2].title_object, (model::RowRef{model::TABLE_TIT, 5}));
  EXPECT_NE(saved.find("titleObject=\"2.5\""), std::string::npos) << saved;
  // Stored as "Scheme" and found as "scheme": section names are looked up without regard to case.
  ASSERT_NE(loaded.windows[0].FindSection("scheme"), nullptr);
  EXPECT_EQ(loaded.windows[0].FindSection("scheme")->GetValue("file", ""), "main.sde");
  ASSERT_FALSE(loaded.centre.leaf);
  EXPECT_TRUE(loaded.centre.horizontal);
  // The position was not set, so -1 is written as it is and read back, not replaced by 50.
  EXPECT_EQ(loaded.centre.position, -1);
  EXPECT_FALSE(loaded.centre.pane2->horizontal);
  EXPECT_EQ(loaded.docks[Page::kDockBottom].size, 10);
}

TEST(PageTest, LoadRepairsWindows) {
  Page page;
  // The window type is in lower case in the first element, which must still be recognised. The
  // numbers of the later elements are chosen so that each repair can be told apart by id.
  LoadPage(&page,
           "<Page id='3'><Windows>"
           "<Window type='table' id='7' width='1' height='2'><Item path='TS.1' a='x'/></Window>"
           "<Window type='Graph' id='7' width='1' height='2'/>"  // repeats 7
           "<Window type='Graph' width='1' height='2'/>"         // no id
           "<Window type='NoSuchType' id='9' width='1' height='2'/>"
           "<Window type='Favorites' id='10' width='1' height='2' visible='0'/>"
           "<Window type='Favorites' id='11' width='1' height='2'/>"  // a second one
           "<Window type='Table' id='12' width='1' height='2' visible='0' locked='1'/>"
           "<Other type='Stat' id='13' width='5' height='6' visible='x'/>"
           "</Windows></Page>");
  EXPECT_EQ(page.id, 3);
  // Eight elements less the unknown type and the second Favorites leave six.
  ASSERT_EQ(page.windows.size(), 6u);
  EXPECT_EQ(page.windows[0].id, 7);
  EXPECT_EQ(page.windows[0].type, FindWindowType(270));
  ASSERT_EQ(page.windows[0].sections.size(), 1u);
  EXPECT_EQ(page.windows[0].sections[0].pairs(),
            (std::vector<StateSection::Pair>{{"a", "x"}, {"path", "TS.1"}}));  // by name
  // The replacement ids depend on the shared counter, so the test only asks that they are new, not
  // zero and different from each other.
  EXPECT_NE(page.windows[1].id, 7);
  EXPECT_NE(page.windows[1].id, 0);
  EXPECT_NE(page.windows[2].id, 0);
  EXPECT_NE(page.windows[2].id, page.windows[1].id);
  EXPECT_EQ(page.windows[3].id, 10);
  EXPECT_FALSE(page.windows[3].visible);  // single instance: "0" hides
  EXPECT_EQ(page.windows[4].id, 12);
  EXPECT_TRUE(page.windows[4].visible);  // others are always visible
  EXPECT_TRUE(page.windows[4].locked);
  EXPECT_EQ(page.windows[5].type, FindWindowType(127));  // any element name
  EXPECT_TRUE(page.windows[5].visible);
  EXPECT_EQ(page.windows[5].width, 5);
  EXPECT_EQ(page.windows[5].height, 6);
}

// Only the sizes of a window that is kept and a non-empty page id can fail a page. Each case says
// whether its text loads, and the other bad numbers fall back to defaults.
TEST(PageTest, NumbersThatFailThePage) {
  struct Case {
    const char* name;
    const char* text;
    bool loads;
  };
  // 4294967296 is 2^32, one past the largest 32-bit unsigned value. The unknown type without a
  // width loads because such a window is skipped before its sizes are read.
  const Case kCases[] = {
      {"fine", "<Page id='2'><Windows><Window type='Table' width='1' height='2'/></Windows></Page>", true},
      {"no width", "<Page><Windows><Window type='Table' height='2'/></Windows></Page>", false},
      {"no height", "<Page><Windows><Window type='Table' width='2'/></Windows></Page>", false},
      {"width not a number", "<Page><Windows><Window type='Table' width='w' height='2'/></Windows></Page>", false},
      {"height past 32 bits", "<Page><Windows><Window type='Table' width='1' height='4294967296'/></Windows></Page>", false},
      {"no width, unknown type", "<Page><Windows><Window type='Nothing' height='2'/></Windows></Page>", true},
      {"id not a number", "<Page id='two'/>", false},
      {"empty id", "<Page id=''/>", true},
      {"no id", "<Page/>", true},
      {"bad numbers in the layout read as absent",
       "<Page><Layout><Center active='x' central='y'><Window id='z'/></Center>"
       "<DockTop size='s' place='p'><Window id='1'/></DockTop></Layout></Page>", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh page for each case, as a failed load leaves the page half read.
    Page page(5);
    if (c.loads) {
      EXPECT_NO_THROW(LoadPage(&page, c.text));
    } else {
      EXPECT_THROW(LoadPage(&page, c.text), PageLoadError);
    }
  }
  Page page(5);
  LoadPage(&page, "<Page id=''/>");
  EXPECT_EQ(page.id, 5);  // an empty id leaves it
  // Loads into the same page again; unreadable size and place become 0 while the window beside
  // them is still taken.
  LoadPage(&page, "<Page><Layout><DockTop size='s' place='p'><Window id='1'/></DockTop></Layout></Page>");
  EXPECT_EQ(page.docks[Page::kDockTop].size, 0);
  EXPECT_EQ(page.docks[Page::kDockTop].tree.window_ids, std::vector<int32_t>{1});
}

TEST(PageTest, LoadsTrees) {
  Page page;
  // Mixes malformed and unusual input in one tree: a lower-case orientation, an unreadable
  // position, a zero id, a missing id, a tab under another element name and splits without panes.
  LoadPage(&page,
           "<Page><Layout>"
           "<Center central='0'><Split orientation='vertical' position='x'>"
           "<Pane1 active='5' central='2'><Window id='0'/><Window id='5'/><Tab id='6'/>"
           "<Window/></Pane1>"
           "<Pane2><Split orientation='Vertical' position='70'/></Pane2>"
           "</Split></Center>"
           "<DockRight size='3' place='4'><Split orientation='Horizontal'/></DockRight>"
           "</Layout></Page>");
  const SplitCell& centre = page.centre;
  ASSERT_FALSE(centre.leaf);
  EXPECT_TRUE(centre.horizontal);  // only "Vertical" exactly is vertical
  EXPECT_EQ(centre.position, -1);
  EXPECT_FALSE(centre.central);
  EXPECT_EQ(centre.pane1->window_ids, (std::vector<int32_t>{5, 6}));  // id 0 is none
  EXPECT_EQ(centre.pane1->active, 5);
  // Any number other than 0 sets the flag, here 2.
  EXPECT_TRUE(centre.pane1->central);
  ASSERT_FALSE(centre.pane2->leaf);
  EXPECT_FALSE(centre.pane2->horizontal);
  EXPECT_EQ(centre.pane2->position, 70);
  // The inner split has no pane elements in the text, yet both panes exist as empty leaves.
  EXPECT_TRUE(centre.pane2->pane1->IsEmptyLeaf());
  EXPECT_EQ(page.docks[Page::kDockRight].size, 3);
  EXPECT_EQ(page.docks[Page::kDockRight].place, 4);
  EXPECT_FALSE(page.docks[Page::kDockRight].tree.leaf);
  EXPECT_TRUE(page.docks[Page::kDockLeft].tree.IsEmptyLeaf());
}

// A centre of `cells` nested cells, the deepest a leaf.
std::string NestedPage(int cells) {
  // The centre is the first cell and each Split with its Pane1 adds one, so the loops run cells -
  // 1 times: NestedPage(3) has two splits and its window in the third cell.
  std::string text = "<Page><Layout><Center>";
  for (int i = 1; i < cells; ++i) text += "<Split orientation='Vertical'><Pane1>";
  text += "<Window id='1'/>";
  for (int i = 1; i < cells; ++i) text += "</Pane1></Split>";
  return text + "</Center></Layout></Page>";
}

// Tests both sides of the limit: 64 cells load and 65 throw.
TEST(PageTest, SplitTreesDeeperThanTheLimitFailThePage) {
  Page page;
  ASSERT_NO_THROW(LoadPage(&page, NestedPage(Page::kMaxSplitDepth)));
  const SplitCell* cell = &page.centre;
  // Counting starts at 1 for the centre itself, the same way LoadTree counts; 63 steps down reach
  // the leaf at 64.
  int depth = 1;
  for (; !cell->leaf; ++depth) cell = cell->pane1.get();
  EXPECT_EQ(depth, Page::kMaxSplitDepth);
  EXPECT_EQ(cell->window_ids, std::vector<int32_t>{1});

  Page deeper;
  EXPECT_THROW(LoadPage(&deeper, NestedPage(Page::kMaxSplitDepth + 1)), PageLoadError);
}

TEST(PageTest, Titles) {
  // Two-byte letters make a cut by bytes show up: 30 bytes here are only 15 characters.
  const std::string fifteen_a = "ААААААААААААААА";  // 15 letters, 30 bytes
  const std::string fifteen_b = "БББББББББББББББ";
  const std::string thirty = fifteen_a + fifteen_b;
  struct Case {
    const char* name;
    std::string page_title;
    std::vector<std::string> titles;
    std::string expected;
  };
  // The cut counts the separators too. In "the separator is cut too", 58 bytes are 29 letters, and
  // ", b" makes 32 characters, so the 30th is the comma and the space goes. Empty window titles
  // add neither text nor separator.
  const Case kCases[] = {
      {"the page's own", "Мой лист", {"a"}, "Мой лист"},
      {"no windows", "", {}, "(Пустой)"},
      {"no window titles", "", {"", ""}, "(Пустой)"},
      {"joined", "", {"a", "", "b"}, "a, b"},
      {"two of 15 letters: 32 characters cut to 30",
       "", {fifteen_a, fifteen_b}, fifteen_a + ", " + "БББББББББББББ..."},
      {"exactly 30", "", {thirty}, thirty},
      {"31 characters", "", {thirty + "Я"}, thirty + "..."},
      {"stops once 30 are reached", "", {thirty, "b"}, thirty},
      {"the separator is cut too", "", {thirty.substr(0, 58), "b"}, thirty.substr(0, 58) + ",..."},
      {"Latin", "", {"1234567890123456789012345678901"}, "123456789012345678901234567890..."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Page page;
    page.title = c.page_title;
    // AddWindow keeps the order of the titles, which is the order GetTitle joins them in.
    for (const std::string& title : c.titles) page.AddWindow(Window(270, title.c_str()));
    EXPECT_EQ(page.GetTitle(), c.expected);
  }
}

TEST(PageTest, WindowIdsSkipThoseThePageCarries) {
  Page page;
  // The id is copied out at once, because the reference AddWindow returns does not outlast the
  // next change to the list.
  const int32_t first = page.AddWindow(Window(270)).id;
  EXPECT_GT(first, 0);
  // The next two ids are taken by windows the page already has.
  for (int32_t id : {first + 1, first + 2}) {
    // Pushed directly to keep the chosen ids, which leaves the counter at first + 1, right on a
    // taken value.
    WindowDescriptor window = Window(104);
    window.id = id;
    page.windows.push_back(window);
  }
  // Skips first + 1 and first + 2, and leaves the counter at first + 4.
  EXPECT_EQ(page.AddWindow(Window(150)).id, first + 3);
  // Another page does not share them.
  Page other;
  // The other page is empty, yet its id goes on from the shared counter instead of starting again.
  EXPECT_EQ(other.AddWindow(Window(150)).id, first + 4);

  page.RemoveWindow(first + 1);
  ASSERT_EQ(page.windows.size(), 3u);
  // The windows behind the removed one move up, so first + 2 is now at index 1.
  EXPECT_EQ(page.windows[1].id, first + 2);
  page.RemoveWindow(-5);  // none
  EXPECT_EQ(page.windows.size(), 3u);
}

// A copied page must share no panes with its source, and clearing the layout of one must not touch
// the other.
TEST(PageTest, CopiesAreDeepAndLayoutsClear) {
  Page page(4);
  page.AddWindow(Window(270, "x"));
  page.centre.MakeSplit(true);
  page.centre.pane1->window_ids = {1};
  // This dock has no windows, so its size would not be saved, but ClearLayout still has to reset
  // it.
  page.docks[Page::kDockTop].size = 9;

  Page copy = page;
  // Changed only in the copy; the checks on the original below would fail if the two shared a
  // pane.
  copy.centre.pane1->window_ids = {2};
  copy.centre.MakeSplit(false);  // a split keeps its panes, changes orientation
  EXPECT_EQ(copy.centre.pane1->window_ids, std::vector<int32_t>{2});
  EXPECT_FALSE(copy.centre.horizontal);
  EXPECT_TRUE(page.centre.horizontal);
  EXPECT_EQ(page.centre.pane1->window_ids, std::vector<int32_t>{1});
  EXPECT_EQ(SavePage(Page(page)), SavePage(page));

  page.ClearLayout();
  EXPECT_TRUE(page.centre.IsEmptyLeaf());
  EXPECT_EQ(page.centre.position, -1);
  EXPECT_EQ(page.docks[Page::kDockTop].size, 0);
  EXPECT_EQ(page.windows.size(), 1u);  // windows stay
  // The copy still has its split after the source was cleared.
  EXPECT_FALSE(copy.centre.IsEmptyLeaf());
}

}  // namespace
}  // namespace app
