#include "client/controls/scroll_bar.h"

#include <climits>
#include <vector>

#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/fake_ticks.h"

namespace ui {
namespace {

struct Recorder : ScrollListener {
  void OnScroll(ScrollBarElement*, int32_t position) override { positions.push_back(position); }
  std::vector<int32_t> positions;
};

MouseEvent Press(int32_t x, int32_t y) { return MouseEvent{MouseEvent::kDown, x, y, kLeftButton}; }

TEST(ScrollBarTest, MetricsGiveStepsAndTheLargestPosition) {
  struct Case {
    int32_t total, page, line, page_step;
    int32_t want_line, want_page_step, want_max;
  };
  const Case cases[] = {
      {1000, 170, 17, 0, 17, 170, 830},  // the page in whole lines
      {1000, 100, 17, 0, 17, 85, 900},
      {1000, 100, 0, 0, 1, 100, 900},    // no line step: one unit
      {1000, 100, 5, 40, 5, 40, 900},    // an explicit page step stays
      {100, 200, 17, 0, 17, 187, 0},     // all on one page
      {-5, -3, -1, -1, 1, 0, 0},         // negatives are cut
  };
  for (const Case& c : cases) {
    ScrollBarElement bar(ScrollBarElement::kVertical);
    bar.SetMetrics(c.total, c.page, c.line, c.page_step);
    EXPECT_EQ(bar.line_step(), c.want_line) << c.total << "/" << c.page;
    EXPECT_EQ(bar.page_step(), c.want_page_step) << c.total << "/" << c.page;
    EXPECT_EQ(bar.max_position(), c.want_max) << c.total << "/" << c.page;
  }
}

TEST(ScrollBarTest, PositionsAreCutToTheRangeAndReportedOnChange) {
  ScrollBarElement bar(ScrollBarElement::kHorizontal);
  Recorder listener;
  bar.set_listener(&listener);
  bar.SetMetrics(1000, 100, 10, 0);
  for (int32_t value : {50, 50, -7, 0, 5000, 900, 1}) bar.SetPosition(value);
  // 50; 50 again is no change; -7 -> 0; 0 again nothing; 5000 -> 900; 900
  // again nothing; 1 stays 1.
  EXPECT_EQ(listener.positions, (std::vector<int32_t>{50, 0, 900, 1}));
  // New metrics keep the position inside the new range.
  bar.SetPosition(900);
  bar.SetMetrics(500, 100, 10, 0);
  EXPECT_EQ(bar.position(), 400);
}

TEST(ScrollBarTest, ThumbGeometry) {
  struct Case {
    int32_t length, total, page, position;
    bool has_thumb;
    int32_t thumb_start, thumb_length;
  };
  // A vertical bar 15 wide: arrows of 15, the track between them.
  const Case cases[] = {
      {230, 1000, 100, 0, true, 15, 20},        // track 200: 200 x 100 / 1000
      {230, 1000, 500, 500, true, 115, 100},    //
      {230, 100000, 10, 0, true, 15, 17},       // raised to the shortest thumb
      {230, 100000, 10, 99990, true, 198, 17},  // ... and kept inside the track
      {47, 1000, 100, 0, false, 0, 0},          // track of 17: no thumb
      {48, 1000, 100, 0, true, 15, 17},         // track of 18
      {230, 0, 0, 0, false, 0, 0},              // nothing to scroll
      {20, 1000, 100, 0, false, 0, 0},          // arrows overlap, no track
      // Products beyond 32 bits.
      {1030, INT32_MAX, 1000000, INT32_MAX - 1000000, true, 1015 - 17, 17},
  };
  for (const Case& c : cases) {
    const ScrollBarGeometry g =
        ComputeScrollBarGeometry(true, Size{15, c.length}, c.total, c.page, c.position);
    EXPECT_EQ(g.has_thumb, c.has_thumb) << c.length << " " << c.total;
    EXPECT_GE(g.track.height, 0);
    if (!c.has_thumb) continue;
    EXPECT_EQ(g.thumb.y, c.thumb_start) << c.length << " " << c.total << " " << c.position;
    EXPECT_EQ(g.thumb.height, c.thumb_length) << c.length << " " << c.total;
    EXPECT_LE(g.thumb.bottom(), g.track.bottom());
  }
}

// A vertical bar 15 x 230 with 1000 units, a page of 100 and lines of 10.
class ScrollBarMouseTest : public testing::Test {
 protected:
  void SetUp() override {
    bar_.set_listener(&listener_);
    bar_.SetBounds(Rect{0, 0, 15, 230});
    bar_.SetMetrics(1000, 100, 10, 0);
  }
  test_support::FakeTicks ticks_;
  base::IoMessageLoop loop_;
  ScrollBarElement bar_{ScrollBarElement::kVertical};
  Recorder listener_;
};

TEST_F(ScrollBarMouseTest, AHeldArrowRepeatsAfter250AndThenEvery40Ms) {
  ASSERT_TRUE(bar_.OnMouseDown(Press(7, 220)));  // arrow down
  EXPECT_EQ(bar_.pressed_part(), ScrollBarElement::kArrowForward);
  EXPECT_EQ(bar_.position(), 10);  // once at once
  struct Step {
    int64_t advance_ms;
    int32_t want;
  };
  // 249: not yet; 250: again; then every 40 ms.
  for (const Step& s : {Step{249, 10}, Step{1, 20}, Step{39, 20}, Step{1, 30}, Step{40, 40}}) {
    test_support::FakeTicks::Advance(s.advance_ms);
    loop_.DoWork();
    EXPECT_EQ(bar_.position(), s.want);
  }
  bar_.OnMouseUp(MouseEvent{MouseEvent::kUp, 7, 220, kLeftButton});
  EXPECT_EQ(bar_.pressed_part(), ScrollBarElement::kNone);
  test_support::FakeTicks::Advance(200);
  loop_.DoWork();
  EXPECT_EQ(bar_.position(), 40);
}

TEST_F(ScrollBarMouseTest, TrackPressesPageTowardsThePointer) {
  bar_.SetPosition(500);  // thumb at 15 + 100 .. 135
  ASSERT_TRUE(bar_.OnMouseDown(Press(7, 50)));
  EXPECT_EQ(bar_.pressed_part(), ScrollBarElement::kPageBack);
  EXPECT_EQ(bar_.position(), 400);  // the page in whole lines: 100
  bar_.OnMouseUp(MouseEvent{MouseEvent::kUp, 7, 50, kLeftButton});
  ASSERT_TRUE(bar_.OnMouseDown(Press(7, 200)));
  EXPECT_EQ(bar_.pressed_part(), ScrollBarElement::kPageForward);
  EXPECT_EQ(bar_.position(), 500);
  bar_.OnMouseUp(MouseEvent{MouseEvent::kUp, 7, 200, kLeftButton});
}

TEST_F(ScrollBarMouseTest, DraggingTheThumbFollowsThePointer) {
  const Rect thumb = bar_.GetGeometry().thumb;  // 15 .. 35
  ASSERT_TRUE(bar_.OnMouseDown(Press(7, thumb.y + 5)));
  EXPECT_EQ(bar_.pressed_part(), ScrollBarElement::kThumb);
  EXPECT_EQ(bar_.position(), 0);
  // 40 pixels of a 200-pixel track are 200 units.
  bar_.OnMouseDrag(MouseEvent{MouseEvent::kDrag, 7, thumb.y + 45, kLeftButton, 7, thumb.y + 5});
  EXPECT_EQ(bar_.position(), 200);
  bar_.OnMouseDrag(MouseEvent{MouseEvent::kDrag, 7, 5000, kLeftButton, 7, thumb.y + 5});
  EXPECT_EQ(bar_.position(), 900);
  bar_.OnMouseUp(MouseEvent{MouseEvent::kUp, 7, 5000, kLeftButton});
}

TEST_F(ScrollBarMouseTest, WheelAndPanMoveByTheirDistance) {
  MouseEvent wheel{MouseEvent::kWheel, 0, 0, 0};
  wheel.wheel_delta = -120;  // one notch towards the user
  EXPECT_TRUE(bar_.OnMouseWheel(wheel));
  EXPECT_EQ(bar_.position(), 120);
  EXPECT_EQ(bar_.OnGesture(GestureEvent{GestureEvent::kPanBegin, 5, 100}), 1);
  EXPECT_EQ(bar_.OnGesture(GestureEvent{GestureEvent::kPanMove, 5, 130}), 1);
  EXPECT_EQ(bar_.position(), 150);
  EXPECT_EQ(bar_.OnGesture(GestureEvent{GestureEvent::kBegin, 5, 130}), 0);
}

TEST(ScrollBarEmptyTest, AThumbDragOnAnEmptyTrackMovesNothing) {
  base::IoMessageLoop loop;
  ScrollBarElement bar(ScrollBarElement::kVertical);
  bar.SetBounds(Rect{0, 0, 15, 30});  // the arrows take it all
  bar.SetMetrics(1000, 100, 10, 0);
  bar.SetPosition(300);
  ASSERT_TRUE(bar.OnMouseDown(Press(7, 15)));
  bar.OnMouseUp(MouseEvent{MouseEvent::kUp, 7, 15, kLeftButton});
  // A drag without a thumb press, and one on a bar without total.
  bar.OnMouseDrag(MouseEvent{MouseEvent::kDrag, 7, 25, kLeftButton, 7, 15});
  EXPECT_EQ(bar.position(), 310);  // the arrow's single step only
  ScrollBarElement empty(ScrollBarElement::kHorizontal);
  empty.SetBounds(Rect{0, 0, 200, 15});
  empty.OnMouseDown(Press(100, 7));
  empty.OnMouseDrag(MouseEvent{MouseEvent::kDrag, 150, 7, kLeftButton, 100, 7});
  EXPECT_EQ(empty.position(), 0);
  empty.OnMouseUp(MouseEvent{MouseEvent::kUp, 150, 7, kLeftButton});
}

}  // namespace
}  // namespace ui
