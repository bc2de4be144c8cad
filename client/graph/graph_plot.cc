/*
 * Paints a plot's grid, curves and marker lines, and turns mouse input into panning, a zoom
 * rectangle and a hover mark. Positions come from the two scales set by Attach; without both,
 * nothing is drawn beyond the base element and nothing is hovered. Adding or removing a curve
 * refits the value scale's range first and the stack's scale width after it. A left press goes
 * from kPressed to kPanning or kZooming at the first real movement and back to kIdle on release.
 * The hover is kept as a time and value, not as pixels, so its mark follows the scales.
 */
#include "client/graph/graph_plot.h"

#include <algorithm>
#include <cmath>

#include "client/graph/graph_curve.h"
#include "client/graph/graph_pane_stack.h"
#include "client/graph/graph_scale.h"
#include "common/base/string_util.h"

namespace graph {
namespace {

// The hover mark is a square of this side around the point.
constexpr int32_t kHoverMark = 6;
// Points farther than this (whole pixels) are not hovered.
constexpr int64_t kHoverDistance = 16;

// The edge pixels of a rectangle, inverted: drawing twice restores them.
void InvertFrame(ui::Canvas& canvas, const ui::Rect& r) {
  if (r.IsEmpty()) return;
  canvas.XorRect(ui::Rect{r.x, r.y, r.width, 1}, ui::kWhite);
  // A second XOR over the same pixels would undo the first, so no pixel may be covered twice. At
  // height 1 the top and bottom edges are one row, drawn once; the side edges leave out both
  // corner rows, which the horizontal edges have already inverted.
  if (r.height > 1) canvas.XorRect(ui::Rect{r.x, r.bottom() - 1, r.width, 1}, ui::kWhite);
  if (r.height > 2) {
    canvas.XorRect(ui::Rect{r.x, r.y + 1, 1, r.height - 2}, ui::kWhite);
    if (r.width > 1) canvas.XorRect(ui::Rect{r.right() - 1, r.y + 1, 1, r.height - 2}, ui::kWhite);
  }
}

}  // namespace

GraphPlot::GraphPlot() = default;

GraphPlot::~GraphPlot() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  hover_curve_ = nullptr;
  std::vector<GraphCurve*> curves;
  // The list is emptied and each back pointer cleared before the deletes, so a curve being
  // destroyed finds no plot to call back into.
  curves.swap(curves_);
  for (GraphCurve* curve : curves) {
    curve->plot_ = nullptr;
    delete curve;
  }
}

void GraphPlot::Attach(GraphPaneStack* stack, GraphPane* pane, GraphScale* time_scale,
                       GraphScale* value_scale) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  stack_ = stack;
  pane_ = pane;
  time_scale_ = time_scale;
  value_scale_ = value_scale;
}

// The order matters: the curve needs its plot link first, and its range must be up to date before
// FitToCurves reads it. The curve must not be in the list already, since the destructor deletes
// every entry.
void GraphPlot::AddCurve(GraphCurve* curve) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  curve->plot_ = this;
  curves_.push_back(curve);
  curve->UpdateRange();
  if (value_scale_ != nullptr) value_scale_->FitToCurves();
  Invalidate();
  // FitToCurves repaints nothing when the fitted range is unchanged, yet the scale still has to
  // show the new curve's value tag.
  if (value_scale_ != nullptr) value_scale_->Invalidate();
  // The first curve gives the labels.
  if (stack_ != nullptr) stack_->FitScaleWidth();
}

void GraphPlot::RemoveCurve(GraphCurve* curve) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = std::find(curves_.begin(), curves_.end(), curve);
  if (it == curves_.end()) return;
  // The hover is dropped before the delete, because PaintContent reads the hovered curve's colour.
  // A curve that is not in the list was left alone above and is not deleted.
  if (hover_curve_ == curve) SetHover(nullptr, GraphPoint{});
  curves_.erase(it);
  curve->plot_ = nullptr;
  delete curve;
  // After the last curve is gone this changes nothing, so the scale keeps its previous range.
  if (value_scale_ != nullptr) value_scale_->FitToCurves();
  Invalidate();
  if (value_scale_ != nullptr) value_scale_->Invalidate();
  // The first curve gives the labels.
  if (stack_ != nullptr) stack_->FitScaleWidth();
}

void GraphPlot::RemoveAllCurves() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  while (!curves_.empty()) RemoveCurve(curves_.back());
}

std::string GraphPlot::FormatValue(double value) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (curves_.empty() || curves_.front()->series() == nullptr) return {};
  return curves_.front()->series()->FormatValue(value);
}

void GraphPlot::AddOverlay(ui::Element* overlay) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  AddChild(overlay);
  overlays_.push_back(overlay);
}

void GraphPlot::RemoveOverlay(ui::Element* overlay) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::erase(overlays_, overlay);
  RemoveChild(overlay);
}

// Pixel 0 lies left of the scale's start margin, so this is earlier than the range's minimum. With
// a width of 522 the scale has 500 pixels for its range; for a span of 10 days the visible start
// is 11 * 10 / 500 = 0.22 days before the minimum, and the visible end as much after the maximum.
double GraphPlot::VisibleStart() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return time_scale_ != nullptr ? time_scale_->PixelToValue(0) : 0;
}

double GraphPlot::VisibleEnd() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return time_scale_ != nullptr ? time_scale_->PixelToValue(width()) : 0;
}

std::u16string GraphPlot::GetTooltip(ui::Point) { return tooltip_; }

void GraphPlot::PaintContent(ui::Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ui::Element::PaintContent(canvas);
  if (time_scale_ == nullptr || value_scale_ == nullptr) return;
  const ui::Pen light{GraphPaneStack::kLightLine, 1, ui::PenStyle::kSolid};
  value_scale_->ForEachTick([&](double tick) {
    const int32_t y = value_scale_->ValueToPixel(tick);
    canvas.DrawLine(light, 1, y, width() - 1, y);
  });
  // The final true also asks for the middles between ticks, so the grid has vertical lines where
  // no labelled tick stands.
  time_scale_->ForEachTick(
      [&](double tick) {
        const int32_t x = time_scale_->ValueToPixel(tick);
        canvas.DrawLine(light, x, 1, x, height() - 1);
      },
      true);
  const ui::Rect area{0, 0, width(), height()};
  for (GraphCurve* curve : curves_) {
    ui::SavedCanvasState saved(canvas);
    curve->Paint(canvas, area);
  }
  for (const GraphMarker& marker : value_scale_->markers()) {
    if (!value_scale_->ShowsMarkerLine(marker)) continue;
    const int32_t y = value_scale_->ValueToPixel(marker.value);
    canvas.DrawLine(ui::kBlack, 0, y, width(), y);
  }
  for (const GraphMarker& marker : time_scale_->markers()) {
    if (!time_scale_->ShowsMarkerLine(marker)) continue;
    const int32_t x = time_scale_->ValueToPixel(marker.value);
    canvas.DrawLine(ui::kBlack, x, 0, x, height());
  }
  if (hover_curve_ != nullptr) canvas.FillRectColor(HoverMarkRect(), hover_curve_->color());
  // Painted last, so the frame inverts the finished picture and shows on any colour.
  InvertFrame(canvas, zoom_rectangle_);
}

ui::Rect GraphPlot::HoverMarkRect() const {
  if (hover_curve_ == nullptr || time_scale_ == nullptr || value_scale_ == nullptr) return {};
  const int32_t x = time_scale_->ValueToPixel(hover_point_.time);
  const int32_t y = value_scale_->ValueToPixel(hover_point_.value);
  // A point at pixel (100, 50) gives the square from (97, 47) with side 6.
  return ui::Rect{x - kHoverMark / 2, y - kHoverMark / 2, kHoverMark, kHoverMark};
}

bool GraphPlot::OnMouseDown(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetFocus();
  if (!(event.flags & ui::kLeftButton)) return false;
  press_point_ = last_point_ = ui::Point{event.x, event.y};
  // Whether this becomes a pan or a zoom is left to the first drag event that moves; until then a
  // press changes nothing on the plot.
  mouse_mode_ = kPressed;
  return true;
}

bool GraphPlot::OnMouseDrag(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (mouse_mode_ == kPressed) {
    if (event.x == press_point_.x && event.y == press_point_.y) return true;
    // Decided once per press, so switching zoom-rectangle mode during a drag does not affect that
    // drag.
    mouse_mode_ = zoom_rectangle_mode_ ? kZooming : kPanning;
  }
  if (mouse_mode_ == kPanning && event.x != last_point_.x) {
    Pan(event.x);
  } else if (mouse_mode_ == kZooming) {
    const int32_t x0 = std::min(press_point_.x, event.x), y0 = std::min(press_point_.y, event.y);
    // The + 1 takes in the pixels under both corners: from (10, 10) to (4, 15) the rectangle
    // starts at (4, 10) and is 7 wide and 6 high.
    SetZoomRectangle(ui::Rect{x0, y0, std::max(press_point_.x, event.x) - x0 + 1,
                              std::max(press_point_.y, event.y) - y0 + 1});
  }
  // Updated after Pan, which measures its step from the previous last_point_.
  last_point_ = ui::Point{event.x, event.y};
  return true;
}

void GraphPlot::Pan(int32_t x) {
  if (stack_ == nullptr || time_scale_ == nullptr || width() <= 0) return;
  stack_->set_follow(false);
  GraphRange range = time_scale_->range();
  const double span = range.max - range.min;
  // Dragging right shows earlier times: with a span of 8 days over 400 pixels, moving from 100 to
  // 150 gives 8 * -50 / 400 = -1 day. Both ends get the same shift, so the span is kept.
  double shift = span * (last_point_.x - x) / width();
  if (stack_->has_end_time() && range.max + shift > stack_->end_time()) {
    // The shift is cut to land on the end time exactly. If the range already reaches past it, the
    // result is negative and pulls the range back.
    shift = stack_->end_time() - range.max;
  }
  if (!std::isfinite(shift)) return;
  range.min += shift;
  range.max += shift;
  range.empty = false;
  time_scale_->SetRange(range);
}

void GraphPlot::SetZoomRectangle(const ui::Rect& rect) {
  if (rect == zoom_rectangle_) return;
  InvalidateRect(zoom_rectangle_);
  zoom_rectangle_ = rect;
  // The old and the new area both need repainting, one to erase the frame and one to draw it.
  InvalidateRect(zoom_rectangle_);
}

void GraphPlot::OnMouseUp(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!(event.flags & ui::kLeftButton)) return;
  // The rectangle is emptied on release, so zoom_rectangle() holds it only while the drag lasts.
  if (mouse_mode_ == kZooming) SetZoomRectangle(ui::Rect{});
  mouse_mode_ = kIdle;
}

void GraphPlot::OnMouseMove(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Returning with no curves leaves no stale hover, because RemoveCurve has already cleared it.
  if (curves_.empty() || time_scale_ == nullptr || value_scale_ == nullptr) return;
  GraphCurve* curve = curves_.front();
  GraphSeries* series = curve->series();
  GraphPointIterator* points =
      series != nullptr ? series->CreatePointIterator(VisibleStart(), VisibleEnd(), true, false)
                        : nullptr;
  GraphPoint best;
  int64_t best_distance = kHoverDistance;
  GraphPoint point;
  while (points != nullptr && points->Next(point)) {
    if (point.gap || !std::isfinite(point.time) || !std::isfinite(point.value)) continue;
    // Kept as doubles because pixels can reach 100000 either way, whose square does not fit in
    // int32_t.
    const double dx = time_scale_->ValueToPixel(point.time) - event.x;
    const double dy = value_scale_->ValueToPixel(point.value) - event.y;
    const auto distance = static_cast<int64_t>(std::sqrt(dx * dx + dy * dy));
    // The distance is cut to whole pixels, so offsets of 9 and 13 (15.8) count as 15 and are
    // accepted, while 16 is not. Of equally near points the first one wins.
    if (distance < best_distance) {
      best_distance = distance;
      best = point;
    }
  }
  if (best_distance < kHoverDistance) {
    SetHover(curve, best);
  } else {
    SetHover(nullptr, GraphPoint{});
  }
}

void GraphPlot::OnMouseLeave() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetHover(nullptr, GraphPoint{});
}

void GraphPlot::SetHover(GraphCurve* curve, const GraphPoint& point) {
  if (curve == hover_curve_ && (curve == nullptr || point == hover_point_)) return;
  // Must run before the fields change, since HoverMarkRect works from them: this call covers the
  // old mark and the one at the end the new.
  InvalidateRect(HoverMarkRect());
  hover_curve_ = curve;
  hover_point_ = curve != nullptr ? point : GraphPoint{};
  tooltip_.clear();
  if (curve != nullptr && stack_ != nullptr) {
    const std::string text = stack_->FormatTime(point.time) + "\n" +
                             (curve->series() != nullptr ? curve->series()->FormatValue(point.value)
                                                         : std::string());
    tooltip_ = base::NarrowToWide(text.data(), text.size());
  }
  InvalidateRect(HoverMarkRect());
}

// --- GraphOverlayElement ----------------------------------------------------

bool GraphOverlayElement::OnMouseDown(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Screen coordinates, because the element moves under the pointer and its own coordinates would
  // shift with it.
  press_point_ = ClientToScreen(ui::Point{event.x, event.y});
  return true;
}

bool GraphOverlayElement::OnMouseDrag(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ui::Point screen = ClientToScreen(ui::Point{event.x, event.y});
  const int32_t dx = screen.x - press_point_.x, dy = screen.y - press_point_.y;
  press_point_ = screen;
  if (dx == 0 && dy == 0) return true;
  int32_t left = x() + dx, top = y() + dy;
  if (owner_ != nullptr) {
    left = std::min(left, owner_->width() - width());
    top = std::min(top, owner_->height() - height());
  }
  // The limit at 0 is applied last, so an overlay larger than its pane sits at the top left. In a
  // pane 300 wide, an overlay 80 wide stops at 220; in one 60 wide, -20 becomes 0.
  SetBounds(ui::Rect{std::max(left, 0), std::max(top, 0), width(), height()});
  return true;
}

}  // namespace graph
