/*
 * Stacks panes over one time scale, shares the height among them by weight and keeps their value
 * scales at one common width. Layout sets the pane heights, then PlaceScales places the scales and
 * retakes the automatic ranges; as new ranges can bring longer labels, the width is measured again
 * afterwards. Curves reach the same path through FitScaleWidth, and in_layout_ keeps the two from
 * nesting. Dragging a boundary changes two weights and lays out again, while focus changes seen
 * through the host's tracker pick the current pane. RemovePane and the destructor clear references
 * to a pane before deleting it.
 */
#include "client/graph/graph_pane_stack.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "client/graph/graph_curve.h"
#include "client/graph/graph_plot.h"
#include "client/graph/graph_time_text.h"
#include "client/ui/ui_resources.h"

namespace graph {
namespace {

// The pointer is on a boundary closer than this.
constexpr int32_t kBoundarySlop = 3;

}  // namespace

// --- GraphPane ------------------------------------------------------------------

GraphPane::GraphPane() : value_scale_(new GraphScale(nullptr, true)), plot_(new GraphPlot) {}

GraphPane::~GraphPane() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The plot first: its curves refit the value scale as they go.
  delete plot_;
  plot_ = nullptr;
  delete value_scale_;
  value_scale_ = nullptr;
}

void GraphPane::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t scale_width = stack_ != nullptr ? stack_->scale_width() : kScaleWidth;
  // At width 300 and scale width 50 the plot gets 250 and the scale 50; at width 30 the plot gets
  // 0 and the scale 30.
  const int32_t a = std::max(width() - scale_width, 0);
  if (plot_ != nullptr) plot_->SetBounds(ui::Rect{0, 0, a, height()});
  if (value_scale_ != nullptr) {
    value_scale_->SetBounds(ui::Rect{a, 0, std::max(width() - a, 0), height()});
  }
}

void GraphPane::SetFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (plot_ != nullptr) plot_->SetFocus();
}

// --- GraphPaneStack ------------------------------------------------------------

GraphPaneStack::GraphPaneStack()
    : font_(ui::UiResources::Get().GetFont(0)), time_scale_(new GraphScale(this, false)) {
  AddChild(time_scale_);
  SetBackground(std::make_unique<ui::SolidBackground>(ui::kWhite));
}

GraphPaneStack::~GraphPaneStack() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Unobserve();
  selected_scale_ = nullptr;
  current_pane_ = nullptr;
  for (Entry& entry : entries_) entry.pane = nullptr;
  std::vector<GraphPane*> panes;
  // The list is emptied before the panes go, so a call to FitScaleWidth made while one is dying
  // finds no panes and returns at once. The time scale goes last because the plots were attached
  // to it.
  panes.swap(panes_);
  for (GraphPane* pane : panes) delete pane;
  delete time_scale_;
  time_scale_ = nullptr;
}

void GraphPaneStack::AddPane(GraphPane* pane) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  pane->stack_ = this;
  GraphScale* scale = pane->value_scale_;
  GraphPlot* plot = pane->plot_;
  scale->set_owner(this);
  scale->set_plot(plot);
  plot->Attach(this, pane, time_scale_, scale);
  pane->AddChild(plot);
  pane->AddChild(scale);
  // The pane's destructor deletes the plot and the scale itself, in a fixed order, so the tree
  // must not delete them too.
  plot->set_owned_by_parent(false);
  scale->set_owned_by_parent(false);
  panes_.push_back(pane);
  AddChild(pane);
}

void GraphPaneStack::RemovePane(GraphPane* pane) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = std::find(panes_.begin(), panes_.end(), pane);
  if (it == panes_.end()) return;
  for (Entry& entry : entries_) {
    if (entry.pane == pane) entry.pane = nullptr;
  }
  // Done while the scale still exists, since clearing repaints the marker on it.
  if (selected_scale_ != nullptr && selected_scale_ == pane->value_scale()) ClearSelectedMarker();
  // A drag moves two panes, so losing the dragged one or the one below ends it. NextPane searches
  // panes_, so this has to come before the erase.
  if (dragged_pane_ == pane || NextPane(dragged_pane_) == pane) {
    dragged_pane_ = nullptr;
    splitter_mode_ = kIdle;
  }
  panes_.erase(it);
  if (current_pane_ == pane) {
    current_pane_ = nullptr;
    // The listener runs with the pane already out of panes_ but not yet deleted.
    if (listener_ != nullptr) listener_->OnCurrentPaneChanged();
  }
  delete pane;
  Layout();
}

GraphPane* GraphPaneStack::NextPane(GraphPane* pane) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = std::find(panes_.begin(), panes_.end(), pane);
  if (it == panes_.end() || it + 1 == panes_.end()) return nullptr;
  return *(it + 1);
}

GraphPane* GraphPaneStack::PreviousPane(GraphPane* pane) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = std::find(panes_.begin(), panes_.end(), pane);
  if (it == panes_.end() || it == panes_.begin()) return nullptr;
  return *(it - 1);
}

void GraphPaneStack::SetCurrentPane(GraphPane* pane) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (pane == current_pane_) return;
  current_pane_ = pane;
  if (listener_ != nullptr) listener_->OnCurrentPaneChanged();
}

void GraphPaneStack::ScrollToEnd() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!follow_ || !has_end_time() || !std::isfinite(end_time_)) return;
  GraphRange range = time_scale_->range();
  // The span is saved before either end changes: a window of 100 to 160 with end time 200 becomes
  // 140 to 200.
  const double span = range.max - range.min;
  if (!std::isfinite(span)) return;
  range.min = end_time_ - span;
  range.max = end_time_;
  range.empty = false;
  time_scale_->SetRange(range);
}

// --- Markers ------------------------------------------------------------------

GraphMarker* GraphPaneStack::selected_marker() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Looked up by id each time instead of keeping a pointer, so a marker its scale no longer finds
  // counts as no selection.
  return selected_scale_ != nullptr ? selected_scale_->FindMarker(selected_id_) : nullptr;
}

void GraphPaneStack::SelectMarker(GraphScale* scale, int32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ClearSelectedMarker();
  selected_scale_ = scale;
  selected_id_ = id;
  if (GraphMarker* marker = selected_marker()) scale->InvalidateMarker(*marker);
}

void GraphPaneStack::ClearSelectedMarker() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Fetched before the fields are reset, as the lookup needs them. A marker found implies that
  // scale is not null.
  GraphMarker* marker = selected_marker();
  GraphScale* scale = selected_scale_;
  selected_scale_ = nullptr;
  selected_id_ = 0;
  if (marker != nullptr) scale->InvalidateMarker(*marker);
}

void GraphPaneStack::DeleteSelectedMarker() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GraphMarker* marker = selected_marker();
  if (marker == nullptr) return;
  GraphScale* scale = selected_scale_;
  // Copied first, because ClearSelectedMarker sets the id to 0 and the scale to null.
  const int32_t id = selected_id_;
  ClearSelectedMarker();
  scale->DeleteMarker(id);
  OnMarkersChanged();
}

std::string GraphPaneStack::GetMarkerLabel(const GraphMarker& marker) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (marker.scale == nullptr) return {};
  if (!marker.scale->vertical()) return FormatTime(marker.value);
  GraphPlot* plot = marker.scale->plot();
  return plot != nullptr ? plot->FormatValue(marker.value) : std::string();
}

std::string GraphPaneStack::FormatTime(double time) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return FormatGraphTime(time, time_scale_ != nullptr ? time_scale_->tick_step() : kDay);
}

void GraphPaneStack::UpdateAutoRanges() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (GraphPane* pane : panes_) {
    // A refit may not change the list, but copy it all the same: curves
    // belong to the views.
    std::vector<GraphCurve*> curves = pane->plot()->curves();
    for (GraphCurve* curve : curves) {
      if (curve->flags() & GraphCurve::kAutoRange) curve->UpdateRange();
    }
  }
}

void GraphPaneStack::InvalidateTimeLine(int32_t x) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (GraphPane* pane : panes_) {
    GraphPlot* plot = pane->plot();
    plot->InvalidateRect(ui::Rect{x - 1, 0, 2, plot->height()});
  }
}

// --- Layout and painting ----------------------------------------------------------

int32_t GraphPaneStack::AvailableHeight() const {
  // A height of 301 leaves 280: one pixel off, then 20 for the time scale.
  return std::max(std::max(height() - 1, 0) - kTimeScaleHeight, 0);
}

void GraphPaneStack::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Weights become percentages that are stored back: two panes at 50 joined by a new one at 100
  // turn into 25, 25 and 50. The division rounds down, so three equal panes get 33 each.
  int64_t sum = 0;
  for (const GraphPane* pane : panes_) sum += pane->weight_;
  const auto count = static_cast<int64_t>(panes_.size());
  for (GraphPane* pane : panes_) {
    // Weights that add up to nothing share equally.
    pane->weight_ = sum > 0 ? static_cast<int32_t>(std::max<int64_t>(pane->weight_, 0) * 100 / sum)
                            : static_cast<int32_t>(100 / count);
  }
  const int32_t w = std::max(width() - 1, 0);
  const int32_t available = AvailableHeight();
  int32_t y = 1;
  for (size_t i = 0; i < panes_.size(); ++i) {
    GraphPane* pane = panes_[i];
    // The last pane takes the rest, rounding losses included. With 280 available and weights 50
    // and 50, the first pane is at 1 with height 140, row 141 is left for the line, and the second
    // is at 142 with height 139. It ends at 281, where the time scale starts.
    const int32_t pane_height = i + 1 == panes_.size()
                                    ? std::max(available - y + 1, 0)
                                    : static_cast<int32_t>(int64_t{available} * pane->weight_ / 100);
    pane->SetBounds(ui::Rect{1, y, w, pane_height});
    y += pane_height + 1;
  }
  // Placing the scales can change curve ranges and refit value scales; the flag turns calls to
  // FitScaleWidth made meanwhile into no-ops.
  in_layout_ = true;
  PlaceScales();
  // The value scales widen to the longest label of any pane (their ticks
  // follow their heights, not their widths: one more pass settles it).
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t needed = NeededScaleWidth();
    if (needed == scale_width_) break;
    scale_width_ = needed;
    PlaceScales();
  }
  in_layout_ = false;
  Invalidate();
}

void GraphPaneStack::PlaceScales() {
  const int32_t w = std::max(width() - 1, 0);
  const int32_t h = std::max(height() - 1, 0);
  // The time scale ends where the value scales begin, less a pixel.
  time_scale_->SetBounds(ui::Rect{0, h - (kTimeScaleHeight - 1),
                                  std::max(w - (scale_width_ - 2), 0), kTimeScaleHeight});
  time_scale_->Layout();
  for (GraphPane* pane : panes_) pane->Layout();
  // Comes last so that the curves read their visible window from plots and a time scale already in
  // place.
  UpdateAutoRanges();
}

int32_t GraphPaneStack::NeededScaleWidth() const {
  int32_t needed = GraphPane::kScaleWidth;
  for (const GraphPane* pane : panes_)
    needed = std::max(needed, pane->value_scale()->LabelsWidth());
  return needed;
}

void GraphPaneStack::FitScaleWidth(GraphScale* changed) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (in_layout_ || panes_.empty()) return;
  // One scale's labels only widen it; a full check may narrow it too.
  const int32_t needed = changed != nullptr ? changed->LabelsWidth() : NeededScaleWidth();
  // At width 60, one scale needing 55 changes nothing, while a full check finding 55 narrows to
  // 55. So a value text that gets shorter and longer does not make the scales jump.
  if (changed != nullptr ? needed <= scale_width_ : needed == scale_width_) return;
  // The panes keep their heights (and weights): only the scales move.
  in_layout_ = true;
  scale_width_ = changed != nullptr ? needed : NeededScaleWidth();
  PlaceScales();
  in_layout_ = false;
  Invalidate();
}

void GraphPaneStack::PaintContent(ui::Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ui::Element::PaintContent(canvas);
  if (panes_.size() < 2) return;
  for (size_t i = 0; i + 1 < panes_.size(); ++i) {
    const int32_t y = panes_[i]->y() + panes_[i]->height();
    canvas.DrawLine(ui::kBlack, 0, y, width() - (scale_width_ - 1), y);
  }
}

// --- Boundary drag, focus --------------------------------------------------------

GraphPane* GraphPaneStack::BoundaryAt(int32_t y) const {
  for (size_t i = 0; i + 1 < panes_.size(); ++i) {
    const GraphPane* pane = panes_[i];
    // Closer than 3 means up to 2 pixels to either side: a boundary at 141 takes 139 to 143. When
    // thin panes bring two within reach, the upper one wins.
    if (std::abs(y - (pane->y() + pane->height())) < kBoundarySlop) return panes_[i];
  }
  return nullptr;
}

ui::Element* GraphPaneStack::ChildAt(int32_t x, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The stack answers for its own boundaries ahead of the panes, and for every position during a
  // drag, so that a plot under the pointer does not get in the way.
  if (splitter_mode_ == kDragging || BoundaryAt(y) != nullptr) return this;
  return ui::Element::ChildAt(x, y);
}

ui::Cursor GraphPaneStack::GetCursor(int32_t, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (splitter_mode_ == kDragging || BoundaryAt(y) != nullptr) return ui::Cursor::kSizeNorthSouth;
  return ui::Cursor::kArrow;
}

void GraphPaneStack::SetFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (current_pane_ != nullptr) {
    current_pane_->SetFocus();
  } else {
    ui::Element::SetFocus();
  }
}

bool GraphPaneStack::OnMouseDown(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const uint32_t button = event.flags & (ui::kLeftButton | ui::kRightButton | ui::kMiddleButton);
  // Compared for equality, so a press with two of these buttons down matches neither case and is
  // left unhandled.
  if (button == ui::kRightButton) {
    DeleteSelectedMarker();
    return true;
  }
  if (button != ui::kLeftButton) return false;
  SetFocus();
  press_point_ = last_point_ = ui::Point{event.x, event.y};
  if (GraphPane* pane = BoundaryAt(event.y)) {
    splitter_mode_ = kDragging;
    dragged_pane_ = pane;
    if (ui::HostWindow* host = GetHost()) host->SetCursorShape(ui::Cursor::kSizeNorthSouth);
  }
  return true;
}

bool GraphPaneStack::OnMouseDrag(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  last_point_ = ui::Point{event.x, event.y};
  if (splitter_mode_ != kDragging || dragged_pane_ == nullptr) return true;
  GraphPane* below = NextPane(dragged_pane_);
  const int32_t available = AvailableHeight();
  if (below == nullptr || available <= 0) return true;
  // The two panes share what they had; the others keep theirs.
  const int32_t shared = dragged_pane_->weight_ + below->weight_;
  // With 280 available and the pane at 1, y = 85 gives 84 * 100 / 280 = 30, so a pair sharing 100
  // becomes 30 and 70. The clamp keeps both weights from going below 0 when the pointer leaves the
  // pair.
  const int64_t percent = int64_t{event.y - dragged_pane_->y()} * 100 / available;
  const auto weight = static_cast<int32_t>(std::clamp<int64_t>(percent, 0, shared));
  if (weight == dragged_pane_->weight_) return true;
  dragged_pane_->weight_ = weight;
  below->weight_ = shared - weight;
  Layout();
  if (listener_ != nullptr) listener_->OnLayoutChanged();
  return true;
}

void GraphPaneStack::OnMouseUp(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!(event.flags & ui::kLeftButton)) return;
  // ChildAt and GetCursor test only for kDragging, so this hands the pointer back to the panes.
  splitter_mode_ = kReleased;
  dragged_pane_ = nullptr;
}

void GraphPaneStack::OnTreeChanged(bool added, Element* parent, Element* element) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ui::Element::OnTreeChanged(added, parent, element);
  // Only a change that moves the stack itself, or an ancestor of it, can give it another host.
  if (element != this && !element->HasDescendant(this)) return;
  Unobserve();
  if (!added) return;
  if (ui::HostWindow* host = GetHost()) {
    observed_ = host->GetFocusTracker();
    if (observed_ != nullptr) observed_->AddObserver(this);
  }
}

void GraphPaneStack::Unobserve() {
  if (observed_ != nullptr) observed_->RemoveObserver(this);
  observed_ = nullptr;
}

void GraphPaneStack::OnFocusChanged(Element*, Element* new_focus) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Losing the focus altogether keeps the current pane, and so does focus moving to an element
  // outside all panes.
  if (new_focus == nullptr) return;
  for (GraphPane* pane : panes_) {
    if (pane == new_focus || pane->HasDescendant(new_focus)) {
      SetCurrentPane(pane);
      return;
    }
  }
}

}  // namespace graph
