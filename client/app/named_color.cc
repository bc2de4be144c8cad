/*
 * Finds colours in a fixed table by number or exact name, and converts colours to and from
 * hexadecimal text. Numbers are table positions plus one, which leaves 0 free to mean that no name
 * matched.
 */
#include "client/app/named_color.h"

#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace app {
namespace {

// The order is the numbering: moving an entry changes the number it answers to.
constexpr NamedColor kColors[] = {
    {"Черный", ui::kBlack},
    {"Белый", ui::kWhite},
    {"Синий", ui::kBlue},
    {"Красный", ui::kRed},
    {"Зеленый", ui::kLime},
    {"Желтый", ui::kYellow},
    {"Голубой", ui::MakeColor(0, 255, 255)},
    {"Малиновый", ui::MakeColor(255, 0, 255)},
};

}  // namespace

const NamedColor* NamedColor::Get(int32_t index) {
  if (index < 1 || index > static_cast<int32_t>(std::size(kColors))) return nullptr;
  return &kColors[index - 1];
}

int32_t NamedColor::FindByName(std::string_view name) {
  for (size_t i = 0; i < std::size(kColors); ++i)
    if (name == kColors[i].name) return static_cast<int32_t>(i + 1);
  return 0;
}

ui::Color ParseColor(std::string_view text) {
  // One to eight digits after the sign, so the value always fits 32 bits.
  if (text.size() < 2 || text.size() > 9 || text[0] != '#') throw std::invalid_argument("");
  uint32_t value = 0;
  for (char c : text.substr(1)) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      throw std::invalid_argument("");
    }
    value = value << 4 | digit;
  }
  // The top byte is always FF: "#12345678" gives 0xFF345678.
  return 0xFF000000u | (value & 0xFFFFFFu);
}

std::string FormatColor(ui::Color color) {
  char text[16];
  // Leading zeros are dropped: 0xFF0000FF becomes "#FF", which ParseColor turns back into
  // 0xFF0000FF.
  std::snprintf(text, sizeof text, "#%X", color & 0xFFFFFFu);
  return text;
}

}  // namespace app
