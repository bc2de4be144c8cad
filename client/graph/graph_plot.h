// The plot of a graph pane: the grid, the curves and the marker lines. The
// operator pans it in time with the left button (never past the stack's end
// time), or draws a zoom rectangle when the owner switched zoom-rectangle
// mode on (what the rectangle then does is the owner's); hovering marks the
// first curve's point nearest to the pointer (within 15 pixels) and shows
// its time and value as the tooltip.
//
// GraphOverlayElement floats over a plot (the legend): it can be dragged
// and stays inside its pane.
//
// Ownership: the plot owns its curves (deleted when removed or with the
// plot); overlays are children of the plot. The pane owns the plot.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/graph/graph_range.h"
#include "client/ui/element.h"
#include "common/base/sequence_checker.h"

namespace graph {

class GraphCurve;
class GraphPane;
class GraphPaneStack;
class GraphScale;

class GraphPlot : public ui::Element {
 public:
  enum MouseMode : int32_t { kPressed = 0, kIdle = 1, kPanning = 2, kZooming = 3 };

  GraphPlot();
  ~GraphPlot() override;

  // Links the plot into its stack (GraphPaneStack::AddPane).
  void Attach(GraphPaneStack* stack, GraphPane* pane, GraphScale* time_scale,
              GraphScale* value_scale);
  GraphPaneStack* stack() const { return stack_; }
  GraphPane* pane() const { return pane_; }
  GraphScale* time_scale() const { return time_scale_; }
  GraphScale* value_scale() const { return value_scale_; }

  // Takes the curve (owned from now on).
  void AddCurve(GraphCurve* curve);
  // Deletes the curve.
  void RemoveCurve(GraphCurve* curve);
  void RemoveAllCurves();
  const std::vector<GraphCurve*>& curves() const { return curves_; }
  // The first curve's series formats the value labels and tooltips.
  std::string FormatValue(double value) const;

  void AddOverlay(ui::Element* overlay);
  void RemoveOverlay(ui::Element* overlay);
  const std::vector<ui::Element*>& overlays() const { return overlays_; }

  // The times at the plot's left and right edges.
  double VisibleStart() const;
  double VisibleEnd() const;

  bool zoom_rectangle_mode() const { return zoom_rectangle_mode_; }
  void set_zoom_rectangle_mode(bool on) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    zoom_rectangle_mode_ = on;
  }
  // The rectangle being drawn (empty when none).
  const ui::Rect& zoom_rectangle() const { return zoom_rectangle_; }
  int32_t mouse_mode() const { return mouse_mode_; }

  GraphCurve* hover_curve() const { return hover_curve_; }
  const GraphPoint& hover_point() const { return hover_point_; }

  // ui::Element
  bool CanFocus() override { return true; }
  std::u16string GetTooltip(ui::Point point) override;
  void PaintContent(ui::Canvas& canvas) override;
  bool OnMouseDown(const ui::MouseEvent& event) override;
  bool OnMouseDrag(const ui::MouseEvent& event) override;
  void OnMouseUp(const ui::MouseEvent& event) override;
  void OnMouseMove(const ui::MouseEvent& event) override;
  void OnMouseLeave() override;

 private:
  void Pan(int32_t x);
  void SetZoomRectangle(const ui::Rect& rect);
  void SetHover(GraphCurve* curve, const GraphPoint& point);
  ui::Rect HoverMarkRect() const;

  GraphPaneStack* stack_ = nullptr;
  GraphPane* pane_ = nullptr;
  GraphScale* time_scale_ = nullptr;
  GraphScale* value_scale_ = nullptr;
  std::vector<GraphCurve*> curves_;  // owned, in drawing order
  std::vector<ui::Element*> overlays_;
  int32_t mouse_mode_ = kIdle;
  ui::Point last_point_;
  ui::Point press_point_;
  bool zoom_rectangle_mode_ = false;
  ui::Rect zoom_rectangle_;
  GraphCurve* hover_curve_ = nullptr;
  GraphPoint hover_point_;
  std::u16string tooltip_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// A small element over a plot (the legend) that the operator can drag
// within its pane.
class GraphOverlayElement : public ui::Element {
 public:
  explicit GraphOverlayElement(GraphPane* owner) : owner_(owner) {}

  bool OnMouseDown(const ui::MouseEvent& event) override;
  bool OnMouseDrag(const ui::MouseEvent& event) override;

 private:
  GraphPane* owner_;    // the pane whose plot holds the overlay
  ui::Point press_point_;  // the pointer on the screen
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace graph
