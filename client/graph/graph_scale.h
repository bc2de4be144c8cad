// A graph scale maps values to pixels: a pane's vertical value scale or the
// stack's horizontal time scale. It chooses the tick step, paints the axis,
// ticks and labels, the current-value tags of its plot's curves and the tags
// of its markers, and lets the operator place, select, move and delete
// marker lines (a click on an empty spot adds one that follows the pointer
// until the next click; a right click deletes the selected one). Dragging
// the time scale moves the start of the time window.
//
// Ownership: the stack owns the time scale, a pane its value scale; the
// markers live in their scale's vector until deleted. The stack holds the
// selected marker by scale and id.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "client/graph/graph_range.h"
#include "client/graph/graph_time_axis.h"
#include "client/ui/element.h"
#include "common/base/sequence_checker.h"

namespace graph {

class GraphPaneStack;
class GraphPlot;
class GraphScale;

// A marker line: a time on the time scale, a value on a value scale.
struct GraphMarker {
  double value = 0;
  GraphScale* scale = nullptr;
  int32_t id = 0;  // unique within its scale
};

// The value tick step for a scale of that many pixels showing the span: a
// round number whose ticks lie 15 to 60 pixels apart (1 for no pixels; 0,
// meaning no ticks, for a span that is not a positive finite number).
double ValueTickStep(int32_t pixels, double span);
class GraphScale : public ui::Element {
 public:
  // A range whose ends lie closer than this is degenerate.
  inline static constexpr double kDegenerateSpan = 1.1920929e-7;

  GraphScale(GraphPaneStack* owner, bool vertical);
  ~GraphScale() override;

  bool vertical() const { return vertical_; }
  GraphPaneStack* owner() const { return owner_; }
  void set_owner(GraphPaneStack* owner) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    owner_ = owner;
  }
  // A value scale's plot (null for the time scale).
  GraphPlot* plot() const { return plot_; }
  void set_plot(GraphPlot* plot) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    plot_ = plot;
  }

  const GraphRange& range() const { return range_; }
  // Stores the range (extra word included) unless min, max and emptiness
  // are unchanged, and lays the scale out; a value scale repaints its plot,
  // the time scale repaints the stack and retakes the automatic ranges.
  void SetRange(const GraphRange& range);
  // A value scale takes the range of its plot's curves: {0, 1, empty} when
  // every curve is empty or none has a set end.
  void FitToCurves();
  double tick_step() const { return tick_step_; }
  // Degenerate and not empty: nothing is painted, every value maps to one
  // pixel.
  bool IsCollapsed() const;

  // Pixels along the scale (y of a value scale, x of the time scale, in
  // the scale's and the plots' coordinates); clamped, never past +-1e5.
  int32_t ValueToPixel(double value) const;
  double PixelToValue(int32_t pixel) const;
  // Calls visit for every tick value from the low end to the high end
  // (nothing for a collapsed scale or without a tick step); at most one
  // tick per pixel of the scale. With `halves` the time scale also gives
  // the middles between its ticks (the plot's time grid).
  void ForEachTick(const std::function<void(double)>& visit, bool halves = false) const;
  // The time scale's step (chosen by the room its labels take).
  const TimeStep& time_step() const { return time_step_; }
  // The label of a tick: the first curve's value text on a value scale;
  // the stack's time text on the time scale, where a new year begins the
  // year instead ("2024", steps of months) or after it ("6 янв 2025").
  std::string TickLabel(double value) const;

  // --- Markers ---------------------------------------------------------
  const std::vector<GraphMarker>& markers() const { return markers_; }
  // Adds a marker and returns its id; the caller selects or announces it.
  int32_t AddMarker(double value);
  // Null when the scale has no marker of that id.
  GraphMarker* FindMarker(int32_t id);
  void DeleteMarker(int32_t id);
  void MoveMarker(int32_t id, double value);
  // The marker's tag on this scale.
  ui::Rect MarkerTagRect(const GraphMarker& marker) const;
  // Repaints the marker's line in the plots and its tag.
  void InvalidateMarker(const GraphMarker& marker);
  // The marker's line lies inside the range (ends included).
  bool ShowsMarkerLine(const GraphMarker& marker) const;

  // The width a value scale needs for its tick labels, its curves'
  // current-value tags and its marker tags (0 for the time scale).
  int32_t LabelsWidth() const;

  // A value scale's tag rectangle at a value (current values).
  ui::Rect ValueTagRect(double value) const;

  // ui::Element
  void Layout() override;
  void PaintContent(ui::Canvas& canvas) override;
  bool OnMouseDown(const ui::MouseEvent& event) override;
  bool OnMouseDrag(const ui::MouseEvent& event) override;
  void OnMouseUp(const ui::MouseEvent& event) override;
  void OnMouseMove(const ui::MouseEvent& event) override;

 private:
  double PointValue(int32_t x, int32_t y) const;
  // The room two neighbouring tick labels of the time scale take at a step
  // (TimeLabelWidth).
  int32_t NeighbourLabelRoom(const TimeStep& step);
  void PaintValueTags(ui::Canvas& canvas);
  void PaintMarkerTags(ui::Canvas& canvas);

  GraphPaneStack* owner_;  // the stack, which outlives its scales
  GraphPlot* plot_ = nullptr;
  bool vertical_;
  GraphRange range_{0, 1, true, 0};
  double tick_step_ = 1;
  TimeStep time_step_;
  std::vector<GraphMarker> markers_;
  int32_t next_marker_id_ = 1;
  bool moved_ = false;
  ui::Point last_point_;
  // Pixel mapping.
  int32_t start_ = 0;
  int32_t top_margin_ = 0;
  int32_t length_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace graph
