// The eight colours that configuration rows name by number (1 to 8), and
// the "#RRGGBB"-style texts of colours ("#" and the colour value 0xBBGGRR
// in hexadecimal, as the colour texts of the configuration store it).
//
// Thread contract: constant tables and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/ui/canvas.h"

namespace app {

struct NamedColor {
  const char* name;
  ui::Color color;

  // The entry of index 1 to 8, null otherwise.
  static const NamedColor* Get(int32_t index);
  // 1 to 8 for the entry whose name equals the text exactly, 0 for none.
  static int32_t FindByName(std::string_view name);
};

// "#" and hexadecimal digits (at most eight, the value's low 24 bits are the
// colour); throws std::invalid_argument for anything else.
ui::Color ParseColor(std::string_view text);
// "#%X" of the colour's low 24 bits.
std::string FormatColor(ui::Color color);

}  // namespace app
