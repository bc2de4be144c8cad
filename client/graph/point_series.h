// A series over points held in memory, in time order: for demonstrations,
// tests and measurements of the graph. The iterator covers the points
// inside the time window and, when asked for the outer points, the one
// before and the one after it, so lines run to the edges. The last point's
// value may be set to hold on up to a time.
//
// Thread contract: the user-interface thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "client/graph/graph_curve.h"
#include "common/base/sequence_checker.h"

namespace graph {

class PointSeries : public GraphSeries {
 public:
  PointSeries() = default;
  explicit PointSeries(std::vector<GraphPoint> points) : points_(std::move(points)) {}

  // Replaces the points (sorted by time) and tells the curve.
  void SetPoints(std::vector<GraphPoint> points) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    points_ = std::move(points);
    if (curve() != nullptr) curve()->OnSeriesRangeChanged();
  }
  const std::vector<GraphPoint>& points() const { return points_; }
  // The time up to which the last point's value holds (kNoValue: none).
  void set_held_until(double time) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    held_until_ = time;
  }

  double HeldUntil(const GraphPoint& last) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return !points_.empty() && last == points_.back() ? held_until_ : kNoValue;
  }

  GraphPointIterator* CreatePointIterator(double start, double end, bool outer,
                                          bool /*painting*/) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    auto before = [](const GraphPoint& p, double t) { return p.time < t; };
    size_t first = std::lower_bound(points_.begin(), points_.end(), start, before) - points_.begin();
    size_t last = std::upper_bound(points_.begin(), points_.end(), end,
                                   [](double t, const GraphPoint& p) { return t < p.time; }) -
                  points_.begin();
    if (outer) {
      if (first > 0) --first;
      if (last < points_.size()) ++last;
    }
    if (first >= last) return nullptr;
    iterator_ = Iterator(&points_, first, last);
    return &iterator_;
  }

 private:
  class Iterator : public GraphPointIterator {
   public:
    Iterator() = default;
    Iterator(const std::vector<GraphPoint>* points, size_t next, size_t end)
        : points_(points), next_(next), end_(end) {}
    bool Next(GraphPoint& point) override {
      if (next_ >= end_) return false;
      point = (*points_)[next_++];
      return true;
    }

   private:
    const std::vector<GraphPoint>* points_ = nullptr;
    size_t next_ = 0;
    size_t end_ = 0;
  };

  std::vector<GraphPoint> points_;
  double held_until_ = kNoValue;
  Iterator iterator_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace graph
