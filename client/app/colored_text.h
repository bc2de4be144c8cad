// Texts with inline colour marks: "&color:<decimal 0xBBGGRR>;" switches the
// colour of the text after it ("Тревога &color:255;высокая" draws the
// second word red). The mark's word is matched without regard to case.
//
// An '&' that does not start a well-formed mark (no ';' after it, or not
// "color:" after it, as in a state text that holds an '&') is text like any
// other and is drawn as it stands: painting never fails on a text. A mark
// whose number does not parse gives black.
//
// Flags: kTextCenter / kTextRight place the run horizontally, kTextVCenter /
// kTextBottom vertically, in the rectangle; otherwise it starts at the top
// left corner. One line; no clipping beyond the canvas's own.
//
// Thread contract: the user-interface thread (fonts and the canvas).
#pragma once

#include <cstdint>
#include <string_view>

#include "client/ui/canvas.h"

namespace app {

class ColoredText {
 public:
  // The rectangle becomes where the text would be drawn; an empty text
  // collapses it to zero size at its left edge (right edge with
  // kTextRight).
  static void Measure(ui::Canvas& canvas, const ui::FontRef& font, ui::Rect* rect,
                      std::string_view text, uint32_t flags);
  // Draws the text in `color` until a mark changes it.
  static void Draw(ui::Canvas& canvas, const ui::FontRef& font, ui::Color color,
                   const ui::Rect& rect, std::string_view text, uint32_t flags);
};

}  // namespace app
