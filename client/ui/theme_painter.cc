/*
 * Paints the parts of controls from plain fills, lines and polygons, mostly in system colours, and
 * gives the sizes of some of them. A caller gets the one shared painter from Get and passes
 * DrawPart a kind, a state and a rect; the meaning of extra depends on the kind. DrawEdge, the
 * two-pixel bevel used by several parts, can also be called on its own. No state is remembered
 * between calls.
 */
#include "client/ui/theme_painter.h"

#include <algorithm>
#include <vector>

#include "common/base/exit_callback.h"

namespace ui {

namespace {

ThemePainter* g_theme_painter = nullptr;

void DrawSunkenFlat(Canvas& canvas, const Rect& rect) {
  canvas.FillRectColor(rect, SystemColor(kColorBtnFace));
  canvas.FrameRect(rect, SystemColor(kColorBtnShadow));
}

// A small filled triangle pointing in the arrow's direction, centred.
void DrawArrow(Canvas& canvas, int32_t kind, const Rect& rect, Color color) {
  // A quarter of the shorter side, but at least 2. In a 16 x 16 rect at the origin the size is 4,
  // and the down arrow has its tip at (8, 10) and its base at y 6 from x 4 to 12.
  const int32_t size = std::max(2, std::min(rect.width, rect.height) / 4);
  const int32_t cx = rect.x + rect.width / 2;
  const int32_t cy = rect.y + rect.height / 2;
  std::vector<Point> points;
  switch (kind) {
    case ThemePainter::kScrollArrowLeft:
      points = {{cx - size / 2, cy}, {cx + size / 2, cy - size}, {cx + size / 2, cy + size}};
      break;
    case ThemePainter::kScrollArrowRight:
      points = {{cx + size / 2, cy}, {cx - size / 2, cy - size}, {cx - size / 2, cy + size}};
      break;
    case ThemePainter::kScrollArrowUp:
      points = {{cx, cy - size / 2}, {cx - size, cy + size / 2}, {cx + size, cy + size / 2}};
      break;
    default:
      points = {{cx, cy + size / 2}, {cx - size, cy - size / 2}, {cx + size, cy - size / 2}};
      break;
  }
  canvas.DrawPolygon(points, color, nullptr);
}

}  // namespace

void DrawEdge(Canvas& canvas, const Rect& rect, bool raised) {
  if (rect.width <= 0 || rect.height <= 0) return;
  // Light and dark name the sides here: light goes left and top, dark right and bottom. A sunken
  // edge swaps the roles, so its left and top get the shadow colours.
  const Color outer_light = SystemColor(raised ? kColor3DLight : kColorBtnShadow);
  const Color outer_dark = SystemColor(raised ? kColor3DDkShadow : kColorBtnHighlight);
  const Color inner_light = SystemColor(raised ? kColorBtnHighlight : kColor3DDkShadow);
  const Color inner_dark = SystemColor(raised ? kColorBtnShadow : kColor3DLight);
  auto frame = [&](const Rect& r, Color light, Color dark) {
    const int32_t right = r.right() - 1;
    const int32_t bottom = r.bottom() - 1;
    canvas.DrawLine(light, r.x, bottom, r.x, r.y);
    canvas.DrawLine(light, r.x, r.y, right, r.y);
    // Starts on the same bottom-left pixel as the first light line, so that corner ends up dark.
    canvas.DrawLine(dark, r.x, bottom, right, bottom);
    canvas.DrawLine(dark, right, r.y, right, bottom + 1);
  };
  frame(rect, outer_light, outer_dark);
  Rect inner = rect;
  inner.Deflate(Margins{1, 1, 1, 1});
  // A rect 2 pixels wide or high has nothing left inside, so it gets just the outer ring.
  if (!inner.IsEmpty()) frame(inner, inner_light, inner_dark);
}

ThemePainter* ThemePainter::Get() {
  if (g_theme_painter == nullptr) {
    g_theme_painter = new ThemePainter;
    // Without a stack (a tool that made none) it lives until exit.
    base::RegisterExitCallback([] {
      delete g_theme_painter;
      // Null again, so a later Get makes a new painter instead of returning the deleted one.
      g_theme_painter = nullptr;
    });
  }
  return g_theme_painter;
}

Color ThemePainter::GetColor(int32_t index) { return index == 0 ? kWhite : kBlack; }

void ThemePainter::DrawPart(Canvas& canvas, int32_t kind, int32_t state, const Rect& rect,
                            uint32_t extra) {
  const int32_t right = rect.right() - 1;
  const int32_t bottom = rect.bottom() - 1;
  switch (kind) {
    case kTabFrame:
      canvas.FillRectColor(rect, kWhite);
      if (extra & kSideLeft) canvas.DrawLine(kLightFill, rect.x, rect.y, rect.x, bottom + 1);
      if (extra & kSideTop) canvas.DrawLine(kLightFill, rect.x, rect.y, right + 1, rect.y);
      if (extra & kSideRight) canvas.DrawLine(kLightFill, right, rect.y, right, bottom + 1);
      if (extra & kSideBottom) canvas.DrawLine(kLightFill, rect.x, bottom, right + 1, bottom);
      break;
    case kTab:
      // Other states get no fill, so what was painted behind the tab stays visible.
      if (state == kPressed) {
        canvas.FillRectColor(rect, kSelectedTab);
      } else if (state == kHot) {
        canvas.FillRectColor(rect, kLightFill);
      }
      canvas.DrawLine(kLightFill, right, rect.y, right, bottom + 1);
      break;
    case kHeaderItem: {
      canvas.FillGradient(SystemColor(kColorWindow), rect, SystemColor(kColorBtnFace));
      // Inverts the gradient for the pressed look; the lines come afterwards so that they keep
      // their colour.
      if (state == kPressed) canvas.XorRect(rect, kWhite);
      // Two flags packed in bytes: 0x0100 leaves out the right line and draws the bottom one,
      // 0x0001 does the opposite.
      const bool no_bottom = (extra & 0xFF) != 0;
      const bool rightmost = (extra >> 8 & 0xFF) != 0;
      const Color shadow = SystemColor(kColorBtnShadow);
      if (!rightmost) canvas.DrawLine(shadow, right, rect.y, right, bottom + 1);
      if (!no_bottom) canvas.DrawLine(shadow, rect.x, bottom, right + 1, bottom);
      break;
    }
    case kSelectionMark:
      if (state == kPressed) canvas.FillRectColor(rect, SystemColor(kColorHighlight));
      break;
    case kSplitterHorizontal:
    case kSplitterVertical:
      canvas.FillRectColor(rect, kLightFill);
      break;
    case kScrollArrowLeft:
    case kScrollArrowRight:
    case kScrollArrowUp:
    case kScrollArrowDown: {
      // A pressed arrow moves one pixel right and down, with a flat frame in place of the bevel.
      if (state == kPressed) {
        DrawSunkenFlat(canvas, rect);
        Rect moved = rect;
        moved.x += 1;
        moved.y += 1;
        DrawArrow(canvas, kind, moved, kBlack);
      } else {
        canvas.FillRectColor(rect, SystemColor(kColorBtnFace));
        DrawEdge(canvas, rect, true);
        DrawArrow(canvas, kind, rect,
                  state == kDisabled ? SystemColor(kColorGrayText) : kBlack);
      }
      break;
    }
    case kScrollThumbHorizontal:
    case kScrollThumbVertical: {
      DrawEdge(canvas, rect, true);
      Rect inside = rect;
      // The bevel is two pixels thick, so the fill stays inside it and may come second.
      inside.Deflate(Margins{2, 2, 2, 2});
      canvas.FillRectColor(inside, SystemColor(kColorBtnFace));
      break;
    }
    case kScrollTrackHorizontal:
    case kScrollTrackVertical:
      canvas.FillRectColor(rect, SystemColor(kColorBtnFace));
      break;
    case kToolbarButton:
      canvas.FillRectColor(rect, SystemColor(kColorBtnFace));
      DrawEdge(canvas, rect, state != kPressed);
      break;
    default:
      break;  // grippers and unknown kinds: nothing
  }
}

Size ThemePainter::GetPartSize(int32_t kind, int32_t, uint32_t extra) {
  switch (kind) {
    case kTabFrame:
    case kTab:
      return Size{20, 20};
    case kHeaderItem:
      // The low byte of extra, the one that drops the bottom line in DrawPart, chooses which side
      // gets the 17.
      return (extra & 0xFF) ? Size{17, 0} : Size{0, 17};
    case kSplitterHorizontal:
    case kSplitterVertical:
      return Size{2, 2};
    default:
      return Size{0, 0};
  }
}

}  // namespace ui
