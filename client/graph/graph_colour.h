// Measures of how colours of the graph stand apart: the contrast ratio of
// two colours by their relative luminance (as the accessibility guidelines
// for the web define it, 1 to 21), the perceived distance of two colours
// (CIE 1976 delta E in CIELAB), the text colour that reads best on a fill,
// and a colour moved towards black or white until it stands out enough on a
// background.
//
// Thread contract: pure functions.
#pragma once

#include "client/ui/canvas.h"

namespace graph {

// The least contrast ratio of a line against the plot it is drawn on (the
// guidelines' minimum for graphical objects).
inline constexpr double kLineContrast = 3.0;
// The least contrast ratio of text against its fill (the guidelines'
// minimum for normal text); black or white reaches it on any fill.
inline constexpr double kTextContrast = 4.5;

// 0 (black) to 1 (white), from the sRGB components.
double RelativeLuminance(ui::Color colour);
// (lighter + 0.05) / (darker + 0.05): 1 for equal luminance, 21 for black
// on white.
double ContrastRatio(ui::Color a, ui::Color b);
// The Euclidean distance of the two colours in CIELAB (D65): about 2.3 is
// just noticeable, 100 black from white.
double ColourDistance(ui::Color a, ui::Color b);
// Black or white, whichever contrasts more with the fill.
ui::Color ReadableTextColour(ui::Color fill);
// The colour itself when its contrast with the background reaches `ratio`;
// otherwise the least mix of it with black or white, in steps of 5 %, that
// reaches it (with the pole that stands out more on the background when
// both do), or that pole itself when no mix does.
ui::Color WithContrast(ui::Color colour, ui::Color background, double ratio);

}  // namespace graph
