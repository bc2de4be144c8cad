// The graph view and the values over a period shown in a window: the
// pictures of a graph after one and two drops (the legend's colour marks
// tell the lines' colours and places) and of the period table following its
// last row; the start-time dialog on Qt.
#include <QDateEdit>
#include <QImage>
#include <QPushButton>
#include <QTimeEdit>

#include <memory>
#include <string>

#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/dialogs/period_dialogs.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/ui/root_element.h"
#include "client/views/graph/graph_view.h"
#include "client/views/graph/graph_view_test_support.h"
#include "client/views/graph/period_value_table.h"
#include "testing/local_zone.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"

namespace ui {
namespace {

// The colour of a pixel as the toolkit writes colours (0xFFBBGGRR).
Color PixelAt(const QImage& image, int x, int y) {
  const QRgb rgb = image.pixel(x, y);
  return MakeColor(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

class GraphViewsWindowTest : public views::GraphViewsFixture {
 protected:
  template <class View>
  std::unique_ptr<View> Make(const app::WindowDescriptor& descriptor) {
    auto view = std::make_unique<View>(Context());
    view->Attach(nullptr, descriptor);
    return view;
  }
  QImage Show(app::ViewWindow* view, Size size, const char* file) {
    window_.Create(nullptr);
    window_.SetContent(view->content_element());
    window_.Show(size, view->GetTitle());
    test_support::RunTurns(loop_, 5);
    QImage image = window_.widget()->grab().toImage();
    EXPECT_TRUE(image.save(QString::fromUtf8(PICTURE_FOLDER) + "/" + file));
    return image;
  }
  void Hide(app::ViewWindow* view) { window_.root()->RemoveChild(view->content_element()); }

  ElementWindow window_;
};

TEST_F(GraphViewsWindowTest, DropsShowPanesWithLegendsInTheLinesColours) {
  auto view = Make<views::GraphView>(app::WindowDescriptor(app::FindWindowType(104)));
  view->AddObject({model::TABLE_TIT, 1}, app::ViewWindow::kAppendObject);
  QImage image = Show(view.get(), Size{800, 500}, "graph_view_one.png");
  EXPECT_EQ(view->GetTitle(), "display TIT.1");
  // The legend at the plot's top-left corner: a white box, the line's
  // colour mark in its first row, the name in black beside it.
  EXPECT_EQ(PixelAt(image, 7, 8), kBlack);
  EXPECT_EQ(PixelAt(image, 14, 3), kWhite);
  Hide(view.get());

  view->AddObject({model::TABLE_TIT, 2}, app::ViewWindow::kAppendObject);
  image = Show(view.get(), Size{800, 500}, "graph_view_two.png");
  const std::vector<views::GraphViewPane*> panes = view->stack()->view_panes();
  ASSERT_EQ(panes.size(), 2u);
  EXPECT_EQ(PixelAt(image, 7, panes[1]->y() + 8), kBlue);
  EXPECT_EQ(PixelAt(image, 7, 8), kBlack);
  // The legend names its line; a wider name widens the legend.
  EXPECT_GT(panes[0]->legend()->width(), 252);
  Hide(view.get());
}

TEST_F(GraphViewsWindowTest, ThePeriodTableFollowsItsLastRow) {
  test_support::LocalZone zone;
  app::WindowDescriptor descriptor(app::FindWindowType(114));
  descriptor.AddSection("Item").SetValue("path", "TIT.1");
  auto view = Make<views::PeriodValueTable>(descriptor);
  model::TestItem* item = Item("TIT.1");
  const base::FileTime from = view->link().from_time();
  for (int i = 1; i <= 40; ++i) {
    const base::FileTime t = from + i * 60 * base::kFileTimePerSecond;
    const model::TVQ late[] = {{i * 1.5, i % 7 == 0 ? 0x21u : 0u, t, t}};
    item->EmitLate(late);
  }
  const QImage image = Show(view.get(), Size{620, 300}, "period_value_table.png");
  EXPECT_EQ(view->grid()->GetCurrentRow(), 39);
  EXPECT_GE(view->grid()->first_visible_row(), 25);
  EXPECT_EQ(view->GetColumnTitle(view->grid(), 1), "Значение, kV");
  Hide(view.get());
}

TEST(StartTimeDialogTest, ShowsAndGivesLocalTime) {
  test_support::LocalZone zone;  // UTC+3
  HostedMessageLoop loop;
  test_support::LoopGuard guard(&loop, 10000);
  const base::FileTime shown = base::TimeFieldsToFileTime({2024, 3, 5, 0, 7, 8, 9, 0});
  StartTimeDialog dialog(shown);
  QWidget owner;
  owner.resize(400, 300);
  owner.show();
  const int32_t code = RunWithSteps(&dialog, &owner,
                                    {{AtOnce(), [&] {
                                        auto* date = qobject_cast<QDateEdit*>(
                                            dialog.GetItem(StartTimeDialog::kDate));
                                        auto* time = qobject_cast<QTimeEdit*>(
                                            dialog.GetItem(StartTimeDialog::kTime));
                                        ASSERT_NE(date, nullptr);
                                        ASSERT_NE(time, nullptr);
                                        EXPECT_EQ(date->date(), QDate(2024, 3, 5));
                                        EXPECT_EQ(time->time(), QTime(10, 8, 9));
                                        date->setDate(QDate(2024, 3, 4));
                                        time->setTime(QTime(23, 30, 0));
                                        ExpectNothingCut(dialog.window());
                                        qobject_cast<QPushButton*>(
                                            dialog.GetItem(DialogHost::kOk))->click();
                                      }}});
  EXPECT_EQ(code, DialogHost::kOk);
  EXPECT_EQ(dialog.time(), base::TimeFieldsToFileTime({2024, 3, 4, 0, 20, 30, 0, 0}));
}

}  // namespace
}  // namespace ui
