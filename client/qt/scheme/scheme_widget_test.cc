// The scheme component on Qt: the renderer's pixels for each kind of
// element and each state, the repaint of a written element alone, the
// events of presses and double-clicks, hyperlinks, and the PDF print.
#include "client/qt/scheme/scheme_widget.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "client/app/object_commands.h"
#include "client/app/save_file_prompt.h"
#include "client/app/view_window.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/scheme/scheme_host_element.h"
#include "client/qt/scheme/scheme_renderer.h"
#include "client/scheme/scheme_format.h"
#include "client/views/scheme/scheme_view.h"
#include "common/base/exit_callback.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace scheme {
namespace {

// One element of each kind, each with its state written by the test.
constexpr char kScheme[] = R"(<scheme title="Проба" width="400" height="200" background="#FFFFFF">
  <element kind="switch" id="1" x="10" y="10" width="40" height="40" stroke="#000000" fill="#C0C0C0">
    <attr name="композитный_стиль" value="[]"/>
    <attr name="гиперссылка" value="other.sde"/>
    <binding><attr name="положение" value="вкл"/></binding>
    <look state="вкл" fill="#FF0000" stroke="#000000"/>
    <look state="откл" fill="#00FF00" stroke="#000000"/>
  </element>
  <element kind="value" id="2" x="80" y="10" width="100" height="30" stroke="#000000" fill="#FFFFFF" color="#000000" font-size="16">
    <attr name="композитный_стиль" value="[]"/>
    <binding><attr name="текст" value=""/></binding>
  </element>
  <element kind="gauge" id="3" x="200" y="10" width="40" height="100" stroke="#000000" fill="#0000FF" min="0" max="100">
    <attr name="композитный_стиль" value="[]"/>
    <binding><attr name="значение_базовое" value="50"/></binding>
  </element>
  <element kind="rect" id="4" x="260" y="10" width="60" height="60" stroke="#000000" fill="#FFFF00">
    <attr name="композитный_стиль" value="[]"/>
  </element>
  <element kind="line" id="5" x="10" y="150" width="300" height="0" stroke="#0000FF"/>
  <element kind="text" id="6" x="10" y="160" width="200" height="30" color="#000000">
    <attr name="текст" value="Подпись"/>
  </element>
</scheme>
)";

// Parses a fresh copy for each caller, so one test's writes do not reach another. A parse failure
// is reported with its error text and null is returned.
std::shared_ptr<Document> Sample() {
  std::string error;
  auto document = ParseScheme(kScheme, &error);
  EXPECT_TRUE(document) << error;
  return document;
}

// FindById gives a const element; the cast lets the tests write attributes the way a data source
// would.
Element* Find(const std::shared_ptr<Document>& document, int32_t id) {
  return const_cast<Element*>(document->FindById(id));
}

// Looks in the element's first binding and checks nothing on the way, so the id must have one: in
// kScheme that is 1, 2 and 3, not 4, 5 or 6.
Attribute* Bound(const std::shared_ptr<Document>& document, int32_t id, const char16_t* name) {
  return Find(document, id)->Bindings()->Item(0)->Attributes()->Find(name);
}

// The style is a bracketed list of names; "[]" clears the styles set before.
void SetStyle(const std::shared_ptr<Document>& document, int32_t id, const char16_t* style) {
  Find(document, id)->Attributes()->Write(kAttrCompositeStyle, style);
}

// Renders the whole 400 by 200 page without a widget, so a page unit is a pixel and the tests can
// name pixels by the coordinates in kScheme. The caller picks the blink phase instead of waiting
// for a timer.
QImage Paint(const Document& document, bool blink_on = false) {
  QImage image(400, 200, QImage::Format_RGB32);
  QPainter painter(&image);
  PaintScheme(painter, document, QRectF(0, 0, 400, 200), blink_on);
  // The painter has to let go of the image before the image is returned.
  painter.end();
  return image;
}

QRgb Rgb(int r, int g, int b) { return qRgb(r, g, b); }

// Counts the pixels with a grey level under 100 of 255. Text is tested this way because its exact
// pixels depend on the font.
int DarkPixels(const QImage& image, QRect rect) {
  int dark = 0;
  // QRect's bottom and right are the last row and column inside it, hence the inclusive bounds.
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x)
      dark += qGray(image.pixel(x, y)) < 100;
  }
  return dark;
}

TEST(SchemeRendererTest, DrawsEachKindByItsAttributes) {
  auto document = Sample();
  QImage image = Paint(*document);
  // The middle of the switch, which spans 10 to 50 both ways.
  EXPECT_EQ(image.pixel(30, 30), Rgb(255, 0, 0));  // switch "вкл"
  Bound(document, 1, kAttrPosition)->SetValue(u"откл");
  image = Paint(*document);
  EXPECT_EQ(image.pixel(30, 30), Rgb(0, 255, 0));
  // No look has this state, so the element falls back to its own fill.
  Bound(document, 1, kAttrPosition)->SetValue(u"неизвестно");
  image = Paint(*document);
  EXPECT_EQ(image.pixel(30, 30), Rgb(0xC0, 0xC0, 0xC0));  // its own colours

  // The value shows its text; nothing without one.
  const QRect value_inside(84, 14, 92, 22);
  // The box at 80,10 measures 100 by 30; the inner rectangle stays 4 pixels clear of each edge, so
  // the black outline is not counted as text.
  EXPECT_EQ(DarkPixels(image, value_inside), 0);
  Bound(document, 2, kAttrText)->SetValue(u"12.5");
  image = Paint(*document);
  EXPECT_GT(DarkPixels(image, value_inside), 10);

  // The gauge is filled from the bottom to its value.
  EXPECT_EQ(image.pixel(220, 85), Rgb(0, 0, 255));
  // The gauge spans y 10 to 110. At 50 of 100 the fill reaches up to y 60, so y 85 is inside it
  // and y 35 above it; at 100 both are inside.
  EXPECT_EQ(image.pixel(220, 35), Rgb(255, 255, 255));
  Bound(document, 3, kAttrBaseValue)->SetValue(u"100");
  image = Paint(*document);
  EXPECT_EQ(image.pixel(220, 35), Rgb(0, 0, 255));

  EXPECT_EQ(image.pixel(290, 40), Rgb(255, 255, 0));  // rect
  EXPECT_EQ(image.pixel(150, 150), Rgb(0, 0, 255));   // line
  EXPECT_GT(DarkPixels(image, QRect(10, 160, 200, 30)), 10);  // text
}

// Applies one style after another to the yellow rectangle, element 4, and samples points chosen
// from its geometry: x 260 to 320, y 10 to 70, middle at 290,40.
TEST(SchemeRendererTest, DrawsCompositeStylesAndTheMark) {
  auto document = Sample();
  // НЕСуществующийТС: grey, crossed out (the cross runs through the middle).
  SetStyle(document, 4, u"[НЕСуществующийТС]");
  QImage image = Paint(*document);
  EXPECT_EQ(image.pixel(290, 40), QColor(kMissingGrey).rgb() | 0xFF000000);
  // At x 275 the diagonals pass y 25 and y 55, so y 40 lies between them and shows the body, not
  // the cross.
  EXPECT_NE(image.pixel(275, 40), Rgb(255, 255, 0));  // no yellow left
  // The two points lie 15 pixels either side of the middle, off both diagonals, so a symmetric
  // drawing gives them the same colour.
  EXPECT_EQ(image.pixel(305, 20), image.pixel(275, 20));

  // BadQuality: dimmed towards the background.
  SetStyle(document, 4, u"[BadQuality]");
  image = Paint(*document);
  const QColor dim(image.pixel(290, 40));
  // Yellow is 255,255,0 and white 255,255,255: mixing them leaves red at 255 and raises blue from
  // 0.
  EXPECT_EQ(dim.red(), 255);
  EXPECT_GT(dim.blue(), 100);  // yellow mixed with white

  // НеКвитировано: a frame while the blink is on, none while it is off.
  SetStyle(document, 4, u"[НеКвитировано]");
  // x 257 is 3 pixels left of the element's edge, so the frame is drawn outside it and the page
  // background shows there in the off phase.
  EXPECT_EQ(Paint(*document, true).pixel(257, 40), QColor(kUnacknowledgedFrame).rgb());
  EXPECT_EQ(Paint(*document, false).pixel(257, 40), Rgb(255, 255, 255));

  // The mark: a frame of its colour around the element.
  SetStyle(document, 4, u"[]");
  ASSERT_TRUE(document->MarkElement(Find(document, 4), 0xFF00, 0));
  image = Paint(*document);
  int green = 0;
  // Counts along a column 6 pixels left of the element. Asking for more than 10 of 80 pixels
  // leaves room for a frame that is not solid.
  for (int y = 0; y < 80; ++y)
    green += image.pixel(254, y) == Rgb(0, 255, 0);
  EXPECT_GT(green, 10);
  // Marking null takes the mark away.
  document->MarkElement(nullptr, 0, 0);
  EXPECT_NE(Paint(*document).pixel(254, 40), Rgb(0, 255, 0));
}

// Writes down what a subscriber hears, using the event numbers 25, 26, 18 and 11, so that a test
// can compare the order as well as the content.
class Sink : public SchemeEvents {
 public:
  void OnElementPressed(const SchemeEventArgs& args) override { Record(25, args); }
  void OnElementContext(const SchemeEventArgs& args) override {
    Record(26, args);
    // Runs inside the event, while the widget is still going through its subscribers; this is
    // where tests close things.
    if (on_context)
      on_context();
  }
  void OnElementActivated(const SchemeEventArgs& args) override { Record(18, args); }
  void OnHyperlink(const std::u16string& target, bool* follow) override {
    events.push_back(11);
    hyperlink = target;
    *follow = follow_hyperlinks;
  }
  void Record(int id, const SchemeEventArgs& args) {
    events.push_back(id);
    // -1 stands for an event without an element, which differs from the initial -2, no event yet.
    element_id = args.GetElement() ? args.GetElement()->Id() : -1;
    context = args.ContextMenu();
  }
  std::vector<int> events;
  int32_t element_id = -2;
  int32_t context = -1;
  std::u16string hyperlink;
  // False by default: the sink takes the hyperlink over and the widget must not load anything.
  bool follow_hyperlinks = false;
  std::function<void()> on_context;
};

// Each test gets a shown widget with kScheme loaded from a file in its own temporary folder. The
// file is needed because hyperlinks are resolved beside it.
class SchemeWidgetTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    std::ofstream(folder_.path() + "/test.sde", std::ios::binary) << kScheme;
    widget_ = new SchemeWidget;
    widget_->resize(500, 300);
    widget_->Load(folder_.path() + "/test.sde");
    ASSERT_TRUE(widget_->GetDocument());
    widget_->show();
    // Paint regions can be tested only once the window is really exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_));
  }
  // A test may have destroyed the widget already; the QPointer is then null and the delete does
  // nothing. This runs before the members go, so the loop and the folder outlast the widget.
  void TearDown() override { delete widget_.data(); }

  // The canvas shows one pixel per page unit, so the middle of an element on the page is also the
  // point to click.
  QPoint At(int32_t id) {
    return ElementRect(*widget_->GetDocument()->FindById(id)).center().toPoint();
  }

  ui::HostedMessageLoop loop_;
  test_support::ScopedTempDir folder_{"scheme_widget"};
  QPointer<SchemeWidget> widget_;
};

TEST_F(SchemeWidgetTest, AWrittenAttributeRepaintsOnlyItsElement) {
  // Waits for the first full paint and discards it, so that what is collected next comes from the
  // written attribute alone.
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
    QTest::qWait(1);
    return !widget_->TakePaintedRegion().isEmpty();
  }));
  std::shared_ptr<Document> document = widget_->GetDocument();
  Bound(document, 3, kAttrBaseValue)->SetValue(u"75");
  QRegion painted;
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
    QTest::qWait(1);
    // Taking the region also clears it, so it is kept in a variable for the checks after the wait.
    painted = widget_->TakePaintedRegion();
    return !painted.isEmpty();
  }));
  const QRect gauge = ElementPaintBounds(*document->FindById(3));
  EXPECT_TRUE(gauge.contains(painted.boundingRect())) << painted.boundingRect().x();
  EXPECT_FALSE(painted.contains(At(1)));
  // What was painted shows the new value: three quarters full.
  const QImage image = widget_->canvas()->grab().toImage();
  // At 75 the fill starts at 110 - 75 = 35, so row 35 is the first one filled; at the sample's 50
  // it is not.
  EXPECT_EQ(image.pixel(220, 35), Rgb(0, 0, 255));
}

TEST_F(SchemeWidgetTest, PressesAndDoubleClicksReachTheSubscribers) {
  Sink sink;
  auto token = widget_->Subscribe(&sink);
  QTest::mouseClick(widget_->canvas(), Qt::LeftButton, {}, At(2));
  EXPECT_EQ(sink.events, std::vector<int>({25}));
  EXPECT_EQ(sink.element_id, 2);
  EXPECT_EQ(sink.context, 0);

  QTest::mouseClick(widget_->canvas(), Qt::RightButton, {}, At(4));
  EXPECT_EQ(sink.events.back(), 26);
  EXPECT_EQ(sink.element_id, 4);
  EXPECT_EQ(sink.context, 1);

  // Inside the page but clear of every element, so a press is still reported, only without an
  // element.
  QTest::mouseClick(widget_->canvas(), Qt::LeftButton, {}, QPoint(390, 190));
  EXPECT_EQ(sink.element_id, -1);  // nothing there

  // A double-click: 18, then the hyperlink question, answered no: the
  // scheme stays.
  sink.events.clear();
  const Document* before = widget_->GetDocument().get();
  QTest::mouseDClick(widget_->canvas(), Qt::LeftButton, {}, At(1));
  // The double-click brings an ordinary press along with it, so only the last event is fixed and
  // 18 is looked for anywhere.
  EXPECT_EQ(sink.events.back(), 11);
  EXPECT_NE(std::find(sink.events.begin(), sink.events.end(), 18), sink.events.end());
  EXPECT_EQ(sink.hyperlink, u"other.sde");
  EXPECT_EQ(widget_->GetDocument().get(), before);

  // Unsubscribed: nothing more is heard.
  token.reset();
  // The token held the subscription; with it gone, a click that gave 25 above must leave the list
  // empty.
  sink.events.clear();
  QTest::mouseClick(widget_->canvas(), Qt::LeftButton, {}, At(2));
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(SchemeWidgetTest, HyperlinksFollowedHereStayInTheFolder) {
  test_support::MainLogRecorder log;
  Sink sink;
  sink.follow_hyperlinks = true;
  auto token = widget_->Subscribe(&sink);
  std::shared_ptr<Document> document = widget_->GetDocument();
  struct Case {
    const char16_t* target;
    bool opens;
  };
  // Refused are a way up, an absolute path, a name starting with a dot and another extension. The
  // last case shows that the extension may be in capitals.
  const Case kCases[] = {{u"../x.sde", false},  {u"/tmp/x.sde", false}, {u".x.sde", false},
                         {u"x.txt", false},     {u"other.SDE", true}};
  std::ofstream(folder_.path() + "/other.SDE", std::ios::binary) << kScheme;
  // The file one level up really exists, so its refusal cannot be put down to a missing file.
  std::ofstream(folder_.path() + "/../x.sde", std::ios::binary) << kScheme;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.target)));
    // Starts each case from a fresh document, as an opened link replaces the one on show.
    widget_->Load(folder_.path() + "/test.sde");
    document = widget_->GetDocument();
    Find(document, 1)->Attributes()->Write(kAttrHyperlink, c.target);
    QTest::mouseDClick(widget_->canvas(), Qt::LeftButton, {}, At(1));
    // The local pointer keeps the old document alive, so a new one cannot take its address. A
    // failed Load would leave null, which differs too; equality therefore means that nothing was
    // loaded.
    EXPECT_EQ(widget_->GetDocument() != document, c.opens);
  }
  // It lies outside the test's folder and has to be removed by hand.
  std::remove((folder_.path() + "/../x.sde").c_str());
  EXPECT_TRUE(log.Has("Scheme hyperlink refused: ../x.sde"));
}

TEST_F(SchemeWidgetTest, ASubscriberMayCloseTheComponentFromItsMenu) {
  Sink sink;
  auto token = widget_->Subscribe(&sink);
  // deleteLater only queues the deletion, so the press finishes first and the widget goes when
  // events are next processed.
  sink.on_context = [&] { widget_->deleteLater(); };
  QTest::mouseClick(widget_->canvas(), Qt::RightButton, {}, At(4));
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
    QTest::qWait(1);
    return widget_.isNull();
  }));
  token.reset();  // after its component
}

TEST_F(SchemeWidgetTest, PrintsToPdfNamedInTheSaveDialog) {
  const std::string path = folder_.path() + "/printed.pdf";
  std::string asked;
  // Stands in for the operator: keeps the suggested name and answers with a path in the test's
  // folder.
  app::SetSaveFileDialog([&](const app::SaveFileRequest& request, std::string* chosen) {
    asked = request.default_name;
    *chosen = path;
    return true;
  });
  widget_->Print();
  // The replacement refers to local variables, so it must not stay installed after this test.
  app::SetSaveFileDialog(nullptr);
  EXPECT_EQ(asked, "Проба.pdf");
  // A PDF file begins with these five characters, which tells it from an empty or foreign file.
  EXPECT_EQ(test_support::ReadFile(path).substr(0, 5), "%PDF-");

  test_support::MainLogRecorder log;
  // The folder does not exist, so the file cannot be created; the failure must show both in the
  // result and in the log.
  EXPECT_FALSE(widget_->PrintTo(folder_.path() + "/missing/folder/x.pdf"));
  EXPECT_TRUE(log.Has("Scheme print to"));
}

TEST_F(SchemeWidgetTest, ARefusedFileLeavesNoDocumentAndTheBarsFollow) {
  widget_->Load(folder_.path() + "/absent.sde");
  EXPECT_FALSE(widget_->GetDocument());
  // The bars keep their state apart from the document: a refused file does not hide them.
  EXPECT_TRUE(widget_->IsToolbarShown());
  widget_->ShowToolbar(false);
  widget_->ShowStatusBar(false);
  EXPECT_FALSE(widget_->IsToolbarShown());
  EXPECT_FALSE(widget_->IsStatusBarShown());
  widget_->ShowStatusBar(true);
  EXPECT_TRUE(widget_->IsStatusBarShown());
}


// The view's commands, recorded.
class RecordingCommands : public app::ObjectCommands {
 public:
  explicit RecordingCommands(std::vector<std::string>* log) : log_(log) {}
  // Of these overrides only Clear and SetFromRef leave a trace, so the log tells a press on
  // nothing known from one on a bound object.
  app::CommandTarget* FindCommandTarget(int32_t) override { return nullptr; }
  bool IsCommandEnabled(int32_t) override { return false; }
  bool IsCommandChecked(int32_t) override { return false; }
  void OnCommand(int32_t) override {}
  void Clear() override { log_->push_back("clear"); }
  void SetMultiple() override {}
  void SetObject(model::RowRef) override {}
  void SetFromRef(const model::ItemLink& link) override { log_->push_back(link.name()); }

 private:
  std::vector<std::string>* log_;
};

// The view on the widget, with the objects' commands and menus recorded: a
// press selects, a right press opens menu 230, and the menu's command may
// close the view and its component.
TEST_F(SchemeWidgetTest, ThePressedElementIsTheViewsObjectAndItsMenuMayCloseTheView) {
  std::filesystem::create_directories(folder_.path() + "/data/public");
  // The switch bound to TS.1.
  std::string bound = kScheme;
  const std::string position = "<binding><attr name=\"положение\"";
  // "<binding>" is 9 characters long, so the key attribute goes in right after the opening tag,
  // ahead of the position.
  bound.insert(bound.find(position) + 9, "<attr name=\"ключ_привязки\" value=\"TS.1\"/>");
  std::ofstream(folder_.path() + "/data/public/test.sde", std::ios::binary) << bound;
  // The descriptor below gives a bare "test.sde"; the view finds it through this variable, under
  // public.
  test_support::ScopedEnv data_dir("SCADA_DATA_DIR", (folder_.path() + "/data").c_str());
  base::ExitCallbackStack exit_stack;
  model::TestMetrixData metrix({"TS.1"});
  std::vector<std::string> log;
  std::vector<int32_t> menus;
  std::unique_ptr<views::SchemeView> view;
  app::ViewContext context;
  context.metrix_data = &metrix;
  context.object_commands = [&](app::SelectionSource*) {
    return std::make_unique<RecordingCommands>(&log);
  };
  context.context_menu = [&](app::ViewWindow*, int32_t menu, ui::Point, uint32_t) {
    menus.push_back(menu);
    // The operator closes the scheme from the menu: the view goes at once,
    // its component later.
    view.reset();
    widget_->deleteLater();
  };
  view = std::make_unique<views::SchemeView>(context);
  app::WindowDescriptor descriptor(nullptr);
  descriptor.path = "test.sde";
  view->LoadState(descriptor);
  // Hands the fixture's widget to the view in place of one made by a host.
  view->OnSchemeComponentCreated(widget_);
  ASSERT_TRUE(view->document());

  QTest::mouseClick(widget_->canvas(), Qt::LeftButton, {}, At(2));  // unbound
  QTest::mouseClick(widget_->canvas(), Qt::LeftButton, {}, At(1));
  // Element 2 has a binding but no key, so its press clears the selection; element 1 selects the
  // object its key names.
  EXPECT_EQ(log, std::vector<std::string>({"clear", "TS.1"}));
  EXPECT_TRUE(menus.empty());
  QTest::mouseClick(widget_->canvas(), Qt::RightButton, {}, At(1));
  EXPECT_EQ(menus, std::vector<int32_t>({views::SchemeView::kContextMenu}));
  // The view was destroyed inside its own menu callback, and the press still had to return through
  // the widget.
  EXPECT_FALSE(view);
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
    QTest::qWait(1);
    return widget_.isNull();
  }));
}


// The host element makes the component with its window and tells its
// client; when the component goes with a window that goes by itself, the
// client hears of it too, and nothing more once the element is gone.
TEST(SchemeHostElementTest, TellsItsClientOfTheComponentComingAndGoing) {
  // Notes the calls in order, with "none" for a null component, so a failed creation cannot pass
  // for a good one.
  struct Client final : views::SchemeHostClient {
    void OnSchemeComponentCreated(SchemeComponent* component) override {
      events.push_back(component ? "created" : "none");
    }
    void OnSchemeComponentReleased() override { events.push_back("released"); }
    std::vector<std::string> events;
  } client;
  ui::HostedMessageLoop loop;
  // Installs the factory that MakeSchemeHost uses below; the last line of the test takes it out
  // again.
  InstallSchemeHost();
  ui::ElementWindow window;
  window.Create(nullptr);
  auto* content = new ui::Element;
  window.SetContent(content);
  window.widget()->resize(300, 200);
  window.widget()->show();
  std::unique_ptr<ui::Element> made = views::MakeSchemeHost(&client, nullptr);
  ASSERT_TRUE(made);
  // Ownership passes to a plain pointer here, and the test deletes the element itself after taking
  // it out of the tree.
  auto* host = static_cast<SchemeHostElement*>(made.release());
  content->AddChild(host);
  host->SetBounds(ui::Rect{0, 0, 200, 100});
  ASSERT_EQ(client.events, std::vector<std::string>({"created"}));
  ASSERT_TRUE(SchemeComponentOf(host->QueryControl()));

  // The container goes by itself: the component with it.
  delete host->QueryHost();
  EXPECT_EQ(client.events.back(), "released");
  client.events.clear();
  // Layout finds the window gone and builds another, so the client must hear of a second creation.
  host->Layout();  // a new window, a new component
  EXPECT_EQ(client.events, std::vector<std::string>({"created"}));

  // The element leaves: released once, nothing after.
  content->RemoveChild(host);
  delete host;
  // Gives queued deletions time to run, so that a second "released" arriving late would be caught.
  QTest::qWait(10);
  EXPECT_EQ(client.events, std::vector<std::string>({"created", "released"}));
  views::SetSchemeHostFactory(nullptr);
}

}  // namespace
}  // namespace scheme
