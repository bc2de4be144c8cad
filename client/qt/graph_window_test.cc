// The graph in a shown host window: the pixels it paints (QWidget::grab)
// and the operator's mouse (QTest).
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "client/graph/graph_colour.h"
#include "client/graph/graph_curve.h"
#include "client/graph/graph_pane_stack.h"
#include "client/graph/graph_plot.h"
#include "client/graph/graph_scale.h"
#include "client/graph/graph_time_text.h"
#include "client/graph/point_series.h"
#include "client/qt/element_window.h"
#include "gtest/gtest.h"

namespace graph {
namespace {

constexpr ui::Color kLight = GraphPaneStack::kLightLine;
constexpr double kStart = 45356.0;  // 2024-03-05 00:00 UTC

double Minutes(int32_t n) { return kStart + n * kMinute; }

// A stack of 600 x 421 in a shown window: two panes 200 and 199 high at
// (1, 1) and (1, 202), plots 549 wide, value scales at x 550; the time
// scale at y 401, one minute per pixel from x 11 (kStart at x 11). The
// value scales show 0 to 186: value v at y 193 - v.
class GraphWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::SetDragDistance(4);
    window_.Create(nullptr);
    stack_ = new GraphPaneStack;
    for (int i = 0; i < 2; ++i) stack_->AddPane(new GraphPane);
    window_.SetContent(stack_);
    window_.widget()->resize(600, 421);
    window_.widget()->show();
    stack_->time_scale()->SetRange(GraphRange{kStart, Minutes(529), false, 0});
    ASSERT_EQ(stack_->time_scale()->ValueToPixel(Minutes(100)), 111);
    ASSERT_EQ(stack_->panes()[1]->bounds(), (ui::Rect{1, 202, 599, 199}));
  }

  GraphPane* pane(int i) { return stack_->panes()[i]; }

  // A curve without automatic range whose series shows 0 to 186.
  GraphCurve* AddCurve(int pane_index, PointSeries* series, int32_t flags, ui::Color color) {
    series->SetOwnRange(GraphRange{0, 186, false, 0});
    auto* curve = new GraphCurve;
    curve->set_flags(flags);
    curve->set_color(color);
    curve->SetSeries(series);
    pane(pane_index)->plot()->AddCurve(curve);
    return curve;
  }

  QImage Grab() { return window_.widget()->grab().toImage(); }
  // The pixel at a point of a pane's plot, as 0xFFBBGGRR.
  static ui::Color At(const QImage& image, int32_t x, int32_t y) {
    const QRgb rgb = image.pixel(x, y);
    return ui::MakeColor(qRed(rgb), qGreen(rgb), qBlue(rgb));
  }
  ui::Color PlotPixel(const QImage& image, int pane_index, int32_t x, int32_t y) {
    return At(image, pane(pane_index)->x() + x, pane(pane_index)->y() + y);
  }
  // How many pixels of the plot's row from x0 to x1 (exclusive) have the
  // colour.
  int CountInRow(const QImage& image, int pane_index, int32_t y, int32_t x0, int32_t x1,
                 ui::Color color) {
    int n = 0;
    for (int32_t x = x0; x < x1; ++x) n += PlotPixel(image, pane_index, x, y) == color;
    return n;
  }

  QWidget* widget() { return window_.widget(); }
  void Move(int x, int y, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), widget()->mapToGlobal(QPointF(x, y)),
                     Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget(), &move);
  }
  void Click(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(widget(), button, Qt::NoModifier, QPoint(x, y));
  }

  ui::ElementWindow window_;
  GraphPaneStack* stack_ = nullptr;
};

TEST_F(GraphWindowTest, PaintsSteppedCornersStretchesLimitsTagsGridAndMarkers) {
  PointSeries stepped({{Minutes(100), 50, true}, {Minutes(200), 120, true}, {Minutes(300), 120, true}});
  stepped.SetCurrentValue(120);
  AddCurve(0, &stepped, GraphCurve::kStepped, ui::kRed);
  // Valid, invalid, valid, valid at 100: solid, dotted, solid stretches.
  PointSeries mixed({{Minutes(0), 100, true},
                     {Minutes(100), 100, false},
                     {Minutes(200), 100, true},
                     {Minutes(300), 100, true}});
  mixed.SetLimit(0, 40);
  AddCurve(1, &mixed, 0, ui::kBlue);
  const int32_t time_marker = stack_->time_scale()->AddMarker(Minutes(400));
  pane(0)->value_scale()->AddMarker(160);
  ASSERT_NE(time_marker, 0);

  const QImage image = Grab();
  // The stepped curve: from (111, 143) right to (211, 143), up to (211, 73),
  // right to (311, 73).
  EXPECT_EQ(PlotPixel(image, 0, 150, 143), ui::kRed);
  EXPECT_EQ(PlotPixel(image, 0, 211, 143), ui::kRed);  // the corner
  EXPECT_EQ(PlotPixel(image, 0, 211, 100), ui::kRed);
  EXPECT_EQ(PlotPixel(image, 0, 211, 73), ui::kRed);   // the corner
  EXPECT_EQ(PlotPixel(image, 0, 250, 73), ui::kRed);
  EXPECT_NE(PlotPixel(image, 0, 212, 143), ui::kRed);  // no diagonal, no overshoot
  EXPECT_NE(PlotPixel(image, 0, 150, 120), ui::kRed);
  // Solid, dotted, solid at y 93.
  EXPECT_EQ(CountInRow(image, 1, 93, 12, 110, ui::kBlue), 98);
  const int dotted = CountInRow(image, 1, 93, 112, 210, ui::kBlue);
  EXPECT_GT(dotted, 30);
  EXPECT_LT(dotted, 70);
  EXPECT_EQ(CountInRow(image, 1, 93, 212, 310, ui::kBlue), 98);
  // The dashed limit at 40 across the plot.
  const int dashed = CountInRow(image, 1, 153, 0, 549, ui::kBlue);
  EXPECT_GT(dashed, 549 / 2);
  EXPECT_LT(dashed, 549 - 20);
  // The current value's tag on the value scale, in the curve's colour.
  EXPECT_EQ(PlotPixel(image, 0, 549 + 44, 73 + 8), ui::kRed);
  // Light grid lines: value ticks every 20 (y 193 - 20k), time lines at
  // the half hours (x 41, 101, ..., or a pixel left where the date's
  // fraction rounds down).
  EXPECT_EQ(PlotPixel(image, 0, 30, 153), kLight);
  EXPECT_EQ(CountInRow(image, 0, 20, 39, 43, kLight), 1);
  EXPECT_EQ(PlotPixel(image, 0, 30, 20), ui::kWhite);
  // Black marker lines: the time marker in both plots, the value marker
  // (160 at y 33) in its own.
  EXPECT_EQ(PlotPixel(image, 0, 411, 20), ui::kBlack);
  EXPECT_EQ(PlotPixel(image, 1, 411, 20), ui::kBlack);
  EXPECT_EQ(PlotPixel(image, 0, 30, 33), ui::kBlack);
  EXPECT_NE(PlotPixel(image, 1, 30, 33), ui::kBlack);
  // The time marker's tag: black, 70 wide, centred on the line.
  EXPECT_EQ(At(image, 411 - 34, 401 + 17), ui::kBlack);
  EXPECT_NE(At(image, 411 - 38, 401 + 17), ui::kBlack);
}

// Time labels stand below their ticks, with a blank row between, and the
// current value's tag at the right edge holds its whole text.
TEST_F(GraphWindowTest, LabelsAndTagsAreNotCut) {
  PointSeries series({{Minutes(100), 48.773, true}});
  series.SetCurrentValue(48.773);
  AddCurve(0, &series, 0, ui::kRed);
  const QImage image = Grab();
  image.save(QString::fromStdString(testing::TempDir() + "graph_labels.png"));
  const auto black_in_row = [&](int32_t y, int32_t x0, int32_t x1) {
    int n = 0;
    for (int32_t x = x0; x < x1; ++x) n += At(image, x, y) == ui::kBlack;
    return n;
  };
  constexpr int32_t kTimeTop = 401;
  EXPECT_GT(black_in_row(kTimeTop + 2, 11, 540), 5);  // the ticks
  EXPECT_EQ(black_in_row(kTimeTop + 5, 1, 540), 0);   // between ticks and labels
  int label_pixels = 0;
  for (int32_t y = kTimeTop + 6; y < kTimeTop + 20; ++y) label_pixels += black_in_row(y, 1, 540);
  EXPECT_GT(label_pixels, 100);

  // The tag: red from x 551 to the window's last column 599, 20 rows about
  // the value's y (48.773 at 144 in pane 0, whose top is at 1); text inside,
  // none in its last two columns.
  int text = 0, text_at_end = 0;
  for (int32_t y = 1 + 135; y < 1 + 153; ++y)
    for (int32_t x = 551; x < 600; ++x) {
      if (At(image, x, y) == ui::kRed) continue;
      ++text;
      if (x >= 598) ++text_at_end;
    }
  EXPECT_GT(text, 40);
  EXPECT_EQ(text_at_end, 0);
  EXPECT_EQ(At(image, 599, 1 + 135), ui::kRed);
}

// The value that holds after the last point runs on level, in the pen of
// that point, as far as the series says, cut at the plot's edge.
TEST_F(GraphWindowTest, AHeldValueRunsOnLevelAsFarAsItHolds) {
  struct Case {
    const char* name;
    bool valid;
    double held_until;  // kNoValue: not held
    int32_t last_x;     // the line's last column
  } const kCases[] = {
      {"not held: it stops at its point", true, kNoValue, 111},
      // 350 minutes lie at x 361; a line leaves out its end point.
      {"held up to a time inside the plot", true, Minutes(350), 360},
      {"held past the plot's end", true, Minutes(2000), 548},
      {"held before its point: nothing more", true, Minutes(50), 111},
      {"an invalid value holds dotted", false, Minutes(2000), 548},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PointSeries series({{Minutes(0), 40, true}, {Minutes(100), 100, c.valid}});
    series.set_held_until(c.held_until);
    GraphCurve* curve = AddCurve(0, &series, GraphCurve::kStepped, ui::kBlue);
    const QImage image = Grab();
    int32_t last = -1;
    int blue = 0;
    for (int32_t x = 100; x < 549; ++x) {
      if (PlotPixel(image, 0, x, 93) != ui::kBlue) continue;
      last = x;
      ++blue;
    }
    // A dotted run may end on a gap.
    EXPECT_NEAR(last, c.last_x, c.valid ? 0 : 4);
    const int run = c.last_x - 111 + 1;
    if (c.valid) {
      EXPECT_EQ(blue, run);
    } else {
      EXPECT_GT(blue, run / 4);
      EXPECT_LT(blue, run * 3 / 4);
    }
    pane(0)->plot()->RemoveCurve(curve);
  }
}

// The current value's tag reads on any line colour: its text is black or
// white, whichever contrasts more with the fill, and the text's strokes
// reach the contrast the accessibility guidelines ask of text.
TEST_F(GraphWindowTest, TagTextReadsOnEveryLineColour) {
  const ui::Color kFills[] = {ui::kYellow, ui::MakeColor(0, 255, 255), ui::kLime,
                              ui::MakeColor(255, 0, 255), ui::kRed, ui::kBlue, ui::kBlack,
                              ui::MakeColor(128, 128, 128)};
  for (ui::Color fill : kFills) {
    SCOPED_TRACE(testing::Message() << std::hex << fill);
    PointSeries series({{Minutes(100), 93, true}});
    series.SetCurrentValue(93);
    GraphCurve* curve = AddCurve(0, &series, 0, fill);
    const QImage image = Grab();
    const ui::Rect tag = pane(0)->value_scale()->ValueTagRect(93);
    const int32_t left = pane(0)->x() + pane(0)->value_scale()->x() + tag.x;
    const int32_t top = pane(0)->y() + tag.y;
    int strokes = 0, other = 0;
    for (int32_t y = top + 2; y < top + tag.height - 2; ++y) {
      for (int32_t x = left + 1; x < left + tag.width - 1; ++x) {
        const ui::Color pixel = At(image, x, y);
        if (pixel == fill) continue;
        if (ContrastRatio(pixel, fill) >= kTextContrast) {
          ++strokes;
        } else {
          ++other;  // the glyphs' smoothed edges
        }
      }
    }
    // "93" has a dozen full pixels at least.
    EXPECT_GE(strokes, 12);
    EXPECT_GT(strokes, other / 2);
    pane(0)->plot()->RemoveCurve(curve);
  }
}

TEST_F(GraphWindowTest, TheLegendIsDraggedButStaysInsideItsPane) {
  auto* legend = new GraphOverlayElement(pane(0));
  legend->SetBackground(std::make_unique<ui::SolidBackground>(ui::kSilver));
  pane(0)->plot()->AddOverlay(legend);
  legend->SetBounds(ui::Rect{20, 20, 80, 40});
  const int x = 1 + 30, y = 1 + 30;
  QTest::mousePress(widget(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
  Move(x + 10, y + 10, Qt::LeftButton);
  Move(x + 50, y + 30, Qt::LeftButton);
  EXPECT_EQ(legend->bounds(), (ui::Rect{70, 50, 80, 40}));
  Move(x - 300, y + 900, Qt::LeftButton);
  QTest::mouseRelease(widget(), Qt::LeftButton, Qt::NoModifier, QPoint(x - 300, y + 900));
  EXPECT_EQ(legend->bounds(), (ui::Rect{0, 160, 80, 40}));
  const QImage image = Grab();
  EXPECT_EQ(PlotPixel(image, 0, 5, 195), ui::kSilver);
  EXPECT_EQ(PlotPixel(image, 0, 5, 155), ui::kWhite);
  pane(0)->plot()->RemoveOverlay(legend);
  delete legend;
  EXPECT_TRUE(pane(0)->plot()->overlays().empty());
}

TEST_F(GraphWindowTest, MarkersAreCreatedMovedPlacedSelectedAndDeleted) {
  GraphScale* times = stack_->time_scale();
  const int y = 401 + 10;
  // A click adds a marker that follows the pointer.
  Click(200, y);
  ASSERT_EQ(times->markers().size(), 1u);
  ASSERT_NE(stack_->selected_marker(), nullptr);
  EXPECT_DOUBLE_EQ(times->markers()[0].value, times->PixelToValue(200));
  Move(250, y);
  EXPECT_DOUBLE_EQ(times->markers()[0].value, times->PixelToValue(250));
  // A click places it: no second marker.
  Click(250, y);
  EXPECT_EQ(stack_->selected_marker(), nullptr);
  EXPECT_EQ(times->markers().size(), 1u);
  Move(300, y);
  EXPECT_DOUBLE_EQ(times->markers()[0].value, times->PixelToValue(250));
  // A click on its tag selects it again, again without adding one.
  Click(260, y);
  ASSERT_NE(stack_->selected_marker(), nullptr);
  EXPECT_EQ(times->markers().size(), 1u);
  // More markers while it is selected: the selection holds (the vector
  // grows and moves).
  for (int i = 0; i < 100; ++i) times->AddMarker(Minutes(i));
  Move(350, y);
  EXPECT_DOUBLE_EQ(times->markers()[0].value, times->PixelToValue(350));
  EXPECT_EQ(stack_->selected_marker(), &times->markers()[0]);
  // A right click deletes the selected marker.
  Click(350, y, Qt::RightButton);
  EXPECT_EQ(stack_->selected_marker(), nullptr);
  EXPECT_EQ(times->markers().size(), 100u);
  // A value marker on a pane's scale, deleted by a right click in the stack.
  pane(0)->value_scale()->SetRange(GraphRange{0, 186, false, 0});
  Click(1 + 560, 1 + 100);
  ASSERT_NE(stack_->selected_marker(), nullptr);
  EXPECT_NEAR(stack_->selected_marker()->value, 93, 1);
  Click(1 + 560, 1 + 100);
  EXPECT_EQ(pane(0)->value_scale()->markers().size(), 1u);
  Click(1 + 560, 1 + 100);  // on its tag: selected
  ASSERT_NE(stack_->selected_marker(), nullptr);
  Click(1 + 560, 1 + 100, Qt::RightButton);
  EXPECT_TRUE(pane(0)->value_scale()->markers().empty());
}

TEST_F(GraphWindowTest, ARangeWhereTicksDoNotMovePaintsAndReturns) {
  PointSeries series({{Minutes(10), 1e16, true}, {Minutes(20), 1e16 + 10, true}});
  AddCurve(0, &series, GraphCurve::kStepped | GraphCurve::kPointMarkers, ui::kRed);
  series.SetOwnRange(GraphRange{1e16, 1e16 + 10, false, 0});
  stack_->time_scale()->SetRange(GraphRange{1e16, 1e16 + 10, false, 0});
  EXPECT_EQ(pane(0)->value_scale()->range().min, 1e16);
  const QImage image = Grab();
  EXPECT_EQ(image.width(), 600);
}

TEST_F(GraphWindowTest, TheCurrentPaneFollowsTheFocus) {
  Click(1 + 100, 202 + 50);
  EXPECT_EQ(stack_->current_pane(), pane(1));
  Click(1 + 100, 1 + 50);
  EXPECT_EQ(stack_->current_pane(), pane(0));
  stack_->RemovePane(pane(0));
  EXPECT_EQ(stack_->current_pane(), nullptr);
  EXPECT_EQ(stack_->panes().size(), 1u);
}

}  // namespace
}  // namespace graph
