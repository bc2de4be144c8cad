// The graph view (window type 104 "График"): the history and the live value
// of telesignals and telemeasurements as lines in panes stacked above one
// time axis. Each line follows its item through an ItemLink; every 50 ms
// the view asks each source for history back to the axis start (the source
// fetches what it lacks), and the title shows " [Выполнение]" until the
// history has come.
//
// The operator drops objects (each dropped object gets a pane of its own,
// an object opened into the view replaces the current pane's line and
// keeps its colour), picks the period (157 the day so far, 158 a week, 159
// a month, 166 an interval), follows the current time (32830), zooms with a
// rectangle (4001), adds and deletes panes (32856, 32858), switches a
// pane's legend (32797), its first line's point markers (32984) and
// stepped drawing (32985), and its colour (40400-40407, the named colours
// 1 to 8). The view saves its time axis ("TimeScale"), panes ("GraphPane")
// and lines ("Item") in its window descriptor.
//
// Ownership: the view owns its stack (the content element); the stack its
// panes, each pane its plot with the lines and its legend; a line its
// series, whose link registers with the source while the line lives. A
// line whose source ends leaves its plot from a posted task, after the
// notification has returned.
//
// Thread contract: the user-interface thread, with its loop (the timer and
// the posted removals).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client/app/command_ids.h"
#include "client/app/event_interval.h"
#include "client/app/view_window.h"
#include "client/graph/graph_curve.h"
#include "client/graph/graph_pane_stack.h"
#include "client/graph/graph_plot.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/item.h"

namespace views {

class GraphLine;
class GraphLineSeries;
class GraphView;
class GraphViewStack;

// The legend over a pane's plot: one row per line, its name, "= " and the
// value, and the value's time; the values at the selected time marker,
// else the current ones. The value column fits the current values and,
// for a telesignal, both its state texts.
class GraphLegend : public graph::GraphOverlayElement {
 public:
  static constexpr int32_t kRowHeight = 13;
  // The least width of the value column.
  static constexpr int32_t kValueWidth = 80;

  // `store` (not owned, may be null) formats the values.
  GraphLegend(graph::GraphPane* pane, const model::ConfigStore* store);

  ui::Size GetPreferredSize();
  // Takes its preferred size where it stands.
  void Fit();
  // A line's value changed: Fit when its text is wider than the value
  // column (the column grows on a change and is measured whole on Fit).
  void FitValueOf(GraphLineSeries& series);
  int32_t value_column_x() const { return value_column_x_; }
  int32_t value_width() const { return value_width_; }

  // ui::Element
  void PaintContent(ui::Canvas& canvas) override;

 private:
  // The width a value's text takes in the value column.
  int32_t ValueWidth(GraphLineSeries& series, const model::TVQ& tvq,
                     const ui::FontRef& font) const;

  graph::GraphPane* pane_;
  const model::ConfigStore* const store_;
  int32_t value_column_x_ = 52;
  int32_t value_width_ = kValueWidth;
  SEQUENCE_CHECKER(sequence_checker_);
};

class GraphViewPane : public graph::GraphPane {
 public:
  GraphLegend* legend() const { return legend_; }
  void set_legend(GraphLegend* legend) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    legend_ = legend;
  }
  // The lines of the plot, in plot order.
  std::vector<GraphLine*> lines() const;
  GraphLine* first_line() const;

 private:
  GraphLegend* legend_ = nullptr;  // a child of the plot, owned through it
  SEQUENCE_CHECKER(sequence_checker_);
};

// The points of a line: the source's history in time order, then its
// current value, which holds up to now (on a graph that follows its newest
// values, at least up to the axis end). A value in force when the link was
// lost ends there; one the server gives again after it holds on from then.
class GraphLineSeries : public graph::GraphSeries, public model::ItemLinkListener {
 public:
  // `store` (not owned, may be null) formats the values and finds the TIT
  // row of the range and limits.
  explicit GraphLineSeries(const model::ConfigStore* store);
  ~GraphLineSeries() override;

  // graph::GraphSeries. `before` adds the entry before the start, `after`
  // the first point past the end.
  graph::GraphPointIterator* CreatePointIterator(double start, double end, bool before,
                                                 bool after) override;
  std::string FormatValue(double value) override;
  double HeldUntil(const graph::GraphPoint& last) override;

  // Follows a copy of the link (text, from-time and source), then Refresh.
  void SetSource(const model::ItemLink& link);
  // Name, range, limits and current value taken again.
  void Refresh();

  model::ItemLink& link() { return *link_; }
  const model::ItemLink& link() const { return *link_; }
  const std::string& name() const { return name_; }

  // model::ItemLinkListener
  void OnValues(model::ItemLink* link, std::span<const model::TVQ> values) override;
  void OnHistoryReset(model::ItemLink* link) override;
  void OnSourceRowChanged(model::ItemLink* link, const base::RowChange& change) override;
  void OnSourceClosed(model::ItemLink* link) override;
  void OnChange(model::ItemLink* link, uint32_t mask) override;

 private:
  class Iterator;

  GraphLine* line() const;
  void TakeCurrentValue();

  const model::ConfigStore* const store_;
  std::unique_ptr<model::ItemLink> link_;
  std::string name_;
  std::unique_ptr<Iterator> iterator_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class GraphLine : public graph::GraphCurve {
 public:
  // Stepped, with point markers, on the series' own range; its series reads
  // `store` (not owned, may be null).
  explicit GraphLine(const model::ConfigStore* store);
  ~GraphLine() override;

  GraphLineSeries* series() const { return series_.get(); }
  GraphViewStack* stack() const;

  // graph::GraphCurve: the newest value moves the stack's end; a new
  // current value repaints the legends unless a marker is selected.
  void OnSeriesRangeChanged() override;
  void OnSeriesValueChanged() override;
  // The series' name, range or limits changed.
  void OnSeriesRefreshed();
  // The source ended: the line leaves its plot from a posted task.
  void OnSourceClosed();

 private:
  std::unique_ptr<GraphLineSeries> series_;
  SEQUENCE_CHECKER(sequence_checker_);
  base::WeakPtrFactory<GraphLine> weak_factory_{this};
};

class GraphViewStack : public graph::GraphPaneStack {
 public:
  static constexpr uint32_t kHistoryRequestMs = 50;

  explicit GraphViewStack(GraphView* view);
  ~GraphViewStack() override;

  GraphView* view() const { return view_; }
  std::vector<GraphViewPane*> view_panes() const;

  // The colour the plots are painted on (the operator's graph colour).
  ui::Color background() const { return background_; }

  // Moves the axis of a graph that follows to end at now once now has
  // passed its end by a pixel; asks every line's source for history back to
  // the axis start; repaints the plots when now moves a pixel on inside the
  // axis (the values in force are drawn up to it).
  void RequestHistoryAll();
  // A line's name or range changed.
  void OnLineChanged(GraphLine* line);

  // graph::GraphPaneStack
  bool OnMouseDown(const ui::MouseEvent& event) override;
  void OnMarkersChanged() override;

 private:
  GraphView* view_;
  ui::Color background_;
  // Where now lay on the time scale at the last tick (kNowOutside: not in
  // the axis).
  static constexpr int32_t kNowOutside = INT32_MIN;
  int32_t now_pixel_ = kNowOutside;
  base::MethodTimer<GraphViewStack> history_timer_{this, &GraphViewStack::RequestHistoryAll};
  SEQUENCE_CHECKER(sequence_checker_);
};

class GraphView : public app::ViewWindow, public graph::GraphPaneStackListener {
 public:
  static constexpr int32_t kTypeId = 104;
  static constexpr int32_t kMenuId = 209;
  // "Item" sections without a saved pane of their own make no more than
  // this many panes; the rest are skipped.
  static constexpr size_t kMaxPanes = 10;
  static constexpr char kNoObjectTitle[] = "Нет объекта";

  explicit GraphView(const app::ViewContext& context);
  ~GraphView() override;

  // app::ViewWindow
  CommandTarget* FindCommandTarget(int32_t command_id) override;
  bool IsCommandChecked(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  void LoadState(const app::WindowDescriptor& descriptor) override;
  bool IsRunning() override;
  void AddObject(model::RowRef object, uint32_t flags) override;
  void RemoveObject(model::RowRef object) override;
  std::set<model::RowRef> GetObjects() override;
  void SaveState(app::WindowDescriptor& descriptor) override;

  // graph::GraphPaneStackListener
  void OnLayoutChanged() override;
  void OnCurrentPaneChanged() override;

  // The axis of a period (an end of 0: none, following).
  void SetTimeRange(const app::EventInterval& interval);
  // The first colour of the line colours that no line's colour comes close
  // to (graph::ColourDistance below kLineDistance); when there is none, a
  // pseudo-random one of them.
  ui::Color NextFreeColour();
  // The colours lines get, in turn: the named colours 1 to 8 (White
  // skipped), then more hues, each moved towards black or white until it
  // stands out on the plot (graph::kLineContrast), leaving out those that
  // come close to one before them.
  const std::vector<ui::Color>& line_colours() const { return line_colours_; }
  // Two line colours closer than this (CIELAB delta E) are not told apart.
  static constexpr double kLineDistance = 30;
  // The random colours come from this generator; tests seed it.
  void SeedColours(uint32_t seed) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    random_.seed(seed);
  }
  // The name of the first pane's first line, or "Нет объекта".
  std::string Title() const;

  // Removes the line, telling the container its object left.
  void RemoveLine(GraphLine* line);

  GraphViewStack* stack() const { return stack_; }
  GraphViewPane* current_pane() const;
  bool zoomed() const;

 private:
  // A line for the text in the pane (a text that does not resolve still
  // gives one, without source).
  GraphLine* CreateLine(const std::string& path, GraphViewPane* pane);
  void RequestHistory(GraphLine* line);
  GraphViewPane* AddNewPane();
  void DeleteCurrentPane();
  void SetLegend(GraphViewPane* pane, bool on);


  void ToggleZoom();
  void ToggleFlag(int32_t flag);

  GraphViewStack* stack_;  // the content element, owned by the base
  graph::GraphRange saved_range_;
  std::vector<ui::Color> line_colours_;
  std::minstd_rand random_;
  SEQUENCE_CHECKER(sequence_checker_);
  base::WeakPtrFactory<GraphView> weak_factory_{this};
};

// Registers the graph view and the values over a period with the view
// factory.
void RegisterGraphViews();

}  // namespace views
