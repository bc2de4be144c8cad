/*
 * Cuts a text at its colour marks and lays the pieces side by side as one run. Split finds the
 * marks through ReadMark, MeasureRun sums the pieces, and Origin places the run in the rectangle
 * by the flags. Measure and Draw both go through these steps, so they agree on where a text
 * starts.
 */
#include "client/app/colored_text.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "common/base/code_page.h"

namespace app {
namespace {

constexpr std::string_view kMarkWord = "color:";

// A view into the caller's text, which must outlive the pieces.
struct Piece {
  std::string_view text;
  std::optional<ui::Color> color;  // the colour from here on, when a mark set it
};

// The colour of a mark at text[amp] ('&'), and where the text goes on;
// nothing when it is no well-formed mark.
std::optional<ui::Color> ReadMark(std::string_view text, size_t amp, size_t* next) {
  // The nearest ';' ends the mark, even when it belongs to a later one; the word test below then
  // rejects the stretch.
  const size_t end = text.find(';', amp + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view mark = text.substr(amp + 1, end - amp - 1);
  if (mark.size() < kMarkWord.size() ||
      base::CompareIgnoreCase(mark.substr(0, kMarkWord.size()), kMarkWord) != 0)
    return std::nullopt;
  const std::string_view number = mark.substr(kMarkWord.size());
  int64_t value = 0;
  // Reading stops at the first character that is no digit, so "255x" still gives 255. An empty or
  // overflowing number gives 0.
  const auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || ptr == number.data()) value = 0;
  *next = end + 1;
  // Only the low 24 bits are taken and the top byte is set to FF: 255 becomes 0xFF0000FF.
  return 0xFF000000u | (static_cast<uint32_t>(value) & 0xFFFFFFu);
}

// The text cut at its marks. A bad '&' stays in the text.
std::vector<Piece> Split(std::string_view text) {
  std::vector<Piece> pieces;
  std::optional<ui::Color> color;
  // `start` is where the current piece begins, `search` where the next '&' is looked for. They
  // differ after a bad '&', which stays inside the piece.
  size_t start = 0, search = 0;
  while (true) {
    const size_t amp = text.find('&', search);
    if (amp == std::string_view::npos) break;
    size_t next = 0;
    const std::optional<ui::Color> mark = ReadMark(text, amp, &next);
    if (!mark) {
      // Goes on just past this '&' and not past the ';'. In "a & b &color:255;c" the first '&'
      // fails, and the real mark is still found.
      search = amp + 1;
      continue;
    }
    // The piece before a mark keeps the earlier colour. It is empty when the text begins with a
    // mark or two marks touch.
    pieces.push_back({text.substr(start, amp - start), color});
    color = mark;
    start = search = next;
  }
  pieces.push_back({text.substr(start), color});
  return pieces;
}

// MeasureText reads '&' as a prefix: doubled, it measures as itself.
ui::Size MeasurePiece(std::string_view text, const ui::FontRef& font) {
  std::string escaped;
  for (char c : text) {
    if (c == '&') escaped += '&';
    escaped += c;
  }
  return ui::MeasureText(escaped, font);
}

ui::Size MeasureRun(const std::vector<Piece>& pieces, const ui::FontRef& font) {
  ui::Size size;
  for (const Piece& piece : pieces) {
    const ui::Size part = MeasurePiece(piece.text, font);
    size.width += part.width;
    // Pieces stand side by side: widths add up, and the tallest sets the height.
    size.height = std::max(size.height, part.height);
  }
  return size;
}

ui::Point Origin(const ui::Rect& rect, ui::Size size, uint32_t flags) {
  ui::Point origin{rect.x, rect.y};
  if (flags & ui::kTextCenter) {
    // With edges 10 and 110 and a width of 40 this gives (120 - 40) / 2 = 40, leaving 30 on each
    // side. A run wider than the rectangle sticks out on both.
    origin.x = (rect.x + rect.right() - size.width) / 2;
  } else if (flags & ui::kTextRight) {
    origin.x = rect.right() - size.width;
  }
  if (flags & ui::kTextVCenter) {
    origin.y = (rect.y + rect.bottom() - size.height) / 2;
  } else if (flags & ui::kTextBottom) {
    origin.y = rect.bottom() - size.height;
  }
  return origin;
}

}  // namespace

void ColoredText::Measure(ui::Canvas& /*canvas*/, const ui::FontRef& font, ui::Rect* rect,
                          std::string_view text, uint32_t flags) {
  if (text.empty()) {
    *rect = {(flags & ui::kTextRight) ? rect->right() : rect->x, rect->y, 0, 0};
    return;
  }
  const ui::Size size = MeasureRun(Split(text), font);
  const ui::Point origin = Origin(*rect, size, flags);
  *rect = {origin.x, origin.y, size.width, size.height};
}

void ColoredText::Draw(ui::Canvas& canvas, const ui::FontRef& font, ui::Color color,
                       const ui::Rect& rect, std::string_view text, uint32_t flags) {
  if (text.empty()) return;
  const std::vector<Piece> pieces = Split(text);
  ui::Point at{rect.x, rect.y};
  // Without these flags the run starts at the corner already in `at`, so measuring it is skipped.
  if (flags & (ui::kTextCenter | ui::kTextRight | ui::kTextVCenter | ui::kTextBottom))
    at = Origin(rect, MeasureRun(pieces, font), flags);
  ui::Color current = 0xFF000000u | (color & 0xFFFFFFu);
  for (const Piece& piece : pieces) {
    // Only the first piece comes without a colour, so the caller's colour lasts until the first
    // mark.
    if (piece.color) current = *piece.color;
    if (piece.text.empty()) continue;
    canvas.DrawTextAt(piece.text, font, current, at.x, at.y);
    // The same measure as in MeasureRun, so the pieces together take up the width the run was
    // placed by.
    at.x += MeasurePiece(piece.text, font).width;
  }
}

}  // namespace app
