// Draws the parts of tabs, headers, scroll bars and toolbars. The client
// draws them itself, the same on every desktop, with the classic look:
// flat fills in the client's light blue-grey, raised and sunken edges in the
// fixed system colours, arrows as small triangles.
//
// Kinds: 0 tab pane frame, 1 tab, 3 header item, 4 selection mark, 5 and 6
// light fill (splitters), 7-10 scroll arrow left, right, up, down, 11 and 12
// scroll thumb horizontal and vertical, 13 and 14 scroll track, 15 and 16
// scroll gripper, 17 toolbar button. States: 0 disabled, 1 hot, 2 normal,
// 3 pressed or selected.
//
// One shared instance (Get), made on first use and deleted by the program's
// exit callbacks; grids may make instances of their own.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>

#include "client/ui/canvas.h"

namespace ui {

class ThemePainter {
 public:
  enum Kind : int32_t {
    kTabFrame = 0,
    kTab = 1,
    kHeaderItem = 3,
    kSelectionMark = 4,
    kSplitterHorizontal = 5,
    kSplitterVertical = 6,
    kScrollArrowLeft = 7,
    kScrollArrowRight = 8,
    kScrollArrowUp = 9,
    kScrollArrowDown = 10,
    kScrollThumbHorizontal = 11,
    kScrollThumbVertical = 12,
    kScrollTrackHorizontal = 13,
    kScrollTrackVertical = 14,
    kScrollGripperHorizontal = 15,
    kScrollGripperVertical = 16,
    kToolbarButton = 17,
  };
  enum State : int32_t { kDisabled = 0, kHot = 1, kNormal = 2, kPressed = 3 };

  // Tab frame sides (extra of kTabFrame).
  enum Sides : uint32_t { kSideLeft = 1, kSideTop = 2, kSideRight = 4, kSideBottom = 8 };
  // Header item flags (extra of kHeaderItem): byte 0 no bottom line, byte 1
  // rightmost item.
  struct HeaderFlags {
    bool no_bottom_line = false;
    bool rightmost = false;
    uint32_t ToExtra() const { return (no_bottom_line ? 1u : 0u) | (rightmost ? 0x100u : 0u); }
  };

  // The light fill of frames, tabs and splitters.
  static constexpr Color kLightFill = 0xFFEDDFDA;
  static constexpr Color kSelectedTab = 0xFFCABEB7;

  ThemePainter() = default;
  virtual ~ThemePainter() = default;

  static ThemePainter* Get();

  virtual void DrawPart(Canvas& canvas, int32_t kind, int32_t state, const Rect& rect,
                        uint32_t extra);
  void DrawTabFrame(Canvas& canvas, const Rect& rect, uint32_t sides) {
    DrawPart(canvas, kTabFrame, kNormal, rect, sides);
  }
  void DrawTab(Canvas& canvas, int32_t state, const Rect& rect) {
    DrawPart(canvas, kTab, state, rect, 0);
  }
  void DrawScrollPart(Canvas& canvas, int32_t kind, int32_t state, const Rect& rect) {
    DrawPart(canvas, kind, state, rect, 0);
  }
  void DrawHeaderItem(Canvas& canvas, int32_t state, const Rect& rect, HeaderFlags flags) {
    DrawPart(canvas, kHeaderItem, state, rect, flags.ToExtra());
  }
  // White for 0, black for any other index.
  virtual Color GetColor(int32_t index);
  virtual Size GetPartSize(int32_t kind, int32_t state, uint32_t extra);
};

// The classic edges, for painters of buttons and frames: raised (light
// top-left, dark bottom-right, two pixels) or sunken (the reverse).
void DrawEdge(Canvas& canvas, const Rect& rect, bool raised);

}  // namespace ui
