// The scheme view without Qt: a component that only loads documents stands
// in for the widget, items come from a test MetrixData.
#include "client/views/scheme/scheme_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/app/view_window.h"
#include "client/scheme/scheme_format.h"
#include "client/views/objects/object_windows.h"
#include "client/views/scheme/scheme_catalog.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/model/config_table.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace views {
namespace {

using scheme::kAttrBaseValue;
using scheme::kAttrCompositeStyle;
using scheme::kAttrPosition;
using scheme::kAttrText;

// Documents come from the real loader, so the view writes into real elements. Tests raise events
// themselves through sinks.
class LoadingComponent : public scheme::SchemeComponent {
 public:
  void Start(int32_t) override { started = true; }
  void SetAmbient(const scheme::SchemeAmbient& a) override { ambient = a; }
  bool IsToolbarShown() const override { return toolbar; }
  void ShowToolbar(bool show) override { toolbar = show; }
  bool IsStatusBarShown() const override { return status; }
  void ShowStatusBar(bool show) override { status = show; }
  void Print() override { ++prints; }
  void ShowOptions() override { ++options; }
  std::shared_ptr<scheme::Document> GetDocument() const override { return document; }
  // The path is recorded before the loader runs, so an empty loads proves that the view never
  // asked for a file, whether or not that file would have loaded.
  void Load(const std::string& path) override {
    loads.push_back(path);
    document = scheme::LoadSchemeFile(path);
  }
  std::unique_ptr<scheme::SchemeSubscription> Subscribe(scheme::SchemeEvents* sink) override {
    return sinks->Add(sink);
  }

  std::shared_ptr<scheme::Document> document;
  std::shared_ptr<scheme::SchemeEventSinks> sinks = std::make_shared<scheme::SchemeEventSinks>();
  std::vector<std::string> loads;
  scheme::SchemeAmbient ambient{0, 0, u""};
  // Both bars start as shown, so that false after Open proves the view hid them.
  bool started = false, toolbar = true, status = true;
  int prints = 0, options = 0;
};

// Elements 1 to 3 cover a split, an unsplit and an empty position text; 3 also lacks a key.
// Elements 4 and 5 share TIT.1 but write different attributes. Element 6 names TS.999, an item the
// test does not have, and carries a bare hyperlink, while the link of group 7 leaves the folder.
// Element 8, inside the group, repeats TIT.1 and TS.8 through two bindings.
constexpr char kScheme[] = R"(<scheme title="Подстанция" width="400" height="200">
  <element kind="switch" id="1" key="11">
    <binding><attr name="ключ_привязки" value="TS.7"/><attr name="положение" value="вкл;откл"/></binding>
  </element>
  <element kind="switch" id="2" key="12">
    <binding><attr name="ключ_привязки" value="TS.8"/><attr name="положение" value="авария"/></binding>
  </element>
  <element kind="switch" id="3">
    <binding><attr name="ключ_привязки" value="TS.9"/><attr name="положение" value=""/></binding>
  </element>
  <element kind="gauge" id="4" key="14">
    <binding><attr name="ключ_привязки" value="TIT.1"/><attr name="значение_базовое" value=""/></binding>
  </element>
  <element kind="value" id="5" key="15">
    <binding><attr name="ключ_привязки" value="TIT.1"/><attr name="текст" value=""/></binding>
  </element>
  <element kind="value" id="6" key="16">
    <attr name="гиперссылка" value="other.sde"/>
    <binding><attr name="ключ_привязки" value="TS.999"/><attr name="текст" value=""/></binding>
  </element>
  <element kind="group" id="7">
    <attr name="гиперссылка" value="../x.sde"/>
    <element kind="rect" id="8" key="18">
      <binding><attr name="ключ_привязки" value="TIT.1"/></binding>
      <binding><attr name="ключ_привязки" value="TS.8"/><attr name="положение" value=""/></binding>
    </element>
  </element>
</scheme>
)";

// Records the scheme windows opened and the views brought forward.
struct RecordingSite : ObjectWindowSite {
  app::ViewWindow* GetActiveView() override { return nullptr; }
  app::ViewWindow* OpenWindow(const app::WindowDescriptor& descriptor, bool) override {
    opened.push_back(descriptor.path);
    return nullptr;
  }
  void ActivateView(app::ViewWindow* view) override { activated.push_back(view); }
  std::vector<std::string> opened;
  std::vector<app::ViewWindow*> activated;
};

class SchemeViewTest : public testing::Test {
 protected:
  SchemeViewTest() {
    std::filesystem::create_directory(dir_.path() + "/public");
    std::ofstream(dir_.path() + "/public/demo.sde", std::ios::binary) << kScheme;
    for (int32_t id : {7, 8}) {
      auto ts = model::MakeRecord<model::TsRecord>(id);
      store_.schema().GetTable(model::TABLE_TS).InsertRow(&ts);
    }
    // The items name their rows, as the server's do.
    for (const auto& [name, row] : std::map<std::string, model::RowRef>{
             {"TS.7", {model::TABLE_TS, 7}}, {"TS.8", {model::TABLE_TS, 8}},
             {"TS.9", {model::TABLE_TS, 9}}, {"TIT.1", {model::TABLE_TIT, 1}}})
      static_cast<model::TestItem*>(metrix_.OpenItem(name))->row = row;
  }

  std::u16string Attr(int32_t id, int32_t binding, const char16_t* name) {
    const scheme::Element* element = component_.document->FindById(id);
    const scheme::Attribute* attribute =
        binding < 0 ? element->Attributes()->Find(name)
                    : element->Bindings()->Item(binding)->Attributes()->Find(name);
    return attribute ? attribute->Value() : u"<none>";
  }
  // A braced list is evaluated left to right, so both times get the stamp after the increment: the
  // first call sends 1001 twice, the second 1002. Each sample is thus newer than the one before.
  void Emit(const char* name, double value, uint32_t qualifier = 0) {
    metrix_.Get(name)->Emit(model::TVQ{value, qualifier, ++time_, time_});
  }
  // LoadState comes first and has no component to load with, so the name waits in the view until
  // the component is handed over.
  void Open() {
    app::WindowDescriptor descriptor(nullptr);
    descriptor.path = "demo.sde";
    view_.LoadState(descriptor);
    view_.OnSchemeComponentCreated(&component_);
  }

  // The catalogue of the test's data folder, made on first use as the
  // program's is.
  SchemeCatalog* Catalog() {
    if (!catalog_) catalog_ = SchemeCatalog::OfDataFolder(&store_);
    return catalog_.get();
  }

  // The view's context menus go to the test's runner while it has one;
  // its windows open in the test's site.
  app::ViewContext MenuContext() {
    app::ViewContext context;
    context.object_windows = &site_;
    context.scheme_catalog = [this] { return Catalog(); };
    context.config_store = &store_;
    context.metrix_data = &metrix_;
    // The runner is looked up at the call, not copied here, so a test can set or clear
    // menu_runner_ after the view was built. With none set the request is dropped.
    context.context_menu = [this](app::ViewWindow* view, int32_t menu, ui::Point at,
                                  uint32_t flags) {
      if (menu_runner_) menu_runner_(view, menu, at, flags);
    };
    return context;
  }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir dir_{"scheme_view"};
  test_support::ScopedEnv data_dir_{"SCADA_DATA_DIR", dir_.path().c_str()};
  model::TestConfigStore store_;
  base::ExitCallbackStack exit_;
  // Names its objects by their paths in the store: it goes first.
  std::unique_ptr<SchemeCatalog> catalog_;
  model::TestMetrixData metrix_{{"TS.7", "TS.8", "TS.9", "TIT.1"}};
  LoadingComponent component_;
  app::ContextMenuRunner menu_runner_;
  RecordingSite site_;
  // Declared after the store, catalogue, items, component and site, because MenuContext takes
  // their addresses or reaches them through this. It is also destroyed before them, so its
  // pointers stay valid during teardown.
  SchemeView view_{MenuContext()};
  base::FileTime time_ = 1000;
};

TEST_F(SchemeViewTest, WritesPositionsValuesTextsAndStates) {
  Open();
  ASSERT_TRUE(component_.document);
  EXPECT_TRUE(component_.started);
  EXPECT_FALSE(component_.toolbar);
  EXPECT_FALSE(component_.status);
  EXPECT_EQ(component_.ambient.display_name, u"Схема");
  EXPECT_EQ(component_.ambient.back_color, 0xFFFFFFu);
  EXPECT_EQ(view_.caption(), "Подстанция");
  EXPECT_EQ(view_.loaded_name(), u"demo.sde");

  struct Case {
    const char* item;
    double value;
    uint32_t qualifier;
    int32_t element;
    const char16_t* name;
    const char16_t* text;
  };
  // The rows run in order on one document, so a check can depend on the samples before it. The
  // qualifiers 0x1 and 0x20 count as bad quality, 0x2 does not.
  const Case kCases[] = {
      // "вкл;откл": state 0 writes the first, state 1 the second.
      {"TS.7", 1, 0, 1, kAttrPosition, u"откл"},
      {"TS.7", 0, 0, 1, kAttrPosition, u"вкл"},
      {"TS.7", model::kNoValue, 0, 1, kAttrPosition, u"вкл"},
      // Without ';' both states write the whole text.
      {"TS.8", 1, 0, 2, kAttrPosition, u"авария"},
      {"TS.8", 0, 0, 2, kAttrPosition, u"авария"},
      // Empty: the default texts.
      {"TS.9", 0, 0, 3, kAttrPosition, u"включен"},
      {"TS.9", 1, 0, 3, kAttrPosition, u"отключен"},
      // A base value as its shortest text; no value writes 0.
      {"TIT.1", 12.5, 0, 4, kAttrBaseValue, u"12.5"},
      {"TIT.1", model::kNoValue, 0, 4, kAttrBaseValue, u"0"},
      {"TIT.1", 12.5, 0, 5, kAttrText, u"12.5"},
      // Bad quality shows in the state list; a good value clears it.
      {"TIT.1", 3, 0x1, 4, kAttrCompositeStyle, u"[BadQuality]"},
      {"TIT.1", 3, 0x20, 5, kAttrCompositeStyle, u"[BadQuality]"},
      {"TIT.1", 3, 0x2, 5, kAttrCompositeStyle, u"[]"},
      {"TIT.1", 3, 0, 4, kAttrCompositeStyle, u"[]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.value));
    Emit(c.item, c.value, c.qualifier);
    // The state list belongs to the element, the other names to its first binding. The comparison
    // is of pointers, not text, which works because the rows are filled from the same constants.
    const int32_t binding = c.name == kAttrCompositeStyle ? -1 : 0;
    EXPECT_EQ(Attr(c.element, binding, c.name), c.text);
  }
  // A key that names no item: unbound, listed as missing.
  EXPECT_EQ(Attr(6, -1, kAttrCompositeStyle), u"[НЕСуществующийТС]");
  // Two bindings: the state ORs both.
  Emit("TS.8", 1, 0x40);
  // TIT.1 last came with qualifier 0, so the bad quality here can come only from the second
  // binding, to TS.8.
  EXPECT_EQ(Attr(8, -1, kAttrCompositeStyle), u"[BadQuality]");
  // The catalogue learnt the title and the objects with their keys.
  EXPECT_EQ(Catalog()->GetTitle(u"DEMO.sde"), u"Подстанция");
  auto holding = Catalog()->FindSchemesHolding(model::TABLE_TS, 8);
  // Elements 2 and 8 both show TS 8, with keys 12 and 18, yet the scheme is listed once and the
  // later key is the one kept.
  ASSERT_EQ(holding.size(), 1u);
  EXPECT_EQ(holding[0].second, 18);  // the last element showing it
  EXPECT_EQ(Catalog()->FindSchemesHolding(model::TABLE_TS, 7).size(), 1u);
  // Without a key, or without a row in the configuration: not kept.
  EXPECT_TRUE(Catalog()->FindSchemesHolding(model::TABLE_TS, 9).empty());
  // Elements 4, 5 and 8 have keys and are bound to TIT 1, so the missing row alone keeps it out:
  // the fixture inserts just TS 7 and TS 8. TS 9 lacks both, as element 3 has no key either.
  EXPECT_TRUE(Catalog()->FindSchemesHolding(model::TABLE_TIT, 1).empty());
}

TEST_F(SchemeViewTest, AnAttributeIsWrittenOnlyWhenWhatItShowsChanges) {
  Open();
  struct Counter : scheme::DocumentObserver {
    void OnElementChanged(const scheme::Element& element) override { ++changes[element.Id()]; }
    void OnMarkChanged(const scheme::Element*, const scheme::Element*) override {}
    std::map<int32_t, int> changes;
  } counter;
  // Set after Open, so that writes made while loading are not counted.
  component_.document->SetObserver(&counter);
  Emit("TS.7", 1);
  Emit("TS.7", 2);  // still state 1
  Emit("TS.7", 3);
  // The values 1, 2 and 3 are all nonzero, so each gives state 1 and the text "откл". The first
  // sample writes it and the other two find it there already: three samples, one change.
  EXPECT_EQ(counter.changes[1], 1);
  EXPECT_EQ(counter.changes.count(2), 0u);
  // The counter is a local while the document lives on in component_, so the pointer has to be
  // taken back before the test returns.
  component_.document->SetObserver(nullptr);
}

TEST(SchemeViewTextTest, StateListsAndSplits) {
  EXPECT_EQ(CompositeStyleText(0), u"[]");
  EXPECT_EQ(CompositeStyleText(kBindingNoSource), u"[НЕСуществующийТС]");
  EXPECT_EQ(CompositeStyleText(kBindingUnacknowledged | kBindingBadQuality),
            u"[BadQuality,НеКвитировано]");
  // 15 sets the four lowest bits but yields three names, so one of them adds no name of its own.
  // The names are joined by commas without spaces.
  EXPECT_EQ(CompositeStyleText(15), u"[НЕСуществующийТС,BadQuality,НеКвитировано]");
  struct Case {
    const char* text;
    const char* first;
    const char* rest;
  };
  // SplitFirst returns the part before the separator and leaves the rest in text; a run such as
  // ";;;" counts as one separator. Without a separator the whole text is returned and also stays
  // in place, so "ab" gives "ab" twice.
  const Case kCases[] = {{"a;b", "a", "b"}, {"a;;;b", "a", "b"}, {"ab", "ab", "ab"},
                         {"", "", ""},       {";b", "", "b"},     {"a;", "a", ""}};
  for (const Case& c : kCases) {
    std::string text = c.text;
    EXPECT_EQ(SplitFirst(&text, ";"), c.first) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST_F(SchemeViewTest, PressesSetTheObjectAndOpenTheMenu) {
  Open();
  std::vector<int32_t> menus;
  menu_runner_ = [&](app::ViewWindow*, int32_t menu, ui::Point at, uint32_t flags) {
    menus.push_back(menu);
    EXPECT_EQ(at.x, 30);
    EXPECT_EQ(flags, 0u);
  };
  auto* doc = component_.document.get();
  auto* bound = const_cast<scheme::Element*>(doc->FindById(1));
  // The group has no binding of its own, but its child, element 8, does. That the group gets no
  // menu shows that a child's bindings do not count for it.
  auto* unbound = const_cast<scheme::Element*>(doc->FindById(7));
  // Four events, one menu: the press opens none, and of the three context events only the one on a
  // bound element does.
  component_.sinks->ForEach([&](scheme::SchemeEvents* sink) {
    sink->OnElementPressed(scheme::SchemeEventArgs(component_.document, bound, 0, 30, 40));
    sink->OnElementContext(scheme::SchemeEventArgs(component_.document, bound, 1, 30, 40));
    sink->OnElementContext(scheme::SchemeEventArgs(component_.document, unbound, 1, 30, 40));
    sink->OnElementContext(scheme::SchemeEventArgs(component_.document, nullptr, 1, 30, 40));
  });
  // The runner holds a reference to the local menus, and menu_runner_ outlives this function.
  menu_runner_ = nullptr;
  EXPECT_EQ(menus, std::vector<int32_t>({SchemeView::kContextMenu}));
}

TEST_F(SchemeViewTest, DoubleClicksFollowOnlyBareHyperlinksLater) {
  test_support::MainLogRecorder log;
  Open();
  RecordingSite& site = site_;
  auto* doc = component_.document.get();
  bool follow = true;
  component_.sinks->ForEach([&](scheme::SchemeEvents* sink) {
    sink->OnElementActivated(scheme::SchemeEventArgs(
        component_.document, const_cast<scheme::Element*>(doc->FindById(6)), 0));
    sink->OnElementActivated(scheme::SchemeEventArgs(
        component_.document, const_cast<scheme::Element*>(doc->FindById(7)), 0));
    sink->OnHyperlink(u"other.sde", &follow);
  });
  EXPECT_FALSE(follow);
  EXPECT_TRUE(site.opened.empty());  // not inside the event
  // The opening waits in the loop, so it happens only once the loop is run. The site just records
  // the name, and no other.sde exists in the folder.
  EXPECT_TRUE(test_support::RunUntil(loop_, [&] { return !site.opened.empty(); }));
  EXPECT_EQ(site.opened, std::vector<std::string>({"other.sde"}));
  EXPECT_TRUE(log.Has("Scheme hyperlink refused: ../x.sde"));
}

TEST_F(SchemeViewTest, ShowObjectMarksTheElementOrAnswersFalse) {
  EXPECT_FALSE(view_.ShowObject({model::TABLE_TS, 8}));  // not loaded: kept
  Open();
  ASSERT_TRUE(component_.document->marked());
  // Elements 2 and 8 both show TS 8. The first in document order gets the mark, whereas the
  // catalogue keeps the key of the last.
  EXPECT_EQ(component_.document->marked()->Id(), 2);
  EXPECT_EQ(component_.document->mark_color(), SchemeView::kMarkColor);
  EXPECT_TRUE(view_.ShowObject({model::TABLE_TIT, 1}));
  EXPECT_EQ(component_.document->marked()->Id(), 4);
  // Element 6 names TS.999, but its key found no item and therefore gives no row to match.
  EXPECT_FALSE(view_.ShowObject({model::TABLE_TS, 999}));

  // Commands reach the component; 155 is the view's too.
  for (int32_t command : {132, 133, 154, 155})
    EXPECT_EQ(view_.FindCommandTarget(command), &view_) << command;
  view_.OnCommand(app::kToolbarCommand);
  view_.OnCommand(app::kStatusBarCommand);
  view_.OnCommand(app::kPrintCommand);
  EXPECT_TRUE(component_.toolbar);
  EXPECT_TRUE(component_.status);
  EXPECT_EQ(component_.prints, 1);
  EXPECT_FALSE(view_.IsCommandChecked(app::kToolbarCommand));

  app::WindowDescriptor saved(nullptr);
  view_.SaveState(saved);
  EXPECT_EQ(saved.path, "demo.sde");
  // Open schemes are matched without regard to case, as the catalogue's titles are.
  EXPECT_EQ(FindOpenSchemeView(u"DEMO.SDE"), &view_);

  view_.OnSchemeComponentReleased();
  EXPECT_TRUE(view_.groups().empty());
  EXPECT_FALSE(view_.component());
}

// Showing an object whose scheme is open already brings that view forward
// and marks the object there; nothing new opens.
TEST_F(SchemeViewTest, TheSchemeOfAnObjectOpenAlreadyIsActivated) {
  Open();
  RecordingSite site;
  // Puts the mark on element 4 first, so that finding it on element 2 at the end proves it moved.
  ASSERT_TRUE(view_.ShowObject({model::TABLE_TIT, 1}));
  OpenSchemeForObject(&store_, Catalog(), &site, model::TABLE_TS, 8);
  EXPECT_TRUE(site.opened.empty());
  EXPECT_EQ(site.activated, std::vector<app::ViewWindow*>{&view_});
  ASSERT_TRUE(component_.document->marked());
  EXPECT_EQ(component_.document->marked()->Id(), 2);
}

TEST_F(SchemeViewTest, NamesOutsideTheFolderLoadNothing) {
  test_support::MainLogRecorder log;
  // The file exists and holds a valid scheme, so an empty loads can be due to the refused name
  // alone, not to a missing or broken file.
  std::ofstream(dir_.path() + "/outside.sde", std::ios::binary) << kScheme;
  app::WindowDescriptor descriptor(nullptr);
  descriptor.path = "../outside.sde";
  view_.LoadState(descriptor);
  view_.OnSchemeComponentCreated(&component_);
  EXPECT_TRUE(component_.loads.empty());
  EXPECT_TRUE(view_.loaded_name().empty());
  EXPECT_TRUE(log.Has("Scheme name refused: ../outside.sde"));
}

}  // namespace
}  // namespace views
