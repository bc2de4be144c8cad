/*
 * Turns presses, drags, wheel turns and pans into one position, and draws the bar from it. The
 * input handlers work out a wanted position and pass it to SetPosition, which cuts it to the
 * range, repaints the thumb and calls the listener last. Geometry is not stored: painting, hit
 * testing and invalidation derive it from the current metrics and position. A press records its
 * part in pressed_, which painting, dragging and the repeat timer read until a release or a
 * gesture clears it. The listener may delete the bar, so code that goes on after a step checks a
 * weak reference first.
 */
#include "client/controls/scroll_bar.h"

#include <algorithm>

#include "client/ui/theme_painter.h"

namespace ui {

namespace {

// A rectangle along the bar: [start, start + length) along, full across.
Rect AlongRect(bool vertical, int32_t start, int32_t length, int32_t thickness) {
  return vertical ? Rect{0, start, thickness, length} : Rect{start, 0, length, thickness};
}

}  // namespace

ScrollBarGeometry ComputeScrollBarGeometry(bool vertical, const Size& size, int32_t total,
                                           int32_t page, int32_t position) {
  const int32_t t = std::max(vertical ? size.width : size.height, 0);
  const int32_t length = std::max(vertical ? size.height : size.width, 0);
  ScrollBarGeometry g;
  g.arrow_back = AlongRect(vertical, 0, t, t);
  g.arrow_forward = AlongRect(vertical, length - t, t, t);
  // Arrows longer than half the bar overlap, and the track is then cut to 0 rather than going
  // negative.
  const int32_t track = std::max(length - 2 * t, 0);
  g.track = AlongRect(vertical, t, track, t);
  // A track longer than kMinThumb also keeps track - thumb from going negative below, which
  // std::clamp needs for a valid range.
  if (total > 0 && track > ScrollBarElement::kMinThumb) {
    // The thumb is to the track as the page is to the total: a track of 200 with page 100 of 1000
    // gives 20. Page 10 of 100000 gives 0, raised to 17; a page larger than the total is cut to
    // the track.
    int64_t thumb = static_cast<int64_t>(track) * page / total;
    if (thumb < ScrollBarElement::kMinThumb) thumb = ScrollBarElement::kMinThumb;
    thumb = std::min<int64_t>(thumb, track);
    // With track 200, total 100000 and position 99990 the offset is 199. The clamp brings it to
    // 200 - 17 = 183, so the thumb still ends with the track.
    int64_t offset = static_cast<int64_t>(track) * position / total;
    // A thumb raised to the shortest length stays inside the track.
    offset = std::clamp<int64_t>(offset, 0, track - thumb);
    g.has_thumb = true;
    g.thumb = AlongRect(vertical, t + static_cast<int32_t>(offset), static_cast<int32_t>(thumb), t);
  }
  return g;
}

ScrollBarElement::ScrollBarElement(uint8_t orientation) : orientation_(orientation) {}

ScrollBarElement::~ScrollBarElement() = default;

ScrollBarGeometry ScrollBarElement::GetGeometry() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ComputeScrollBarGeometry(vertical(), Size{width(), height()}, total_, page_, position_);
}

void ScrollBarElement::SetMetrics(int32_t total, int32_t page, int32_t line, int32_t page_step) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  total_ = std::max(total, 0);
  page_ = std::max(page, 0);
  // The largest position must be set before SetPosition runs, since that cuts against it. If the
  // range shrank below the current position, the listener hears of the move from inside this call.
  max_position_ = std::max(total_ - page_, 0);
  line_step_ = line > 0 ? line : 1;
  // Whole lines only: page 100 with lines of 17 gives 5 lines, so 85.
  page_step_ = page_step > 0 ? page_step : line_step_ * (page_ / line_step_);
  Invalidate();
  SetPosition(std::min(max_position_, position_));
}

void ScrollBarElement::SetPosition(int32_t value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (value < 1) value = 0;
  if (value > max_position_) value = max_position_;
  if (value == position_) return;
  // The thumb's old place is invalidated before position_ changes and its new place after, because
  // the geometry follows position_.
  const ScrollBarGeometry before = GetGeometry();
  if (before.has_thumb) InvalidateRect(before.thumb);
  position_ = value;
  const ScrollBarGeometry after = GetGeometry();
  if (after.has_thumb) InvalidateRect(after.thumb);
  // Stays the last statement: the position is already stored when the listener reads it, and no
  // member is touched after a listener that deletes the bar.
  if (listener_) listener_->OnScroll(this, position_);
}

void ScrollBarElement::SetFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The bar takes no focus itself, so a press on it hands the focus to the parent.
  if (parent()) parent()->SetFocus();
}

void ScrollBarElement::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Invalidate();
}

void ScrollBarElement::PaintContent(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ThemePainter* theme = ThemePainter::Get();
  const bool v = vertical();
  const ScrollBarGeometry g = GetGeometry();
  const auto state = [&](int32_t part) {
    return pressed_ == part ? ThemePainter::kPressed : ThemePainter::kNormal;
  };
  // Painted from back to front: the track over the whole bar, then the arrows, then the thumb with
  // its gripper on top. A pressed page area has no look of its own.
  theme->DrawScrollPart(canvas,
                        v ? ThemePainter::kScrollTrackVertical : ThemePainter::kScrollTrackHorizontal,
                        ThemePainter::kNormal, Rect{0, 0, width(), height()});
  theme->DrawScrollPart(canvas, v ? ThemePainter::kScrollArrowUp : ThemePainter::kScrollArrowLeft,
                        state(kArrowBack), g.arrow_back);
  theme->DrawScrollPart(canvas,
                        v ? ThemePainter::kScrollArrowDown : ThemePainter::kScrollArrowRight,
                        state(kArrowForward), g.arrow_forward);
  if (g.has_thumb) {
    theme->DrawScrollPart(
        canvas, v ? ThemePainter::kScrollThumbVertical : ThemePainter::kScrollThumbHorizontal,
        state(kThumb), g.thumb);
    theme->DrawScrollPart(
        canvas, v ? ThemePainter::kScrollGripperVertical : ThemePainter::kScrollGripperHorizontal,
        state(kThumb), g.thumb);
  }
}

void ScrollBarElement::InvalidatePart(int32_t part) {
  const ScrollBarGeometry g = GetGeometry();
  switch (part) {
    case kArrowBack:
      InvalidateRect(g.arrow_back);
      break;
    case kArrowForward:
      InvalidateRect(g.arrow_forward);
      break;
    case kThumb:
      if (g.has_thumb) InvalidateRect(g.thumb);
      break;
    default:
      InvalidateRect(g.track);
      break;
  }
}

void ScrollBarElement::Step(int32_t part) {
  switch (part) {
    case kPageBack:
      SetPosition(position_ - page_step_);
      break;
    case kPageForward:
      SetPosition(position_ + page_step_);
      break;
    case kArrowBack:
      SetPosition(position_ - line_step_);
      break;
    case kArrowForward:
      SetPosition(position_ + line_step_);
      break;
    default:
      break;
  }
}

// Runs when the timer fires, and repeats the step of whichever part is still pressed.
void ScrollBarElement::OnRepeat() {
  WeakRef alive(this);
  Step(pressed_);  // the listener may delete the bar
  if (!alive) return;
  // Relies on the order of Part: kNone and kThumb are below kPageBack, so a press that ended
  // during the step stops the timer. Otherwise the first wait of 250 ms gives way to 40 ms.
  if (pressed_ >= kPageBack) repeat_timer_.Start(kRepeatMs);
  else repeat_timer_.Stop();
}

bool ScrollBarElement::OnMouseDown(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if ((event.flags & kLeftButton) == 0) return false;
  WeakRef alive(this);
  // Moving the focus can run other code, which may delete the bar, hence the check that follows.
  SetFocus();
  if (!alive) return false;
  const ScrollBarGeometry g = GetGeometry();
  const int32_t track = vertical() ? g.track.height : g.track.width;
  press_position_ = position_;
  press_point_ = Point{event.x, event.y};
  // The position in track pixels, which a drag adds its movement to: position 500 of 1000 on a
  // track of 200 gives 100. It is not cut as the drawn thumb's offset is.
  press_thumb_offset_ =
      total_ > 0 ? static_cast<int32_t>(static_cast<int64_t>(position_) * track / total_) : 0;
  int32_t part;
  if (g.arrow_back.Contains(event.x, event.y)) {
    part = kArrowBack;
  } else if (g.arrow_forward.Contains(event.x, event.y)) {
    part = kArrowForward;
  } else if (g.has_thumb && g.thumb.Contains(event.x, event.y)) {
    part = kThumb;
  } else {
    const int32_t along = Along(event.x, event.y);
    const int32_t thumb_start = g.has_thumb ? Along(g.thumb.x, g.thumb.y) : Along(g.track.x, g.track.y);
    const int32_t thumb_end = g.has_thumb ? thumb_start + (vertical() ? g.thumb.height : g.thumb.width)
                                          : thumb_start;
    // The thumb was ruled out above, so a point within the bar's thickness lies before both of its
    // edges or after both. Without a thumb both edges are the start of the track.
    part = (vertical() ? along < thumb_start : along < thumb_end) ? kPageBack : kPageForward;
  }
  pressed_ = part;
  InvalidatePart(part);
  if (part != kThumb) {
    // Started before the step, so that a listener ending the press during Step also stops this
    // timer.
    repeat_timer_.Start(kFirstRepeatMs);
    Step(part);
    if (!alive) return false;
  }
  return true;
}

bool ScrollBarElement::OnMouseDrag(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (pressed_ != kThumb) return true;
  const ScrollBarGeometry g = GetGeometry();
  const int64_t track = vertical() ? g.track.height : g.track.width;
  // An empty track or total moves nothing.
  if (track <= 0 || total_ <= 0) return true;
  const int64_t moved = Along(event.x, event.y) - Along(press_point_.x, press_point_.y);
  // Pixels back to units: 40 pixels moved from offset 0, with total 1000 and track 200, give 200.
  // Measuring from the press point, not the last event, keeps rounding from adding up.
  const int64_t value = (moved + press_thumb_offset_) * total_ / track;
  // The 64-bit value must fit 32 bits before the cast; SetPosition then cuts it to the real range.
  SetPosition(static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)));
  return true;
}

void ScrollBarElement::OnMouseUp(const MouseEvent&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Kept before pressed_ is cleared, to know which part must be redrawn in its normal look.
  const int32_t part = pressed_;
  repeat_timer_.Stop();
  pressed_ = kNone;
  if (part != kNone) InvalidatePart(part);
}

bool ScrollBarElement::OnMouseWheel(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A negative delta moves forward: -120 at position 0 gives 120. The event counts as handled even
  // when the position is already at its end.
  SetPosition(position_ - event.wheel_delta);
  return true;
}

int32_t ScrollBarElement::OnGesture(const GestureEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Any gesture ends a press in progress, so a held arrow does not go on stepping during a pan.
  repeat_timer_.Stop();
  pressed_ = kNone;
  switch (event.code) {
    case GestureEvent::kPanBegin:
      gesture_point_ = Point{event.x, event.y};
      gesture_position_ = position_;
      return 1;
    case GestureEvent::kPanEnd:
    case GestureEvent::kPanMove:
      // Taken from the start of the pan, so a finger going from 100 to 130 adds 30 however many
      // moves report it.
      SetPosition(gesture_position_ + Along(event.x, event.y) -
                  Along(gesture_point_.x, gesture_point_.y));
      return 1;
    default:
      return 0;
  }
}

}  // namespace ui
