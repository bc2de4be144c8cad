// A stack of graph panes above one shared time scale. Each pane holds a
// plot with its curves and, on the right, its value scale. The stack lays
// the panes out by weight (turned into percentages that it writes back),
// lets the operator drag the boundary between two panes, keeps the current
// pane (the one holding the focus), can keep the time window's end at the
// newest data (follow), keeps the selected marker and formats the time
// texts of the axis, the markers and the tooltips.
//
// Ownership: the stack owns its panes and its time scale; a pane owns its
// value scale and plot. The listener and the entries that refer to panes
// belong to the stack's owner.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "client/graph/graph_scale.h"
#include "client/ui/element.h"
#include "client/ui/focus_tracker.h"
#include "common/base/sequence_checker.h"

namespace graph {

class GraphPaneStack;
class GraphPlot;

class GraphPane : public ui::Element {
 public:
  // The least width of the value scale on the pane's right; the stack
  // widens the value scales of all its panes to their longest label.
  inline static constexpr int32_t kScaleWidth = 50;

  GraphPane();
  ~GraphPane() override;

  int32_t weight() const { return weight_; }
  void set_weight(int32_t weight) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    weight_ = weight;
  }
  GraphPaneStack* stack() const { return stack_; }
  GraphScale* value_scale() const { return value_scale_; }
  GraphPlot* plot() const { return plot_; }

  // ui::Element
  void Layout() override;
  void SetFocus() override;

 private:
  friend class GraphPaneStack;

  int32_t weight_ = 100;
  GraphPaneStack* stack_ = nullptr;
  GraphScale* value_scale_ = nullptr;  // children, owned through the tree
  GraphPlot* plot_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

class GraphPaneStackListener {
 public:
  virtual ~GraphPaneStackListener() = default;
  // After a boundary drag or a drag on the time scale.
  virtual void OnLayoutChanged() = 0;
  virtual void OnCurrentPaneChanged() = 0;
};

class GraphPaneStack : public ui::Element, public ui::FocusObserver {
 public:
  // An entry of the owner's that refers to a pane; the stack clears the
  // reference when the pane goes.
  struct Entry {
    GraphPane* pane = nullptr;
  };

  // The end time that means none.
  inline static constexpr double kNoEndTime = std::numeric_limits<double>::max();
  // The height of the time scale below the panes.
  inline static constexpr int32_t kTimeScaleHeight = 20;
  inline static constexpr ui::Color kLightLine = 0xFFEDEDED;
  inline static constexpr ui::Color kSelectedMarker = 0xFF646464;

  GraphPaneStack();
  ~GraphPaneStack() override;

  // Takes the pane (owned from now on) as the bottom one; the caller then
  // lays the stack out.
  void AddPane(GraphPane* pane);
  // Deletes the pane and lays the stack out.
  void RemovePane(GraphPane* pane);
  const std::vector<GraphPane*>& panes() const { return panes_; }
  GraphPane* NextPane(GraphPane* pane) const;
  GraphPane* PreviousPane(GraphPane* pane) const;

  GraphPane* current_pane() const { return current_pane_; }
  void SetCurrentPane(GraphPane* pane);

  GraphScale* time_scale() const { return time_scale_; }
  const ui::FontRef& font() const { return font_; }
  int32_t marker_tag_width() const { return marker_tag_width_; }

  double end_time() const { return end_time_; }
  void set_end_time(double time) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    end_time_ = time;
  }
  bool has_end_time() const { return end_time_ != kNoEndTime; }
  bool follow() const { return follow_; }
  void set_follow(bool follow) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    follow_ = follow;
  }
  // With follow on and an end time, moves the time window to end there,
  // keeping its span.
  void ScrollToEnd();

  std::deque<Entry>& entries() { return entries_; }
  void set_listener(GraphPaneStackListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listener_ = listener;
  }
  GraphPaneStackListener* listener() const { return listener_; }

  // The selected marker (null when none).
  GraphMarker* selected_marker() const;
  void SelectMarker(GraphScale* scale, int32_t id);
  void ClearSelectedMarker();
  // Deletes the selected marker (if any) and announces the change.
  void DeleteSelectedMarker();

  // After markers were added, moved, selected or deleted; nothing here.
  virtual void OnMarkersChanged() {}
  // The tag text of a marker: the time of a time marker, the value text of
  // a value marker (by the first curve's series of its plot).
  virtual std::string GetMarkerLabel(const GraphMarker& marker);
  // The time text at the time scale's tick step.
  virtual std::string FormatTime(double time);

  // The width of every pane's value scale: the longest label, tag or
  // marker tag of any of them, at least GraphPane::kScaleWidth.
  int32_t scale_width() const { return scale_width_; }
  // Moves the value scales and the time scale's end when the value scales
  // need another width: wider for the labels of `changed`, or (null) as all
  // of them need. The panes keep their bounds.
  void FitScaleWidth(GraphScale* changed = nullptr);

  // Retakes the range of every curve with automatic range.
  void UpdateAutoRanges();
  // Repaints a time marker's line in every plot.
  void InvalidateTimeLine(int32_t x);

  // ui::Element
  Element* ChildAt(int32_t x, int32_t y) override;
  ui::Cursor GetCursor(int32_t x, int32_t y) override;
  void SetFocus() override;
  bool CanFocus() override { return true; }
  void Layout() override;
  void PaintContent(ui::Canvas& canvas) override;
  bool OnMouseDown(const ui::MouseEvent& event) override;
  bool OnMouseDrag(const ui::MouseEvent& event) override;
  void OnMouseUp(const ui::MouseEvent& event) override;
  void OnTreeChanged(bool added, Element* parent, Element* element) override;

  // ui::FocusObserver
  void OnFocusChanged(Element* old_focus, Element* new_focus) override;

 private:
  enum SplitterMode : int32_t { kIdle = 0, kReleased = 1, kDragging = 2 };

  // The pane whose bottom edge lies within 3 pixels of y (never the last).
  GraphPane* BoundaryAt(int32_t y) const;
  int32_t AvailableHeight() const;
  // Bounds of the time scale and layouts of the panes at the scale width.
  void PlaceScales();
  int32_t NeededScaleWidth() const;
  void Unobserve();

  ui::FontRef font_;
  double end_time_ = kNoEndTime;
  int32_t marker_tag_width_ = 70;
  int32_t scale_width_ = GraphPane::kScaleWidth;
  bool in_layout_ = false;
  bool follow_ = true;
  std::vector<GraphPane*> panes_;  // children, owned through the tree
  GraphScale* selected_scale_ = nullptr;
  int32_t selected_id_ = 0;
  int32_t splitter_mode_ = kIdle;
  ui::Point press_point_;
  ui::Point last_point_;
  GraphPane* dragged_pane_ = nullptr;
  GraphScale* time_scale_;  // a child, owned through the tree
  GraphPane* current_pane_ = nullptr;
  std::deque<Entry> entries_;
  GraphPaneStackListener* listener_ = nullptr;
  ui::FocusTracker* observed_ = nullptr;  // the host's tracker we observe
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace graph
