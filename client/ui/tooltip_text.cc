#include "client/ui/tooltip_text.h"

namespace ui {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::u16string CutTooltipText(std::u16string_view text) {
  // First the character limit, counted in code points.
  size_t end = 0;
  for (size_t characters = 0; end < text.size() && characters < kTooltipMaxCharacters;
       ++characters) {
    end += IsHighSurrogate(text[end]) && end + 1 < text.size() ? 2 : 1;
  }
  text = text.substr(0, end);
  // Then the lines: split at line breaks, joined again with "\n".
  std::u16string result;
  size_t lines = 0;
  size_t start = 0;
  while (lines < kTooltipMaxLines) {
    size_t br = text.find(u'\n', start);
    std::u16string_view line =
        text.substr(start, br == std::u16string_view::npos ? br : br - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (lines > 0) result += u'\n';
    result += line;
    ++lines;
    if (br == std::u16string_view::npos) break;
    start = br + 1;
  }
  return result;
}

}  // namespace ui
