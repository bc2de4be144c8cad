// The toolkit's own windowless scroll bar: two arrows, a track with page
// areas and a thumb that can be dragged, drawn with the theme painter. A
// held arrow or page area repeats its step 250 ms after the press and then
// every 40 ms. The wheel moves it by the wheel delta (pixels), a pan
// gesture by the finger's movement.
//
// Positions and sizes are in the owner's units (pixels for the grid). The
// position runs from 0 to the largest position, total - page.
//
// Thread contract: the user-interface thread; the listener outlives the bar.
#pragma once

#include <cstdint>

#include "client/ui/element.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"

namespace ui {

class ScrollBarElement;

class ScrollListener {
 public:
  virtual ~ScrollListener() = default;
  virtual void OnScroll(ScrollBarElement* bar, int32_t position) = 0;
};

// The pieces of a bar of a given size, in its own coordinates.
struct ScrollBarGeometry {
  Rect arrow_back;
  Rect arrow_forward;
  Rect track;
  bool has_thumb = false;
  Rect thumb;
};

// The geometry of a bar: thickness t across, length along; a thumb only
// when total > 0 and the track is longer than the shortest thumb.
// Products are taken in 64 bits.
ScrollBarGeometry ComputeScrollBarGeometry(bool vertical, const Size& size, int32_t total,
                                           int32_t page, int32_t position);

class ScrollBarElement : public Element {
 public:
  enum Orientation : uint8_t { kHorizontal = 0, kVertical = 1 };
  enum Part : int32_t {
    kNone = 0,
    kThumb = 1,
    kPageBack = 2,
    kPageForward = 3,
    kArrowBack = 4,
    kArrowForward = 5,
  };
  static constexpr uint32_t kFirstRepeatMs = 250;
  static constexpr uint32_t kRepeatMs = 40;
  static constexpr int32_t kMinThumb = 17;

  explicit ScrollBarElement(uint8_t orientation);
  ~ScrollBarElement() override;

  void set_listener(ScrollListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listener_ = listener;
  }
  bool vertical() const { return orientation_ == kVertical; }

  // total and page are cut at 0; the line step is at least 1; a page step
  // of 0 or less means the page in whole lines. The position is kept
  // within the new range.
  void SetMetrics(int32_t total, int32_t page, int32_t line, int32_t page_step);
  // Cut to 0 .. largest position; tells the listener when it changed.
  void SetPosition(int32_t value);

  int32_t total() const { return total_; }
  int32_t page() const { return page_; }
  int32_t line_step() const { return line_step_; }
  int32_t page_step() const { return page_step_; }
  int32_t position() const { return position_; }
  int32_t max_position() const { return max_position_; }
  int32_t pressed_part() const { return pressed_; }
  ScrollBarGeometry GetGeometry() const;

  // Element
  void SetFocus() override;
  bool CanFocus() override { return false; }
  void Layout() override;
  void PaintContent(Canvas& canvas) override;
  int32_t OnGesture(const GestureEvent& event) override;
  bool OnMouseDown(const MouseEvent& event) override;
  bool OnMouseDrag(const MouseEvent& event) override;
  void OnMouseUp(const MouseEvent& event) override;
  bool OnMouseWheel(const MouseEvent& event) override;

 private:
  // The step of a part (page or arrow), applied once.
  void Step(int32_t part);
  void OnRepeat();
  void InvalidatePart(int32_t part);
  int32_t Along(int32_t x, int32_t y) const { return vertical() ? y : x; }

  ScrollListener* listener_ = nullptr;
  uint8_t orientation_;
  int32_t total_ = 0;
  int32_t page_ = 0;
  int32_t page_step_ = 0;
  int32_t line_step_ = 0;
  int32_t position_ = 0;
  int32_t max_position_ = 0;
  int32_t pressed_ = kNone;
  int32_t press_position_ = 0;
  int32_t press_thumb_offset_ = 0;
  Point press_point_;
  int32_t gesture_position_ = 0;
  Point gesture_point_;
  base::MethodTimer<ScrollBarElement> repeat_timer_{this, &ScrollBarElement::OnRepeat};
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
