/*
 * Plots the values of telemetry items over one shared time axis. A GraphView holds a
 * GraphViewStack of panes; each curve is a GraphLine whose GraphLineSeries listens to one ItemLink
 * and reads the source's history afresh for every pass. News travels from the link through series
 * and line to the stack, which moves its end time, scrolls and repaints legends, while commands
 * and saved state come down from the view. A line has to be in a plot before it gets its source,
 * since legend, stack and view are reached through that plot. Removal goes through RemoveLine, so
 * that the view also reports the object as gone.
 */
#include "client/views/graph/graph_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <map>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/named_color.h"
#include "client/app/operator_prompts.h"
#include "client/app/profile_store.h"
#include "client/graph/graph_colour.h"
#include "client/graph/graph_scale.h"
#include "client/graph/graph_time_text.h"
#include "client/link/link_values.h"
#include "client/link/time_text.h"
#include "client/link/timed_data.h"
#include "client/app/view_factory.h"
#include "client/views/graph/graph_view_text.h"
#include "client/views/graph/period_value_table.h"
#include "client/views/objects/object_windows.h"
#include "common/base/code_page.h"
#include "common/base/string_util.h"
#include "common/model/config_table.h"

namespace views {
namespace {

// A text wider than its rectangle is cut with an ellipsis, which is why GraphLegend measures its
// columns before it paints.
constexpr uint32_t kLegendTextFormat = ui::kTextEndEllipsis | ui::kTextSingleLine | ui::kTextVCenter;
// Display flags of the legend's and the tooltips' value texts.
constexpr uint32_t kValueTextFlags = 5;
// Bits of the mask OnChange receives. A changed row includes a re-read of the name, so kChangeRow
// is tested first there.
constexpr uint32_t kChangeName = 0x1;
constexpr uint32_t kChangeRow = 0x2;

// The time axis counts in variant dates (a double, in days) and the sources stamp in file times; a
// time must be converted before it is compared with an axis position.
double ToDate(base::FileTime time) { return client::FileTimeToVariantDate(time); }

// Without a store there is nothing to format by, so the bare number is shown, and an empty text
// for the no-value.
std::string ValueText(const model::ConfigStore* store, const model::ItemLink& link,
                      const model::TVQ& tvq, uint32_t flags) {
  if (store != nullptr) return client::FormatValue(*store, link, tvq, flags);
  return model::IsNoValue(tvq.value) ? std::string() : base::DoubleToString(tvq.value);
}

// The TIT row the link's source names, or null.
const model::TitRecord* FindTitRecord(const model::ConfigStore* store,
                                      const model::ItemLink& link) {
  const model::RowRef ref = client::GetItemRowRef(link);
  if (ref.kind != model::TABLE_TIT || store == nullptr) return nullptr;
  const model::ConfigTable* table = store->schema().FindTable(ref.kind);
  // The cast holds because ref.kind was checked to be TABLE_TIT above. A row that is not found
  // gives null.
  return table ? static_cast<const model::TitRecord*>(table->FindRow(ref.id)) : nullptr;
}

// Hues after the named colours, so that a dozen lines differ: orange,
// violet, brown, grey, pink, azure, spring green, chartreuse, purple,
// maroon, navy, dark green; white last (the default plot's colour).
constexpr ui::Color kMoreLineHues[] = {
    ui::MakeColor(255, 128, 0), ui::MakeColor(128, 0, 255),   ui::MakeColor(128, 64, 0),
    ui::MakeColor(128, 128, 128), ui::MakeColor(255, 0, 128), ui::MakeColor(0, 128, 255),
    ui::MakeColor(0, 255, 128), ui::MakeColor(128, 255, 0),   ui::MakeColor(128, 0, 128),
    ui::MakeColor(128, 0, 0),   ui::MakeColor(0, 0, 128),     ui::MakeColor(0, 96, 0),
    ui::kWhite,
};

// True for an empty list, so the first candidate is accepted; a distance exactly equal to the
// limit counts as far enough.
bool FarFromAll(ui::Color colour, const std::vector<ui::Color>& others, double distance) {
  return std::all_of(others.begin(), others.end(), [&](ui::Color other) {
    return graph::ColourDistance(colour, other) >= distance;
  });
}

// The line colours of a plot's background (see GraphView::line_colours).
std::vector<ui::Color> LineColours(ui::Color background) {
  std::vector<ui::Color> hues;
  for (int32_t index = 1; index <= 8; ++index) {
    const ui::Color colour = app::NamedColor::Get(index)->color;
    // White is held back here because it closes kMoreLineHues, and so comes last.
    if (colour != ui::kWhite) hues.push_back(colour);
  }
  hues.insert(hues.end(), std::begin(kMoreLineHues), std::end(kMoreLineHues));
  std::vector<ui::Color> colours;
  for (ui::Color hue : hues) {
    // Contrast is applied before the distance is judged: two hues may end up close together once
    // both are shifted away from the background, and the later one is then dropped. The result can
    // be shorter than the hue list but not empty, which NextFreeColour relies on.
    const ui::Color colour = graph::WithContrast(hue, background, graph::kLineContrast);
    if (FarFromAll(colour, colours, GraphView::kLineDistance)) colours.push_back(colour);
  }
  return colours;
}

}  // namespace

// --- GraphLegend ------------------------------------------------------------

GraphLegend::GraphLegend(graph::GraphPane* pane, const model::ConfigStore* store)
    : GraphOverlayElement(pane), pane_(pane), store_(store) {
  // White whatever the stack's background is, since PaintContent writes in black.
  SetBackground(std::make_unique<ui::SolidBackground>(ui::kWhite));
}

// Besides the size this sets value_width_ and value_column_x_, the columns PaintContent draws by,
// so it has to run before the first paint; SetLegend sees to that through Fit.
ui::Size GraphLegend::GetPreferredSize() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* pane = static_cast<GraphViewPane*>(pane_);
  const std::vector<GraphLine*> lines = pane->lines();
  const ui::FontRef font = pane->stack() ? pane->stack()->font() : ui::FontRef();
  int32_t name_width = 30;
  value_width_ = kValueWidth;
  for (GraphLine* line : lines) {
    GraphLineSeries* series = line->series();
    if (series == nullptr) continue;
    name_width = std::max(name_width, ui::MeasureText(series->name(), font).width);
    // The current value, and both states of a telesignal, so that a change
    // of state neither cuts the text nor moves the time column.
    std::vector<model::TVQ> shown{series->link().SourceValue()};
    // For a two-state item both state texts are measured, not only the one now in force.
    if (client::IsDiscrete(series->link())) {
      for (double state : {0.0, 1.0}) shown.push_back(model::TVQ{state, 0, 0, 0});
    }
    for (const model::TVQ& tvq : shown)
      value_width_ = std::max(value_width_, ValueWidth(*series, tvq, font));
  }
  // PaintContent starts names at x = 15, so 22 leaves 7 pixels spare. A widest name of 60 puts the
  // value column at 82 and gives names 82 - 15 = 67 pixels.
  value_column_x_ = name_width + 22;
  // A pane without lines still gets one row of height.
  const int32_t rows = std::max<int32_t>(static_cast<int32_t>(lines.size()), 1);
  // The time column fits a time with milliseconds in the stack's font.
  const int32_t time_width =
      std::max(ui::MeasureText("00.00.0000 00:00:00.000", font).width + 5, 145);
  // The 4 extra pixels are the margins above and below the rows; painting starts at y = 2.
  return ui::Size{value_column_x_ + value_width_ + time_width + 5, kRowHeight * rows + 4};
}

// The prefix "= " and the flags must match what PaintContent draws, or the measured width would
// not fit the painted text.
int32_t GraphLegend::ValueWidth(GraphLineSeries& series, const model::TVQ& tvq,
                                const ui::FontRef& font) const {
  const std::string text = "= " + ValueText(store_, series.link(), tvq, kValueTextFlags);
  return ui::MeasureText(text, font).width + 5;
}

// Called as values change, so it measures this one line and refits the legend only when the text
// no longer fits. A shorter text leaves the width alone, which keeps the columns from jumping.
void GraphLegend::FitValueOf(GraphLineSeries& series) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ui::FontRef font = pane_->stack() ? pane_->stack()->font() : ui::FontRef();
  if (ValueWidth(series, series.link().SourceValue(), font) > value_width_) Fit();
}

// The position is kept and only the size follows the contents. With an unchanged size nothing is
// repainted, so a caller that changed a name must invalidate the legend itself, as
// GraphLine::OnSeriesRefreshed does.
void GraphLegend::Fit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ui::Size size = GetPreferredSize();
  if (size.width == width() && size.height == height()) return;
  SetBounds(ui::Rect{x(), y(), size.width, size.height});
  Invalidate();
}

void GraphLegend::PaintContent(ui::Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GraphOverlayElement::PaintContent(canvas);
  canvas.FrameRect(ui::Rect{0, 0, width(), height()}, 0xFF646464);
  auto* pane = static_cast<GraphViewPane*>(pane_);
  graph::GraphPaneStack* stack = pane->stack();
  if (stack == nullptr) return;
  const ui::FontRef& font = stack->font();
  // The values at the selected time marker, else the current ones.
  const graph::GraphMarker* marker = stack->selected_marker();
  // Only a marker on the time scale names a moment; one on a value scale leaves the current values
  // showing.
  const bool at_marker = marker != nullptr && marker->scale == stack->time_scale();
  int32_t y = 2;
  for (GraphLine* line : pane->lines()) {
    GraphLineSeries* series = line->series();
    // Stays at its defaults for a line without a source, and at a marker also for a source that is
    // not TimedData and so cannot be asked for a past value.
    model::TVQ tvq;
    if (series != nullptr && series->link().source() != nullptr) {
      const model::Item* source = series->link().source();
      if (!at_marker) {
        tvq = source->current();
      } else if (const auto* data = dynamic_cast<const client::TimedData*>(source)) {
        tvq = data->GetValueAt(client::FileTimeFromVariantDate(marker->value));
      }
    }
    // The line's colour beside its name.
    canvas.FillRectColor(ui::Rect{3, y + 4, 9, 5}, line->color());
    const std::string name = series ? series->name() : std::string();
    canvas.DrawText(name, font, ui::kBlack, ui::Rect{15, y, value_column_x_ - 15, kRowHeight},
                    kLegendTextFormat);
    const std::string value =
        series != nullptr ? "= " + ValueText(store_, series->link(), tvq, kValueTextFlags) : "= ";
    canvas.DrawText(value, font, ui::kBlack,
                    ui::Rect{value_column_x_, y, value_width_, kRowHeight}, kLegendTextFormat);
    // Whatever width is left goes to the time; the clamp to 0 below keeps a legend that is too
    // narrow from giving a negative width.
    const int32_t time_x = value_column_x_ + value_width_;
    canvas.DrawText(client::FileTimeToText(tvq.time, 0x700), font, ui::kBlack,
                    ui::Rect{time_x, y, std::max(width() - time_x - 5, 0), kRowHeight},
                    kLegendTextFormat);
    y += kRowHeight;
  }
}

// --- GraphViewPane ----------------------------------------------------------

std::vector<GraphLine*> GraphViewPane::lines() const {
  // The cast relies on these plots holding GraphLine curves only, as CreateLine adds them. The
  // vector is a copy, so a caller may remove lines while it walks the result.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<GraphLine*> lines;
  if (plot() == nullptr) return lines;
  for (graph::GraphCurve* curve : plot()->curves()) lines.push_back(static_cast<GraphLine*>(curve));
  return lines;
}

// The first line stands for its pane: the title, the colour, marker and stepped commands and the
// object commands work on it. Null for a pane without lines.
GraphLine* GraphViewPane::first_line() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (plot() == nullptr || plot()->curves().empty()) return nullptr;
  return static_cast<GraphLine*>(plot()->curves().front());
}

// --- GraphLineSeries --------------------------------------------------------

// Over the source's history map in time order, then its current value.
// Painting passes get the source's outages too: a gap point where the link
// was lost (the value in force before it ends there) and, where the link
// came back with an older value still in force, that value again.
class GraphLineSeries::Iterator : public graph::GraphPointIterator {
 public:
  // One iterator object serves all passes of a series, so every piece of state has to be set again
  // here; a field added below and forgotten would leak from one pass into the next. `after` also
  // marks a painting pass and so switches the outage points on in Produce.
  void Reset(const model::Item* source, double start, double end, bool before, bool after) {
    source_ = source;
    const auto& history = source->history();
    // A start before the calendar's first file time starts at the first
    // entry.
    const base::FileTime from = client::FileTimeFromVariantDate(start);
    next_ = from == 0 ? history.begin() : history.lower_bound(from);
    // One entry back, so that a line enters from the left edge. With entries at 10, 20 and 30 and
    // a start of 15, lower_bound finds 20 and this steps to 10.
    if (before && next_ != history.begin()) --next_;
    end_ = end;
    after_ = after;
    current_given_ = false;
    ended_ = false;
    last_time_ = 0;
    outage_ = source->outages().begin();
    resuming_ = false;
    has_pending_ = false;
    given_ = false;
  }

  bool Next(graph::GraphPoint& point) override {
    if (ended_) return false;
    if (!Produce(point)) {
      ended_ = true;
      return false;
    }
    // A point exactly at the end is still inside. Beyond it at most one more point is given,
    // because ended_ stops the following call.
    if (point.time > end_) {
      // The first point past the end still counts when asked for.
      ended_ = true;
      return after_;
    }
    return true;
  }

 private:
  // The next point of the source's own, in time order.
  bool NextValue(graph::GraphPoint& point) {
    // History entries come first; once they are used up, the current value gets a single try.
    model::TVQ tvq;
    base::FileTime time;
    if (next_ != source_->history().end()) {
      time = next_->first;
      tvq = next_->second;
      ++next_;
    } else if (!current_given_) {
      current_given_ = true;
      tvq = source_->current();
      time = tvq.time;
      // The current value is the last entry already, or there is none.
      if (time == last_time_ || time == 0) return false;
    } else {
      return false;
    }
    // Kept to recognise a current value that is also the newest history entry, which would
    // otherwise be given twice.
    last_time_ = time;
    // A value of bad quality is not dropped; its point is marked as not valid.
    point = graph::GraphPoint{ToDate(time), tvq.value, (tvq.qualifier & model::QUALITY_BAD) == 0};
    return true;
  }

  // The next value, or an outage's point before it.
  bool Produce(graph::GraphPoint& point) {
    // The next value is fetched ahead and held back, because its time limits which outage points
    // belong before it. Example: values at 10 and 40, link lost at 20 and back at 30 with the old
    // value in force. The calls give 10, a gap at 20, the value again at 30, then 40.
    if (!has_pending_) has_pending_ = NextValue(pending_);
    // A gap point repeats the last point's value, so no outage is looked at before a first point
    // was given.
    if (after_ && given_) {
      // After the last value there is no limit, so the remaining outages are worked through as
      // well.
      const double limit = has_pending_ ? pending_.time : HUGE_VAL;
      // The loop step also clears resuming_, so `continue` in the branch below drops the
      // resumption and goes on to the next outage.
      for (; outage_ != source_->outages().end(); resuming_ = false, ++outage_) {
        const model::Item::Outage& outage = *outage_;
        if (resuming_) {
          // The link is still down, or there was no value to resume: the gap stands without a
          // second point.
          if (outage.up == model::kNever || outage.resumed.time == 0) continue;
          const double up = ToDate(outage.up);
          // A newer value arrives no later than the link's return, so repeating the old one would
          // put a point out of order. With the value at 40 and the return at 45 only the gap is
          // drawn.
          if (up >= limit) continue;
          point = graph::GraphPoint{up, outage.resumed.value,
                                    (outage.resumed.qualifier & model::QUALITY_BAD) == 0};
          resuming_ = false;
          ++outage_;
          return Give(point);
        }
        // A loss before the point given was followed by newer values.
        const double down = ToDate(outage.down);
        if (down <= last_.time) continue;
        // This loss lies at or behind the held value. The outage is left in place and is looked at
        // again once that value was given.
        if (down >= limit) break;
        point = graph::GraphPoint{down, last_.value, last_.valid, true};
        // The gap is out but outage_ stays on the same entry, so the next call can give its
        // resumption.
        resuming_ = true;
        return Give(point);
      }
    }
    if (!has_pending_) return false;
    has_pending_ = false;
    point = pending_;
    return Give(point);
  }

  // Each point handed out passes through here, because later outages are compared with its time
  // and repeat its value.
  bool Give(const graph::GraphPoint& point) {
    last_ = point;
    given_ = true;
    return true;
  }

  // A bare pointer, good for one pass. CreatePointIterator sets it again each time, so a source
  // replaced by SetSource is not read later.
  const model::Item* source_ = nullptr;
  std::map<base::FileTime, model::TVQ>::const_iterator next_;
  double end_ = 0;
  bool after_ = false;
  bool current_given_ = false;
  bool ended_ = false;
  base::FileTime last_time_ = 0;  // of the source's last value given
  // Adding to a deque invalidates its iterators, so a pass must be over before the source records
  // another outage.
  std::deque<model::Item::Outage>::const_iterator outage_;
  bool resuming_ = false;  // the outage's gap given, its resumption not
  graph::GraphPoint pending_;  // a value held back behind an outage's points
  bool has_pending_ = false;
  graph::GraphPoint last_;  // the last point given
  bool given_ = false;
};

// The link starts empty rather than null, so link_ can be used without a check for the whole life
// of the series.
GraphLineSeries::GraphLineSeries(const model::ConfigStore* store)
    : store_(store), link_(std::make_unique<model::ItemLink>()) {}

GraphLineSeries::~GraphLineSeries() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Taken off first, so that tearing down the link cannot call back into a series that is being
  // destroyed.
  link_->set_listener(nullptr);
}

// Null while the series is not attached to a curve, which is why the notifications test it.
GraphLine* GraphLineSeries::line() const { return static_cast<GraphLine*>(curve()); }

// The iterator belongs to the series and is reused: a second call restarts it, so two passes over
// one series cannot be interleaved. Null when the line has no source.
graph::GraphPointIterator* GraphLineSeries::CreatePointIterator(double start, double end,
                                                                bool before, bool after) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::Item* source = link_->source();
  if (source == nullptr) return nullptr;
  if (!iterator_) iterator_ = std::make_unique<Iterator>();
  iterator_->Reset(source, start, end, before, after);
  return iterator_.get();
}

// Only the value is filled in; the link still matters, since the store formats by its item.
std::string GraphLineSeries::FormatValue(double value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::TVQ tvq;
  tvq.value = value;
  return ValueText(store_, *link_, tvq, kValueTextFlags);
}

// Tells how far a line is drawn on past its last point. kNoValue means not at all, which is the
// answer for a gap, for a point older than the current value and for a source without a current
// value.
double GraphLineSeries::HeldUntil(const graph::GraphPoint& last) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::Item* source = link_->source();
  if (source == nullptr) return graph::kNoValue;
  // Only the current value, or the value in force again after an outage,
  // holds on; an older point is followed by the next one.
  const base::FileTime current = source->current().time;
  if (current == 0 || last.gap || last.time < ToDate(current)) return graph::kNoValue;
  double until = ToDate(base::FileTimeNow());
  // A graph that follows its newest values ends at the newest of them, also
  // when it is stamped ahead of this clock.
  if (GraphViewStack* stack = line() != nullptr ? line()->stack() : nullptr;
      stack != nullptr && stack->follow() && stack->has_end_time()) {
    // If it is 12:00 here and the newest value of the graph is stamped 12:02, the line is held up
    // to 12:02 and reaches the right edge.
    until = std::max(until, stack->end_time());
  }
  return until;
}

void GraphLineSeries::SetSource(const model::ItemLink& link) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The old link is silenced before it is replaced, so nothing it does while going away arrives
  // here.
  link_->set_listener(nullptr);
  // The series keeps a copy of its own, and the listener is set on that copy, not on the caller's
  // link.
  link_ = std::make_unique<model::ItemLink>(link);
  link_->set_listener(this);
  Refresh();
}

// Reads again all that depends on the source's row: name, scale range and limits. It serves a new
// source as well as a changed row.
void GraphLineSeries::Refresh() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  name_ = GetItemName(*link_);
  graph::GraphRange range;
  // Starting from no-value clears the limits of the former row when the new one has none, for
  // instance after a change to a two-state item.
  double limits[kLimitCount] = {graph::kNoValue, graph::kNoValue, graph::kNoValue,
                                graph::kNoValue};
  if (client::IsDiscrete(*link_)) {
    // A two-state item gets the fixed range 0 to 1 and no limits.
    range = graph::GraphRange{0, 1, true, 0};
  } else if (const model::TitRecord* tit = FindTitRecord(store_, *link_)) {
    range = graph::GraphRange{tit->eu_lo, tit->eu_hi, false, 0};
    // The index is the limit's identity for SetLimit: 0 low, 1 high, 2 low-low, 3 high-high.
    limits[0] = tit->lim_lo;
    limits[1] = tit->lim_hi;
    limits[2] = tit->lim_lolo;
    limits[3] = tit->lim_hihi;
  }
  for (int32_t i = 0; i < kLimitCount; ++i) SetLimit(i, limits[i]);
  SetOwnRange(range);
  if (line() != nullptr) line()->OnSeriesRefreshed();
  TakeCurrentValue();
}

// Without a source the series is set to the no-value, so the last value of a former source does
// not stay.
void GraphLineSeries::TakeCurrentValue() {
  SetCurrentValue(link_->source() ? link_->source()->current().value : graph::kNoValue);
}

// The values themselves are not needed here: the iterator reads them from the source's history
// when the line is next drawn.
void GraphLineSeries::OnValues(model::ItemLink*, std::span<const model::TVQ>) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (line() != nullptr) line()->OnSeriesRangeChanged();
}

void GraphLineSeries::OnHistoryReset(model::ItemLink*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (line() != nullptr) line()->OnSeriesRangeChanged();
}

void GraphLineSeries::OnSourceRowChanged(model::ItemLink*, const base::RowChange&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Refresh();
}

// Only passed on. The line defers its own removal, as this call comes from within the link it
// owns.
void GraphLineSeries::OnSourceClosed(model::ItemLink*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (line() != nullptr) line()->OnSourceClosed();
}

void GraphLineSeries::OnChange(model::ItemLink* link, uint32_t mask) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (mask & model::kChangeValue) {
    // A from_time of kNever means that no history was asked for; the current value is then taken
    // without announcing a changed range.
    if (link->from_time() != model::kNever && line() != nullptr) line()->OnSeriesRangeChanged();
    TakeCurrentValue();
  }
  if (mask & kChangeRow) {
    // Refresh reads the name too, so the name bit needs no handling of its own when both are set.
    Refresh();
  } else if (mask & kChangeName) {
    name_ = GetItemName(*link_);
    if (line() != nullptr) line()->OnSeriesRefreshed();
  }
}

// --- GraphLine --------------------------------------------------------------

GraphLine::GraphLine(const model::ConfigStore* store)
    : series_(std::make_unique<GraphLineSeries>(store)) {
  // The look of a new line; LoadState replaces these flags by the saved ones.
  set_flags(kStepped | kPointMarkers);
  SetSeries(series_.get());
}

GraphLine::~GraphLine() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The curve keeps a plain pointer to the series, so it is detached before the series is deleted.
  SetSeries(nullptr);
  series_.reset();
}

// Null while the line is in no plot, or in a plot without a stack, so callers have to test the
// result.
GraphViewStack* GraphLine::stack() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return plot() != nullptr ? static_cast<GraphViewStack*>(plot()->stack()) : nullptr;
}

// The newest value of any line pushes the shared end time. It moves forward only: a line whose
// source lags behind leaves the end where a fresher line put it.
void GraphLine::OnSeriesRangeChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GraphCurve::OnSeriesRangeChanged();
  GraphViewStack* stack = this->stack();
  const model::Item* source = series_ ? series_->link().source() : nullptr;
  if (stack == nullptr || source == nullptr) return;
  // Nothing is known to have arrived until there is both a history and a stamped current value.
  if (source->history().empty() || source->current().time == 0) return;
  const double newest = ToDate(source->current().time);
  if (!stack->has_end_time() || newest > stack->end_time()) stack->set_end_time(newest);
  stack->ScrollToEnd();
}

void GraphLine::OnSeriesValueChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GraphCurve::OnSeriesValueChanged();
  if (plot() != nullptr) {
    // A longer value text widens the legend.
    auto* pane = static_cast<GraphViewPane*>(plot()->pane());
    if (pane != nullptr && pane->legend() != nullptr && series() != nullptr)
      pane->legend()->FitValueOf(*series());
  }
  GraphViewStack* stack = this->stack();
  // With a marker selected the legends may show values of that moment, and a new current value
  // needs no repaint from here.
  if (stack != nullptr && stack->selected_marker() == nullptr) stack->OnMarkersChanged();
}

void GraphLine::OnSeriesRefreshed() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Done before the plot is looked for, so a line that is not in a plot yet also takes the new
  // range.
  UpdateRange();
  if (plot() == nullptr) return;
  auto* pane = static_cast<GraphViewPane*>(plot()->pane());
  if (pane != nullptr && pane->legend() != nullptr) {
    // Fit repaints only when the size changes; a new name of the same width still needs the
    // Invalidate that follows.
    pane->legend()->Fit();
    pane->legend()->Invalidate();
  }
  if (GraphViewStack* stack = this->stack()) stack->OnLineChanged(this);
}

void GraphLine::OnSourceClosed() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Not inside the source's notification: the link that tells us is ours.
  base::IoMessageLoop::Current()->PostTask(weak_factory_.GetWeakPtr(), [](GraphLine* line) {
    GraphViewStack* stack = line->stack();
    // The task runs later, and the line may have left its stack by then.
    if (stack == nullptr) return;
    // The line must not be used after this call, as removing it may delete it. The stack was
    // fetched beforehand for the next step.
    stack->view()->RemoveLine(line);
    stack->view()->OnLayoutChanged();
  });
}

// --- GraphViewStack ---------------------------------------------------------

GraphViewStack::GraphViewStack(GraphView* view) : view_(view) {
  const app::ProfileStore* profile = view->context().profile;
  background_ =
      profile != nullptr ? profile->graph_background : app::ProfileStore::kDefaultGraphBackground;
  SetBackground(std::make_unique<ui::SolidBackground>(background_));
  set_listener(view);
  history_timer_.Start(kHistoryRequestMs);
}

// The timer and the listener are cut before the base class takes the panes down, so that neither
// calls into a half-destroyed stack or view.
GraphViewStack::~GraphViewStack() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  history_timer_.Stop();
  set_listener(nullptr);
}

// The cast relies on the panes being made by AddNewPane. The result is a copy, which lets
// RemoveObject remove panes while it loops.
std::vector<GraphViewPane*> GraphViewStack::view_panes() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<GraphViewPane*> panes;
  for (graph::GraphPane* pane : this->panes()) panes.push_back(static_cast<GraphViewPane*>(pane));
  return panes;
}

// Keeps the graph in step with the clock and makes each link load history back to the left edge of
// the axis. The order matters: scrolling first, then the repaint and the requests, which both go
// by the axis as it stands afterwards.
void GraphViewStack::RequestHistoryAll() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const double now = ToDate(base::FileTimeNow());
  // A graph that follows ends at now, also while no line gets values; it
  // moves on once now has passed its end by a pixel.
  if (follow()) {
    const graph::GraphRange& axis = time_scale()->range();
    if (!axis.empty && now > axis.max &&
        time_scale()->ValueToPixel(now) > time_scale()->ValueToPixel(axis.max)) {
      // The end is not moved back: if a value stamped ahead of this clock has already set it, that
      // later time stays.
      set_end_time(has_end_time() ? std::max(end_time(), now) : now);
      ScrollToEnd();
    }
  }
  const graph::GraphRange& range = time_scale()->range();
  // Values in force run up to now: a move of now inside the axis (or out
  // of it) repaints them.
  const int32_t now_pixel =
      !range.empty && now >= range.min && now <= range.max ? time_scale()->ValueToPixel(now)
                                                           : kNowOutside;
  // Repaints only when now has moved by a whole pixel or has crossed the edge of the axis, so
  // calls in quick succession cost little on a wide time span.
  if (now_pixel != now_pixel_) {
    now_pixel_ = now_pixel;
    for (GraphViewPane* pane : view_panes()) pane->plot()->Invalidate();
  }
  if (range.empty) return;
  const base::FileTime from = client::FileTimeFromVariantDate(range.min);
  // The axis begins before the first file time, so there is no start to ask for.
  if (from == 0) return;
  for (GraphViewPane* pane : view_panes()) {
    for (GraphLine* line : pane->lines()) {
      model::ItemLink& link = line->series()->link();
      // A link is asked only when its start differs, so an axis that stands still sends no
      // repeated requests.
      if (link.source() != nullptr && link.from_time() != from) link.SetFromTime(from);
    }
  }
}

void GraphViewStack::OnLineChanged(GraphLine* line) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* pane = static_cast<GraphViewPane*>(current_pane());
  if (pane != nullptr && pane->first_line() == line) view_->SetCaption(view_->Title());
  const model::RowRef ref = client::GetItemRowRef(line->series()->link());
  // A line without a source row has no object to report.
  if (!ref.is_null()) view_->NotifyObjectAdded(ref);
}

bool GraphViewStack::OnMouseDown(const ui::MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Modifier bits are masked off, so a right click with a key held still counts; two buttons
  // together do not equal kRightButton and go to the base class.
  const uint32_t buttons = event.flags & (ui::kLeftButton | ui::kRightButton | ui::kMiddleButton);
  // A right click deletes the selected marker; without one it opens the
  // menu.
  if (buttons != ui::kRightButton || selected_marker() != nullptr)
    return GraphPaneStack::OnMouseDown(event);
  view_->ShowContextMenu(GraphView::kMenuId, ClientToScreen(ui::Point{event.x, event.y}),
                         app::ViewWindow::kRightButton);
  return false;
}

// Also serves a changed current value, since a legend shows either that or the value at the
// marker. Panes without a line have nothing to update.
void GraphViewStack::OnMarkersChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (GraphViewPane* pane : view_panes()) {
    if (pane->legend() != nullptr && pane->first_line() != nullptr) pane->legend()->Invalidate();
  }
}

// --- GraphView ----------------------------------------------------------------

GraphView::GraphView(const app::ViewContext& context)
    : ViewWindow(context),
      random_(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {
  auto stack = std::make_unique<GraphViewStack>(this);
  // Taken before ownership moves to the window; stack_ is valid as long as the content element is.
  stack_ = stack.get();
  // Needs the stack, because the colours are adapted to its background.
  line_colours_ = LineColours(stack_->background());
  SetContentElement(std::move(stack));
}

GraphView::~GraphView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The lines' links go with the stack, before the view's parts.
  SetContentElement(nullptr);
}

GraphViewPane* GraphView::current_pane() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return static_cast<GraphViewPane*>(stack_->current_pane());
}

bool GraphView::zoomed() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return current_pane() != nullptr && current_pane()->plot()->zoom_rectangle_mode();
}

// Commands that work on a pane or on its first line are claimed only while there is one; otherwise
// the base class is asked. OnCommand checks again, since the pane may have changed in between.
app::CommandTarget* GraphView::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case app::kDayCommand:
    case app::kWeekCommand:
    case app::kMonthCommand:
    case app::kIntervalCommand:
    case app::kZoomCommand:
    case app::kFollowCommand:
    case app::kAddPaneCommand:
    case app::kDeletePaneCommand:
      return this;
    case app::kLegendCommand:
      return current_pane() != nullptr ? this : ViewWindow::FindCommandTarget(command_id);
    case app::kMarkersCommand:
    case app::kSteppedCommand:
      return current_pane() != nullptr && current_pane()->first_line() != nullptr
                 ? this
                 : ViewWindow::FindCommandTarget(command_id);
    default:
      if (command_id >= app::kFirstColorCommand && command_id <= app::kLastColorCommand)
        return this;
      return ViewWindow::FindCommandTarget(command_id);
  }
}

// The marks describe the current pane and its first line; any further lines of the pane are not
// asked.
bool GraphView::IsCommandChecked(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GraphViewPane* pane = current_pane();
  GraphLine* line = pane ? pane->first_line() : nullptr;
  switch (command_id) {
    case app::kZoomCommand:
      return zoomed();
    case app::kLegendCommand:
      return pane != nullptr && pane->legend() != nullptr;
    case app::kFollowCommand:
      return stack_->follow();
    case app::kMarkersCommand:
      return line != nullptr && (line->flags() & graph::GraphCurve::kPointMarkers);
    case app::kSteppedCommand:
      return line != nullptr && (line->flags() & graph::GraphCurve::kStepped);
    default:
      return false;
  }
}

void GraphView::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const base::FileTime now = base::FileTimeNow();
  // One day in file time units, so that a week is `now - 7 * kDay`.
  constexpr base::FileTime kDay = base::FileTime{86400} * base::kFileTimePerSecond;
  GraphViewPane* pane = current_pane();
  switch (command_id) {
    case app::kDayCommand:
      SetTimeRange(app::EventInterval{now, true, 0, true});
      return;
    case app::kWeekCommand:
      SetTimeRange(app::EventInterval{now - 7 * kDay, true, 0, true});
      return;
    case app::kMonthCommand:
      SetTimeRange(app::EventInterval{now - 30 * kDay, true, 0, true});
      return;
    case app::kIntervalCommand: {
      // The dialog's nested loop may close the view.
      base::WeakPtr<GraphView> alive = weak_factory_.GetWeakPtr();
      app::EventInterval interval;
      if (app::AskInterval(&interval) && alive.get() != nullptr) SetTimeRange(interval);
      return;
    }
    case app::kZoomCommand:
      ToggleZoom();
      return;
    case app::kLegendCommand:
      if (pane == nullptr) return;
      SetLegend(pane, pane->legend() == nullptr);
      stack_->Invalidate();
      return;
    case app::kFollowCommand:
      // Already following: choosing the command again does not switch it off. Following ends with
      // a zoom or a fixed time range.
      if (stack_->follow()) return;
      stack_->set_follow(true);
      stack_->ScrollToEnd();
      stack_->Invalidate();
      return;
    case app::kAddPaneCommand:
      AddNewPane();
      stack_->Layout();
      return;
    case app::kDeletePaneCommand:
      DeleteCurrentPane();
      return;
    case app::kMarkersCommand:
      ToggleFlag(graph::GraphCurve::kPointMarkers);
      return;
    case app::kSteppedCommand:
      ToggleFlag(graph::GraphCurve::kStepped);
      return;
    default:
      break;
  }
  if (command_id >= app::kFirstColorCommand && command_id <= app::kLastColorCommand) {
    GraphLine* line = pane ? pane->first_line() : nullptr;
    if (line == nullptr) return;
    // Colour commands are numbered without gaps and named colours count from 1, so the first
    // command gives Get(1).
    line->set_color(app::NamedColor::Get(command_id - (app::kFirstColorCommand - 1))->color);
    pane->Invalidate();
    return;
  }
  ViewWindow::OnCommand(command_id);
}

// Flips the bit on the first line of the current pane only.
void GraphView::ToggleFlag(int32_t flag) {
  GraphViewPane* pane = current_pane();
  GraphLine* line = pane ? pane->first_line() : nullptr;
  if (line == nullptr) return;
  line->set_flags(line->flags() ^ flag);
  stack_->Invalidate();
}

void GraphView::ToggleZoom() {
  GraphViewPane* pane = current_pane();
  if (pane == nullptr) return;
  const bool on = !pane->plot()->zoom_rectangle_mode();
  pane->plot()->set_zoom_rectangle_mode(on);
  if (on) {
    // Following stops so that arriving values do not move the axis away under the operator's
    // rectangle. The range is saved for the way back.
    stack_->set_follow(false);
    saved_range_ = stack_->time_scale()->range();
    return;
  }
  // The saved minimum is the no-value as long as no range was saved, and then there is nothing to
  // restore.
  if (!graph::IsNoValue(saved_range_.min)) stack_->time_scale()->SetRange(saved_range_);
  // Leaving the zoom turns following on, also when it was off before. The restored range therefore
  // gives the span, and ScrollToEnd is asked to bring it to the newest values.
  stack_->set_follow(true);
  stack_->ScrollToEnd();
  // Zooming may have changed the value axes of several panes, so all of them are fitted again, not
  // just the current one.
  for (GraphViewPane* each : stack_->view_panes()) each->value_scale()->FitToCurves();
}

void GraphView::SetTimeRange(const app::EventInterval& interval) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const GraphAxisPeriod axis = AxisOfInterval(interval);
  // An end of 0 stands for an open interval: the graph follows, and its right edge comes from the
  // newest value or, before any value, from the clock.
  const bool follow = axis.to == 0;
  stack_->set_follow(follow);
  double end = axis.to;
  if (follow) {
    end = stack_->has_end_time() ? stack_->end_time() : ToDate(base::FileTimeNow());
  }
  stack_->time_scale()->SetRange(graph::GraphRange{axis.from, end, false, 0});
}

ui::Color GraphView::NextFreeColour() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<ui::Color> used;
  for (GraphViewPane* pane : stack_->view_panes()) {
    for (GraphLine* line : pane->lines()) used.push_back(line->color());
  }
  for (ui::Color colour : line_colours_) {
    // First match in list order, measured against the lines of all panes, so neighbouring panes
    // differ too.
    if (FarFromAll(colour, used, kLineDistance)) return colour;
  }
  // Every colour is near one in use, so a repeat is accepted. The list has at least one entry,
  // which keeps the modulo from dividing by zero.
  return line_colours_[random_() % line_colours_.size()];
}

// Goes by the first pane in the stack, not by the current one, so selecting another pane does not
// rename the window.
std::string GraphView::Title() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::vector<graph::GraphPane*>& panes = stack_->panes();
  if (panes.empty()) return kNoObjectTitle;
  GraphLine* line = static_cast<GraphViewPane*>(panes.front())->first_line();
  return line != nullptr ? line->series()->name() : kNoObjectTitle;
}

GraphLine* GraphView::CreateLine(const std::string& path, GraphViewPane* pane) {
  model::ItemLink resolved;
  try {
    resolved.Resolve(context().metrix_data, path);
  } catch (const std::exception& error) {
    // The line stays, without a source.
    app::LogPrintf("Graph: %s cannot be opened: %s", path.c_str(), error.what());
  }
  auto* line = new GraphLine(context().config_store);
  // The curve joins the plot before it gets its source: SetSource refreshes the line, and that
  // reaches the legend and the view only through the plot.
  pane->plot()->AddCurve(line);
  line->series()->SetSource(resolved);
  return line;
}

// Asks for one new line at once what RequestHistoryAll asks for all, so that the line need not
// wait for the next round.
void GraphView::RequestHistory(GraphLine* line) {
  const graph::GraphRange& range = stack_->time_scale()->range();
  model::ItemLink& link = line->series()->link();
  if (link.source() == nullptr || range.empty) return;
  if (const base::FileTime from = client::FileTimeFromVariantDate(range.min); from != 0)
    link.SetFromTime(from);
}

GraphViewPane* GraphView::AddNewPane() {
  auto* pane = new GraphViewPane;
  // A new pane takes an even share: with the weight of 100 each new pane
  // would halve the others, and a few drops would leave them no height.
  const std::vector<graph::GraphPane*>& panes = stack_->panes();
  // Summed in 64 bits, as several large weights could overflow 32.
  int64_t sum = 0;
  for (const graph::GraphPane* each : panes) sum += std::max(each->weight(), 0);
  // The mean of the present weights, at least 1. Weights of 100, 50 and 30 give 180 / 3 = 60; a
  // first pane gets 100.
  pane->set_weight(panes.empty() ? 100
                                 : static_cast<int32_t>(std::max<int64_t>(
                                       sum / static_cast<int64_t>(panes.size()), 1)));
  stack_->AddPane(pane);
  stack_->SetCurrentPane(pane);
  return pane;
}

// Takes the line out but leaves its pane, even when that is empty now; callers decide what becomes
// of the pane.
void GraphView::RemoveLine(GraphLine* line) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  graph::GraphPlot* plot = line->plot();
  if (plot == nullptr) return;
  // Read before RemoveCurve, after which the line and its link may no longer exist.
  const model::RowRef ref = client::GetItemRowRef(line->series()->link());
  auto* pane = static_cast<GraphViewPane*>(plot->pane());
  plot->RemoveCurve(line);
  if (!ref.is_null()) NotifyObjectRemoved(ref);
  if (pane != nullptr && pane->legend() != nullptr) pane->legend()->Fit();
}

void GraphView::DeleteCurrentPane() {
  GraphViewPane* pane = current_pane();
  if (pane == nullptr) return;
  // The neighbour is looked up while the pane is still in the stack. After the last pane the one
  // before it is chosen, and null when this was the only one.
  graph::GraphPane* next = stack_->NextPane(pane);
  stack_->SetCurrentPane(next != nullptr ? next : stack_->PreviousPane(pane));
  // Lines are removed one by one instead of going down with the pane, so that each object is
  // reported as removed.
  for (GraphLine* line : pane->lines()) RemoveLine(line);
  stack_->RemovePane(pane);
}

void GraphView::SetLegend(GraphViewPane* pane, bool on) {
  if (!on) {
    if (GraphLegend* legend = pane->legend()) {
      // The pane forgets the legend first, then the plot does, and only then is it deleted, so
      // that neither keeps a dangling pointer.
      pane->set_legend(nullptr);
      pane->plot()->RemoveOverlay(legend);
      delete legend;
    }
    return;
  }
  // Asking for a legend that is there changes nothing, so callers need not test.
  if (pane->legend() != nullptr) return;
  auto* legend = new GraphLegend(pane, context().config_store);
  legend->set_owned_by_parent(true);
  pane->set_legend(legend);
  pane->plot()->AddOverlay(legend);
  legend->Fit();
}

void GraphView::AddObject(model::RowRef object, uint32_t flags) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (object.kind != model::TABLE_TS && object.kind != model::TABLE_TIT) return;
  const model::ConfigStore* store = context().config_store;
  if (store == nullptr) return;
  // Chosen while the old lines still count as used, and kept only if the chosen pane has no line.
  ui::Color colour = NextFreeColour();
  GraphViewPane* pane = nullptr;
  for (GraphViewPane* each : stack_->view_panes()) {
    // An empty pane is filled before anything is replaced or added, also when kAppendObject is
    // set.
    if (each->first_line() == nullptr) {
      pane = each;
      break;
    }
  }
  if (pane == nullptr) {
    // Without the flag the current pane is reused and its lines make way for the new object.
    pane = (flags & kAppendObject) || current_pane() == nullptr ? AddNewPane() : current_pane();
  }
  if (GraphLine* first = pane->first_line()) {
    // The new line takes over the colour of the one it replaces, so the pane keeps its look.
    colour = first->color();
    for (GraphLine* line : pane->lines()) RemoveLine(line);
  }
  GraphLine* line = CreateLine(store->FormatObjectPath(object.kind, object.id, false), pane);
  line->set_color(colour);
  // Comes after CreateLine, since only a link with a source can be asked for history.
  RequestHistory(line);
  stack_->ScrollToEnd();
  NotifyObjectAdded(object);
  SetLegend(pane, true);
  pane->Invalidate();
  stack_->Layout();
  SetCaption(Title());
}

void GraphView::RemoveObject(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Lines go in a first pass and empty panes in a second, so a pane that also shows another object
  // survives. Panes that were empty before are cleared away too.
  for (GraphViewPane* pane : stack_->view_panes()) {
    for (GraphLine* line : pane->lines()) {
      if (client::GetItemRowRef(line->series()->link()) == object) RemoveLine(line);
    }
  }
  for (GraphViewPane* pane : stack_->view_panes()) {
    if (pane->first_line() != nullptr) continue;
    // The selection is dropped before the pane goes, so the stack is not left with a removed pane
    // as its current one.
    if (stack_->current_pane() == pane) stack_->SetCurrentPane(nullptr);
    stack_->RemovePane(pane);
  }
  NotifyObjectRemoved(object);
  SetCaption(Title());
}

// A set, so an object drawn by several lines is listed once. Lines without a source row are left
// out.
std::set<model::RowRef> GraphView::GetObjects() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::set<model::RowRef> objects;
  for (GraphViewPane* pane : stack_->view_panes()) {
    for (GraphLine* line : pane->lines()) {
      const model::RowRef ref = client::GetItemRowRef(line->series()->link());
      if (!ref.is_null()) objects.insert(ref);
    }
  }
  return objects;
}

// One line still behind is enough for true; a graph without lines is not running.
bool GraphView::IsRunning() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (GraphViewPane* pane : stack_->view_panes()) {
    for (GraphLine* line : pane->lines()) {
      if (!client::IsUpToDate(line->series()->link())) return true;
    }
  }
  return false;
}

void GraphView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Saved pane numbers mapped to the panes made for them. The sections are read once in order, so
  // a pane must stand before the lines that name it; a line whose number is not known yet gets a
  // pane of its own.
  std::map<int32_t, GraphViewPane*> numbered;
  bool time_scale_read = false;
  double span = graph::kHour;
  double end = ToDate(base::FileTimeNow());
  bool follow = true;
  for (const app::StateSection& section : descriptor.sections) {
    if (base::EqualsIgnoreCase(section.name(), "GraphPane")) {
      GraphViewPane* pane = AddNewPane();
      int32_t value = 0;
      // A saved weight replaces the even share AddNewPane worked out; without one the pane gets
      // 100.
      pane->set_weight(section.GetInt("size", &value) ? value : 100);
      if (section.GetInt("ix", &value) && value != -1) numbered[value] = pane;
      if (section.GetInt("act", &value) && value != 0) stack_->SetCurrentPane(pane);
    } else if (base::EqualsIgnoreCase(section.name(), "Item")) {
      int32_t number = 0;
      GraphViewPane* pane = nullptr;
      if (section.GetInt("pane", &number)) {
        auto it = numbered.find(number);
        if (it != numbered.end()) pane = it->second;
      }
      // A line of a saved pane always comes back; one that would need a
      // pane of its own makes none past the tenth.
      if (pane == nullptr && stack_->panes().size() >= kMaxPanes) continue;
      // A colour that does not read skips its line; the rest loads.
      ui::Color colour = 0;
      std::string text;
      if (section.GetValue("clr", &text) && !text.empty()) {
        try {
          colour = app::ParseColor(text);
        } catch (const std::exception&) {
          app::LogPrintf("Graph: the colour \"%s\" of %s does not read; the line is skipped",
                         text.c_str(), section.GetValue("path", "").c_str());
          continue;
        }
      } else {
        colour = NextFreeColour();
      }
      // Made only after the colour has been read, so a skipped line leaves no empty pane behind.
      if (pane == nullptr) pane = AddNewPane();
      GraphLine* line = CreateLine(section.GetValue("path", ""), pane);
      line->set_color(colour);
      // Both are on unless the state says 0, so an entry without these keys keeps the usual look.
      int32_t flags = graph::GraphCurve::kPointMarkers | graph::GraphCurve::kStepped;
      int32_t value = 0;
      if (section.GetInt("dots", &value) && value == 0) flags &= ~graph::GraphCurve::kPointMarkers;
      if (section.GetInt("stepped", &value) && value == 0) flags &= ~graph::GraphCurve::kStepped;
      line->set_flags(flags);
    } else if (base::EqualsIgnoreCase(section.name(), "TimeScale")) {
      time_scale_read = true;
      std::string text;
      // A span that is absent or does not read falls back to one hour.
      if (!section.GetValue("span", &text) || !ParseGraphSpan(text, &span)) span = graph::kHour;
      follow = true;
      end = ToDate(base::FileTimeNow());
      if (section.GetValue("time", &text) && !base::EqualsIgnoreCase(text, "Now")) {
        double date = 0;
        // A date outside the calendar follows now.
        if (ParseGraphDate(text, &date)) {
          follow = false;
          end = date;
        }
      }
    }
  }
  double start;
  if (time_scale_read) {
    // The state holds the right end and the length: an end of 12:00 and a span of one hour give
    // 11:00 to 12:00.
    start = end - span;
  } else {
    const app::ProfileStore* profile = context().profile;
    const int64_t default_span =
        profile != nullptr ? profile->graph_default_span : app::ProfileStore::kDefaultGraphSpan;
    // The profile stores the span in its own units. Two hours are stored as 7200 * kSpanPerSecond;
    // the division gives 7200, and kSecond turns that into axis units.
    start = end - static_cast<double>(default_span) /
                      static_cast<double>(app::ProfileStore::kSpanPerSecond) * graph::kSecond;
  }
  stack_->set_follow(follow);
  stack_->time_scale()->SetRange(graph::GraphRange{start, end, false, 0});
  stack_->set_end_time(end);
  stack_->ScrollToEnd();
  // After SetRange, because the start of each request is read from the axis.
  stack_->RequestHistoryAll();
  // Legends are made when all lines are in, so each is measured once with its full contents.
  for (GraphViewPane* pane : stack_->view_panes()) SetLegend(pane, true);
  stack_->SetCurrentPane(stack_->panes().empty() ? nullptr : stack_->panes().front());
  stack_->Layout();
  SetCaption(Title());
  OnCurrentPaneChanged();
}

void GraphView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const graph::GraphRange& range = stack_->time_scale()->range();
  app::StateSection& time_scale = descriptor.AddSection("TimeScale");
  time_scale.SetValue("span", FormatGraphSpan(range.max - range.min));
  // A graph that follows saves no date, so it opens at the time of loading and not at the time of
  // saving.
  time_scale.SetValue("time", stack_->follow() ? "Now" : FormatGraphDate(range.max));
  // Ties lines to panes within this state only; the numbers are given anew at each save, from 1.
  int32_t number = 1;
  for (GraphViewPane* pane : stack_->view_panes()) {
    {
      app::StateSection& section = descriptor.AddSection("GraphPane");
      section.SetInt("ix", number);
      section.SetInt("size", pane->weight());
    }
    for (GraphLine* line : pane->lines()) {
      // Written right behind its pane's section, the order in which LoadState can resolve the
      // number.
      app::StateSection& section = descriptor.AddSection("Item");
      section.SetInt("pane", number);
      section.SetValue("path", line->series()->link().name());
      section.SetValue("clr", app::FormatColor(line->color()));
      section.SetInt("dots", (line->flags() & graph::GraphCurve::kPointMarkers) ? 1 : 0);
      section.SetInt("stepped", (line->flags() & graph::GraphCurve::kStepped) ? 1 : 0);
    }
    ++number;
  }
}

// Remembers the length of the axis in the profile, where LoadState finds it for a graph without a
// saved time scale.
void GraphView::OnLayoutChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const graph::GraphRange& range = stack_->time_scale()->range();
  const base::FileTime min = client::FileTimeFromVariantDate(range.min);
  const base::FileTime max = client::FileTimeFromVariantDate(range.max);
  // A conversion result of 0 means a start outside the calendar; such a range, or one without
  // length, must not become the default.
  if (min == 0 || max <= min) return;
  // Whole seconds only: 90.5 seconds are kept as 90, and less than one second is not kept at all.
  const int64_t seconds = static_cast<int64_t>((max - min) / base::kFileTimePerSecond);
  if (seconds >= 1 && context().profile != nullptr)
    context().profile->graph_default_span = seconds * app::ProfileStore::kSpanPerSecond;
}

// Points the window's object commands at the first line of the current pane and clears them when
// there is none, so they do not go on acting on a line that is no longer selected.
void GraphView::OnCurrentPaneChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::ObjectCommands* commands = object_commands();
  if (commands == nullptr) return;
  GraphViewPane* pane = current_pane();
  GraphLine* line = pane ? pane->first_line() : nullptr;
  if (line != nullptr) {
    commands->SetFromRef(line->series()->link());
  } else {
    commands->Clear();
  }
}

}  // namespace views

namespace views {

// Each creator makes a new view per call and passes its ownership to the caller. The table of
// period values is registered here together with the graph.
void RegisterGraphViews() {
  app::RegisterViewCreator(GraphView::kTypeId, [](const app::ViewContext& context) {
    return std::make_unique<GraphView>(context);
  });
  app::RegisterViewCreator(PeriodValueTable::kTypeId, [](const app::ViewContext& context) {
    return std::make_unique<PeriodValueTable>(context);
  });
}

}  // namespace views
