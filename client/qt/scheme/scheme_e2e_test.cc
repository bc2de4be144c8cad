// The scheme view with the scheme widget against the real server in a fresh
// data folder: a scheme in the client's "public" folder bound to TS.1,
// TIT.3, TIT.1 and the missing TS.999; manual values through the client's
// MetrixData; what the widget paints, what the catalogue keeps, the print;
// the object commands, menus and dialogs as the program installs them: a
// manual value from the element's menu, an event acknowledged by a double
// click, the scheme of a value table's row.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/live_server_test_fixture.h"
#include "client/app/save_file_prompt.h"
#include "client/qt/controls/command_menu.h"
#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/dialogs/manual_input_dialog.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/scheme/scheme_renderer.h"
#include "client/qt/scheme/scheme_widget.h"
#include "client/views/scheme/scheme_catalog.h"
#include "client/qt/shell/object_menu.h"
#include "client/views/objects/object_command_set.h"
#include "client/views/objects/object_operations.h"
#include "client/views/objects/object_windows.h"
#include "client/views/scheme/scheme_view.h"
#include "client/views/table/value_table.h"
#include "common/base/exit_callback.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/event_manager.h"
#include "common/model/tvq.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace scheme {
namespace {

constexpr int kWaitMs = 20000;
constexpr uint32_t kManualLocked = 0x2 | 0x4;
constexpr int32_t kManualInputCommand = 116;
constexpr int32_t kSchemeCommand = 138;
// Points on the switch (TS.1) and the gauge (TIT.3).
constexpr QPoint kSwitch(40, 40);
constexpr QPoint kGauge(120, 120);

constexpr char kScheme[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<scheme title="Ввод 1" width="400" height="240" background="#FFFFFF">
  <element kind="switch" id="1" key="1" x="20" y="20" width="40" height="40" fill="#C0C0C0">
    <attr name="гиперссылка" value="other.sde"/>
    <binding><attr name="ключ_привязки" value="TS.1"/><attr name="положение" value="откл;вкл"/></binding>
    <look state="откл" fill="#00C000"/>
    <look state="вкл" fill="#E00000"/>
  </element>
  <element kind="gauge" id="2" key="2" x="100" y="20" width="40" height="200" fill="#0000FF" min="0" max="100">
    <binding><attr name="ключ_привязки" value="TIT.3"/><attr name="значение_базовое" value=""/></binding>
  </element>
  <element kind="value" id="3" key="3" x="180" y="20" width="120" height="30" fill="#FFFFFF">
    <binding><attr name="ключ_привязки" value="TIT.1"/><attr name="текст" value=""/></binding>
  </element>
  <element kind="rect" id="4" key="4" x="180" y="100" width="80" height="80" fill="#FFFF00">
    <binding><attr name="ключ_привязки" value="TS.999"/></binding>
  </element>
</scheme>
)";

class SchemeE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_ + "/public");
    std::ofstream(data_ + "/public/demo.sde", std::ios::binary) << kScheme;
    ASSERT_TRUE(server_.LogIn(loop_));
    context_.config_store = &server_.configuration();
    context_.metrix_data = &server_.metrix();
    parts_.config_store = &server_.configuration();
    parts_.metrix_data = &server_.metrix();
    parts_.metrix_proxy = &server_.metrix();
    // The views' object commands as the program makes them; their context
    // menus go to the test's runner while it has one.
    parts_.user_rights = server_.user_rights();
    context_.connection = &server_.connection();
    context_.scheme_catalog = [this] { return Catalog(); };
    context_.object_commands = [this](app::SelectionSource* owner) {
      return std::make_unique<views::ObjectCommandSet>(owner, &parts_);
    };
    context_.context_menu = [this](app::ViewWindow* view, int32_t menu_id, ui::Point screen,
                                   uint32_t flags) {
      if (menu_runner_) menu_runner_(view, menu_id, screen, flags);
    };
  }
  // The catalogue of the test's data folder, made on first use as the
  // program's is.
  views::SchemeCatalog* Catalog() {
    if (!catalog_) catalog_ = views::SchemeCatalog::OfDataFolder(&server_.configuration());
    return catalog_.get();
  }
  void TearDown() override {
    view_.reset();
    delete widget_.data();
    // What the tests installed as the program would.
    client::SetMenuPopup(nullptr);
  }

  // The program's event manager, for the views and their object commands;
  // before any item is opened, as the items follow their rows' events
  // through it.
  void UseEvents() {
    events_ = &server_.UseEvents();
    parts_.event_manager = events_;
    context_.event_manager = events_;
  }
  // Opens a scheme in a new view on a new widget, as the page does.
  void OpenView(const std::string& name = "demo.sde") {
    delete widget_.data();
    widget_ = new SchemeWidget;
    widget_->resize(500, 300);
    widget_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_));
    view_ = std::make_unique<views::SchemeView>(context_);
    app::WindowDescriptor descriptor(nullptr);
    descriptor.path = name;
    view_->LoadState(descriptor);
    view_->OnSchemeComponentCreated(widget_);
    ASSERT_TRUE(view_->document());
  }
  void CloseView() {
    view_.reset();
    delete widget_.data();
  }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, [&] {
      QTest::qWait(1);
      return done();
    }, kWaitMs);
  }
  std::u16string Shown(int32_t id, const char16_t* name) {
    const Attribute* attribute = view_->document()->FindById(id)->ShownAttribute(name);
    return attribute ? attribute->Value() : u"";
  }
  QRgb Pixel(int x, int y) { return widget_->canvas()->grab().toImage().pixel(x, y); }

  ui::HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 120000};
  test_support::ScopedTempDir dir_{"scheme_e2e"};
  std::string data_ = dir_.path() + "/data";
  test_support::ScopedEnv data_dir_{"SCADA_DATA_DIR", data_.c_str()};
  test_support::ScopedTempDir server_dir_{"scheme_e2e_server"};
  app::test::LiveServerLink server_{server_dir_.path()};
  base::ExitCallbackStack exit_stack_;
  // Names its objects by their paths in the mirror: it goes first.
  std::unique_ptr<views::SchemeCatalog> catalog_;
  model::EventManager* events_ = nullptr;
  QPointer<SchemeWidget> widget_;
  app::ContextMenuRunner menu_runner_;
  // What the object commands reach, as a test puts it in.
  views::ObjectCommandParts parts_;
  app::ViewContext context_;
  std::unique_ptr<views::SchemeView> view_;
};

TEST_F(SchemeE2eTest, ShowsLiveValuesKeepsTheCatalogueAndPrints) {
  server_.metrix().Control(nullptr, model::TABLE_TS, 1, 1.0, 0, kManualLocked);
  server_.metrix().Control(nullptr, model::TABLE_TIT, 3, 50.0, 0, kManualLocked);

  ASSERT_NO_FATAL_FAILURE(OpenView());
  EXPECT_EQ(view_->caption(), "Ввод 1");

  ASSERT_TRUE(RunUntil([&] {
    return Shown(1, kAttrPosition) == u"вкл" && Shown(2, kAttrBaseValue) == u"50" &&
           !Shown(3, kAttrText).empty();
  })) << server_.Output();
  // A manual value is no bad quality; the missing TS is listed missing.
  EXPECT_EQ(Shown(1, kAttrCompositeStyle), u"[]");
  EXPECT_EQ(Shown(4, kAttrCompositeStyle), u"[НЕСуществующийТС]");

  ASSERT_TRUE(RunUntil([&] { return Pixel(40, 40) == qRgb(0xE0, 0, 0); }));  // state 1's look
  EXPECT_EQ(Pixel(120, 200), qRgb(0, 0, 255));    // the gauge half full...
  EXPECT_EQ(Pixel(120, 40), qRgb(255, 255, 255));  // ...and half empty
  EXPECT_EQ(Pixel(220, 140), QColor(kMissingGrey).rgb());  // TS.999 crossed out
  EXPECT_NE(Pixel(200, 110), qRgb(255, 255, 0));

  // The catalogue keeps the scheme's objects for the next run.
  views::SchemeCatalog& catalog = *Catalog();
  EXPECT_EQ(catalog.FindSchemesHolding(model::TABLE_TIT, 3).size(), 1u);
  ASSERT_TRUE(catalog.SaveCache());
  const std::string cache = test_support::ReadFile(data_ + "/display-cache.xml");
  EXPECT_NE(cache.find("path=\"TS.1\""), std::string::npos) << cache;
  EXPECT_NE(cache.find("path=\"TIT.3\""), std::string::npos) << cache;
  EXPECT_EQ(cache.find("TS.999"), std::string::npos) << cache;

  // The switch back to 0 by hand: the view follows.
  server_.metrix().Control(nullptr, model::TABLE_TS, 1, 0.0, 0, kManualLocked);
  ASSERT_TRUE(RunUntil([&] { return Pixel(40, 40) == qRgb(0, 0xC0, 0); })) << server_.Output();

  // Marking an object the scheme shows, and print.
  EXPECT_TRUE(view_->ShowObject({model::TABLE_TIT, 3}));
  EXPECT_EQ(view_->document()->marked(), view_->document()->FindById(2));
  const std::string pdf = dir_.path() + "/scheme.pdf";
  app::SetSaveFileDialog([&](const app::SaveFileRequest&, std::string* path) {
    *path = pdf;
    return true;
  });
  view_->OnCommand(app::kPrintCommand);
  app::SetSaveFileDialog(nullptr);
  EXPECT_EQ(test_support::ReadFile(pdf).substr(0, 5), "%PDF-");
}

// The operator right-clicks the switch and chooses "Ручной ввод..." in its
// menu, as the program shows it; the dialog sends the state it offers: the
// server stores TS.1 = 0 by hand and the switch redraws.
TEST_F(SchemeE2eTest, AManualValueFromTheElementsMenuReachesTheServer) {
  server_.metrix().Control(nullptr, model::TABLE_TS, 1, 1.0, 0, kManualLocked);
  ASSERT_NO_FATAL_FAILURE(OpenView());
  ASSERT_TRUE(RunUntil([&] { return Pixel(40, 40) == qRgb(0xE0, 0, 0); })) << server_.Output();

  std::vector<int32_t> menus;
  std::vector<int32_t> offered;
  menu_runner_ = [&](app::ViewWindow* view, int32_t menu_id, ui::Point screen, uint32_t) {
    menus.push_back(menu_id);
    client::RunViewContextMenu(view, menu_id, screen, [] { return nullptr; });
  };
  // The operator's choice, found in the menu or its sub-menus.
  std::function<QAction*(QMenu*)> choose = [&](QMenu* menu) -> QAction* {
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->menu()) {
        if (QAction* inner = choose(action->menu())) chosen = inner;
        continue;
      }
      offered.push_back(ui::MenuCommandId(action));
      if (ui::MenuCommandId(action) == kManualInputCommand && action->isEnabled())
        chosen = action;
    }
    return chosen;
  };
  client::SetMenuPopup([&](QMenu* menu, ui::Point) { return choose(menu); });
  int32_t dialog_code = -1;
  std::string dialog_name;
  views::ObjectDialogs dialogs;
  dialogs.manual_input = [&](const model::ItemLink& link, bool manual) {
    ui::ManualInputDialog dialog(&server_.configuration(), &server_.metrix(), link, manual,
                                 /*confirm_control=*/true);
    dialog_code = ui::RunWithSteps(&dialog, widget_.data(),
                                   {{ui::AtOnce(), [&] {
                                       dialog_name = dialog.GetItemText(ui::ManualInputDialog::kName);
                                       // The state it offers is the other one: 0.
                                       EXPECT_EQ(dialog.GetComboSelection(
                                                     ui::ManualInputDialog::kState),
                                                 0);
                                       static_cast<QPushButton*>(
                                           dialog.GetItem(ui::ManualInputDialog::kOk))
                                           ->click();
                                     }}});
  };
  parts_.dialogs = std::move(dialogs);

  QTest::mouseClick(widget_->canvas(), Qt::RightButton, {}, kSwitch);
  EXPECT_EQ(menus, std::vector<int32_t>{views::SchemeView::kContextMenu});
  EXPECT_NE(std::find(offered.begin(), offered.end(), kManualInputCommand), offered.end())
      << testing::PrintToString(offered);
  EXPECT_EQ(dialog_code, 1);
  EXPECT_EQ(dialog_name, server_.configuration().GetObjectName(model::TABLE_TS, 1));

  model::ItemLink ts1(server_.metrix().OpenItem("TS.1"));
  ASSERT_TRUE(RunUntil([&] {
    const model::TVQ& value = ts1.source()->current();
    return value.value == 0.0 && (value.qualifier & model::QUALITY_MANUAL) != 0;
  })) << server_.Output();
  ASSERT_TRUE(RunUntil([&] { return Pixel(40, 40) == qRgb(0, 0xC0, 0); })) << server_.Output();
  EXPECT_EQ(Shown(1, kAttrPosition), u"откл");
}

// A manual value on TIT.3 crosses its limit: the server raises an event the
// gauge shows unacknowledged; a double click on the gauge acknowledges it.
TEST_F(SchemeE2eTest, ADoubleClickAcknowledgesTheElementsEvent) {
  constexpr model::RowRef kTit3{model::TABLE_TIT, 3};
  UseEvents();
  ASSERT_NO_FATAL_FAILURE(OpenView());
  server_.metrix().Control(nullptr, model::TABLE_TIT, 3, 41.5, 0, 0x2);
  ASSERT_TRUE(RunUntil([&] {
    return events_->HasUnacknowledged(kTit3) &&
           Shown(2, kAttrCompositeStyle).find(u"НеКвитировано") != std::u16string::npos;
  })) << server_.Output() << base::WideToNarrow(Shown(2, kAttrCompositeStyle));

  QTest::mouseDClick(widget_->canvas(), Qt::LeftButton, {}, kGauge);
  ASSERT_TRUE(RunUntil([&] {
    return !events_->HasUnacknowledged(kTit3) &&
           Shown(2, kAttrCompositeStyle).find(u"НеКвитировано") == std::u16string::npos;
  })) << server_.Output();
}

// Records the views opened for objects and opens schemes as the page does.
class SchemeSite : public app::ObjectWindowSite {
 public:
  explicit SchemeSite(std::function<app::ViewWindow*(const std::string&)> open)
      : open_(std::move(open)) {}
  app::ViewWindow* GetActiveView() override { return nullptr; }
  app::ViewWindow* OpenWindow(const app::WindowDescriptor& descriptor, bool) override {
    opened.push_back(descriptor.path);
    return open_(descriptor.path);
  }
  std::vector<std::string> opened;

 private:
  std::function<app::ViewWindow*(const std::string&)> open_;
};

// The scheme once shown, the catalogue knows it shows TS.1: command 138 of
// a value table whose current row is TS.1 opens it again, TS.1 marked.
TEST_F(SchemeE2eTest, TheSchemeCommandOfAValueTableOpensTheSchemeMarkingTheObject) {
  server_.metrix().Control(nullptr, model::TABLE_TS, 1, 1.0, 0, kManualLocked);
  ASSERT_NO_FATAL_FAILURE(OpenView());
  ASSERT_TRUE(RunUntil([&] { return Shown(1, kAttrPosition) == u"вкл"; })) << server_.Output();
  CloseView();
  ASSERT_EQ(Catalog()->FindSchemesHolding(model::TABLE_TS, 1).size(), 1u);

  views::RegisterSchemeView();
  parts_.scheme_opener = [this](app::ObjectWindowSite* site, const model::ItemLink& link) {
    views::OpenSchemeOfLink(&server_.configuration(), Catalog(), site, link);
  };
  SchemeSite site([&](const std::string& name) -> app::ViewWindow* {
    OpenView(name);
    return view_.get();
  });
  context_.object_windows = &site;
  parts_.site = &site;
  app::WindowDescriptor page(app::FindWindowType(views::ValueTable::kWindowType));
  app::StateSection& item = page.AddSection("Item");
  item.SetInt("ix", 1);
  item.SetValue("path", "=TS.1");
  views::ValueTable table{context_};
  table.Attach(nullptr, page);
  ASSERT_EQ(table.table_size(), 1);
  ASSERT_TRUE(RunUntil([&] { return table.row_at(0)->link().source() != nullptr; }));
  table.grid()->SelectCell(0, 0, false);

  app::CommandTarget* target = table.FindCommandTarget(kSchemeCommand);
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(target->IsCommandEnabled(kSchemeCommand));
  target->OnCommand(kSchemeCommand);
  EXPECT_EQ(site.opened, std::vector<std::string>{"demo.sde"});
  ASSERT_TRUE(view_);
  EXPECT_EQ(view_->document()->marked(), view_->document()->FindById(1));
}

}  // namespace
}  // namespace scheme
