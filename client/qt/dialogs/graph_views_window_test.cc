// The graph view and the values over a period shown in a window: the
// pictures of a graph after one and two drops (the legend's colour marks
// tell the lines' colours and places), of the time axis at every period
// and width, of a TS pane's value scale and legend, of values held up to
// now or the period's end or a lost link, of a live axis moving with the
// clock, of twelve lines in their colours with their tags, and of the
// period table following its last row; the start-time dialog on Qt.
#include <QCoreApplication>
#include <QDateEdit>
#include <QImage>
#include <QPushButton>
#include <QTimeEdit>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/app/command_ids.h"
#include "client/app/operator_prompts.h"
#include "client/graph/graph_colour.h"
#include "client/graph/graph_plot.h"
#include "client/graph/graph_scale.h"
#include "client/link/time_text.h"
#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/dialogs/period_dialogs.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/ui/canvas.h"
#include "client/ui/root_element.h"
#include "client/views/graph/graph_view.h"
#include "client/views/graph/graph_view_test_support.h"
#include "client/views/graph/period_value_table.h"
#include "testing/fake_file_time.h"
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

// Where an element lies in the window.
Point WindowOrigin(const Element* element) {
  Point origin{0, 0};
  for (; element != nullptr; element = element->parent()) {
    origin.x += element->x();
    origin.y += element->y();
  }
  return origin;
}

// Whether a pixel is ink (not the graph's white).
bool IsInk(const QImage& image, int x, int y) { return PixelAt(image, x, y) != kWhite; }

// The time axis's labels at every period of the menu and at three widths:
// each label is drawn whole where its tick is, and the ink of two
// neighbouring labels never meets: a blank gap of some pixels lies between.
TEST_F(GraphViewsWindowTest, TimeLabelsNeverOverlapAtAnyPeriodOrWidth) {
  test_support::LocalZone zone;  // UTC+3
  const base::FileTime now = base::TimeFieldsToFileTime({2024, 11, 18, 0, 7, 0, 0, 0});
  test_support::FakeFileTime clock(now);
  const auto at = [](uint16_t year, uint16_t month, uint16_t day) {
    return base::TimeFieldsToFileTime({year, month, day, 0, 0, 0, 0, 0});
  };
  struct Period {
    const char* name;
    int32_t command;
    app::EventInterval interval;  // for "Другой..."
  };
  const Period kPeriods[] = {
      {"day", app::kDayCommand, {}},
      {"week", app::kWeekCommand, {}},
      {"month", app::kMonthCommand, {}},
      {"another: one day", app::kIntervalCommand,
       {at(2024, 11, 15), false, at(2024, 11, 16), false}},
      {"another: two hours", app::kIntervalCommand,
       {at(2024, 11, 15), false, at(2024, 11, 15) + 7200 * base::kFileTimePerSecond, false}},
      {"another: a year", app::kIntervalCommand, {at(2023, 11, 1), true, at(2024, 11, 1), true}},
  };
  constexpr int kGap = 4;  // blank columns at least between two labels
  for (const Period& period : kPeriods) {
    for (int32_t width : {400, 800, 1600}) {
      SCOPED_TRACE(testing::Message() << period.name << " at " << width << " px");
      app::SetIntervalAsker([&](app::EventInterval* interval) {
        *interval = period.interval;
        return true;
      });
      auto view = Make<views::GraphView>(app::WindowDescriptor(app::FindWindowType(104)));
      view->AddObject({model::TABLE_TIT, 1}, app::ViewWindow::kAppendObject);
      view->OnCommand(period.command);
      const std::string file = std::string("graph_axis_") + std::to_string(period.command) + "_" +
                               std::to_string(width) + "_" +
                               std::to_string(&period - kPeriods) + ".png";
      const QImage image = Show(view.get(), Size{width, 300}, file.c_str());
      graph::GraphScale* axis = view->stack()->time_scale();
      const Point origin = WindowOrigin(axis);
      // The labels the axis draws: those that fit inside it.
      struct Label {
        int32_t left, right;
        std::string text;
      };
      std::vector<Label> labels;
      axis->ForEachTick([&](double tick) {
        const std::string text = axis->TickLabel(tick);
        const int32_t w = MeasureText(text, view->stack()->font()).width;
        const int32_t x = axis->ValueToPixel(tick);
        if (x - (w / 2 + 1) < 0 || x + w / 2 + 1 > axis->width()) return;
        labels.push_back({origin.x + x - w / 2 - 1, origin.x + x + w / 2 + 1, text});
      });
      ASSERT_GE(labels.size(), 2u);
      // Ink columns of the label rows.
      std::vector<bool> ink(image.width(), false);
      for (int x = 0; x < image.width(); ++x) {
        for (int y = origin.y + 6; y < origin.y + axis->height() && y < image.height(); ++y)
          ink[x] = ink[x] || IsInk(image, x, y);
      }
      int32_t last_right = -1000;
      for (const Label& label : labels) {
        SCOPED_TRACE(label.text);
        int first = -1, last = -1;
        for (int x = std::max(label.left, 0); x <= label.right && x < image.width(); ++x) {
          if (!ink[x]) continue;
          if (first < 0) first = x;
          last = x;
        }
        ASSERT_GE(first, 0) << "no ink";
        // Whole: the ink reaches both ends of the measured text.
        EXPECT_LE(first - label.left, 3);
        EXPECT_LE(label.right - last, 3);
        // Apart: blank columns between this label and the one before.
        EXPECT_GE(first - last_right, kGap + 1);
        last_right = last;
      }
      // No ink but the labels'.
      int stray = 0;
      for (int x = 0; x < image.width(); ++x) {
        bool in_label = false;
        for (const Label& label : labels)
          in_label = in_label || (x >= label.left && x <= label.right);
        stray += ink[x] && !in_label;
      }
      EXPECT_EQ(stray, 0);
      // The year axis names the year where a new one begins, and only
      // there.
      std::vector<std::string> with_year;
      for (const Label& label : labels) {
        if (label.text.find("202") != std::string::npos) with_year.push_back(label.text);
      }
      if (period.command == app::kIntervalCommand && &period == &kPeriods[5]) {
        EXPECT_EQ(with_year, std::vector<std::string>{"2024"});
      } else {
        EXPECT_TRUE(with_year.empty());
      }
      Hide(view.get());
    }
  }
  app::SetIntervalAsker(nullptr);
}

// The columns of a picture's row between two x (exclusive) whose pixels
// differ from the colour: the first and the last, or -1 for none.
std::pair<int, int> InkSpan(const QImage& image, int y0, int y1, int x0, int x1, Color colour) {
  int first = -1, last = -1;
  for (int x = x0; x < x1; ++x) {
    for (int y = y0; y < y1; ++y) {
      if (PixelAt(image, x, y) == colour) continue;
      if (first < 0) first = x;
      last = x;
      break;
    }
  }
  return {first, last};
}

// A TS pane's value scale is as wide as its longest label: the current
// value's tag holds "Отключено" whole, and the scale's tick labels too; so
// does the legend's value column.
TEST_F(GraphViewsWindowTest, ATsPaneShowsItsLongestValueTextWhole) {
  auto view = Make<views::GraphView>(app::WindowDescriptor(app::FindWindowType(104)));
  view->AddObject({model::TABLE_TS, 2}, app::ViewWindow::kAppendObject);
  const base::FileTime now = base::FileTimeNow();
  Item("TS.2")->Emit({0, 0, now, now});
  const QImage image = Show(view.get(), Size{600, 300}, "graph_ts_scale.png");
  views::GraphViewPane* pane = view->stack()->view_panes()[0];
  graph::GraphScale* scale = pane->value_scale();
  const Point origin = WindowOrigin(scale);
  const FontRef& font = view->stack()->font();
  const int32_t closed = MeasureText("Включено", font).width;
  const int32_t open = MeasureText("Отключено", font).width;
  ASSERT_GT(closed, graph::GraphPane::kScaleWidth - 8);  // it did not fit before
  EXPECT_GE(scale->width(), open + 8);
  EXPECT_EQ(view->stack()->scale_width(), scale->width());
  // The tag: the line's colour from the scale's second column to its
  // right edge, with text inside that ends clear of the edge.
  const ui::Rect tag = scale->ValueTagRect(0);
  const int mid = origin.y + tag.y + tag.height / 2;
  const Color colour = pane->first_line()->color();
  EXPECT_EQ(PixelAt(image, origin.x + 1, mid - 8), colour);
  EXPECT_EQ(PixelAt(image, origin.x + scale->width() - 1, mid - 8), colour);
  int text_left = -1, text_right = -1;
  for (int x = origin.x + 1; x < origin.x + scale->width(); ++x) {
    for (int y = mid - 6; y <= mid + 6; ++y) {
      if (PixelAt(image, x, y) == colour) continue;
      if (text_left < 0) text_left = x;
      text_right = x;
    }
  }
  ASSERT_GE(text_left, 0);
  EXPECT_GE(text_right - text_left + 1, open - 2);
  EXPECT_LT(text_right, origin.x + scale->width() - 1);
  // The legend's value "= Отключено": whole, then a gap before the time.
  views::GraphLegend* legend = pane->legend();
  const Point at = WindowOrigin(legend);
  const int32_t value_width = MeasureText("= Отключено", font).width;
  const auto [first, last] =
      InkSpan(image, at.y + 3, at.y + 2 + views::GraphLegend::kRowHeight,
              at.x + legend->value_column_x(), at.x + legend->value_column_x() + legend->value_width(),
              kWhite);
  ASSERT_GE(first, 0);
  EXPECT_GE(last - first + 1, value_width - 2);
  EXPECT_LT(last, at.x + legend->value_column_x() + legend->value_width() - 3);
  // The time axis ends where the value scales begin.
  graph::GraphScale* axis = view->stack()->time_scale();
  EXPECT_LE(WindowOrigin(axis).x + axis->width(), origin.x + 1);
  Hide(view.get());
}

// A state held since its last sample is drawn up to now: to the right
// edge of a live graph, to the end of a past period it lasted through, and
// no further than now on an axis that reaches past it.
TEST_F(GraphViewsWindowTest, AHeldStateIsDrawnUpToNowOrThePeriodsEnd) {
  test_support::LocalZone zone;  // UTC+3
  const base::FileTime now = base::TimeFieldsToFileTime({2024, 11, 18, 0, 7, 0, 0, 0});
  test_support::FakeFileTime clock(now);
  constexpr base::FileTime kMinute = 60 * base::kFileTimePerSecond;
  struct Case {
    const char* name;
    app::EventInterval interval;  // none: an hour up to now, following
    base::FileTime since;         // "Отключено" since then, not changed after
    bool ends_at_now;             // else it reaches the plot's right edge
  } const kCases[] = {
      // The axis of a live graph ends at now (a margin of the plot lies
      // beyond it).
      {"live, for 20 minutes", {}, now - 20 * kMinute, true},
      {"live, since before the axis", {}, now - 120 * kMinute, true},
      {"a past period", {now - 300 * kMinute, false, now - 180 * kMinute, false},
       now - 240 * kMinute, false},
      {"a period that reaches past now", {now - 60 * kMinute, false, now + 60 * kMinute, false},
       now - 30 * kMinute, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An item of its own for each case: its values never go back in time.
    const int32_t id = static_cast<int32_t>(&c - kCases) + 2;
    auto view = Make<views::GraphView>(app::WindowDescriptor(app::FindWindowType(104)));
    view->AddObject({model::TABLE_TS, id}, app::ViewWindow::kAppendObject);
    if (c.interval.from != 0) {
      app::SetIntervalAsker([&](app::EventInterval* interval) {
        *interval = c.interval;
        return true;
      });
      view->OnCommand(app::kIntervalCommand);
      app::SetIntervalAsker(nullptr);
    }
    Item("TS." + std::to_string(id))->Emit({0, 0, c.since, c.since});
    const std::string file = "graph_held_state_" + std::to_string(&c - kCases) + ".png";
    const QImage image = Show(view.get(), Size{800, 300}, file.c_str());
    views::GraphViewPane* pane = view->stack()->view_panes()[0];
    graph::GraphPlot* plot = pane->plot();
    const Color colour = pane->first_line()->color();
    const Point origin = WindowOrigin(plot);
    const int y = origin.y + pane->value_scale()->ValueToPixel(0);
    graph::GraphScale* axis = view->stack()->time_scale();
    const int32_t start = std::max(axis->ValueToPixel(client::FileTimeToVariantDate(c.since)), 0);
    // A line leaves out its end point; one cut at the plot's edge reaches
    // its last column.
    const auto end_at = [&](base::FileTime time) {
      return c.ends_at_now ? axis->ValueToPixel(client::FileTimeToVariantDate(time)) - 1
                           : plot->width() - 1;
    };
    // The line's run in its colour: first and last column, and how many.
    struct Run {
      int first = -1, last = -1, count = 0;
    };
    const auto run_of = [&](const QImage& picture) {
      Run run;
      for (int x = origin.x; x < origin.x + plot->width(); ++x) {
        if (PixelAt(picture, x, y) != colour) continue;
        if (run.first < 0) run.first = x - origin.x;
        run.last = x - origin.x;
        ++run.count;
      }
      return run;
    };
    const Run run = run_of(image);
    EXPECT_LE(std::abs(run.first - start), 1);
    EXPECT_EQ(run.last, end_at(now));
    EXPECT_EQ(run.count, run.last - run.first + 1);  // unbroken
    if (c.interval.to > now) {
      // Ten minutes on, the plot is repainted (Qt paints what the graph
      // invalidated) and the line is longer. The paints the window's
      // showing asked for come first.
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      ASSERT_EQ(run_of(window_.back_buffer()).last, end_at(now));
      test_support::FakeFileTime::Set(now + 10 * kMinute);
      EXPECT_TRUE(test_support::RunUntil(loop_, [&] {
        QCoreApplication::processEvents();
        return run_of(window_.back_buffer()).last == end_at(now + 10 * kMinute);
      }, 30000));
      test_support::FakeFileTime::Set(now);
    }
    Hide(view.get());
  }
}

// The runs of a colour along a row of the plot: [first, last] columns of
// each, in plot coordinates.
std::vector<std::pair<int, int>> RunsOf(const QImage& image, Point plot, int width, int y,
                                        Color colour) {
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < width; ++x) {
    if (PixelAt(image, plot.x + x, y) != colour) continue;
    if (!runs.empty() && runs.back().second == x - 1) {
      runs.back().second = x;
    } else {
      runs.emplace_back(x, x);
    }
  }
  return runs;
}

// A live graph of one TS on a clock set by hand.
class LiveGraphTest : public GraphViewsWindowTest {
 protected:
  static constexpr base::FileTime kMinute = 60 * base::kFileTimePerSecond;

  std::unique_ptr<views::GraphView> Open(int32_t ts) {
    auto view = Make<views::GraphView>(app::WindowDescriptor(app::FindWindowType(104)));
    view->AddObject({model::TABLE_TS, ts}, app::ViewWindow::kAppendObject);
    return view;
  }

  test_support::LocalZone zone_;
  const base::FileTime now_ = base::TimeFieldsToFileTime({2024, 11, 18, 0, 7, 0, 0, 0});
  test_support::FakeFileTime clock_{now_};
};

// A live graph whose only line holds one value and gets no new samples:
// its axis ends at now and moves on with the clock, minutes or past its
// whole span, and the held line runs up to now.
TEST_F(LiveGraphTest, ALiveGraphsAxisMovesWithTheClock) {
  const base::FileTime since = now_ - 20 * kMinute;
  auto view = Open(2);
  Item("TS.2")->Emit({0, model::QUALITY_MANUAL, since, since});
  Show(view.get(), Size{800, 300}, "graph_live_clock_0.png");
  views::GraphViewPane* pane = view->stack()->view_panes()[0];
  graph::GraphPlot* plot = pane->plot();
  graph::GraphScale* axis = view->stack()->time_scale();
  const Point origin = WindowOrigin(plot);
  const int y = origin.y + pane->value_scale()->ValueToPixel(0);
  const Color colour = pane->first_line()->color();
  const double span = axis->range().max - axis->range().min;
  const auto date = [](base::FileTime time) { return client::FileTimeToVariantDate(time); };
  ASSERT_DOUBLE_EQ(axis->range().max, date(now_));
  const struct Step {
    base::FileTime now;
    const char* file;
  } kSteps[] = {{now_ + 10 * kMinute, "graph_live_clock_1.png"},
                {now_ + 300 * kMinute, "graph_live_clock_2.png"}};
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.file);
    test_support::FakeFileTime::Set(step.now);
    // The axis ends at now, within a pixel, and keeps its span; the line
    // reaches the column before now's.
    std::vector<std::pair<int, int>> runs;
    EXPECT_TRUE(test_support::RunUntil(loop_, [&] {
      QCoreApplication::processEvents();
      runs = RunsOf(window_.back_buffer(), origin, plot->width(), y, colour);
      return std::abs(axis->range().max - date(step.now)) * plot->width() < span &&
             runs.size() == 1 && runs[0].second == axis->ValueToPixel(date(step.now)) - 1;
    }, 30000));
    EXPECT_NEAR(axis->range().max - axis->range().min, span, 1e-9);
    const int start = axis->ValueToPixel(date(since));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_LE(std::abs(runs[0].first - std::max(start, 0)), 1);
    EXPECT_TRUE(window_.back_buffer().save(QString::fromUtf8(PICTURE_FOLDER) + "/" + step.file));
  }
  Hide(view.get());
}

// A value in force when the link was lost is drawn up to the loss: not on
// while the link is down, not across a restart that lost it up to the next
// value; a value the server gives again after the link is back holds on
// from then.
TEST_F(LiveGraphTest, AHeldValueEndsWhereTheLinkWasLost) {
  const base::FileTime since = now_ - 50 * kMinute;
  const base::FileTime down = now_ - 40 * kMinute;
  const base::FileTime up = now_ - 30 * kMinute;
  const base::FileTime next = now_ - 20 * kMinute;
  struct Case {
    const char* name;
    bool back;     // the link came back at `up`
    bool resumed;  // with the held value still in force
    bool next;     // "Отключено" at `next`
  } const kCases[] = {
      {"lost, not back", false, false, false},
      {"a restart without the value, then a new one", true, false, true},
      {"lost and back with the value kept", true, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int32_t id = static_cast<int32_t>(&c - kCases) + 2;
    auto view = Open(id);
    // The legend would hide the top level.
    view->OnCommand(app::kLegendCommand);
    model::TestItem* item = Item("TS." + std::to_string(id));
    const model::TVQ held{1, model::QUALITY_MANUAL, since, since};
    item->Emit(held);
    ASSERT_TRUE(item->BeginOutage(down));
    if (c.back) item->EndOutage(up, c.resumed ? &held : nullptr);
    if (c.next) item->Emit({0, model::QUALITY_MANUAL, next, next});
    const std::string file = "graph_held_outage_" + std::to_string(&c - kCases) + ".png";
    const QImage image = Show(view.get(), Size{800, 300}, file.c_str());
    views::GraphViewPane* pane = view->stack()->view_panes()[0];
    graph::GraphPlot* plot = pane->plot();
    graph::GraphScale* axis = view->stack()->time_scale();
    const Point origin = WindowOrigin(plot);
    const Color colour = pane->first_line()->color();
    const auto x = [&](base::FileTime time) {
      return axis->ValueToPixel(client::FileTimeToVariantDate(time));
    };
    const auto runs_at = [&](double value) {
      return RunsOf(image, origin, plot->width(),
                    origin.y + pane->value_scale()->ValueToPixel(value), colour);
    };
    // The held value: from its point (its marker a pixel wider) to the
    // loss, and again from the return when it was kept, up to now.
    std::vector<std::pair<int, int>> expected{{x(since) - 1, x(down)}};
    if (c.resumed) expected.emplace_back(x(up) - 1, x(now_) - 1);
    const std::vector<std::pair<int, int>> runs = runs_at(1);
    ASSERT_EQ(runs.size(), expected.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_LE(std::abs(runs[i].first - expected[i].first), 1) << i;
      EXPECT_LE(std::abs(runs[i].second - expected[i].second), 1) << i;
    }
    // The new value from its point up to now, and nothing else at its
    // level.
    const std::vector<std::pair<int, int>> next_runs = runs_at(0);
    if (c.next) {
      ASSERT_EQ(next_runs.size(), 1u);
      EXPECT_LE(std::abs(next_runs[0].first - (x(next) - 1)), 1);
      EXPECT_EQ(next_runs[0].second, x(now_) - 1);
    } else {
      EXPECT_TRUE(next_runs.empty());
    }
    Hide(view.get());
  }
}

// Twelve TS dropped on a graph: each line in a colour of its own that
// stands out on the plot (the contrast ratio measured between the line's
// pixels and the plot's), the twelve told apart (CIELAB distance of the
// pixels), and every current-value tag's text reads on its fill.
TEST_F(GraphViewsWindowTest, TwelveLinesAreToldApartAndTheirTagsRead) {
  auto view = Make<views::GraphView>(app::WindowDescriptor(app::FindWindowType(104)));
  const base::FileTime now = base::FileTimeNow();
  const base::FileTime since = now - 600 * base::kFileTimePerSecond;
  for (int32_t id = 1; id <= kTsCount; ++id) {
    view->AddObject({model::TABLE_TS, id}, app::ViewWindow::kAppendObject);
    Item("TS." + std::to_string(id))->Emit({double(id % 2), 0, since, since});
  }
  const QImage image = Show(view.get(), Size{900, 1000}, "graph_twelve_lines.png");
  const std::vector<views::GraphViewPane*> panes = view->stack()->view_panes();
  ASSERT_EQ(panes.size(), size_t{kTsCount});
  std::vector<Color> lines;
  for (size_t i = 0; i < panes.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "TS." << i + 1);
    views::GraphViewPane* pane = panes[i];
    const Point plot = WindowOrigin(pane->plot());
    const double value = (i + 1) % 2;
    // The line right of the legend, and the plot's own colour: the most
    // common one of the pane's middle row.
    const Color line = PixelAt(image, plot.x + pane->plot()->width() - 30,
                               plot.y + pane->value_scale()->ValueToPixel(value));
    std::map<Color, int> row;
    for (int x = plot.x; x < plot.x + pane->plot()->width(); ++x)
      ++row[PixelAt(image, x, plot.y + pane->plot()->height() / 2 + 1)];
    const Color background =
        std::max_element(row.begin(), row.end(), [](const auto& a, const auto& b) {
          return a.second < b.second;
        })->first;
    EXPECT_EQ(line, pane->first_line()->color());
    EXPECT_GE(graph::ContrastRatio(line, background), graph::kLineContrast)
        << std::hex << line << " on " << background;
    for (size_t j = 0; j < lines.size(); ++j) {
      EXPECT_GE(graph::ColourDistance(line, lines[j]), views::GraphView::kLineDistance)
          << "like TS." << j + 1 << ": " << std::hex << line << ", " << lines[j];
    }
    lines.push_back(line);
    // The tag: the line's colour, its text's strokes at the contrast of
    // text.
    const ui::Rect tag = pane->value_scale()->ValueTagRect(value);
    const Point scale = WindowOrigin(pane->value_scale());
    // The tag of 1 runs over the pane's top edge.
    const int top = std::max(tag.y + 2, 0);
    const int bottom = std::min(tag.y + tag.height - 2, pane->value_scale()->height());
    int strokes = 0;
    for (int y = scale.y + top; y < scale.y + bottom; ++y) {
      for (int x = scale.x + tag.x + 1; x < scale.x + tag.x + tag.width - 1; ++x) {
        const Color pixel = PixelAt(image, x, y);
        if (pixel != line && graph::ContrastRatio(pixel, line) >= graph::kTextContrast) ++strokes;
      }
    }
    EXPECT_GE(strokes, 12);
  }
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
