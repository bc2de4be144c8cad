// The shell's small views without a window: the status view's rows and its
// repaint timer, the summary view's columns, rows, titles and saved state,
// the documentation view's addresses, and their registration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/app/document_browser.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/ui/data_object.h"
#include "client/ui/focus_tracker.h"
#include "client/ui/root_element.h"
#include "client/views/shell/documentation_view.h"
#include "client/views/shell/small_views.h"
#include "client/views/shell/status_view.h"
#include "client/views/shell/summary_view.h"
#include "common/base/message_loop.h"
#include "common/model/packed_row.h"
#include "platform/settings_file.h"
#include "testing/fake_ticks.h"
#include "testing/item_test_support.h"
#include "testing/local_zone.h"
#include "testing/run_until.h"

namespace views {
namespace {

// A host that only counts the repaints asked of it.
class CountingHost final : public ui::HostWindow {
 public:
  virtual ~CountingHost() = default;
  ui::FocusTracker* GetFocusTracker() override { return &focus; }
  ui::NativeWindow* GetNativeWindow() override { return nullptr; }
  // Partial and whole repaints share one counter, so tests check whether it grew, not by how much.
  void InvalidateHostRect(const ui::Rect&) override { ++repaints; }
  void InvalidateHost() override { ++repaints; }
  ui::Point HostToScreen(ui::Point point) override { return point; }
  ui::Point ScreenToHost(ui::Point point) override { return point; }
  void SetCursorShape(ui::Cursor) override {}
  void ReleaseMouse() override {}
  void DoDragDrop(ui::DataObject*) override {}

  ui::FocusTracker focus;
  int repaints = 0;
};

// Builds the payload of a dragged object: the kind in one byte, then the id in four, lowest byte
// first. Id 300 (0x12C) becomes 2C 01 00 00.
std::vector<uint8_t> ObjectBytes(uint8_t kind, int32_t id) {
  // Shifting the unsigned copy keeps the byte split well defined for a negative id too.
  const auto u = static_cast<uint32_t>(id);
  return {kind, static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
}

// Gives each test a fresh store with TIT rows 3 and 4 and TS row 5, and registered view types. The
// ids in the tests below refer to these rows; 99 is deliberately absent.
class SmallViewsTest : public ::testing::Test {
 protected:
  SmallViewsTest() {
    AddTit(3, "Давление");
    AddTit(4, "Температура");
    auto ts = model::MakeRecord<model::TsRecord>(5);
    ts.tag.name.Set("Выключатель");
    store_.schema().GetTable(model::TABLE_TS).InsertRow(&ts);
    // The starting rows are in place before this call; rows that a test adds, renames or deletes
    // later change a store already loaded.
    store_.OnLoaded();
  }

  void AddTit(int32_t id, const char* name) {
    auto tit = model::MakeRecord<model::TitRecord>(id);
    tit.tag.name.Set(name);
    store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
  }
  // Updates a row through its table, as an edit would, with a value list made for that kind's
  // record type and holding just the name.
  void Rename(model::TableKind kind, int32_t id, const char* name) {
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetText(model::FIELD_NAME, name);
    store_.schema().GetTable(kind).UpdateRow(id, values.values());
  }
  // A view of the type made by the factory, attached as a page does it.
  template <class View>
  std::unique_ptr<View> Make(const char* path = "") {
    std::unique_ptr<app::ViewWindow> view =
        app::ViewFactory(View::kTypeId, app::ViewContext{.config_store = &store_});
    EXPECT_NE(dynamic_cast<View*>(view.get()), nullptr);
    app::WindowDescriptor descriptor(app::FindWindowType(View::kTypeId));
    // The path has to be set before Attach, which passes the descriptor's state to the view;
    // DocumentationAddresses reads it back through address().
    descriptor.path = path;
    view->Attach(nullptr, descriptor);
    // Ownership moves from the base pointer to the typed one; the dynamic_cast above has already
    // checked the type.
    return std::unique_ptr<View>(static_cast<View*>(view.release()));
  }
  // Drops an object on the view as a drag would.
  static void Drop(app::ViewWindow* view, uint8_t kind, int32_t id) {
    // The event carries a plain pointer, so this object must outlive the Drop call.
    auto data = ui::DataObject::Create();
    data->SetData(ui::kObjectDragFormat, ObjectBytes(kind, id));
    ui::DropEvent event;
    event.data = data.get();
    view->Drop(event);
  }
  // Asks the view for each title instead of reading the grid's columns, so the result reflects the
  // store's names at the moment of the call.
  static std::vector<std::string> Titles(SummaryView* view) {
    std::vector<std::string> titles;
    for (int32_t c = 0; c < static_cast<int32_t>(view->grid()->columns().size()); ++c)
      titles.push_back(view->GetColumnTitle(view->grid(), c));
    return titles;
  }

  // Declared first, so the loop is built before the store and destroyed after it.
  base::MessagePumpLoop loop_;
  model::TestConfigStore store_;
  // The comma expression runs the registration while the members are built, before the
  // constructor's body and the test. Since gtest makes a new fixture for each test, the
  // registration is repeated within one process.
  bool registered_ = (RegisterSmallViews(), true);
};

// The contexts here hold no store, so creating a view must not depend on having one.
TEST_F(SmallViewsTest, RegisteredTypes) {
  EXPECT_NE(dynamic_cast<StatusView*>(app::ViewFactory(127, app::ViewContext()).get()), nullptr);
  EXPECT_NE(dynamic_cast<SummaryView*>(app::ViewFactory(113, app::ViewContext()).get()), nullptr);
  EXPECT_NE(dynamic_cast<DocumentationView*>(app::ViewFactory(128, app::ViewContext()).get()),
            nullptr);
}

TEST_F(SmallViewsTest, StatusRowsWithoutAConnection) {
  auto view = Make<StatusView>();
  // Fatal on a mismatch, since the loop below indexes rows 0 to 10.
  ASSERT_EQ(view->row_count(), 11);
  const std::vector<std::string> kNames = {
      "Состояние связи",      "Принято байт",        "Отправлено байт",
      "Принято сообщений",    "Отправлено сообщений", "Сообщений в очереди",
      "Байт в буфере приема", "Обновляется таблиц",  "Выполнено транзакций",
      "Выполняется транзакций", "Обновлено записей"};
  // Rows 6 to 8 are blank without a connection, while the other counters read "0".
  const std::vector<std::string> kValues = {"Отключен", "0", "0", "0", "0", "0",
                                            "",         "",  "",  "0", "0"};
  for (int32_t row = 0; row < 11; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(view->GetCellText(row, 0), kNames[row]);
    EXPECT_EQ(view->GetCellText(row, 1), kValues[row]);
  }
  const std::vector<ui::GridColumn>& columns = view->grid()->columns();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].title, "Параметр");
  EXPECT_EQ(columns[0].width, StatusView::kNameWidth);
  EXPECT_EQ(columns[0].alignment, ui::GridColumn::kLeft);
  EXPECT_EQ(columns[1].title, "Значение");
  EXPECT_EQ(columns[1].width, 100);
  EXPECT_EQ(columns[1].alignment, ui::GridColumn::kRight);
}

TEST_F(SmallViewsTest, StatusRepaintsEveryHalfSecondUntilItGoes) {
  test_support::FakeTicks ticks;
  CountingHost host;
  ui::RootElement root(&host);
  root.SetBounds({0, 0, 300, 400});
  auto view = Make<StatusView>();
  root.AddChild(view->content_element());
  root.Layout();
  // Lets the repaints caused by attaching and layout run out, so that the baseline holds no
  // leftovers.
  test_support::RunTurns(loop_, 3);
  const int before = host.repaints;

  // One millisecond short of the period must cause no repaint; the single millisecond added next
  // reaches it exactly.
  test_support::FakeTicks::Advance(StatusView::kRefreshMs - 1);
  test_support::RunTurns(loop_, 3);
  EXPECT_EQ(host.repaints, before);
  test_support::FakeTicks::Advance(1);
  test_support::RunTurns(loop_, 3);
  EXPECT_GT(host.repaints, before);

  // The root is told to let go of the element before the view that owns it is destroyed.
  root.RemoveChild(view->content_element());
  view.reset();
  test_support::FakeTicks::Advance(StatusView::kRefreshMs);
  test_support::RunTurns(loop_, 3);  // a timer left behind would touch the view here
}

TEST_F(SmallViewsTest, SummaryTakesTitObjectsAsColumns) {
  auto view = Make<SummaryView>();
  EXPECT_EQ(Titles(view.get()), std::vector<std::string>{"Время"});
  Drop(view.get(), model::TABLE_TIT, 3);
  Drop(view.get(), model::TABLE_TS, 5);  // not a TIT: passed over
  Drop(view.get(), model::TABLE_TIT, 4);
  EXPECT_EQ(Titles(view.get()), (std::vector<std::string>{"Время", "Давление", "Температура"}));
  // The width applies to the time column as well as to the object columns.
  for (const ui::GridColumn& column : view->grid()->columns()) EXPECT_EQ(column.width, 65);
  EXPECT_EQ(view->items(), (std::vector<int32_t>{3, 4}));

  // The same object twice, and one the configuration does not have.
  view->AddObject({model::TABLE_TIT, 3}, 0);
  // Unlike the TS drop above, an unknown id is not passed over: it gets a column with the error
  // title. A repeated id likewise gets a second column.
  view->AddObject({model::TABLE_TIT, 99}, 0);
  EXPECT_EQ(Titles(view.get()), (std::vector<std::string>{"Время", "Давление", "Температура",
                                                          "Давление", "[Ошибка]"}));
}

TEST_F(SmallViewsTest, SummaryTitlesFollowTheRowsById) {
  CountingHost host;
  ui::RootElement root(&host);
  root.SetBounds({0, 0, 300, 200});
  auto view = Make<SummaryView>();
  root.AddChild(view->content_element());
  root.Layout();
  view->AddObject({model::TABLE_TIT, 3}, 0);
  view->AddObject({model::TABLE_TIT, 4}, 0);

  // Taken after both columns are added, so growth can come only from the rename.
  int repaints = host.repaints;
  Rename(model::TABLE_TIT, 3, "Давление масла");
  EXPECT_GT(host.repaints, repaints);
  EXPECT_EQ(Titles(view.get())[1], "Давление масла");

  // A deleted row is never read again: its column reads "[Ошибка]".
  repaints = host.repaints;
  store_.schema().GetTable(model::TABLE_TIT).DeleteRow(3);
  EXPECT_GT(host.repaints, repaints);
  AddTit(5, "Новый");  // rows that come later take other ids
  EXPECT_EQ(Titles(view.get()), (std::vector<std::string>{"Время", "[Ошибка]", "Температура"}));

  // The view is declared after the root and so is destroyed first; its element must leave the root
  // before that.
  root.RemoveChild(view->content_element());

  // Without a store every object column is an error.
  SummaryView bare{app::ViewContext()};
  bare.Attach(nullptr, app::WindowDescriptor(app::FindWindowType(SummaryView::kTypeId)));
  bare.AddObject({model::TABLE_TIT, 5}, 0);
  bare.AddObject({model::TABLE_TIT, 4}, 0);
  EXPECT_EQ(Titles(&bare), (std::vector<std::string>{"Время", "[Ошибка]", "[Ошибка]"}));
}

TEST_F(SmallViewsTest, SummaryRowsStepThroughThePeriod) {
  test_support::LocalZone zone;  // UTC+3
  auto view = Make<SummaryView>();
  EXPECT_EQ(view->row_count(), 0);  // no period yet

  // 2026-03-01 07:00 UTC, 60 minutes at 15.
  view->SetPeriod({13234020, 13234080, 15});
  ASSERT_EQ(view->row_count(), 4);
  const char* kTimes[] = {"10:00:00", "10:15:00", "10:30:00", "10:45:00"};
  for (int32_t row = 0; row < 4; ++row) {
    ui::GridCellInfo cell;
    cell.row = row;
    view->GetCell(cell);
    EXPECT_EQ(cell.text, kTimes[row]);
    EXPECT_EQ(cell.background, ui::SystemColor(ui::kColorBtnFace));
  }
  view->AddObject({model::TABLE_TIT, 3}, 0);
  EXPECT_EQ(view->GetCellText(0, 1), "");  // object cells show nothing

  struct Case { app::SummaryPeriod period; int32_t rows; };
  // Only whole steps make rows: 60 / 120 gives 0 and 61 / 30 gives 2. An end before the start
  // gives none. The four-billion span does not fit a signed 32-bit count, and the row count must
  // stop at kMaxRows.
  const Case kCases[] = {
      {{100, 160, 1}, 60},   {{100, 160, 120}, 0}, {{100, 161, 30}, 2},
      {{160, 100, 1}, 0},    {{100, 160, 0}, 60},  // a step of 0 counts as 1
      {{0, 4'000'000'000u, 1}, static_cast<int32_t>(SummaryView::kMaxRows)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rows);
    view->SetPeriod(c.period);
    EXPECT_EQ(view->row_count(), c.rows);
  }
}

TEST_F(SmallViewsTest, SummaryOptionsAskForThePeriod) {
  auto view = Make<SummaryView>();
  EXPECT_EQ(view->FindCommandTarget(app::kOptionsCommand), view.get());
  // A command the view does not handle must not resolve to it.
  EXPECT_NE(view->FindCommandTarget(131), view.get());

  std::vector<app::SummaryPeriod> asked;
  bool answer = true;
  // The asker receives the current period, may overwrite it, and returns false for a cancel. It is
  // held outside the view and refers to this test's locals, so it is cleared below before they go
  // out of scope.
  app::SetSummaryPeriodAsker([&](app::SummaryPeriod* period) {
    asked.push_back(*period);
    if (answer) *period = {1000, 1060, 5};
    return answer;
  });
  view->OnCommand(app::kOptionsCommand);
  // (1060 - 1000) / 5 = 12 rows.
  EXPECT_EQ(view->row_count(), 12);
  answer = false;
  view->OnCommand(app::kOptionsCommand);
  EXPECT_EQ(view->row_count(), 12);  // cancelled: the period stays
  app::SetSummaryPeriodAsker(nullptr);
  // Both commands must have reached the asker, the cancelled one too, before the entries are
  // indexed.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].end, 0u);  // the view's own period is offered
  // The second question starts from the period accepted in the first.
  EXPECT_EQ(asked[1].start, 1000u);
  EXPECT_EQ(asked[1].end, 1060u);
  EXPECT_EQ(asked[1].step, 5u);
}

TEST_F(SmallViewsTest, SummarySavesColumnsAndObjectsButRestoresNeither) {
  auto view = Make<SummaryView>();
  view->AddObject({model::TABLE_TIT, 3}, 0);
  view->AddObject({model::TABLE_TIT, 4}, 0);
  // Grid columns count from 0 and saved ones from 1, so column 2, the second object, is saved as
  // "Col ix=3 width=90".
  view->grid()->SetColumnWidth(2, 90);
  app::WindowDescriptor descriptor(app::FindWindowType(113));
  view->Save(descriptor);

  std::vector<std::string> saved;
  // Flattens each section to one line, so a single comparison covers names, keys, values and their
  // order.
  for (const app::StateSection& section : descriptor.sections) {
    std::string line = section.name();
    for (const auto& [key, value] : section.pairs()) line += " " + key + "=" + value;
    saved.push_back(line);
  }
  EXPECT_EQ(saved, (std::vector<std::string>{
                       "Col ix=1 width=65", "Col ix=2 width=65", "Col ix=3 width=90",
                       "Item ix=1 path=TIT.3", "Item ix=2 path=TIT.4"}));

  auto restored = std::make_unique<SummaryView>(app::ViewContext{.config_store = &store_});
  // The descriptor still holds the saved sections, yet the new view has just the time column, no
  // objects and no period.
  restored->Attach(nullptr, descriptor);
  EXPECT_TRUE(restored->items().empty());
  EXPECT_EQ(restored->grid()->columns().size(), 1u);
  EXPECT_EQ(restored->row_count(), 0);
}

TEST_F(SmallViewsTest, DocumentationAddresses) {
  DocumentationView::SetManualFolderForTesting("/opt/АРМ #1");
  // The UTF-8 bytes of the three Cyrillic letters are D0 90, D0 A0 and D0 9C; the blank becomes
  // %20 and '#' becomes %23, while the digit and slashes stay.
  const std::string manual = "file:///opt/%D0%90%D0%A0%D0%9C%20%231/manual.txt";
  struct Case { const char* path; std::string shown; };
  // Schemes match in either case and the address comes back unchanged. A bare path, "file:" with
  // one slash, a longer scheme name and a leading blank are all refused.
  const Case kCases[] = {
      {"", manual},
      {"file:///usr/share/doc/scada/index.html", "file:///usr/share/doc/scada/index.html"},
      {"FILE:///tmp/a.txt", "FILE:///tmp/a.txt"},
      {"https://docs.example.org/manual", "https://docs.example.org/manual"},
      {"HTTP://docs.example.org/", "HTTP://docs.example.org/"},
      {"javascript:alert(1)", ""},
      {"ftp://example.org/manual.txt", ""},
      {"/usr/share/doc/manual.txt", ""},
      {"file:/etc/passwd", ""},
      {"httpx://example.org", ""},
      {" https://example.org", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    auto view = Make<DocumentationView>(c.path);
    // A refused address is still kept as the view's path; only what the browser is given becomes
    // empty.
    EXPECT_EQ(view->address(), c.path);
    EXPECT_EQ(view->BrowserAddress(), c.shown);
  }
  // The override outlives the fixture, so it is emptied here for the tests that follow.
  DocumentationView::SetManualFolderForTesting("");
  EXPECT_EQ(DocumentationView::LocalManualAddress("/opt/scada/"), "file:///opt/scada/manual.txt");
  // Without a browser factory the view has no content, and no harm done.
  EXPECT_EQ(Make<DocumentationView>()->content_element(), nullptr);
}

TEST_F(SmallViewsTest, OnlineManualAddressIsAUserSetting) {
  // The test main gives every test binary a settings folder of its own.
  const std::string path = platform::SettingsFile::UserSettingsPath();
  EXPECT_EQ(OnlineManualAddress(), "");
  platform::SettingsFile settings(path);
  ASSERT_TRUE(settings.Set(DocumentationView::kManualAddressKey, "https://docs.example.org/"));
  std::string error;
  // OnlineManualAddress loads the file itself, so the value must be saved before it can be seen.
  ASSERT_TRUE(settings.Save(&error)) << error;
  EXPECT_EQ(OnlineManualAddress(), "https://docs.example.org/");
  // Removing the key and saving again leaves the file without it, as the first check of this test
  // expects if it is repeated.
  settings.Remove(DocumentationView::kManualAddressKey);
  ASSERT_TRUE(settings.Save(&error)) << error;
}

}  // namespace
}  // namespace views
