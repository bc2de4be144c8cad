/*
 * Keeps a series and the curve that shows it in step, and paints the series' points as lines and
 * squares. The two hold plain pointers to each other, so SetSeries and both destructors clear the
 * one on the other side. A change on the series runs through the curve to the value scale, which
 * refits when the range differs, and to the pane stack, which may widen its scales for a new
 * current value. Paint pulls points from the series' iterator, turns them into pixels and hands
 * them to CurvePainter, which joins them into runs that share a pen.
 */
#include "client/graph/graph_curve.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/graph/graph_pane_stack.h"
#include "client/graph/graph_plot.h"
#include "client/graph/graph_scale.h"
#include "common/base/string_util.h"

namespace graph {

// --- GraphSeries ----------------------------------------------------------

GraphSeries::~GraphSeries() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (curve_ != nullptr) {
    GraphCurve* curve = curve_;
    // Both links are cut before the curve updates itself. With series_ still set, UpdateRange
    // could call GetRange and so the pure virtual CreatePointIterator, when the derived part of
    // this object is already gone.
    curve_ = nullptr;
    curve->series_ = nullptr;
    curve->SetCurrentValue(kNoValue);
    curve->UpdateRange();
    curve->InvalidatePlot();
  }
}

std::string GraphSeries::FormatValue(double value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return base::DoubleToString(value);
}

double GraphSeries::HeldUntil(const GraphPoint&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return kNoValue;
}

GraphRange GraphSeries::GetRange(double start, double end) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GraphRange range;
  GraphPointIterator* points = CreatePointIterator(start, end, true, false);
  if (points == nullptr) return range;
  GraphPoint point;
  // `any` turns true only after both comparisons, so the first usable value sets both ends
  // whatever they held before. Values 3, gap, 7, NaN, 5 give 3 to 7.
  bool any = false;
  while (points->Next(point)) {
    if (point.gap || !std::isfinite(point.value)) continue;
    if (!any || point.value < range.min) range.min = point.value;
    if (!any || point.value > range.max) range.max = point.value;
    any = true;
  }
  return range;
}

void GraphSeries::SetOwnRange(const GraphRange& range) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  own_range_ = range;
  if (curve_ != nullptr) curve_->OnSeriesRangeChanged();
}

void GraphSeries::SetLimit(int32_t index, double level) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (index < 0 || index >= kLimitCount) return;
  limits_[index] = level;
  if (curve_ != nullptr) curve_->InvalidatePlot();
}

void GraphSeries::SetCurrentValue(double value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Compared by bits because a NaN never equals itself, so setting the same NaN again would count
  // as a change each time.
  if (std::bit_cast<uint64_t>(value) == std::bit_cast<uint64_t>(current_value_)) return;
  current_value_ = value;
  if (curve_ != nullptr) curve_->OnSeriesValueChanged();
}

// --- GraphCurve -----------------------------------------------------------

GraphCurve::~GraphCurve() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (series_ != nullptr) series_->curve_ = nullptr;
}

void GraphCurve::OnSeriesRangeChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  UpdateRange();
  InvalidatePlot();
}

void GraphCurve::OnSeriesValueChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetCurrentValue(series_ != nullptr ? series_->current_value() : kNoValue);
}

void GraphCurve::SetSeries(GraphSeries* series) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (series == series_) return;
  if (series_ != nullptr) series_->curve_ = nullptr;
  if (series != nullptr) {
    // A series shows in one curve: it leaves the former one.
    if (series->curve_ != nullptr) series->curve_->SetSeries(nullptr);
    series->curve_ = this;
  }
  series_ = series;
  SetCurrentValue(series_ != nullptr ? series_->current_value() : kNoValue);
  UpdateRange();
  InvalidatePlot();
}

void GraphCurve::UpdateRange() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GraphRange range;
  if (series_ != nullptr) {
    if ((flags_ & kAutoRange) && plot_ != nullptr && plot_->time_scale() != nullptr) {
      range = series_->GetRange(plot_->VisibleStart(), plot_->VisibleEnd());
    } else {
      range = series_->own_range();
    }
  }
  SetRange(range);
}

void GraphCurve::SetRange(const GraphRange& range) {
  // An equal range stops here, so repeated updates, such as those from each layout, refit the
  // value scale only when something moved.
  if (range.SameAs(range_)) return;
  range_ = range;
  if (plot_ != nullptr && plot_->value_scale() != nullptr) plot_->value_scale()->FitToCurves();
}

void GraphCurve::SetCurrentValue(double value) {
  if (std::bit_cast<uint64_t>(value) == std::bit_cast<uint64_t>(current_value_)) return;
  InvalidateValueTag(current_value_);
  current_value_ = value;
  InvalidateValueTag(current_value_);
  // A longer value text widens the value scales.
  if (plot_ != nullptr && plot_->value_scale() != nullptr && plot_->stack() != nullptr)
    plot_->stack()->FitScaleWidth(plot_->value_scale());
}

void GraphCurve::InvalidatePlot() {
  if (plot_ != nullptr) plot_->Invalidate();
}

void GraphCurve::InvalidateValueTag(double value) {
  if (!IsDrawable(value) || plot_ == nullptr || plot_->value_scale() == nullptr) return;
  GraphScale* scale = plot_->value_scale();
  scale->InvalidateRect(scale->ValueTagRect(value));
}

namespace {

// Runs of the polyline drawn with one pen; squares of the point markers.
class CurvePainter {
 public:
  // The solid pen is at least 1 wide, while half_ may be 0: width 0 gives squares of 1 pixel,
  // width 3 squares of 7.
  CurvePainter(ui::Canvas& canvas, ui::Color color, int32_t width)
      : canvas_(canvas),
        solid_{color, std::max(width, 1), ui::PenStyle::kSolid},
        dotted_{color, 1, ui::PenStyle::kDot},
        half_(std::max(width, 0)),
        color_(color) {}

  // Drops whatever run is pending without drawing it, so Flush comes first. It also puts in the
  // one point that LineTo and SetValid need for run_.back().
  void Start(ui::Point p, bool valid) {
    valid_ = valid;
    run_.assign(1, p);
  }
  // A line from the last point to p with the current pen.
  void LineTo(ui::Point p) {
    if (run_.back() != p) run_.push_back(p);
  }
  // The pen of the stretches from here on.
  void SetValid(bool valid) {
    if (valid == valid_) return;
    const ui::Point last = run_.back();
    Flush();
    // The new run begins at the point where the old one ended, so solid and dotted stretches meet.
    Start(last, valid);
  }
  void Square(ui::Point p) {
    if (squares_ > 0 && p == last_square_) return;
    canvas_.FillRectColor(ui::Rect{p.x - half_, p.y - half_, 2 * half_ + 1, 2 * half_ + 1},
                          color_);
    last_square_ = p;
    ++squares_;
  }
  void Flush() {
    if (run_.size() >= 2) canvas_.DrawPolyline(valid_ ? solid_ : dotted_, run_);
    // Keeps the first point of the run, not the last; to go on drawing, call Start.
    run_.resize(std::min<size_t>(run_.size(), 1));
  }

 private:
  ui::Canvas& canvas_;
  ui::Pen solid_;
  ui::Pen dotted_;
  int32_t half_;
  ui::Color color_;
  bool valid_ = true;
  std::vector<ui::Point> run_;
  ui::Point last_square_;
  int64_t squares_ = 0;
};

}  // namespace

void GraphCurve::Paint(ui::Canvas& canvas, const ui::Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (series_ == nullptr || plot_ == nullptr || plot_->time_scale() == nullptr ||
      plot_->value_scale() == nullptr) {
    return;
  }
  const GraphScale& time_scale = *plot_->time_scale();
  const GraphScale& value_scale = *plot_->value_scale();
  const double t0 = time_scale.PixelToValue(rect.x);
  const double t1 = time_scale.PixelToValue(rect.right());
  GraphPointIterator* points = series_->CreatePointIterator(t0, t1, true, true);
  GraphPoint point;
  if (points == nullptr || !points->Next(point)) return;

  const bool stepped = flags_ & kStepped;
  const bool markers = flags_ & kPointMarkers;
  CurvePainter painter(canvas, color_, width_);
  // A value that cannot be drawn is an invalid point at the previous height.
  int32_t y = value_scale.ValueToPixel(std::isfinite(point.value) ? point.value : 0);
  // The first point has no previous height to borrow, so one that is not finite sits on the bottom
  // row.
  if (!std::isfinite(point.value)) y = rect.bottom() - 1;
  auto at = [&](const GraphPoint& p, int32_t previous_y) {
    const bool drawable = std::isfinite(p.value);
    return ui::Point{time_scale.ValueToPixel(p.time),
                     drawable ? value_scale.ValueToPixel(p.value) : previous_y};
  };
  ui::Point previous{time_scale.ValueToPixel(point.time), y};
  painter.Start(previous, point.valid && std::isfinite(point.value));
  // Collected here and drawn after the last Flush, so the squares lie over the lines.
  std::vector<ui::Point> squares;
  GraphPoint last = point;
  // After a gap point no value is in force until the next point.
  bool broken = false;
  while (points->Next(point)) {
    const ui::Point p = at(point, previous.y);
    const bool valid = point.valid && std::isfinite(point.value);
    if (point.gap) {
      if (!broken) {
        // The value in force runs level up to the gap's time and ends there. Further gap points in
        // a row only move `previous`.
        painter.LineTo(ui::Point{p.x, previous.y});
        painter.Flush();
        if (markers) squares.push_back(previous);
      }
      broken = true;
    } else if (broken) {
      // No line leads here from the gap, and no square is pushed, because `previous` is the gap
      // point.
      painter.Start(p, valid);
      broken = false;
    } else {
      // Stepped from (10, 50) to (20, 30) goes level to (20, 50), then straight to (20, 30).
      if (stepped) painter.LineTo(ui::Point{p.x, previous.y});
      painter.LineTo(p);
      if (markers) squares.push_back(previous);
      // The pen changes after the line to p, so a stretch takes the pen of its left point: valid,
      // invalid, valid draws solid, then dotted.
      painter.SetValid(valid);
    }
    previous = p;
    last = point;
  }
  // The last value stays in force: level, in the pen of its point.
  const double held = broken ? kNoValue : series_->HeldUntil(last);
  // A time before the last point would draw the line backwards. One past the edge is cut: pixel
  // 640 with right() at 500 ends at 500.
  if (IsDrawable(held) && held > last.time) {
    painter.LineTo(ui::Point{std::min(time_scale.ValueToPixel(held), rect.right()), previous.y});
  }
  painter.Flush();
  if (markers) {
    if (!broken) squares.push_back(previous);
    for (const ui::Point& p : squares) painter.Square(p);
  }

  const ui::Pen dashed{color_, 1, ui::PenStyle::kDash};
  for (int32_t i = 0; i < GraphSeries::kLimitCount; ++i) {
    const double level = series_->limit(i);
    if (!IsDrawable(level)) continue;
    const int32_t ly = value_scale.ValueToPixel(level);
    canvas.DrawLine(dashed, rect.x, ly, rect.right(), ly);
  }
}

}  // namespace graph
