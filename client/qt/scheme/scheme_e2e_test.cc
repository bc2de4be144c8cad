// The scheme view with the scheme widget against the real server in a fresh
// data folder: a scheme in the client's "public" folder bound to TS.1,
// TIT.3, TIT.1 and the missing TS.999; manual values through the client's
// MetrixData; what the widget paints, what the catalogue keeps, the print.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "client/app/save_file_prompt.h"
#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/link/metrix_data_proxy.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/scheme/scheme_renderer.h"
#include "client/qt/scheme/scheme_widget.h"
#include "client/views/scheme/scheme_catalog.h"
#include "client/views/scheme/scheme_view.h"
#include "common/base/exit_callback.h"
#include "common/model/config_store.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace scheme {
namespace {

constexpr int kWaitMs = 20000;
constexpr uint32_t kManualLocked = 0x2 | 0x4;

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
    std::filesystem::create_directories(dir_.path() + "/server");
    server_ = std::make_unique<server::test::ServerProcess>(SERVER_BINARY, dir_.path() + "/server",
                                                            std::vector<std::string>{});
    ASSERT_TRUE(server_->ready()) << server_->Output();
    connection_ = std::make_unique<client::ClientConnection>();
    connection_->Connect("127.0.0.1", server_->port(), "root", "", false);
    configuration_ = std::make_unique<client::ConfigurationProxy>(connection_.get(), nullptr);
    metrix_ = std::make_unique<client::MetrixDataProxy>(connection_.get(), nullptr);
    model::SetMetrixData(metrix_.get());
    model::SetConfigStore(configuration_.get());
    ASSERT_TRUE(RunUntil([&] { return configuration_->loaded_once() && metrix_->IsConnected(); }))
        << server_->Output();
  }
  void TearDown() override {
    view_.reset();
    delete widget_.data();
    model::SetConfigStore(nullptr);
    model::SetMetrixData(nullptr);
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
  base::ExitCallbackStack exit_stack_;
  std::unique_ptr<server::test::ServerProcess> server_;
  std::unique_ptr<client::ClientConnection> connection_;
  std::unique_ptr<client::ConfigurationProxy> configuration_;
  std::unique_ptr<client::MetrixDataProxy> metrix_;
  QPointer<SchemeWidget> widget_;
  std::unique_ptr<views::SchemeView> view_;
};

TEST_F(SchemeE2eTest, ShowsLiveValuesKeepsTheCatalogueAndPrints) {
  metrix_->Control(nullptr, model::TABLE_TS, 1, 1.0, 0, kManualLocked);
  metrix_->Control(nullptr, model::TABLE_TIT, 3, 50.0, 0, kManualLocked);

  widget_ = new SchemeWidget;
  widget_->resize(500, 300);
  widget_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_));
  view_ = std::make_unique<views::SchemeView>();
  app::WindowDescriptor descriptor(nullptr);
  descriptor.path = "demo.sde";
  view_->LoadState(descriptor);
  view_->OnSchemeComponentCreated(widget_);
  ASSERT_TRUE(view_->document());
  EXPECT_EQ(view_->caption(), "Ввод 1");

  ASSERT_TRUE(RunUntil([&] {
    return Shown(1, kAttrPosition) == u"вкл" && Shown(2, kAttrBaseValue) == u"50" &&
           !Shown(3, kAttrText).empty();
  })) << server_->Output();
  // A manual value is no bad quality; the missing TS is listed missing.
  EXPECT_EQ(Shown(1, kAttrCompositeStyle), u"[]");
  EXPECT_EQ(Shown(4, kAttrCompositeStyle), u"[НЕСуществующийТС]");

  ASSERT_TRUE(RunUntil([&] { return Pixel(40, 40) == qRgb(0xE0, 0, 0); }));  // state 1's look
  EXPECT_EQ(Pixel(120, 200), qRgb(0, 0, 255));    // the gauge half full...
  EXPECT_EQ(Pixel(120, 40), qRgb(255, 255, 255));  // ...and half empty
  EXPECT_EQ(Pixel(220, 140), QColor(kMissingGrey).rgb());  // TS.999 crossed out
  EXPECT_NE(Pixel(200, 110), qRgb(255, 255, 0));

  // The catalogue keeps the scheme's objects for the next run.
  views::SchemeCatalog& catalog = views::SchemeCatalog::Instance();
  EXPECT_EQ(catalog.FindSchemesHolding(model::TABLE_TIT, 3).size(), 1u);
  ASSERT_TRUE(catalog.SaveCache());
  const std::string cache = test_support::ReadFile(data_ + "/display-cache.xml");
  EXPECT_NE(cache.find("path=\"TS.1\""), std::string::npos) << cache;
  EXPECT_NE(cache.find("path=\"TIT.3\""), std::string::npos) << cache;
  EXPECT_EQ(cache.find("TS.999"), std::string::npos) << cache;

  // The switch back to 0 by hand: the view follows.
  metrix_->Control(nullptr, model::TABLE_TS, 1, 0.0, 0, kManualLocked);
  ASSERT_TRUE(RunUntil([&] { return Pixel(40, 40) == qRgb(0, 0xC0, 0); })) << server_->Output();

  // Marking an object the scheme shows, and print.
  EXPECT_TRUE(view_->ShowObject({model::TABLE_TIT, 3}));
  EXPECT_EQ(view_->document()->marked(), view_->document()->FindById(2));
  const std::string pdf = dir_.path() + "/scheme.pdf";
  app::SetSaveFileDialog([&](const app::SaveFileRequest&, std::string* path) {
    *path = pdf;
    return true;
  });
  view_->OnCommand(views::SchemeView::kPrintCommand);
  app::SetSaveFileDialog(nullptr);
  EXPECT_EQ(test_support::ReadFile(pdf).substr(0, 5), "%PDF-");
}

}  // namespace
}  // namespace scheme
