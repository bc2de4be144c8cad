#include "client/views/graph/graph_view.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "client/app/named_color.h"
#include "client/app/operator_prompts.h"
#include "client/graph/graph_colour.h"
#include "client/graph/graph_scale.h"
#include "client/graph/graph_time_text.h"
#include "client/link/time_text.h"
#include "client/views/graph/graph_view_test_support.h"
#include "client/views/graph/graph_view_text.h"
#include "testing/fake_file_time.h"
#include "testing/local_zone.h"
#include "testing/run_until.h"

namespace views {
namespace {

using graph::GraphCurve;
using graph::kHour;

base::FileTime Utc(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                   uint16_t second = 0, uint16_t ms = 0) {
  return base::TimeFieldsToFileTime({year, month, day, 0, hour, minute, second, ms});
}

double Date(base::FileTime time) { return client::FileTimeToVariantDate(time); }

TEST(GraphViewTextTest, SpansAreTotalHoursAndReadBackOrFailAsOneHour) {
  struct Case {
    double days;
    const char* text;
  };
  const Case kWritten[] = {
      {26 * kHour, "26:00:00"},
      {1.5 * kHour + 5 * graph::kSecond, "1:30:05"},
      {40 * graph::kSecond + 0.4 * graph::kSecond, "0:00:40"},  // rounded
      {3 * graph::kDay, "72:00:00"},
  };
  for (const Case& c : kWritten) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatGraphSpan(c.days), c.text);
    double read = 0;
    ASSERT_TRUE(ParseGraphSpan(c.text, &read));
    EXPECT_NEAR(read, std::round(c.days * 86400) / 86400, 1e-9);
  }
  struct Read {
    const char* text;
    bool ok;
    double days;
  };
  const Read kRead[] = {
      {" 2:0:0", true, 2 * kHour},
      {"0:90:00", true, 1.5 * kHour},
      {"x", false, 0},
      {"", false, 0},
      {"-1:00:00", false, 0},
      {"0:00:00", false, 0},
      {"1:00", false, 0},
      {"1::00", false, 0},
      {"99999999999:00:00", false, 0},
  };
  for (const Read& c : kRead) {
    SCOPED_TRACE(c.text);
    double read = -7;
    EXPECT_EQ(ParseGraphSpan(c.text, &read), c.ok);
    EXPECT_NEAR(read, c.ok ? c.days : -7, 1e-9);
  }
}

TEST(GraphViewTextTest, DatesWithMillisecondsBothWays) {
  const double date = Date(Utc(2024, 3, 5, 7, 8, 9, 123));
  EXPECT_EQ(FormatGraphDate(date), "05-03-2024 07:08:09.123");
  double read = 0;
  ASSERT_TRUE(ParseGraphDate("05-03-2024 07:08:09.123", &read));
  EXPECT_NEAR(read, date, graph::kMillisecond / 100);
  EXPECT_EQ(FormatGraphDate(read), "05-03-2024 07:08:09.123");
  EXPECT_EQ(FormatGraphDate(Date(Utc(2024, 12, 31, 23, 59, 59, 999))), "31-12-2024 23:59:59.999");
  EXPECT_EQ(FormatGraphDate(std::nan("")), "");

  for (const char* bad : {"Now", "", "31-02-2024 00:00:00.000", "05-03-2024 24:00:00.000",
                          "05-13-2024 00:00:00.000", "05/03/2024 00:00:00.000",
                          "05-03-2024 00:00:00", "5-3-20245 00:00:00.000"}) {
    SCOPED_TRACE(bad);
    double untouched = 42;
    EXPECT_FALSE(ParseGraphDate(bad, &untouched));
    EXPECT_EQ(untouched, 42);
  }
}

TEST(GraphViewTextTest, PeriodsStartAtTheLocalMidnightBeforeTheirDay) {
  struct Case {
    const char* name;
    const char* tz;
    base::FileTime from;  // date-only start
    base::FileTime axis_start;
  };
  const Case kCases[] = {
      // 10:00 at UTC+3: the day before, 00:00 local.
      {"fixed zone", "<+03>-3", Utc(2024, 3, 5, 7, 0), Utc(2024, 3, 3, 21, 0)},
      // The day summer time begins (Central Europe, 31 March 2024): the
      // midnight before it is still winter time.
      {"summer time day", "CET-1CEST,M3.5.0,M10.5.0/3", Utc(2024, 3, 31, 8, 0),
       Utc(2024, 3, 29, 23, 0)},
      // The day after it: the 23-hour day comes whole.
      {"after the short day", "CET-1CEST,M3.5.0,M10.5.0/3", Utc(2024, 3, 31, 22, 30),
       Utc(2024, 3, 30, 23, 0)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test_support::LocalZone zone(c.tz);
    const GraphAxisPeriod axis = AxisOfInterval({c.from, true, 0, true});
    EXPECT_EQ(client::FileTimeFromVariantDate(axis.from), c.axis_start);
    EXPECT_EQ(axis.to, 0);
  }
  test_support::LocalZone zone;
  const GraphAxisPeriod axis =
      AxisOfInterval({Utc(2024, 3, 5, 7, 0), false, Utc(2024, 3, 5, 12, 0), true});
  EXPECT_EQ(client::FileTimeFromVariantDate(axis.from), Utc(2024, 3, 5, 7, 0));
  EXPECT_EQ(client::FileTimeFromVariantDate(axis.to), Utc(2024, 3, 5, 21, 0));
}

class GraphViewTest : public GraphViewsFixture {
 protected:
  GraphViewTest() {
    view_ = std::make_unique<GraphView>(Context());
    Attach(*view_, app::WindowDescriptor(app::FindWindowType(GraphView::kTypeId)));
  }
  ~GraphViewTest() override {
    view_.reset();
    app::SetIntervalAsker(nullptr);
  }

  static void Attach(GraphView& view, const app::WindowDescriptor& descriptor) {
    view.Attach(nullptr, descriptor);
    view.stack()->SetBounds(ui::Rect{0, 0, 800, 500});
  }
  std::vector<GraphViewPane*> Panes() const { return view_->stack()->view_panes(); }
  static std::string PathOf(GraphLine* line) { return line->series()->link().name(); }
  app::WindowDescriptor Saved(GraphView& view) {
    app::WindowDescriptor descriptor(app::FindWindowType(GraphView::kTypeId));
    view.SaveState(descriptor);
    return descriptor;
  }
  static std::string Text(const app::WindowDescriptor& descriptor) {
    std::string text;
    for (const app::StateSection& section : descriptor.sections) {
      text += section.name() + ":";
      for (const auto& [key, value] : section.pairs()) text += " " + key + "=" + value;
      text += "\n";
    }
    return text;
  }

  test_support::FakeFileTime clock_{Utc(2024, 3, 5, 7, 0)};
  std::unique_ptr<GraphView> view_;
};

TEST_F(GraphViewTest, DropsMakePanesWithLinesInTheNextColourAndAnOpenedObjectReplaces) {
  EXPECT_EQ(view_->Title(), GraphView::kNoObjectTitle);
  view_->AddObject({model::TABLE_TIT, 1}, app::ViewWindow::kAppendObject);
  ASSERT_EQ(Panes().size(), 1u);
  GraphLine* first = Panes()[0]->first_line();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->color(), ui::kBlack);
  EXPECT_EQ(first->flags(), GraphCurve::kStepped | GraphCurve::kPointMarkers);
  EXPECT_NE(Panes()[0]->legend(), nullptr);
  EXPECT_EQ(view_->caption(), "display TIT.1");
  EXPECT_EQ(PathOf(first), "TIT.1");
  // The TIT row gives the range and limits.
  EXPECT_EQ(first->range().min, 0);
  EXPECT_EQ(first->range().max, 100);
  EXPECT_EQ(first->series()->limit(0), 10);
  EXPECT_EQ(first->series()->limit(1), 90);
  // History is asked back to the axis start.
  EXPECT_EQ(first->series()->link().from_time(),
            client::FileTimeFromVariantDate(view_->stack()->time_scale()->range().min));

  view_->AddObject({model::TABLE_TIT, 2}, app::ViewWindow::kAppendObject);
  ASSERT_EQ(Panes().size(), 2u);
  GraphLine* second = Panes()[1]->first_line();
  EXPECT_EQ(second->color(), app::NamedColor::Get(3)->color);  // Blue: White is skipped
  EXPECT_EQ(view_->stack()->current_pane(), Panes()[1]);
  EXPECT_EQ(view_->GetObjects(),
            (std::set<model::RowRef>{{model::TABLE_TIT, 1}, {model::TABLE_TIT, 2}}));

  // Opened into the view: the current pane's line goes, its colour stays.
  view_->AddObject({model::TABLE_TS, 1}, 0);
  ASSERT_EQ(Panes().size(), 2u);
  GraphLine* replaced = Panes()[1]->first_line();
  EXPECT_EQ(Panes()[1]->lines().size(), 1u);
  EXPECT_EQ(PathOf(replaced), "TS.1");
  EXPECT_EQ(replaced->color(), app::NamedColor::Get(3)->color);
  EXPECT_TRUE(replaced->range().empty);  // a TS: {0, 1}
  EXPECT_EQ(view_->GetObjects(),
            (std::set<model::RowRef>{{model::TABLE_TIT, 1}, {model::TABLE_TS, 1}}));

  // Other kinds are not taken.
  view_->AddObject({model::TABLE_GROUP, 1}, app::ViewWindow::kAppendObject);
  EXPECT_EQ(Panes().size(), 2u);

  // Removing the only line's object removes its pane.
  view_->RemoveObject({model::TABLE_TIT, 1});
  ASSERT_EQ(Panes().size(), 1u);
  EXPECT_EQ(PathOf(Panes()[0]->first_line()), "TS.1");
  EXPECT_EQ(view_->Title(), "display TS.1");
}

TEST_F(GraphViewTest, FreeColoursSkipWhiteAndRandomOnesFollowTheSeed) {
  view_->AddObject({model::TABLE_TIT, 1}, app::ViewWindow::kAppendObject);
  view_->AddObject({model::TABLE_TIT, 2}, app::ViewWindow::kAppendObject);
  // Black and Blue used: Red.
  EXPECT_EQ(view_->NextFreeColour(), ui::kRed);
  // On the white plot the named colours come as they are where they stand
  // out; Lime, Yellow and Cyan darkened, in their own hues.
  const std::vector<ui::Color>& colours = view_->line_colours();
  ASSERT_GE(colours.size(), 12u);
  EXPECT_EQ(std::vector<ui::Color>(colours.begin(), colours.begin() + 3),
            (std::vector<ui::Color>{ui::kBlack, ui::kBlue, ui::kRed}));
  EXPECT_EQ(colours[6], app::NamedColor::Get(8)->color);  // Magenta
  const ui::Color kDarkened[] = {ui::MakeColor(0, 166, 0), ui::MakeColor(153, 153, 0),
                                 ui::MakeColor(0, 153, 153)};
  EXPECT_EQ(std::vector<ui::Color>(colours.begin() + 3, colours.begin() + 6),
            std::vector<ui::Color>(std::begin(kDarkened), std::end(kDarkened)));
  // A line the operator coloured close to the next one takes it away.
  view_->OnCommand(app::kAddPaneCommand);
  view_->AddObject({model::TABLE_TIT, 1}, 0);
  view_->OnCommand(app::kFirstColorCommand + 4);  // "Зеленый", Lime
  EXPECT_EQ(view_->NextFreeColour(), ui::kRed);
  view_->OnCommand(app::kFirstColorCommand + 3);  // "Красный"
  EXPECT_EQ(view_->NextFreeColour(), colours[3]);
  view_->OnCommand(app::kDeletePaneCommand);
  // Every line colour used: a random one of them, by the seed.
  for (size_t index = 2; index < colours.size(); ++index) {
    view_->OnCommand(app::kAddPaneCommand);
    view_->AddObject({model::TABLE_TIT, 1}, 0);
    ASSERT_EQ(view_->current_pane()->first_line()->color(), colours[index]);
  }
  std::vector<ui::Color> first, second;
  view_->SeedColours(7);
  for (int i = 0; i < 6; ++i) first.push_back(view_->NextFreeColour());
  view_->SeedColours(7);
  for (int i = 0; i < 6; ++i) second.push_back(view_->NextFreeColour());
  EXPECT_EQ(first, second);
  for (ui::Color colour : first)
    EXPECT_NE(std::find(colours.begin(), colours.end(), colour), colours.end());
}

TEST_F(GraphViewTest, CommandsOfTheCurrentPane) {
  // Without a line the line's commands are not the view's.
  EXPECT_NE(view_->FindCommandTarget(app::kMarkersCommand), view_.get());
  EXPECT_NE(view_->FindCommandTarget(app::kLegendCommand), view_.get());
  view_->OnCommand(app::kFirstColorCommand + 2);  // nothing to colour
  view_->AddObject({model::TABLE_TIT, 1}, app::ViewWindow::kAppendObject);
  GraphViewPane* pane = Panes()[0];
  GraphLine* line = pane->first_line();
  for (int32_t command : {app::kDayCommand, app::kZoomCommand, app::kLegendCommand,
                          app::kMarkersCommand, app::kSteppedCommand, app::kFirstColorCommand,
                          app::kLastColorCommand, app::kAddPaneCommand, app::kDeletePaneCommand})
    EXPECT_EQ(view_->FindCommandTarget(command), view_.get()) << command;

  struct Case {
    int32_t command;
    int32_t flags;
  };
  const Case kFlags[] = {
      {app::kMarkersCommand, GraphCurve::kStepped},
      {app::kSteppedCommand, 0},
      {app::kMarkersCommand, GraphCurve::kPointMarkers},
  };
  for (const Case& c : kFlags) {
    view_->OnCommand(c.command);
    EXPECT_EQ(line->flags(), c.flags) << c.command;
    EXPECT_EQ(view_->IsCommandChecked(c.command),
              (line->flags() & (c.command == app::kMarkersCommand ? GraphCurve::kPointMarkers
                                                                  : GraphCurve::kStepped)) != 0);
  }
  for (int32_t n = 1; n <= 8; ++n) {
    view_->OnCommand(app::kFirstColorCommand + n - 1);
    EXPECT_EQ(line->color(), app::NamedColor::Get(n)->color) << n;
  }
  EXPECT_TRUE(view_->IsCommandChecked(app::kLegendCommand));
  view_->OnCommand(app::kLegendCommand);
  EXPECT_EQ(pane->legend(), nullptr);
  EXPECT_FALSE(view_->IsCommandChecked(app::kLegendCommand));
  view_->OnCommand(app::kLegendCommand);
  EXPECT_NE(pane->legend(), nullptr);

  // A pane added and deleted; the current one moves to its neighbour.
  view_->OnCommand(app::kAddPaneCommand);
  ASSERT_EQ(Panes().size(), 2u);
  view_->OnCommand(app::kDeletePaneCommand);
  ASSERT_EQ(Panes().size(), 1u);
  EXPECT_EQ(view_->current_pane(), pane);
  view_->OnCommand(app::kDeletePaneCommand);
  EXPECT_TRUE(Panes().empty());
  EXPECT_TRUE(view_->GetObjects().empty());
  EXPECT_EQ(view_->Title(), GraphView::kNoObjectTitle);
}

TEST_F(GraphViewTest, PeriodsAndZoom) {
  test_support::LocalZone zone;  // UTC+3: now is 10:00 local
  graph::GraphScale* axis = view_->stack()->time_scale();
  view_->stack()->set_end_time(Date(Utc(2024, 3, 5, 6, 59)));
  view_->OnCommand(app::kDayCommand);
  EXPECT_TRUE(view_->stack()->follow());
  EXPECT_EQ(client::FileTimeFromVariantDate(axis->range().min), Utc(2024, 3, 3, 21, 0));
  EXPECT_EQ(client::FileTimeFromVariantDate(axis->range().max), Utc(2024, 3, 5, 6, 59));
  view_->OnCommand(app::kWeekCommand);
  EXPECT_EQ(client::FileTimeFromVariantDate(axis->range().min), Utc(2024, 2, 25, 21, 0));

  // The interval dialog: a fixed end stops following.
  app::SetIntervalAsker([](app::EventInterval* interval) {
    *interval = {Utc(2024, 3, 1, 0, 0), false, Utc(2024, 3, 2, 0, 0), false};
    return true;
  });
  view_->OnCommand(app::kIntervalCommand);
  EXPECT_FALSE(view_->stack()->follow());
  EXPECT_FALSE(view_->IsCommandChecked(app::kFollowCommand));
  EXPECT_EQ(client::FileTimeFromVariantDate(axis->range().max), Utc(2024, 3, 2, 0, 0));
  view_->OnCommand(app::kFollowCommand);
  EXPECT_TRUE(view_->stack()->follow());

  // Zoom: on keeps the axis and stops following; off brings both back.
  view_->AddObject({model::TABLE_TIT, 1}, app::ViewWindow::kAppendObject);
  const graph::GraphRange before = axis->range();
  view_->OnCommand(app::kZoomCommand);
  EXPECT_TRUE(view_->IsCommandChecked(app::kZoomCommand));
  EXPECT_TRUE(view_->current_pane()->plot()->zoom_rectangle_mode());
  EXPECT_FALSE(view_->stack()->follow());
  axis->SetRange({before.min + 0.1, before.min + 0.2, false, 0});
  view_->OnCommand(app::kZoomCommand);
  EXPECT_FALSE(view_->IsCommandChecked(app::kZoomCommand));
  EXPECT_TRUE(view_->stack()->follow());
  EXPECT_TRUE(axis->range().SameAs(before));
}

TEST_F(GraphViewTest, StateComesBackAsSavedAndBadEntriesAreSkipped) {
  view_->AddObject({model::TABLE_TIT, 1}, app::ViewWindow::kAppendObject);
  view_->AddObject({model::TABLE_TS, 1}, app::ViewWindow::kAppendObject);
  view_->OnCommand(app::kSteppedCommand);  // the TS line, current
  // An axis 26 hours wide ending at a fixed time.
  const double end = Date(Utc(2024, 3, 5, 6, 30, 15, 250));
  view_->stack()->set_follow(false);
  view_->stack()->time_scale()->SetRange({end - 26 * kHour, end, false, 0});
  const app::WindowDescriptor saved = Saved(*view_);
  EXPECT_EQ(Text(saved),
            "TimeScale: span=26:00:00 time=05-03-2024 06:30:15.250\n"
            "GraphPane: ix=1 size=50\n"
            "Item: pane=1 path=TIT.1 clr=#0 dots=1 stepped=1\n"
            "GraphPane: ix=2 size=50\n"
            "Item: pane=2 path=TS.1 clr=#FF0000 dots=1 stepped=0\n");

  GraphView restored{Context()};
  Attach(restored, saved);
  EXPECT_EQ(Text(Saved(restored)), Text(saved));
  EXPECT_FALSE(restored.stack()->follow());
  const graph::GraphRange& range = restored.stack()->time_scale()->range();
  EXPECT_NEAR(range.max - range.min, 26 * kHour, 1e-9);
  EXPECT_EQ(restored.stack()->current_pane(), restored.stack()->panes().front());
  EXPECT_EQ(restored.caption(), "display TIT.1");

  // A colour that does not read skips its line; an end outside the
  // calendar and an unreadable span give an hour up to now.
  app::WindowDescriptor bad(app::FindWindowType(GraphView::kTypeId));
  bad.AddSection("graphpane").SetValue("ix", "1");
  {
    app::StateSection& item = bad.AddSection("Item");
    item.SetValue("pane", "1");
    item.SetValue("path", "TIT.1");
    item.SetValue("clr", "red");
  }
  {
    app::StateSection& item = bad.AddSection("Item");
    item.SetValue("pane", "7");  // unknown: a pane of its own
    item.SetValue("path", "TIT.2");
    item.SetValue("dots", "0");
  }
  {
    app::StateSection& time_scale = bad.AddSection("TimeScale");
    time_scale.SetValue("span", "-1:00:00");
    time_scale.SetValue("time", "31-02-2024 00:00:00.000");
  }
  GraphView partly{Context()};
  Attach(partly, bad);
  const std::vector<GraphViewPane*> panes = partly.stack()->view_panes();
  ASSERT_EQ(panes.size(), 2u);
  EXPECT_EQ(panes[0]->first_line(), nullptr);
  ASSERT_NE(panes[1]->first_line(), nullptr);
  EXPECT_EQ(PathOf(panes[1]->first_line()), "TIT.2");
  EXPECT_EQ(panes[1]->first_line()->color(), ui::kBlack);  // the next free one
  EXPECT_EQ(panes[1]->first_line()->flags(), GraphCurve::kStepped);
  EXPECT_TRUE(partly.stack()->follow());
  const graph::GraphRange& hour = partly.stack()->time_scale()->range();
  EXPECT_NEAR(hour.max - hour.min, kHour, 1e-9);
  EXPECT_EQ(client::FileTimeFromVariantDate(hour.max), Utc(2024, 3, 5, 7, 0));

  // No more than ten panes take lines.
  app::WindowDescriptor many(app::FindWindowType(GraphView::kTypeId));
  for (int i = 0; i < 12; ++i) many.AddSection("Item").SetValue("path", "TIT.1");
  GraphView crowded{Context()};
  Attach(crowded, many);
  EXPECT_EQ(crowded.stack()->panes().size(), GraphView::kMaxPanes);
}

// The largest graph each command makes comes back whole from its save:
// every pane and line, and a second save equal to the first.
TEST_F(GraphViewTest, TheLargestGraphOfEachCommandComesBackFromItsSave) {
  const auto ts = [](int32_t id) { return model::RowRef{model::TABLE_TS, id}; };
  struct Case {
    const char* name;
    int32_t opened_items;  // "Item" sections without panes, as a group opens
    std::function<void(GraphView&)> make;
    size_t panes;
    size_t lines;
  };
  const Case kCases[] = {
      {"a group of twelve TS opened", kTsCount, nullptr, GraphView::kMaxPanes,
       GraphView::kMaxPanes},
      {"twelve drops", 0,
       [&](GraphView& view) {
         for (int32_t id = 1; id <= kTsCount; ++id)
           view.AddObject(ts(id), app::ViewWindow::kAppendObject);
       },
       kTsCount, kTsCount},
      {"panes added, most given a line", 0,
       [&](GraphView& view) {
         for (int32_t id = 1; id <= kTsCount; ++id) {
           view.OnCommand(app::kAddPaneCommand);
           if (id % 4 != 0) view.AddObject(ts(id), 0);
         }
         view.OnCommand(app::kMarkersCommand);  // the current pane has no line: nothing
         view.stack()->SetCurrentPane(view.stack()->panes()[0]);
         view.OnCommand(app::kSteppedCommand);
       },
       kTsCount, 9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    app::WindowDescriptor opened(app::FindWindowType(GraphView::kTypeId));
    for (int32_t id = 1; id <= c.opened_items; ++id)
      opened.AddSection("Item").SetValue("path", "TS." + std::to_string(id));
    GraphView made{Context()};
    made.SeedColours(3);
    Attach(made, opened);
    if (c.make) c.make(made);
    size_t lines = 0;
    for (GraphViewPane* pane : made.stack()->view_panes()) lines += pane->lines().size();
    ASSERT_EQ(made.stack()->panes().size(), c.panes);
    ASSERT_EQ(lines, c.lines);
    // Every pane gets its share of the height, none nothing.
    for (graph::GraphPane* pane : made.stack()->panes()) EXPECT_GE(pane->weight(), 100 / 13);

    const app::WindowDescriptor saved = Saved(made);
    GraphView restored{Context()};
    Attach(restored, saved);
    const std::vector<GraphViewPane*> before = made.stack()->view_panes();
    const std::vector<GraphViewPane*> after = restored.stack()->view_panes();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "pane " << i + 1);
      ASSERT_EQ(after[i]->lines().size(), before[i]->lines().size());
      for (size_t j = 0; j < before[i]->lines().size(); ++j) {
        GraphLine* was = before[i]->lines()[j];
        GraphLine* is = after[i]->lines()[j];
        EXPECT_EQ(PathOf(is), PathOf(was));
        EXPECT_EQ(is->color(), was->color());
        EXPECT_EQ(is->flags(), was->flags());
        EXPECT_NE(is->series()->link().source(), nullptr);
      }
      // Every pane with lines shows them in its legend.
      if (!after[i]->lines().empty()) {
        ASSERT_NE(after[i]->legend(), nullptr);
        EXPECT_EQ(after[i]->legend()->GetPreferredSize().height,
                  GraphLegend::kRowHeight * static_cast<int32_t>(after[i]->lines().size()) + 4);
      }
    }
    EXPECT_EQ(Text(Saved(restored)), Text(saved));
  }
}

// Every line, by turn or at random once all colours are used, stands out
// on the operator's graph colour (the contrast ratio of graphical objects),
// and the first ones differ from one another: twelve on the white plot and
// on most others; a mid grey, on which only the darkest and the lightest
// colours stand out, leaves room for fewer.
TEST_F(GraphViewTest, EveryLineColourStandsOutOnThePlot) {
  struct Case {
    ui::Color background;
    size_t distinct;
  } const kCases[] = {
      {ui::kWhite, 12},
      {ui::kBlack, 12},
      {ui::kYellow, 12},
      {ui::MakeColor(0, 0, 160), 12},
      {ui::MakeColor(128, 128, 128), 11},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.background);
    profile_.graph_background = c.background;
    GraphView view{Context()};
    Attach(view, app::WindowDescriptor(app::FindWindowType(GraphView::kTypeId)));
    view.SeedColours(11);
    EXPECT_GE(view.line_colours().size(), c.distinct);
    std::vector<ui::Color> colours;
    for (int32_t n = 0; n < 40; ++n) {
      view.AddObject({model::TABLE_TS, n % kTsCount + 1}, app::ViewWindow::kAppendObject);
      const ui::Color colour = view.current_pane()->first_line()->color();
      EXPECT_GE(graph::ContrastRatio(colour, c.background), graph::kLineContrast)
          << "line " << n + 1 << " " << std::hex << colour;
      colours.push_back(colour);
    }
    for (size_t i = 0; i < c.distinct; ++i) {
      for (size_t j = 0; j < i; ++j) {
        EXPECT_GE(graph::ColourDistance(colours[i], colours[j]), GraphView::kLineDistance)
            << "lines " << j + 1 << " and " << i + 1;
      }
    }
    // The random ones still vary.
    EXPECT_GE(std::set<ui::Color>(colours.begin(), colours.end()).size(), c.distinct);
  }
  profile_.graph_background = app::ProfileStore::kDefaultGraphBackground;
}

TEST_F(GraphViewTest, LinesFollowHistoryAndGoWhenTheirSourceCloses) {
  view_->AddObject({model::TABLE_TIT, 1}, app::ViewWindow::kAppendObject);
  model::TestItem* item = Item("TIT.1");
  ASSERT_NE(item, nullptr);
  GraphLine* line = Panes()[0]->first_line();
  EXPECT_TRUE(view_->IsRunning());
  item->SetHistoryCompleteFrom(line->series()->link().from_time());
  EXPECT_FALSE(view_->IsRunning());

  // History, then the current value once (not again when it is the last
  // entry); a value newer than the axis end moves the stack's end.
  const base::FileTime t1 = Utc(2024, 3, 5, 6, 10), t2 = Utc(2024, 3, 5, 6, 20);
  const model::TVQ late[] = {{5, 0, t1, t1}, {6, model::QUALITY_BAD, t2, t2}};
  item->EmitLate(late);
  item->Emit({7, 0, Utc(2024, 3, 5, 7, 10), Utc(2024, 3, 5, 7, 10)});
  EXPECT_NEAR(view_->stack()->end_time(), Date(Utc(2024, 3, 5, 7, 10)), 1e-9);
  std::vector<graph::GraphPoint> points;
  graph::GraphPointIterator* it = line->series()->CreatePointIterator(0, 1e9, true, true);
  ASSERT_NE(it, nullptr);
  for (graph::GraphPoint point; it->Next(point);) points.push_back(point);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].value, 5);
  EXPECT_FALSE(points[1].valid);
  EXPECT_EQ(points[2].value, 7);
  EXPECT_EQ(line->current_value(), 7);
  // A window between the entries: the one before, and the first after.
  points.clear();
  it = line->series()->CreatePointIterator(Date(t1 + 1), Date(t2 - 1), true, true);
  for (graph::GraphPoint point; it->Next(point);) points.push_back(point);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].value, 5);
  EXPECT_EQ(points[1].value, 6);

  // The server deletes the item: the line goes after the notification.
  item->Close();
  ASSERT_EQ(Panes()[0]->lines().size(), 1u);
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return Panes()[0]->lines().empty(); }));
  EXPECT_TRUE(view_->GetObjects().empty());
}

// A painting pass over a line whose source was out of reach: seeded runs
// of values and outages (some with the value kept, some without, the last
// one perhaps still going) against a model that puts every value, every
// outage's end of the value in force (a gap) and every kept value's
// return in time order. The rule: the value in force when the link went
// down ends there, and is drawn again only from the return, when the
// server gave it again; an outage with nothing in force draws nothing; a
// line whose link is down holds nothing on.
TEST(GraphLineSeriesTest, AValueEndsAtEveryOutageAndReturnsOnlyWhenKept) {
  test_support::FakeFileTime clock(Utc(2024, 3, 6, 0, 0));
  constexpr base::FileTime kMinute = 60 * base::kFileTimePerSecond;
  const base::FileTime t0 = Utc(2024, 3, 5, 0, 0);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto* item = new model::TestItem("TIT.1");
    model::ItemLink link(item);
    link.SetFromTime(t0);
    GraphLineSeries series(nullptr);
    series.SetSource(link);
    struct Point {
      base::FileTime time;
      double value;
      bool gap;
    };
    std::vector<Point> want;
    base::FileTime t = t0;
    const int steps = static_cast<int>(random() % 12);
    for (int step = 0; step < steps; ++step) {
      t += (1 + random() % 30) * kMinute;
      if (random() % 3 != 0) {
        item->Emit({double(step), 0, t, t});
        want.push_back({t, double(step), false});
        continue;
      }
      const base::FileTime down = t + kMinute / 2;
      const bool began = item->BeginOutage(down);
      ASSERT_EQ(began, item->current().time != 0);
      if (!began) continue;
      want.push_back({down, item->current().value, true});
      // The last outage may last on.
      if (random() % 4 == 0) break;
      const base::FileTime up = down + (1 + random() % 20) * kMinute;
      const model::TVQ current = item->current();
      const bool kept = random() % 2 == 0;
      item->EndOutage(up, kept ? &current : nullptr);
      if (kept) want.push_back({up, current.value, false});
      t = up;
    }
    graph::GraphPointIterator* points =
        series.CreatePointIterator(Date(t0 - kMinute), Date(t + 60 * kMinute), true, true);
    std::vector<graph::GraphPoint> got;
    for (graph::GraphPoint point; points != nullptr && points->Next(point);) got.push_back(point);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].time, Date(want[i].time));
      EXPECT_EQ(got[i].value, want[i].value);
      EXPECT_EQ(got[i].gap, want[i].gap);
    }
    if (!got.empty()) {
      const double held = series.HeldUntil(got.back());
      EXPECT_EQ(graph::IsNoValue(held), want.back().gap);
    }
    // Ranges and the nearest-point search see only the values.
    points = series.CreatePointIterator(Date(t0 - kMinute), Date(t + 60 * kMinute), true, false);
    for (graph::GraphPoint point; points != nullptr && points->Next(point);)
      EXPECT_FALSE(point.gap);
  }
}

}  // namespace
}  // namespace views
