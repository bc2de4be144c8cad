/*
 * Checks the graph's tick steps, time labels, colour helpers, scales, panes, plots and curves,
 * mostly through tables of cases. The free functions are called directly; the widget tests build a
 * real stack of panes and send it presses, drags and releases by hand. Build has to run before
 * pixels are checked, because bounds and the pixel mapping come from the layout. Curves are handed
 * to a plot with a plain new, while their series are locals of the test that go first and detach
 * themselves. Times are UTC dates counted in days, but labels and ticks follow the local zone, so
 * tests that depend on it set one.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "client/graph/graph_colour.h"
#include "client/graph/graph_curve.h"
#include "client/graph/graph_pane_stack.h"
#include "client/graph/graph_plot.h"
#include "client/graph/graph_scale.h"
#include "client/graph/graph_time_axis.h"
#include "client/graph/graph_time_text.h"
#include "client/graph/point_series.h"
#include "client/link/time_text.h"
#include "client/ui/canvas.h"
#include "gtest/gtest.h"
#include "testing/local_zone.h"

namespace graph {
namespace {

// NaN fails every ordered comparison, so a guard such as "span <= 0" lets it through; that is why
// the tables give it cases of its own beside infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads the fields as UTC and returns a variant date, whose unit is the day. Tests can therefore
// add fractions such as kHour or kMinute to it directly. The expected local texts show the shift:
// 4:05 here reads "7:05" in a UTC+3 zone.
double OleDate(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
               uint16_t second = 0, uint16_t millisecond = 0) {
  return client::FileTimeToVariantDate(
      base::TimeFieldsToFileTime({year, month, day, 0, hour, minute, second, millisecond}));
}

// The step is judged by the pixels between its ticks: 300 pixels for a span of 37 give 8.1 pixels
// a unit, so a step of 3 puts ticks about 24 pixels apart. A scale without pixels still gets a
// usable step of 1, while a bad span gets 0, which callers must read as no ticks.
TEST(GraphTickTest, ValueStepsAreRoundAndSpacedOrNoneForABadSpan) {
  struct Case {
    int32_t pixels;
    double span;
    double step;
  } const kCases[] = {
      {300, 100, 10},  // 30 pixels apart
      {300, 37, 3},
      {300, 1000, 100},
      {100, 100, 20},  // doubled: 10 would be 10 pixels apart
      {0, 100, 1},
      {-5, 100, 1},
      {300, 0, 0},
      {300, -10, 0},
      {300, kNaN, 0},
      {300, kInf, 0},
      {300, 5e-324, 0},  // a tenth of it is 0
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pixels << " pixels, span " << c.span);
    EXPECT_DOUBLE_EQ(ValueTickStep(c.pixels, c.span), c.step);
  }
}

// A step qualifies when its whole pixels, rounded down, reach 50 and also hold a label and its
// gap. At 1200 pixels a day an hour is 50 pixels, which holds a 41-pixel label but not a 42-pixel
// one, so the gap here is 9. Days are measured at 23 hours: 53 pixels a day leave 50.8 and pass,
// 52 leave 49.8 and fail. A rate that is zero, negative or not finite falls back to one day.
TEST(GraphTickTest, TimeStepIsTheFirstWithRoomForItsLabels) {
  // Labels as wide as asked, whatever the step.
  struct Case {
    double pixels_per_day;
    int32_t label_width;  // 0: no measure
    TimeStep step;
  } const kCases[] = {
      {1000, 0, {2 * kHour}},  // 1 hour: 41.67 -> 41 pixels; 2 hours: 83
      {1200, 0, {kHour}},      // exactly 50
      {1199, 0, {2 * kHour}},  // 49.96 -> 49
      {1200, 41, {kHour}},     // 50 pixels: a 41-pixel label and the gap
      {1200, 42, {2 * kHour}},
      {50 * 86400.0, 0, {kSecond}},
      {1e12, 0, {kMillisecond}},
      // A day must have room also when it is an hour short.
      {53, 0, {kDay}},
      {52, 0, {2 * kDay}},
      {20, 40, {7 * kDay}},
      {20, 0, {7 * kDay}},
      {3, 40, {28 * kDay, 1}},
      {0.5, 40, {181 * kDay, 6}},
      {0.01, 40, {365 * kDay, 12}},  // none has room: the longest
      {0, 0, {kDay}},
      {-1000, 0, {kDay}},
      {kInf, 0, {kDay}},
      {kNaN, 0, {kDay}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pixels_per_day << " px/day, labels " << c.label_width);
    TimeLabelWidth widest;
    // Without a width the function object stays empty, so the case checks the 50-pixel minimum
    // alone; ChooseTimeStep has to accept an empty measure.
    if (c.label_width > 0) widest = [&](const TimeStep&) { return c.label_width; };
    const TimeStep step = ChooseTimeStep(c.pixels_per_day, widest);
    EXPECT_DOUBLE_EQ(step.days, c.step.days);
    EXPECT_EQ(step.months, c.step.months);
  }
}

// The walk starts at the last round local time at or before the low end, so the first tick may lie
// outside the range. At UTC+5:30 a low end of 0:00 UTC is 5:30 local; the three-hour tick before
// it is 3:00 local, or 21:30 UTC of the day before. Over the change to summer time the last two
// midnights lie 23 hours apart, so adding a fixed day to the previous tick would miss the second
// one.
TEST(GraphTickTest, TimeTicksFallOnRoundLocalTimes) {
  struct Case {
    const char* name;
    const char* tz;
    double low, high;
    TimeStep step;
    std::vector<double> ticks;
  } const kCases[] = {
      {"hours on local hours", "<+0530>-5:30", OleDate(2024, 3, 5, 0, 0), OleDate(2024, 3, 5, 7, 0),
       {3 * kHour},
       {OleDate(2024, 3, 4, 21, 30), OleDate(2024, 3, 5, 0, 30), OleDate(2024, 3, 5, 3, 30),
        OleDate(2024, 3, 5, 6, 30)}},
      {"days on local midnights", "<+03>-3", OleDate(2024, 3, 5, 12, 0),
       OleDate(2024, 3, 7, 12, 0), {kDay},
       {OleDate(2024, 3, 4, 21, 0), OleDate(2024, 3, 5, 21, 0), OleDate(2024, 3, 6, 21, 0)}},
      {"across summer time", "CET-1CEST,M3.5.0,M10.5.0/3", OleDate(2024, 3, 30, 12, 0),
       OleDate(2024, 4, 1, 12, 0), {kDay},
       {OleDate(2024, 3, 29, 23, 0), OleDate(2024, 3, 30, 23, 0), OleDate(2024, 3, 31, 22, 0)}},
      // 5 March 2024 was a Tuesday.
      {"weeks on Mondays", "UTC0", OleDate(2024, 3, 5, 0, 0), OleDate(2024, 3, 20, 0, 0),
       {7 * kDay},
       {OleDate(2024, 3, 4, 0, 0), OleDate(2024, 3, 11, 0, 0), OleDate(2024, 3, 18, 0, 0)}},
      {"months on the first", "<+03>-3", OleDate(2024, 1, 15, 0, 0), OleDate(2024, 4, 15, 0, 0),
       {28 * kDay, 1},
       {OleDate(2023, 12, 31, 21, 0), OleDate(2024, 1, 31, 21, 0), OleDate(2024, 2, 29, 21, 0),
        OleDate(2024, 3, 31, 21, 0)}},
      {"quarters", "UTC0", OleDate(2024, 5, 15, 0, 0), OleDate(2024, 12, 15, 0, 0),
       {89 * kDay, 3},
       {OleDate(2024, 4, 1, 0, 0), OleDate(2024, 7, 1, 0, 0), OleDate(2024, 10, 1, 0, 0)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made before the walk and alive until the iteration ends, since the ticks are worked out in
    // whatever zone is current.
    test_support::LocalZone zone(c.tz);
    std::vector<double> ticks;
    ForEachTimeTick(c.low, c.high, c.step, 100, [&](double tick) { ticks.push_back(tick); });
    // A fatal check, because the loop below indexes both vectors by the same i and would read past
    // the shorter one if the sizes differed.
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], kMillisecond) << i;
  }
  // Dates outside the calendar and a limit end the walk.
  int32_t count = 0;
  // The counter is shared by the three walks: the first two must leave it at 0, so that the 5
  // afterwards comes from the limit alone. Six years of days would otherwise give over two
  // thousand ticks.
  ForEachTimeTick(-1e7, 0, TimeStep{kDay}, 100, [&](double) { ++count; });
  ForEachTimeTick(kNaN, 1, TimeStep{kHour}, 100, [&](double) { ++count; });
  EXPECT_EQ(count, 0);
  ForEachTimeTick(OleDate(2024, 1, 1, 0, 0), OleDate(2030, 1, 1, 0, 0), TimeStep{kDay}, 5,
                  [&](double) { ++count; });
  EXPECT_EQ(count, 5);
}

// The step picks the parts of the text: a day or more gives the date, an hour up to a day adds the
// day number to the clock, a minute step gives the clock alone, a second step adds seconds, and
// anything finer drops the hour for milliseconds. The boundary cases matter because the steps are
// fractions of a day held in doubles, and exactly one hour must still count as an hour. A time
// outside the calendar gives an empty text.
TEST(GraphTimeTextTest, LabelsFollowTheTickStepInLocalTime) {
  test_support::LocalZone zone;  // UTC+3
  const double time = OleDate(2024, 3, 5, 4, 5, 9, 250);
  struct Case {
    double time;
    double step;
    const char* text;
  } const kCases[] = {
      {time, kDay, "5 мар"},
      {time, 2 * kDay, "5 мар"},
      {time, kHour, "5-7:05"},  // exactly one hour
      {time, 12 * kHour, "5-7:05"},
      {time, 5 * kMinute, "7:05"},
      {time, kSecond, "7:05:09"},
      {time, 500 * kMillisecond, "05:09.250"},
      {OleDate(2024, 5, 9, 21, 0), kDay, "10 мая"},  // the next local day
      {OleDate(2024, 12, 31, 20, 59), kDay, "31 дек"},
      {OleDate(2024, 1, 1, 0, 0), kDay, "1 янв"},
      // Rounded once to the millisecond: never "59.1000".
      {OleDate(2024, 3, 5, 4, 5, 59, 999) + 0.9 * kMillisecond, kMillisecond, "06:00.000"},
      {1e9, kDay, ""},   // after the year 9999
      {-1e6, kDay, ""},  // before the year 100
      {kNaN, kHour, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatGraphTime(c.time, c.step), c.text);
  }
}

// The result is the local year when the tick is the first of its step in that year, otherwise 0.
// It depends on the step as well as the date: 6 January 2025 begins the year for weekly ticks
// because the Monday before it, 30 December, is in 2024, whereas for daily ticks 2 January is
// already too late. Steps shorter than a day give 0 even at midnight on 1 January.
TEST(GraphTickTest, ALabelNamesTheYearWhereANewOneBegins) {
  test_support::LocalZone zone;  // UTC+3
  struct Case {
    const char* name;
    double tick;
    TimeStep step;
    int32_t year;
  } const kCases[] = {
      {"months: 1 January", OleDate(2023, 12, 31, 21, 0), {28 * kDay, 1}, 2024},
      {"months: 1 February", OleDate(2024, 1, 31, 21, 0), {28 * kDay, 1}, 0},
      {"half years: 1 January", OleDate(2024, 12, 31, 21, 0), {181 * kDay, 6}, 2025},
      {"half years: 1 July", OleDate(2024, 6, 30, 21, 0), {181 * kDay, 6}, 0},
      // Mondays 30 December 2024 and 6 January 2025.
      {"weeks: the first Monday of a year", OleDate(2025, 1, 5, 21, 0), {7 * kDay}, 2025},
      {"weeks: the last Monday of a year", OleDate(2024, 12, 29, 21, 0), {7 * kDay}, 0},
      {"days: 1 January", OleDate(2024, 12, 31, 21, 0), {kDay}, 2025},
      {"days: 2 January", OleDate(2025, 1, 1, 21, 0), {kDay}, 0},
      {"hours never", OleDate(2024, 12, 31, 21, 0), {12 * kHour}, 0},
      {"outside the calendar", -1e6, {kDay}, 0},
      {"not a date", kNaN, {kDay}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(YearBegunAt(c.tick, c.step), c.year);
  }
}

// Contrast does not depend on the order of its two colours, so it is checked both ways round. The
// tolerances match the precision of the listed figures, two decimals for contrast and one for
// distance.
TEST(GraphColourTest, ContrastDistanceAndReadableText) {
  const ui::Color kYellow = ui::MakeColor(255, 255, 0);
  const ui::Color kCyan = ui::MakeColor(0, 255, 255);
  struct Case {
    ui::Color a, b;
    double contrast;  // the guidelines' published figures
    double distance;  // CIELAB delta E
  } const kCases[] = {
      {ui::kBlack, ui::kWhite, 21, 100},
      {ui::kWhite, ui::kWhite, 1, 0},
      {ui::kRed, ui::kWhite, 4.00, 114.6},
      {ui::kBlue, ui::kWhite, 8.59, 150.0},
      {kYellow, ui::kWhite, 1.07, 96.9},
      {kCyan, ui::kWhite, 1.25, 50.9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " on " << c.b);
    EXPECT_NEAR(ContrastRatio(c.a, c.b), c.contrast, 0.01);
    EXPECT_NEAR(ContrastRatio(c.b, c.a), c.contrast, 0.01);
    EXPECT_NEAR(ColourDistance(c.a, c.b), c.distance, 0.1);
  }
  // Text: black on the light fills, white on the dark ones; either reads.
  for (ui::Color fill : {kYellow, kCyan, ui::kLime, ui::kRed, ui::kWhite})
    EXPECT_EQ(ReadableTextColour(fill), ui::kBlack) << std::hex << fill;
  for (ui::Color fill : {ui::kBlue, ui::kBlack, ui::MakeColor(128, 0, 128)})
    EXPECT_EQ(ReadableTextColour(fill), ui::kWhite) << std::hex << fill;
  // Grey is the hard case, as it can sit midway between black and white. The contrasts of a fill
  // with the two poles multiply to 21, so the better one is at least the square root of 21, about
  // 4.58; picking the wrong pole on a middle grey falls below that.
  for (uint32_t grey = 0; grey < 256; grey += 5) {
    const ui::Color fill = ui::MakeColor(grey, grey, grey);
    EXPECT_GE(ContrastRatio(ReadableTextColour(fill), fill), kTextContrast) << grey;
  }
  // A colour that does not stand out moves towards the pole that does.
  struct Fit {
    ui::Color colour, background, fitted;
  } const kFits[] = {
      {ui::kBlue, ui::kWhite, ui::kBlue},                          // already stands out
      {kYellow, ui::kWhite, ui::MakeColor(153, 153, 0)},           // darker
      {ui::kBlue, ui::kBlack, ui::MakeColor(51, 51, 255)},         // lighter
      {ui::kWhite, ui::kWhite, ui::MakeColor(140, 140, 140)},      // 45 % towards black
      {ui::kWhite, ui::MakeColor(128, 128, 128), ui::kWhite},      // 3.95: enough
  };
  for (const Fit& f : kFits) {
    SCOPED_TRACE(testing::Message() << std::hex << f.colour << " on " << f.background);
    // The fitted colour is a blend towards black or white, which keeps the hue recognisable.
    // Yellow on white ends at 153, which is 255 less 40 percent; blue on black gains 51, or 20
    // percent of the way to white. A colour that already has the contrast must come back
    // unchanged.
    const ui::Color fitted = WithContrast(f.colour, f.background, kLineContrast);
    EXPECT_EQ(fitted, f.fitted);
  }
  // Neither pole reaches 5 on this grey (black 4.69): the better pole.
  EXPECT_EQ(WithContrast(ui::kWhite, ui::MakeColor(119, 119, 119), 5), ui::kBlack);
}

// A stack 400 x 221 (200 pixels of panes) with panes of the weights asked.
class GraphStackTest : public testing::Test {
 protected:
  // The height of 221 is one pixel above the panes, 200 for the panes and the lines between them,
  // and 20 for the time scale. The weights are set before the layout, which rewrites them. Build
  // adds to whatever panes are there, so a test that calls it again must remove the old ones
  // first.
  void Build(const std::vector<int32_t>& weights, int32_t height = 221) {
    for (int32_t weight : weights) {
      auto* pane = new GraphPane;
      pane->set_weight(weight);
      stack_.AddPane(pane);
    }
    stack_.SetBounds(ui::Rect{0, 0, 400, height});
    stack_.Layout();
  }
  // Valid after a layout, which replaces each pane's weight by its percentage: weights of 100, 100
  // and 100 then read 33, 33 and 33.
  std::vector<int32_t> Percentages() const {
    std::vector<int32_t> out;
    for (const GraphPane* pane : stack_.panes()) out.push_back(pane->weight());
    return out;
  }
  std::vector<ui::Rect> PaneBounds() const {
    std::vector<ui::Rect> out;
    for (const GraphPane* pane : stack_.panes()) out.push_back(pane->bounds());
    return out;
  }
  // Kind, position, button flags and nothing else; the other fields keep their defaults. Positions
  // are in the coordinates of whichever element the event is handed to, as no hit testing happens
  // on a direct call.
  static ui::MouseEvent Mouse(int32_t kind, int32_t x, int32_t y, uint32_t flags = 0) {
    ui::MouseEvent event;
    event.kind = kind;
    event.x = x;
    event.y = y;
    event.flags = flags;
    return event;
  }

  GraphPaneStack stack_;
};

// Percentages are rounded down and the last pane takes the pixels left over, so the panes fill the
// height. With weights 1 and 3 the first gets 25 percent of 200, or 50 pixels; one pixel goes to
// the dividing line and the second gets 149. Weights that add up to nothing usable are shared
// evenly instead of being divided by zero, and heights stop at 0 when there is no room.
TEST_F(GraphStackTest, LayoutTurnsWeightsIntoPercentagesAndHeights) {
  struct Case {
    const char* name;
    std::vector<int32_t> weights;
    int32_t height;
    std::vector<int32_t> percentages;
    std::vector<ui::Rect> bounds;
  } const kCases[] = {
      {"one pane", {100}, 221, {100}, {{1, 1, 399, 200}}},
      {"three equal",
       {100, 100, 100},
       221,
       {33, 33, 33},
       {{1, 1, 399, 66}, {1, 68, 399, 66}, {1, 135, 399, 66}}},
      {"the last takes the rest", {1, 3}, 221, {25, 75}, {{1, 1, 399, 50}, {1, 52, 399, 149}}},
      {"weights of nothing share", {0, 0}, 221, {50, 50}, {{1, 1, 399, 100}, {1, 102, 399, 99}}},
      {"negative weights share", {-5, -5}, 221, {50, 50}, {{1, 1, 399, 100}, {1, 102, 399, 99}}},
      {"no room", {100, 100}, 15, {50, 50}, {{1, 1, 399, 0}, {1, 2, 399, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    while (!stack_.panes().empty()) stack_.RemovePane(stack_.panes().back());
    Build(c.weights, c.height);
    EXPECT_EQ(Percentages(), c.percentages);
    EXPECT_EQ(PaneBounds(), c.bounds);
  }
  // The time scale lies below the panes.
  while (!stack_.panes().empty()) stack_.RemovePane(stack_.panes().back());
  Build({100});
  // The time scale's bounds are in the stack's coordinates, those of the plot and value scale in
  // their pane's. In the pane the plot's 349 pixels and the scale's 50 make up its 399.
  EXPECT_EQ(stack_.time_scale()->bounds(), (ui::Rect{0, 201, 351, 20}));
  EXPECT_EQ(stack_.panes()[0]->plot()->bounds(), (ui::Rect{0, 0, 349, 200}));
  EXPECT_EQ(stack_.panes()[0]->value_scale()->bounds(), (ui::Rect{349, 0, 50, 200}));
}

// A drag is turned into a percentage of the 200 pixels of panes: 20 pixels are 10 percent, so 33
// and 33 become 43 and 23. The two panes' sum of 66 is kept, and a drag beyond either of them
// stops at 66 and 0. The third pane must keep its bounds as well as its percentage, although it is
// laid out from what the others leave.
TEST_F(GraphStackTest, BoundaryDragsMoveOnlyTheTwoPanesBesideIt) {
  struct Case {
    const char* name;
    int32_t to_y;  // the first boundary lies at y 67
    std::vector<int32_t> percentages;
  } const kCases[] = {
      {"down 20", 87, {43, 23, 33}},
      {"up 20", 47, {23, 43, 33}},
      {"past the pane below", 210, {66, 0, 33}},
      {"above the pane", -50, {0, 66, 33}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    while (!stack_.panes().empty()) stack_.RemovePane(stack_.panes().back());
    Build({100, 100, 100});
    const ui::Rect third = stack_.panes()[2]->bounds();
    // ChildAt returning the stack itself is what sends the press to the stack and not to a pane.
    // The zone that can be grabbed is wider than the one-pixel line at y 67: row 68 already
    // belongs to the second pane, and row 66, checked next for the cursor, to the first.
    ASSERT_EQ(stack_.ChildAt(100, 68), &stack_);  // on the boundary
    EXPECT_EQ(stack_.GetCursor(100, 66), ui::Cursor::kSizeNorthSouth);
    EXPECT_TRUE(stack_.OnMouseDown(Mouse(ui::MouseEvent::kDown, 100, 67, ui::kLeftButton)));
    stack_.OnMouseDrag(Mouse(ui::MouseEvent::kDrag, 100, c.to_y));
    stack_.OnMouseUp(Mouse(ui::MouseEvent::kUp, 100, c.to_y, ui::kLeftButton));
    EXPECT_EQ(Percentages(), c.percentages);
    EXPECT_EQ(stack_.panes()[2]->bounds(), third);
    for (const ui::Rect& r : PaneBounds()) EXPECT_GE(r.height, 0);
  }
  EXPECT_NE(stack_.ChildAt(100, 30), &stack_);  // inside a pane
  EXPECT_EQ(stack_.GetCursor(100, 30), ui::Cursor::kArrow);
}

// At a height of 15 the panes have no pixels, so a drag of 9 pixels has no percentage to be turned
// into. The press on the boundary is still taken, and the drag must leave the weights as they
// were.
TEST_F(GraphStackTest, BoundaryDragWithNoHeightDoesNothing) {
  Build({100, 100}, 15);
  EXPECT_TRUE(stack_.OnMouseDown(Mouse(ui::MouseEvent::kDown, 100, 1, ui::kLeftButton)));
  stack_.OnMouseDrag(Mouse(ui::MouseEvent::kDrag, 100, 10));
  EXPECT_EQ(Percentages(), (std::vector<int32_t>{50, 50}));
}

// The value range spans 186 units over 186 pixels, so a unit is a pixel. With 7 pixels of margin
// at the top, 136 lands on 7 and -50 on 193, and 0 lies 50 pixels above that at 143, since y grows
// downwards. The time scale starts at 11, so one day later is 11 + 24 = 35. The cases fall on
// whole pixels, which is what lets the way back return the same value.
TEST_F(GraphStackTest, ValueAndTimePixelsRoundTrip) {
  Build({100});  // value scale 200 high (length 186), time scale 351 wide (length 329)
  GraphScale* values = stack_.panes()[0]->value_scale();
  GraphScale* times = stack_.time_scale();
  values->SetRange(GraphRange{-50, 136, false, 0});
  times->SetRange(GraphRange{100, 100 + 329.0 / 24, false, 0});  // a day per 24 pixels
  struct Case {
    GraphScale* scale;
    double value;
    int32_t pixel;
  } const kCases[] = {
      {values, -50, 193}, {values, 136, 7},   {values, 0, 143},
      {values, 100, 43},  {times, 100, 11},   {times, 101, 35},
      {times, 100 + 329.0 / 24, 340},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.scale->ValueToPixel(c.value), c.pixel);
    EXPECT_NEAR(c.scale->PixelToValue(c.pixel), c.value, 1e-9);
  }
  // Values far outside are clamped, NaN lands somewhere drawable.
  EXPECT_EQ(values->ValueToPixel(1e300), -100000);
  // The signs are swapped against the values because a value below the range lies further down, at
  // a larger y.
  EXPECT_EQ(values->ValueToPixel(-1e300), 100000);
  EXPECT_EQ(times->ValueToPixel(kNaN), 0);
  // A collapsed range maps every value to the bottom and the start.
  values->SetRange(GraphRange{5, 5, false, 0});
  times->SetRange(GraphRange{7, 7, false, 0});
  EXPECT_TRUE(values->IsCollapsed());
  EXPECT_EQ(values->ValueToPixel(100), 193);
  EXPECT_EQ(times->ValueToPixel(100), 11);
  // A collapsed time scale still needs a step, as labels and the hover text are formatted by it;
  // it gets the one-day fallback.
  EXPECT_EQ(times->tick_step(), kDay);
  int32_t ticks = 0;
  values->ForEachTick([&](double) { ++ticks; });
  EXPECT_EQ(ticks, 0);
}

// Values above one half read as a long text.
class WordSeries : public PointSeries {
 public:
  static constexpr char kLong[] = "Значение длиннее шкалы";
  // Makes the label width depend on the value, so a test can widen a scale by moving a value or a
  // range across one half.
  std::string FormatValue(double value) override { return value > 0.5 ? kLong : "0"; }
};

TEST_F(GraphStackTest, ValueScalesAreAsWideAsTheLongestLabelOfAnyPane) {
  Build({100, 100});
  const std::vector<ui::Rect> panes = PaneBounds();
  // The range ends at 0.4, so that every tick reads "0" at first. Clearing the curve's flags below
  // makes the scale take this range and not that of the points, of which there are none.
  WordSeries series;
  series.SetOwnRange(GraphRange{0, 0.4, false, 0});
  auto* curve = new GraphCurve;
  curve->set_flags(0);
  curve->SetSeries(&series);
  stack_.panes()[1]->plot()->AddCurve(curve);
  const int32_t right = stack_.time_scale()->x() + stack_.time_scale()->width();
  // Checks the width on both panes, though only the second has a curve: the scales share one width
  // so that the plots line up over the time scale. Each pixel beyond the minimum width is taken
  // from the plots and from the end of the time scale.
  const auto expect_width = [&](int32_t width) {
    EXPECT_EQ(stack_.scale_width(), width);
    for (GraphPane* pane : stack_.panes()) {
      EXPECT_EQ(pane->value_scale()->width(), width);
      EXPECT_EQ(pane->plot()->width(), pane->width() - width);
    }
    // The time scale ends where the value scales begin; the panes stay.
    EXPECT_EQ(stack_.time_scale()->x() + stack_.time_scale()->width(),
              right - (width - GraphPane::kScaleWidth));
    EXPECT_EQ(PaneBounds(), panes);
  };
  expect_width(GraphPane::kScaleWidth);  // "0" fits

  // A current value with a long text: its tag widens every pane's scale.
  const int32_t text = ui::MeasureText(WordSeries::kLong, stack_.font()).width;
  // If the long text fitted the minimum width, the checks below would pass without any widening,
  // so the test stops here.
  ASSERT_GT(text, GraphPane::kScaleWidth);
  series.SetCurrentValue(1);
  EXPECT_GE(stack_.scale_width(), text + 4);
  expect_width(stack_.scale_width());
  // Without it the next layout narrows them again; long tick labels widen
  // them as well.
  series.SetCurrentValue(0);
  // Widening happens as soon as the value is set, but narrowing waits for a layout; without this
  // call the old width would still stand.
  stack_.Layout();
  expect_width(GraphPane::kScaleWidth);
  series.SetOwnRange(GraphRange{0, 1, false, 0});
  EXPECT_GE(stack_.scale_width(), text + 6);
  expect_width(stack_.scale_width());
}

// The walk has to be bounded by a count as well as by the high end. Neighbouring doubles near 1e16
// are 2 apart, so adding a step of 1 rounds back to the same value and the end would not be
// reached. The bound of 202 is about one tick per pixel of the 200-pixel scale. Infinite and NaN
// ranges have no step, so nothing is visited.
TEST_F(GraphStackTest, TickWalksEndOnRangesWhereASstepDoesNotMoveTheValue) {
  Build({100});
  GraphScale* values = stack_.panes()[0]->value_scale();
  struct Case {
    GraphRange range;
    int32_t at_most;
  } const kCases[] = {
      {{1e16, 1e16 + 10, false, 0}, 202},  // a step of 1 adds nothing to 1e16
      {{0, 1e300, false, 0}, 202},
      {{-kInf, kInf, false, 0}, 0},
      {{kNaN, 1, false, 0}, 0},
      {{0, 186, false, 0}, 20},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.range.max);
    values->SetRange(c.range);
    int32_t ticks = 0;
    values->ForEachTick([&](double) { ++ticks; });
    EXPECT_LE(ticks, c.at_most);
  }
}

// The scale takes the union of its curves' ranges: 5 and -3 with 40 give -3 to 40. NaN and
// infinite values are skipped one by one, so the other points of the same curve still count. When
// nothing finite is left the range is the default 0 to 1, marked empty. SetPoints alone must bring
// this about, as the test does not ask for a fit.
TEST_F(GraphStackTest, ScalesFitTheirCurvesIgnoringWhatCannotBeDrawn) {
  Build({100});
  GraphPlot* plot = stack_.panes()[0]->plot();
  GraphScale* values = stack_.panes()[0]->value_scale();
  stack_.time_scale()->SetRange(GraphRange{0, 10, false, 0});
  PointSeries first, second;
  auto* a = new GraphCurve;
  auto* b = new GraphCurve;
  a->SetSeries(&first);
  b->SetSeries(&second);
  plot->AddCurve(a);
  plot->AddCurve(b);
  struct Case {
    const char* name;
    std::vector<GraphPoint> first, second;
    GraphRange range;
  } const kCases[] = {
      {"both without points", {}, {}, {0, 1, true, 0}},
      {"both ranges",
       {{1, 5, true}, {2, -3, false}},
       {{1, 40, true}},
       {-3, 40, false, 0}},
      {"values that are not numbers left out",
       {{1, kNaN, true}, {2, 2, true}, {3, kInf, false}},
       {{1, -kInf, true}, {2, 8, true}},
       {2, 8, false, 0}},
      {"nothing finite", {{1, kNaN, true}}, {{1, kInf, true}}, {0, 1, true, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    first.SetPoints(c.first);
    second.SetPoints(c.second);
    EXPECT_TRUE(values->range().SameAs(c.range))
        << values->range().min << " " << values->range().max << " " << values->range().empty;
  }
  // A curve without automatic range shows its series' own range.
  a->set_flags(GraphCurve::kStepped);
  // Set after the flags, so that the fit it causes already uses the series' own range.
  first.SetOwnRange(GraphRange{-100, 0, false, 0});
  EXPECT_EQ(values->range().min, -100);
}

// A pan keeps the span: dragging the full plot width of 349 pixels moves the window by its whole 2
// days. If that would carry the end beyond the end time, the window stops there, so 0 to 2 becomes
// 1 to 3 for an end time of 3. The extra word must survive the move.
TEST_F(GraphStackTest, PansStopAtTheEndTime) {
  Build({100});  // plot 349 wide
  GraphPlot* plot = stack_.panes()[0]->plot();
  GraphScale* times = stack_.time_scale();
  struct Case {
    const char* name;
    double end_time;
    int32_t drag_by;  // pixels, leftwards is later
    double min, max;
  } const kCases[] = {
      {"no end time", GraphPaneStack::kNoEndTime, -349, 2, 4},
      {"back in time", 3, 349, -2, 0},
      {"up to the end time", 3, -349, 1, 3},
      {"already at the end", 2, -100, 0, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    times->SetRange(GraphRange{0, 2, false, 7});
    stack_.set_end_time(c.end_time);
    // Set again for each case because a pan switches following off, even one that is stopped at
    // the end time and moves nothing; otherwise the view would jump back to the end.
    stack_.set_follow(true);
    plot->OnMouseDown(Mouse(ui::MouseEvent::kDown, 200, 50, ui::kLeftButton));
    plot->OnMouseDrag(Mouse(ui::MouseEvent::kDrag, 200 + c.drag_by, 50));
    plot->OnMouseUp(Mouse(ui::MouseEvent::kUp, 200 + c.drag_by, 50, ui::kLeftButton));
    EXPECT_NEAR(times->range().min, c.min, 1e-9);
    EXPECT_NEAR(times->range().max, c.max, 1e-9);
    EXPECT_EQ(times->range().extra, 7u);
    EXPECT_FALSE(stack_.follow());
    EXPECT_EQ(plot->mouse_mode(), GraphPlot::kIdle);
  }
}

TEST_F(GraphStackTest, ZoomRectangleModeDrawsARectangleInsteadOfPanning) {
  Build({100});
  GraphPlot* plot = stack_.panes()[0]->plot();
  stack_.time_scale()->SetRange(GraphRange{0, 2, false, 0});
  plot->set_zoom_rectangle_mode(true);
  plot->OnMouseDown(Mouse(ui::MouseEvent::kDown, 100, 50, ui::kLeftButton));
  // A drag to the pressed point itself leaves the mode at pressed, so a plain click does not start
  // a rectangle.
  plot->OnMouseDrag(Mouse(ui::MouseEvent::kDrag, 100, 50));  // not moved yet
  EXPECT_EQ(plot->mouse_mode(), GraphPlot::kPressed);
  plot->OnMouseDrag(Mouse(ui::MouseEvent::kDrag, 60, 80));
  EXPECT_EQ(plot->mouse_mode(), GraphPlot::kZooming);
  // The corners are put in order and both are included: from x 100 to 60 is 41 pixels, from y 50
  // to 80 is 31. The drag went leftwards, so the left edge is the pointer and not the point
  // pressed.
  EXPECT_EQ(plot->zoom_rectangle(), (ui::Rect{60, 50, 41, 31}));
  plot->OnMouseUp(Mouse(ui::MouseEvent::kUp, 60, 80, ui::kLeftButton));
  EXPECT_TRUE(plot->zoom_rectangle().IsEmpty());
  EXPECT_EQ(plot->mouse_mode(), GraphPlot::kIdle);
  EXPECT_EQ(stack_.time_scale()->range().min, 0);
  EXPECT_TRUE(stack_.follow());
}

// The distance is measured against the scale's full width: 175 of 351 pixels shift the start by
// 175/351 of the span, while the end stays fixed. A drag of -702 pixels would put the start at 2,
// past the end at 1, and is refused as a whole, not clamped.
TEST_F(GraphStackTest, TimeScaleDragMovesTheStartButNeverPastTheEnd) {
  Build({100});
  GraphScale* times = stack_.time_scale();  // 351 wide
  struct Case {
    int32_t drag_by;  // pixels
    double min;
  } const kCases[] = {
      {-175, 175.0 / 351},   // leftwards: the start comes later
      {175, -175.0 / 351},   // rightwards: earlier
      {-702, 0},             // the start would pass the end: unchanged
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.drag_by);
    times->SetRange(GraphRange{0, 1, false, 0});
    // Position 400 lies beyond the 351-pixel scale, which does no harm here because the handler is
    // called directly and the distance dragged is what counts.
    times->OnMouseDown(Mouse(ui::MouseEvent::kDown, 400, 5, ui::kLeftButton));
    times->OnMouseDrag(Mouse(ui::MouseEvent::kDrag, 400 + c.drag_by, 5));
    times->OnMouseUp(Mouse(ui::MouseEvent::kUp, 400 + c.drag_by, 5, ui::kLeftButton));
    EXPECT_EQ(times->range().max, 1);
    EXPECT_NEAR(times->range().min, c.min, 1e-9);
    EXPECT_TRUE(times->markers().empty());  // a drag adds no marker
  }
}

// The ranges make a pixel one minute across and one unit up, so minute 100 at value 93 is drawn at
// 11 + 100 = 111 and 193 - 93 = 100. Distance is measured along the straight line and 15 is
// included: (120, 112) is 9 and 12 away, which is exactly 15.
TEST_F(GraphStackTest, HoverMarksTheNearestPointWithin15Pixels) {
  test_support::LocalZone zone;
  Build({100});
  GraphPlot* plot = stack_.panes()[0]->plot();
  stack_.panes()[0]->value_scale()->SetRange(GraphRange{0, 186, false, 0});
  const double start = OleDate(2024, 3, 5, 4, 0);
  stack_.time_scale()->SetRange(GraphRange{start, start + 329 * kMinute, false, 0});
  PointSeries series({{start + 100 * kMinute, 93, true}, {start + 200 * kMinute, 50, true}});
  auto* curve = new GraphCurve;
  curve->set_flags(GraphCurve::kStepped);
  curve->SetSeries(&series);
  plot->AddCurve(curve);
  // Set once more because adding the curve fits the scale to it and replaces the range chosen
  // above, on which the pixel positions below depend.
  stack_.panes()[0]->value_scale()->SetRange(GraphRange{0, 186, false, 0});
  // The first point at (111, 100), the second at (211, 143).
  struct Case {
    int32_t x, y;
    bool hover;
    double time;
  } const kCases[] = {
      {111, 100, true, start + 100 * kMinute},
      {120, 112, true, start + 100 * kMinute},  // 15 pixels away
      {111, 116, false, 0},                     // 16
      {200, 140, true, start + 200 * kMinute},
      {160, 120, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    plot->OnMouseMove(Mouse(ui::MouseEvent::kMove, c.x, c.y));
    EXPECT_EQ(plot->hover_curve(), c.hover ? curve : nullptr);
    if (c.hover) {
      EXPECT_EQ(plot->hover_point().time, c.time);
      EXPECT_FALSE(plot->GetTooltip({}).empty());
    } else {
      EXPECT_EQ(plot->GetTooltip({}), u"");
    }
  }
  plot->OnMouseMove(Mouse(ui::MouseEvent::kMove, 111, 100));
  // The start is 4:00 UTC; 100 minutes later it is 5:40, or 8:40 in the UTC+3 zone, on day 5.
  EXPECT_EQ(plot->GetTooltip({}), u"5-8:40\n93");  // an hour step, local time
  plot->OnMouseLeave();
  EXPECT_EQ(plot->hover_curve(), nullptr);
  // Removing the hovered curve un-hovers it.
  plot->OnMouseMove(Mouse(ui::MouseEvent::kMove, 111, 100));
  // The plot keeps a pointer to the hovered curve, so removing the curve has to clear it, and the
  // series has to forget the curve as well.
  plot->RemoveCurve(curve);
  EXPECT_EQ(plot->hover_curve(), nullptr);
  EXPECT_EQ(series.curve(), nullptr);
}

// Scrolling needs both an end time and following switched on; each is missing once before the last
// call moves the window. The span of two hours is kept, so the start becomes noon less two hours.
TEST_F(GraphStackTest, ScrollToEndKeepsTheSpanEndingAtTheEndTime) {
  Build({100});
  GraphScale* times = stack_.time_scale();
  const double noon = OleDate(2024, 3, 5, 12, 0);
  times->SetRange(GraphRange{noon - 1, noon - 1 + 2 * kHour, false, 0});
  stack_.ScrollToEnd();  // no end time: nothing
  EXPECT_EQ(times->range().min, noon - 1);
  stack_.set_end_time(noon);
  stack_.set_follow(false);
  stack_.ScrollToEnd();
  EXPECT_EQ(times->range().min, noon - 1);
  stack_.set_follow(true);
  stack_.ScrollToEnd();
  EXPECT_NEAR(times->range().min, noon - 2 * kHour, 1e-9);
  EXPECT_EQ(times->range().max, noon);
}

class Listener : public GraphPaneStackListener {
 public:
  void OnLayoutChanged() override { ++layouts; }
  void OnCurrentPaneChanged() override { ++current_changes; }
  int layouts = 0;
  int current_changes = 0;
};

// Entries keep their slot when their pane goes: the first turns null and the second still names
// the top pane, so indexes into the list stay valid. Selecting the same pane twice notifies once;
// removing it counts as the second change. The remaining pane takes the full 200 pixels without an
// explicit layout.
TEST_F(GraphStackTest, RemovingAPaneClearsWhatReferredToIt) {
  Listener listener;
  stack_.set_listener(&listener);
  Build({100, 100});
  GraphPane* top = stack_.panes()[0];
  GraphPane* bottom = stack_.panes()[1];
  EXPECT_EQ(stack_.NextPane(top), bottom);
  EXPECT_EQ(stack_.PreviousPane(bottom), top);
  EXPECT_EQ(stack_.NextPane(bottom), nullptr);
  stack_.entries().push_back({bottom});
  stack_.entries().push_back({top});
  stack_.SetCurrentPane(bottom);
  stack_.SetCurrentPane(bottom);
  EXPECT_EQ(listener.current_changes, 1);
  GraphScale* scale = bottom->value_scale();
  scale->SetRange(GraphRange{0, 10, false, 0});
  // AddMarker returns an id and selects nothing, so the selection is a separate step. It refers to
  // the marker by scale and id and therefore has to be dropped together with the pane that holds
  // the scale.
  stack_.SelectMarker(scale, scale->AddMarker(5));
  ASSERT_NE(stack_.selected_marker(), nullptr);
  stack_.RemovePane(bottom);
  EXPECT_EQ(stack_.entries()[0].pane, nullptr);
  EXPECT_EQ(stack_.entries()[1].pane, top);
  EXPECT_EQ(stack_.current_pane(), nullptr);
  EXPECT_EQ(listener.current_changes, 2);
  EXPECT_EQ(stack_.selected_marker(), nullptr);
  EXPECT_EQ(top->bounds(), (ui::Rect{1, 1, 399, 200}));
}

// Each side points at the other, so whichever is destroyed first must clear the pointer held by
// the survivor. A curve left without a series reports no value, not the last one it showed; a
// series left without a curve can still be given values.
TEST(GraphCurveTest, SeriesAndCurveDetachWhicheverGoesFirst) {
  auto series = std::make_unique<PointSeries>();
  auto curve = std::make_unique<GraphCurve>();
  series->SetCurrentValue(4);
  curve->SetSeries(series.get());
  EXPECT_EQ(curve->current_value(), 4);
  series.reset();
  EXPECT_EQ(curve->series(), nullptr);
  EXPECT_TRUE(IsNoValue(curve->current_value()));

  series = std::make_unique<PointSeries>();
  curve->SetSeries(series.get());
  curve.reset();
  EXPECT_EQ(series->curve(), nullptr);
  series->SetCurrentValue(5);  // tells no one

  // A series moved to another curve leaves the first.
  GraphCurve one, two;
  // A series has one curve at a time. Attaching it to the second must also clear the first one's
  // pointer, or the first would go on holding a series that no longer knows it.
  one.SetSeries(series.get());
  two.SetSeries(series.get());
  EXPECT_EQ(one.series(), nullptr);
  EXPECT_EQ(series->curve(), &two);
}

}  // namespace
}  // namespace graph
