#include <QFontMetrics>
#include <QString>
#include <algorithm>

#include "client/qt/canvas.h"
#include "client/qt/shared_blocks.h"

namespace ui {
namespace {

QFont MakeMessageFont(bool italic) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  font.setItalic(italic);
  // Text is drawn without smoothing, as the classic controls draw it: the
  // grid inverts a selection by XOR, which turns smoothed edges into specks.
  font.setStyleStrategy(QFont::NoAntialias);
  // Whole-pixel advances of the hinted glyphs: without smoothing a glyph
  // cannot stand between pixels, and rounding each one's place makes gaps
  // that vary from letter to letter. Without kerning either, as the
  // classic controls draw: a glyph's place is the sum of the advances
  // before it.
  font.setHintingPreference(QFont::PreferFullHinting);
  font.setKerning(false);
  return font;
}

// Drops the '&' marks of a text drawn with prefix handling: "&x" shows x,
// "&&" shows one '&'.
QString WithoutPrefixes(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

Size Measure(std::string_view text, const FontRef& font) {
  if (text.empty()) return Size{};
  const QFontMetrics metrics(FontOf(font));
  const QStringList lines =
      WithoutPrefixes(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))
          .split(u'\n');
  int width = 0;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  return Size{width, static_cast<int32_t>(lines.size()) * metrics.height()};
}

class QtGraphicsImpl final : public Graphics {
 public:
  FontRef CreateMessageFont(bool italic) override {
    return FontRef(new QtFontBlock(MakeMessageFont(italic)));
  }
  ImageRef LoadPngResource(int32_t id) override { return LoadPicture(id); }
  Size MeasureText(std::string_view text, const FontRef& font) override {
    return Measure(text, font);
  }
};

}  // namespace

Graphics& QtGraphics() {
  static QtGraphicsImpl* const graphics = new QtGraphicsImpl;
  return *graphics;
}

const QFont& FontOf(const FontRef& font) {
  static const QFont* const message_font = new QFont(MakeMessageFont(false));
  const auto* block = dynamic_cast<const QtFontBlock*>(font.block());
  return block != nullptr ? block->font : *message_font;
}

}  // namespace ui
