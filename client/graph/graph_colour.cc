/*
 * Turns colours into linear light and from there into luminance, contrast and CIELAB distance, and
 * uses the contrast to choose or adjust colours. Linearising comes first in each measure, because
 * the weights of red, green and blue hold for light, not for the stored components. WithContrast
 * builds on the rest: it picks a pole by contrast, then tries mixes until one passes.
 */
#include "client/graph/graph_colour.h"

#include <algorithm>
#include <cmath>

namespace graph {
namespace {

// An sRGB component (0-255) as linear light (0-1).
double Linear(uint32_t component) {
  // Components 0 to 10 take the straight part: 10 / 255 = 0.039, while 11 / 255 = 0.043 is past
  // the limit.
  const double c = component / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct Lab {
  double l, a, b;
};

Lab ToLab(ui::Color colour) {
  const double r = Linear(ui::ColorRed(colour));
  const double g = Linear(ui::ColorGreen(colour));
  const double b = Linear(ui::ColorBlue(colour));
  // sRGB to XYZ, relative to the D65 white.
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  // The two branches meet at kEpsilon, where both give 6/29, so close dark colours get no jump in
  // distance. White gives about 1 on all three axes, hence l = 100 with a and b near 0.
  const auto f = [](double t) {
    constexpr double kEpsilon = 216.0 / 24389.0;
    constexpr double kKappa = 24389.0 / 27.0;
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16) / 116;
  };
  const double fx = f(x), fy = f(y), fz = f(z);
  return Lab{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

ui::Color Mix(ui::Color colour, ui::Color pole, double share) {
  const auto mix = [share](uint32_t from, uint32_t to) {
    // Converted to double before subtracting, as an unsigned difference would wrap when moving
    // towards a darker pole. From 100 to 255 at 0.05 gives 107.75, rounded to 108.
    return static_cast<uint32_t>(std::lround(from + (double(to) - double(from)) * share));
  };
  return ui::MakeColor(mix(ui::ColorRed(colour), ui::ColorRed(pole)),
                       mix(ui::ColorGreen(colour), ui::ColorGreen(pole)),
                       mix(ui::ColorBlue(colour), ui::ColorBlue(pole)));
}

}  // namespace

double RelativeLuminance(ui::Color colour) {
  return 0.2126 * Linear(ui::ColorRed(colour)) + 0.7152 * Linear(ui::ColorGreen(colour)) +
         0.0722 * Linear(ui::ColorBlue(colour));
}

double ContrastRatio(ui::Color a, ui::Color b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double ColourDistance(ui::Color a, ui::Color b) {
  const Lab x = ToLab(a), y = ToLab(b);
  return std::sqrt((x.l - y.l) * (x.l - y.l) + (x.a - y.a) * (x.a - y.a) +
                   (x.b - y.b) * (x.b - y.b));
}

ui::Color ReadableTextColour(ui::Color fill) {
  // A tie goes to black.
  return ContrastRatio(ui::kWhite, fill) > ContrastRatio(ui::kBlack, fill) ? ui::kWhite
                                                                           : ui::kBlack;
}

ui::Color WithContrast(ui::Color colour, ui::Color background, double ratio) {
  colour = ui::MakeColor(ui::ColorRed(colour), ui::ColorGreen(colour), ui::ColorBlue(colour));
  if (ContrastRatio(colour, background) >= ratio) return colour;
  // A light colour on a mid background may need less of white than of
  // black: the least mix wins, the better pole first.
  const ui::Color pole = ReadableTextColour(background);
  const ui::Color other = pole == ui::kBlack ? ui::kWhite : ui::kBlack;
  // Shares run from 5 % to 95 %; the full pole is the fallback after the loop, returned even if it
  // misses the ratio too. Black on black at ratio 3: step 7 gives grey 89, just short, and step 8
  // gives 102, about 3.7, which is returned.
  for (int step = 1; step < 20; ++step) {
    for (ui::Color towards : {pole, other}) {
      const ui::Color mixed = Mix(colour, towards, step / 20.0);
      if (ContrastRatio(mixed, background) >= ratio) return mixed;
    }
  }
  return pole;
}

}  // namespace graph
