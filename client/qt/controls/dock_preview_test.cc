/*
 * Runs the dock layout in a real Qt window and checks that a preview rectangle opens, keeps and
 * closes the preview window, and that the focus moves the active mark from pane to pane. The
 * fixture gives each test a new window with an empty layout in it.
 */
#include "client/qt/controls/dock_preview.h"

#include <QApplication>
#include <QWidget>

#include "client/controls/dock.h"
#include "client/qt/controls/install.h"
#include "client/qt/element_window.h"
#include "client/ui/data_object.h"
#include "client/ui/focus_tracker.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

class DockWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Comes first: the layout's preview is made by the factory installed here, and Current() knows
    // only that kind.
    InstallQtControls();
    window_.Create(nullptr);
    layout_ = new DockLayout;
    window_.SetContent(layout_);
    window_.Show(Size{400, 300}, "dock");
  }
  ElementWindow window_;
  DockLayout* layout_ = nullptr;
};

TEST_F(DockWindowTest, ThePreviewIsATranslucentWindowThatTakesNothing) {
  layout_->SetPreview(Rect{10, 20, 100, 50});
  QtDockPreview* preview = QtDockPreview::Current();
  ASSERT_NE(preview, nullptr);
  QWidget* w = preview->widget();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isWindow());
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_NEAR(w->windowOpacity(), 150.0 / 255.0, 0.01);
  // SetPreview takes client coordinates while a top-level window's geometry is in screen
  // coordinates, so only the corner is converted.
  const Point corner = layout_->ClientToScreen(Point{10, 20});
  EXPECT_EQ(w->geometry(), QRect(corner.x, corner.y, 100, 50));
  // The same rectangle again changes nothing; an empty one ends it.
  layout_->SetPreview(Rect{10, 20, 100, 50});
  EXPECT_EQ(QtDockPreview::Current(), preview);
  layout_->SetPreview(Rect{});
  EXPECT_EQ(QtDockPreview::Current(), nullptr);
}

TEST_F(DockWindowTest, TheFocusInsideAPaneMarksItsCaption) {
  auto* a = new Element;
  auto* b = new Element;
  layout_->Dock(layout_->GetRoot(), kDockCenter, a, "Первая", {}, 50);
  layout_->Dock(layout_->GetRoot(), kDockRight, b, "Вторая", {}, 50);
  DockPaneElement* left = layout_->FindContent(a)->pane;
  DockPaneElement* right = layout_->FindContent(b)->pane;
  right->SetFocus();
  EXPECT_TRUE(right->active());
  EXPECT_TRUE(right->caption()->active());
  EXPECT_FALSE(left->active());
  left->SetFocus();
  EXPECT_TRUE(left->active());
  EXPECT_FALSE(right->caption()->active());
  // Undocked contents leave no focus behind in the pane.
  layout_->Undock(b);
  // Once undocked, the content belongs to the test.
  delete b;
  // The left pane had the focus before the undocking and keeps it.
  EXPECT_EQ(window_.GetFocusTracker()->focused(), left);
}

}  // namespace
}  // namespace ui
