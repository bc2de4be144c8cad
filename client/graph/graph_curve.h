// A curve draws one series of points over time in a graph plot: a polyline,
// stepped or not, with point markers, dotted stretches where points are
// invalid, a level stretch after the last point as far as the series says
// its value holds, nothing after a gap point up to the next point, and
// dashed lines at the series' limit levels. The series
// is the data source a view supplies: it hands out point iterators over a
// time window, formats its values and holds its own range, limits and
// current value.
//
// Ownership: a plot owns its curves (GraphPlot::AddCurve); a curve does not
// own its series. A series and its curve detach from each other whichever
// goes first. The iterator a series hands out belongs to the series.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "client/graph/graph_range.h"
#include "client/ui/canvas.h"
#include "common/base/sequence_checker.h"

namespace graph {

class GraphCurve;
class GraphPlot;

// Walks the points of a series in time order.
class GraphPointIterator {
 public:
  virtual ~GraphPointIterator() = default;
  // The next point; false at the end.
  virtual bool Next(GraphPoint& point) = 0;
};

class GraphSeries {
 public:
  inline static constexpr int32_t kLimitCount = 4;

  GraphSeries() = default;
  virtual ~GraphSeries();
  GraphSeries(const GraphSeries&) = delete;
  GraphSeries& operator=(const GraphSeries&) = delete;

  // The points between two times, or null when there are none. The two
  // flags are the series' own business: painting passes (true, true),
  // ranges and the nearest-point search (true, false). The iterator stays
  // the series' and is valid until the next call.
  virtual GraphPointIterator* CreatePointIterator(double start, double end, bool outer,
                                                  bool painting) = 0;
  // The text of a value; by default the shortest decimal text that reads
  // back to the same double.
  virtual std::string FormatValue(double value);
  // The time up to which the value of `last`, the last point a painting
  // iteration gave, stays in force: the curve runs on level from it to
  // there (cut at the plot's edge). kNoValue, the default, when nothing
  // says it holds on.
  virtual double HeldUntil(const GraphPoint& last);

  // Min and max of the values between two times (valid points or not;
  // values that are not finite left out); both ends kNoValue when there is
  // no point. Never empty.
  GraphRange GetRange(double start, double end);

  // The series' own range (kNoValue ends until set), which a curve without
  // automatic range shows; setting it tells the curve.
  const GraphRange& own_range() const { return own_range_; }
  void SetOwnRange(const GraphRange& range);

  // Limit levels 0-3, kNoValue when not set; setting one tells the curve.
  double limit(int32_t index) const { return limits_[index]; }
  void SetLimit(int32_t index, double level);

  // The current value (its tag on the value scale), kNoValue for none.
  double current_value() const { return current_value_; }
  void SetCurrentValue(double value);

  GraphCurve* curve() const { return curve_; }

 private:
  friend class GraphCurve;

  GraphRange own_range_;
  double limits_[kLimitCount] = {kNoValue, kNoValue, kNoValue, kNoValue};
  GraphCurve* curve_ = nullptr;  // the curve that shows this series
  double current_value_ = kNoValue;
  SEQUENCE_CHECKER(sequence_checker_);
};

class GraphCurve {
 public:
  enum Flags : int32_t { kStepped = 0x1, kAutoRange = 0x2, kPointMarkers = 0x4 };

  GraphCurve() = default;
  virtual ~GraphCurve();
  GraphCurve(const GraphCurve&) = delete;
  GraphCurve& operator=(const GraphCurve&) = delete;

  // The series changed its own range or its points: the range is taken
  // again and the plot repainted.
  virtual void OnSeriesRangeChanged();
  // The series changed its current value.
  virtual void OnSeriesValueChanged();
  // Paints the points inside the rectangle (the plot's, in its
  // coordinates; x comes from the time scale, y from the value scale).
  virtual void Paint(ui::Canvas& canvas, const ui::Rect& rect);

  // Shows a series (null: none). The curve takes its current value and
  // range.
  void SetSeries(GraphSeries* series);
  GraphSeries* series() const { return series_; }

  int32_t flags() const { return flags_; }
  void set_flags(int32_t flags) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    flags_ = flags;
  }
  ui::Color color() const { return color_; }
  void set_color(ui::Color color) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    color_ = color;
  }
  // The pen width, also the half-size of the point markers.
  int32_t width() const { return width_; }
  void set_width(int32_t width) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    width_ = width;
  }

  GraphPlot* plot() const { return plot_; }
  const GraphRange& range() const { return range_; }
  double current_value() const { return current_value_; }

  // Takes the range again: with automatic range the series' range over the
  // plot's visible time window, else the series' own range (kNoValue ends
  // without a series). A changed range refits the value scale.
  void UpdateRange();

 private:
  friend class GraphPlot;
  friend class GraphSeries;

  void SetRange(const GraphRange& range);
  void SetCurrentValue(double value);
  void InvalidatePlot();
  void InvalidateValueTag(double value);

  int32_t flags_ = kStepped | kAutoRange | kPointMarkers;
  ui::Color color_ = ui::kBlack;
  int32_t width_ = 1;
  GraphPlot* plot_ = nullptr;  // the plot that owns this curve
  GraphSeries* series_ = nullptr;
  GraphRange range_;
  double current_value_ = kNoValue;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace graph
