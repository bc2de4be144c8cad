// A shown element window as Qt sees it between two paint events: it keeps
// what was invalidated, and the benchmark paints that area as the next paint
// event would (PaintDirty), or forgets it after painting the whole window.
//
// Thread contract: the benchmark's main thread, with the offscreen
// application made.
#pragma once

#include <algorithm>
#include <cstdint>

#include "client/qt/element_window.h"
#include "client/ui/canvas.h"

class DirtyWindow : public ui::ElementWindow {
 public:
  // `area`: the window's client area, where it is placed.
  explicit DirtyWindow(const ui::Rect& area) : area_(area) {}

  void InvalidateHostRect(const ui::Rect& rect) override {
    dirty_ = dirty_.IsEmpty() ? ui::Rect::Intersect(rect, area_) : Union(dirty_, rect);
    ElementWindow::InvalidateHostRect(rect);
  }
  void InvalidateHost() override {
    dirty_ = area_;
    ElementWindow::InvalidateHost();
  }
  // Paints what was invalidated; the pixels painted.
  int64_t PaintDirty() {
    if (dirty_.IsEmpty()) return 0;
    const ui::Rect area = dirty_;
    dirty_ = {};
    PaintBackBuffer(area);
    return static_cast<int64_t>(area.width) * area.height;
  }
  void ForgetDirty() { dirty_ = {}; }

 private:
  ui::Rect Union(const ui::Rect& a, const ui::Rect& b) const {
    const int32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    const ui::Rect joined{x, y, std::max(a.right(), b.right()) - x,
                          std::max(a.bottom(), b.bottom()) - y};
    return ui::Rect::Intersect(joined, area_);
  }

  ui::Rect area_;
  ui::Rect dirty_;
};
