/*
 * Maps values or times to pixels along one axis and back, and chooses, labels and paints the ticks
 * and marker tags on it. SetRange stores a range and calls Layout, which derives the start, length
 * and tick step that the conversions, the tick walk and painting read. A value scale takes its
 * range from its plot's curves through FitToCurves, while dragging a time scale moves its start. A
 * click adds a marker and selects it in the stack, pointer moves then carry it, and the next click
 * puts it down. Between these handlers, moved_ records that a press is used up and its release
 * must add no marker.
 */
#include "client/graph/graph_scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/graph/graph_colour.h"
#include "client/graph/graph_curve.h"
#include "client/graph/graph_pane_stack.h"
#include "client/graph/graph_plot.h"
#include "client/graph/graph_time_axis.h"
#include "client/graph/graph_time_text.h"

namespace graph {
namespace {

// Pixels stay well inside int32_t and inside what the painter handles.
constexpr double kPixelLimit = 100000;

int32_t ClampPixel(double pixel) {
  // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
  // is caught first. Infinities end at the limits.
  if (std::isnan(pixel)) return 0;
  return static_cast<int32_t>(std::clamp(pixel, -kPixelLimit, kPixelLimit));
}

// This margin and kTimeStart are each taken off both ends in Layout: a value scale 214 high has
// 200 pixels for its range.
constexpr int32_t kValueTopMargin = 7;
constexpr int32_t kTimeStart = 11;
constexpr int32_t kTagHeight = 20;
// A time tick's length down from the scale's top; its label starts below it.
constexpr int32_t kTimeTickLength = 4;
constexpr int32_t kTimeLabelTop = kTimeTickLength + 2;
// The room a value tag leaves left and right of its text.
constexpr int32_t kTagTextLeft = 3;
constexpr int32_t kTagTextRight = 2;
// A value label starts right of its tick; the room left after a label.
constexpr int32_t kValueLabelLeft = 5;
constexpr int32_t kLabelRight = 3;

}  // namespace

// Starts from a tenth of the span cut to its leading digit, then doubles or halves it until ticks
// lie 15 to 60 pixels apart. For a span of 100 over 1000 pixels, 10 would be 100 pixels, so it is
// halved to 5, which is 50. Over 50 pixels, 10 is only 5 pixels, so it is doubled twice to 40,
// which is 20.
double ValueTickStep(int32_t pixels, double span) {
  if (pixels <= 0) return 1;
  // A step of 0 means no ticks: ForEachTick stops on it. The negated test catches NaN as well as
  // zero and reversed spans.
  if (!(span > 0) || !std::isfinite(span)) return 0;
  const double c = span / 10;
  const double d = std::pow(10.0, std::floor(std::log10(c)));
  double step = std::floor(c / d) * d;
  if (!(step > 0) || !std::isfinite(step)) return 0;
  // Both loops end: doubling reaches infinity (not below 30), halving 0.
  while (pixels * (2 * step) / span < 30) step *= 2;
  while (pixels * (step / 2) / span > 30) step /= 2;
  return step;
}

GraphScale::GraphScale(GraphPaneStack* owner, bool vertical) : owner_(owner), vertical_(vertical) {}

// The stack's selected marker may point into this scale's markers, which are about to go.
GraphScale::~GraphScale() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (owner_ != nullptr && owner_->selected_marker() != nullptr &&
      owner_->selected_marker()->scale == this) {
    owner_->ClearSelectedMarker();
  }
}

void GraphScale::SetRange(const GraphRange& range) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An unchanged range stops here, so the updates below cannot go round without end when they set
  // ranges again. A range that differs only in its extra word is not stored.
  if (range.SameAs(range_)) return;
  range_ = range;
  Layout();
  if (vertical_) {
    if (plot_ != nullptr) plot_->Invalidate();
    // New tick labels can be wider or narrower than before. A time scale instead repaints the
    // whole stack and has the automatic ranges worked out again, as other data is now in view.
    if (owner_ != nullptr) owner_->FitScaleWidth();
  } else if (owner_ != nullptr) {
    owner_->Invalidate();
    owner_->UpdateAutoRanges();
  }
}

// Joins the ranges of the plot's curves, taking each end separately and skipping ends that are
// unset or not finite. Without curves the current range stays.
void GraphScale::FitToCurves() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (plot_ == nullptr || plot_->curves().empty()) return;
  bool all_empty = true;
  bool have_min = false, have_max = false;
  double min = 0, max = 0;
  for (const GraphCurve* curve : plot_->curves()) {
    const GraphRange& r = curve->range();
    if (!r.empty) all_empty = false;
    if (IsDrawable(r.min) && (!have_min || r.min < min)) {
      min = r.min;
      have_min = true;
    }
    if (IsDrawable(r.max) && (!have_max || r.max > max)) {
      max = r.max;
      have_max = true;
    }
  }
  // Copied from the current range so that the extra word is carried over.
  GraphRange range = range_;
  if (all_empty || (!have_min && !have_max)) {
    range.min = 0;
    range.max = 1;
    range.empty = true;
  } else {
    // If only one end is known it serves as both: a lone maximum of 5 gives the range 5 to 5, for
    // which ValueTickStep returns 0.
    range.min = have_min ? min : max;
    range.max = have_max ? max : min;
    range.empty = false;
  }
  SetRange(range);
}

bool GraphScale::IsCollapsed() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Written as a negated >= so that a NaN span counts as collapsed. An empty range never does, so
  // the 0 to 1 set for missing data can still be painted.
  return !range_.empty && !(std::fabs(range_.max - range_.min) >= kDegenerateSpan);
}

// Values grow upward and times to the right. With a height of 214 and a range of 0 to 100, the
// value 25 lies 50 pixels above the bottom margin, at 7 + 200 - 50 = 157. Values outside the range
// give pixels beyond the axis, up to the clamp.
int32_t GraphScale::ValueToPixel(double value) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const double span = range_.max - range_.min;
  if (vertical_) {
    if (IsCollapsed() || length_ == 0) return top_margin_ + length_;
    return ClampPixel(top_margin_ + length_ -
                      std::floor((value - range_.min) * length_ / span));
  }
  if (IsCollapsed() || length_ == 0) return start_;
  return ClampPixel(start_ + std::floor((value - range_.min) * length_ / span));
}

// The inverse of ValueToPixel, up to rounding: in the same example pixel 157 gives (200 + 7 - 157)
// * 100 / 200 = 25. Pixels in the margins or outside the scale are extrapolated, which ForEachTick
// and the plot's visible times rely on.
double GraphScale::PixelToValue(int32_t pixel) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (length_ == 0) return range_.min;
  const double span = range_.max - range_.min;
  if (vertical_) return range_.min + double(length_ + top_margin_ - pixel) * span / length_;
  return range_.min + span * double(pixel - start_) / length_;
}

void GraphScale::ForEachTick(const std::function<void(double)>& visit, bool halves) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (IsCollapsed()) return;
  // The walk covers the whole element, margins included, so ticks can lie a little outside the
  // range. Vertically the lowest value is at the bottom, pixel height().
  const double low = vertical_ ? PixelToValue(height()) : PixelToValue(0);
  const double high = vertical_ ? PixelToValue(0) : PixelToValue(width());
  if (!std::isfinite(low) || !std::isfinite(high)) return;
  // At most one tick per pixel.
  const int32_t limit = std::max(vertical_ ? height() : width(), 0) + 2;
  if (!vertical_) {
    if (!halves) {
      ForEachTimeTick(low, high, time_step_, limit, visit);
      return;
    }
    // The ticks and the middles between them, up to the tick past the end.
    bool have_last = false;
    double last = 0;
    // The last middle needs a tick beyond the end to be measured from. The extra fifth of a step
    // leaves slack for steps of uneven length, such as months.
    const double past = high + time_step_.days * 1.2;
    ForEachTimeTick(low, past, time_step_, limit + 2, [&](double tick) {
      // Each middle comes before its right-hand tick, so the order stays ascending: ticks 10 and
      // 12 give 10, 11, 12. The last middle may lie past the end, as only ticks are checked
      // against it.
      if (have_last) visit(last + (tick - last) / 2);
      if (tick <= high) visit(tick);
      last = tick;
      have_last = true;
    });
    return;
  }
  const double step = tick_step_;
  if (!(step > 0) || !std::isfinite(step)) return;
  // The remainder takes the sign of low. With a step of 5, low = 7 starts at 5, just below the
  // edge, while low = -7 starts at -5, just inside it.
  double tick = low - std::fmod(low, step);
  for (int32_t n = 0; n < limit && tick <= high; ++n) {
    visit(tick);
    const double next = tick + step;
    // A step too small to move the value ends the walk too.
    if (!(next > tick)) break;
    tick = next;
  }
}

// Gives the pixels that a trial step's labels need between ticks. ForEachTick and TickLabel read
// the step from the fields, so the trial step is put there and the real one restored before
// returning.
int32_t GraphScale::NeighbourLabelRoom(const TimeStep& step) {
  const double kept = tick_step_;
  const TimeStep kept_step = time_step_;
  // The labels are those of the step tried.
  tick_step_ = step.days;
  time_step_ = step;
  const ui::FontRef font = owner_ != nullptr ? owner_->font() : ui::FontRef();
  int32_t room = 0;
  int32_t previous = -1;
  // Steps tried lie more than 49 pixels apart. A label wider than the rest
  // (one that names the year) needs room only beside its neighbours.
  ForEachTick([&](double tick) {
    const int32_t width = ui::MeasureText(TickLabel(tick), font).width;
    // Labels are centred on their ticks, so two neighbours need half of each width, rounded up: 30
    // and 51 need 41.
    if (previous >= 0) room = std::max(room, (previous + width + 1) / 2);
    previous = width;
  });
  tick_step_ = kept;
  time_step_ = kept_step;
  // A lone tick has no neighbour; its own label is the measure.
  return room > 0 ? room : std::max(previous, 0);
}

// --- Markers ----------------------------------------------------------------

int32_t GraphScale::AddMarker(double value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t id = next_marker_id_++;
  // Several markers may have the same value; the id tells them apart and is what callers should
  // keep.
  markers_.push_back(GraphMarker{value, this, id});
  InvalidateMarker(markers_.back());
  // Only a value scale widens for its marker text; on a time scale each tag has the width the
  // stack gives.
  if (vertical_ && owner_ != nullptr) owner_->FitScaleWidth(this);
  return id;
}

GraphMarker* GraphScale::FindMarker(int32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (GraphMarker& marker : markers_) {
    if (marker.id == id) return &marker;
  }
  return nullptr;
}

void GraphScale::DeleteMarker(int32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GraphMarker* marker = FindMarker(id);
  if (marker == nullptr) return;
  // Marked for repainting while the marker still has its position, and deselected below before the
  // erase, so the stack is not left pointing at a removed marker. Telling the stack's listeners of
  // the change is left to callers.
  InvalidateMarker(*marker);
  if (owner_ != nullptr) {
    const GraphMarker* selected = owner_->selected_marker();
    if (selected == marker) owner_->ClearSelectedMarker();
  }
  std::erase_if(markers_, [id](const GraphMarker& m) { return m.id == id; });
}

void GraphScale::MoveMarker(int32_t id, double value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GraphMarker* marker = FindMarker(id);
  if (marker == nullptr) return;
  InvalidateMarker(*marker);
  marker->value = value;
  InvalidateMarker(*marker);
  if (vertical_ && owner_ != nullptr) owner_->FitScaleWidth(this);
}

ui::Rect GraphScale::MarkerTagRect(const GraphMarker& marker) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t pixel = ValueToPixel(marker.value);
  if (vertical_) return ValueTagRect(marker.value);
  const int32_t tag_width = owner_ != nullptr ? owner_->marker_tag_width() : 70;
  // Centred on the marker's pixel: with a width of 70, a marker at pixel 100 has its tag from 64
  // to 133.
  return ui::Rect{pixel - tag_width / 2 - 1, 1, tag_width, std::max(height() - 1, 0)};
}

ui::Rect GraphScale::ValueTagRect(double value) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ui::Rect{1, ValueToPixel(value) - kTagHeight / 2, std::max(width() - 1, 0), kTagHeight};
}

bool GraphScale::ShowsMarkerLine(const GraphMarker& marker) const {
  // Both ends count as inside, and a NaN value fails the test. This decides about the line only;
  // the tag is painted regardless.
  return marker.value >= range_.min && marker.value <= range_.max;
}

void GraphScale::InvalidateMarker(const GraphMarker& marker) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t pixel = ValueToPixel(marker.value);
  if (vertical_) {
    if (plot_ != nullptr) plot_->InvalidateRect(ui::Rect{0, pixel - 1, plot_->width(), 2});
  } else if (owner_ != nullptr) {
    // Goes through the stack because the line of a time marker is drawn by the plots attached to
    // this scale, not by the scale itself.
    owner_->InvalidateTimeLine(pixel);
  }
  InvalidateRect(MarkerTagRect(marker));
}

// --- Layout and painting ---------------------------------------------------

void GraphScale::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (vertical_) {
    start_ = 0;
    top_margin_ = kValueTopMargin;
    length_ = std::max(height() - 2 * kValueTopMargin, 0);
    // An empty range leaves the previous step in place.
    if (!range_.empty) tick_step_ = ValueTickStep(length_, range_.max - range_.min);
  } else {
    start_ = kTimeStart;
    top_margin_ = 0;
    length_ = std::max(width() - 2 * kTimeStart, 0);
    const double span = range_.max - range_.min;
    const TimeLabelWidth widest = [this](const TimeStep& step) {
      return NeighbourLabelRoom(step);
    };
    // start_ and length_ must be set by now, since the callback walks the ticks of each trial step
    // with them. The first argument is pixels per day: 500 pixels over 10 days give 50.
    time_step_ = span > 0 && std::isfinite(span) ? ChooseTimeStep(length_ / span, widest)
                                                 : TimeStep{};
    tick_step_ = time_step_.days;
  }
  Invalidate();
}

std::string GraphScale::TickLabel(double value) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!vertical_) {
    if (owner_ == nullptr) return {};
    std::string label = owner_->FormatTime(value);
    // Where a new year begins the label names it: a tick of months on 1
    // January is the year's own, no wider than a month's; a tick of days
    // adds the year to its date.
    const int32_t year = YearBegunAt(value, time_step_);
    if (year == 0 || label.empty()) return label;
    return time_step_.months > 0 ? std::to_string(year) : label + " " + std::to_string(year);
  }
  if (plot_ == nullptr || plot_->curves().empty() || plot_->curves().front()->series() == nullptr) {
    return {};
  }
  return plot_->curves().front()->series()->FormatValue(value);
}

// The widest of tick labels, current-value tags and marker tags, each with its own margins: a text
// of 40 pixels needs 48 as a tick label, 46 as a value tag and 47 as a marker tag. Time scales and
// collapsed ranges need no width.
int32_t GraphScale::LabelsWidth() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!vertical_ || IsCollapsed()) return 0;
  const ui::FontRef font = owner_ != nullptr ? owner_->font() : ui::FontRef();
  int32_t widest = 0;
  ForEachTick([&](double tick) {
    widest = std::max(widest, kValueLabelLeft + ui::MeasureText(TickLabel(tick), font).width +
                                  kLabelRight);
  });
  // A tag starts a pixel in and ends at the scale's edge.
  const auto tag_width = [&](const std::string& text, int32_t margins) {
    return 1 + margins + ui::MeasureText(text, font).width;
  };
  if (plot_ != nullptr) {
    for (const GraphCurve* curve : plot_->curves()) {
      if (curve->series() == nullptr || !IsDrawable(curve->current_value())) continue;
      widest = std::max(widest, tag_width(curve->series()->FormatValue(curve->current_value()),
                                          kTagTextLeft + kTagTextRight));
    }
  }
  if (owner_ != nullptr) {
    for (const GraphMarker& marker : markers_)
      widest = std::max(widest, tag_width(owner_->GetMarkerLabel(marker), 2 * kLabelRight));
  }
  return widest;
}

void GraphScale::PaintContent(ui::Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ui::Element::PaintContent(canvas);
  if (IsCollapsed()) return;
  const ui::FontRef font = owner_ != nullptr ? owner_->font() : ui::FontRef();
  if (vertical_) {
    canvas.DrawLine(ui::kBlack, 0, 0, 0, height());
  } else {
    canvas.DrawLine(ui::kBlack, 0, 0, width(), 0);
  }
  ForEachTick([&](double tick) {
    const int32_t pixel = ValueToPixel(tick);
    const std::string label = TickLabel(tick);
    if (vertical_) {
      canvas.DrawLine(ui::kBlack, 0, pixel, 3, pixel);
      canvas.DrawText(label, font, ui::kBlack,
                      ui::Rect{kValueLabelLeft, pixel - kTagHeight / 2, 0, kTagHeight},
                      ui::kTextSingleLine | ui::kTextVCenter | ui::kTextNoClip | ui::kTextNoPrefix);
    } else {
      canvas.DrawLine(ui::kBlack, pixel, 0, pixel, kTimeTickLength);
      // A label that would stick out of the scale at either end is left
      // out rather than cut; it stands below its tick, not on it.
      const int32_t half = ui::MeasureText(label, font).width / 2 + 1;
      // This return leaves only the current tick's callback; its line is already drawn and the
      // walk goes on. A label 40 wide needs 21 pixels on each side, so at pixel 15 it is left out.
      if (pixel - half < 0 || pixel + half > width()) return;
      // The rectangle has no width, so with clipping off the text is centred on the tick itself.
      canvas.DrawText(label, font, ui::kBlack, ui::Rect{pixel, kTimeLabelTop, 0, kTagHeight},
                      ui::kTextSingleLine | ui::kTextCenter | ui::kTextNoClip | ui::kTextNoPrefix);
    }
  });
  if (vertical_) PaintValueTags(canvas);
  PaintMarkerTags(canvas);
}

void GraphScale::PaintValueTags(ui::Canvas& canvas) {
  if (plot_ == nullptr) return;
  const ui::FontRef font = owner_ != nullptr ? owner_->font() : ui::FontRef();
  for (const GraphCurve* curve : plot_->curves()) {
    if (curve->series() == nullptr || !IsDrawable(curve->current_value())) continue;
    const ui::Rect tag = ValueTagRect(curve->current_value());
    canvas.FillRectColor(tag, curve->color());
    ui::Rect text = tag;
    text.x += kTagTextLeft;
    text.width = std::max(text.width - kTagTextLeft - kTagTextRight, 0);
    // Black or white, whichever reads better on the line's colour.
    canvas.DrawText(curve->series()->FormatValue(curve->current_value()), font,
                    ReadableTextColour(curve->color()), text,
                    ui::kTextSingleLine | ui::kTextVCenter | ui::kTextNoPrefix);
  }
}

void GraphScale::PaintMarkerTags(ui::Canvas& canvas) {
  if (owner_ == nullptr) return;
  const GraphMarker* selected = owner_->selected_marker();
  for (const GraphMarker& marker : markers_) {
    const ui::Rect tag = MarkerTagRect(marker);
    // Compared by address, so of two markers with equal values only the selected one is
    // highlighted.
    canvas.FillRectColor(tag, &marker == selected ? GraphPaneStack::kSelectedMarker : ui::kBlack);
    canvas.DrawText(owner_->GetMarkerLabel(marker), owner_->font(), ui::kWhite, tag,
                    ui::kTextCenter | ui::kTextVCenter | ui::kTextSingleLine | ui::kTextNoPrefix);
  }
}

// --- Mouse -----------------------------------------------------------------

double GraphScale::PointValue(int32_t x, int32_t y) const {
  return PixelToValue(vertical_ ? y : x);
}

bool GraphScale::OnMouseDown(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (owner_ == nullptr) return true;
  // Other flags are masked off first. The comparisons below are exact, so a press with two buttons
  // down does nothing.
  const uint32_t button = event.flags & (ui::kLeftButton | ui::kRightButton | ui::kMiddleButton);
  if (button == ui::kRightButton) {
    owner_->DeleteSelectedMarker();
    return true;
  }
  if (button != ui::kLeftButton) return true;
  if (GraphMarker* selected = owner_->selected_marker()) {
    // A click places the marker that follows the pointer; it adds none.
    GraphScale* scale = selected->scale;
    // Copied so that the repaint does not depend on the selected pointer once it is cleared. The
    // marker may belong to another scale, so that scale is the one asked to repaint.
    const GraphMarker placed = *selected;
    owner_->ClearSelectedMarker();
    scale->InvalidateMarker(placed);
    owner_->OnMarkersChanged();
    moved_ = true;
    return true;
  }
  // The last marker painted lies on top: look from the end.
  for (auto it = markers_.rbegin(); it != markers_.rend(); ++it) {
    if (MarkerTagRect(*it).Contains(event.x, event.y)) {
      owner_->SelectMarker(this, it->id);
      owner_->OnMarkersChanged();
      moved_ = true;
      return true;
    }
  }
  // The press is still open: a release before anything sets moved_ adds a marker.
  moved_ = false;
  last_point_ = ui::Point{event.x, event.y};
  return true;
}

bool GraphScale::OnMouseDrag(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A value scale ignores drags and leaves moved_ alone, so its release can still add a marker.
  if (vertical_) return true;
  moved_ = true;
  const int32_t dx = event.x - last_point_.x;
  last_point_ = ui::Point{event.x, event.y};
  if (dx == 0 || width() <= 0) return true;
  GraphRange range = range_;
  const double span = range.max - range.min;
  // Only the start moves, so dragging stretches or shrinks the window. With a range of 0 to 10
  // over 400 pixels, 40 to the right gives a start of -1 and 40 to the left a start of 1.
  const double min = range.min - dx * span / width();
  // The window's start never passes its end.
  if (!std::isfinite(min) || !(min < range.max)) return true;
  range.min = min;
  SetRange(range);
  if (owner_ != nullptr && owner_->listener() != nullptr) owner_->listener()->OnLayoutChanged();
  return true;
}

void GraphScale::OnMouseUp(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (owner_ == nullptr || !(event.flags & ui::kLeftButton) || moved_) return;
  moved_ = true;
  const int32_t id = AddMarker(PointValue(event.x, event.y));
  // The new marker is selected at once, so OnMouseMove carries it along until the next left press
  // places it.
  owner_->SelectMarker(this, id);
  owner_->OnMarkersChanged();
}

void GraphScale::OnMouseMove(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (owner_ == nullptr) return;
  GraphMarker* selected = owner_->selected_marker();
  // The selection is shared by the whole stack; a marker of another scale must not be moved with
  // this scale's values.
  if (selected == nullptr || selected->scale != this) return;
  MoveMarker(selected->id, PointValue(event.x, event.y));
  owner_->OnMarkersChanged();
  moved_ = true;
}

}  // namespace graph
