#include <QFontMetrics>
#include <QString>
#include <algorithm>

#include "client/qt/shared_blocks.h"
#include "client/ui/canvas.h"

namespace ui {
namespace {

QFont MakeMessageFont(bool italic) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  font.setItalic(italic);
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

}  // namespace

void AddRef(FontBlock* block) { AddRefBlock(block); }
void Release(FontBlock* block) { ReleaseBlock(block); }
int32_t RefCount(const FontBlock* block) { return block->count; }

FontRef CreateMessageFont(bool italic) {
  return FontRef(new FontBlock{1, MakeMessageFont(italic)});
}

const QFont& FontOf(const FontRef& font) {
  static const QFont* const message_font = new QFont(MakeMessageFont(false));
  return font.IsNull() ? *message_font : font.block()->font;
}

Size MeasureText(std::string_view text, const FontRef& font) {
  if (text.empty()) return Size{};
  const QFontMetrics metrics(FontOf(font));
  const QStringList lines =
      WithoutPrefixes(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))
          .split(u'\n');
  int width = 0;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  return Size{width, static_cast<int32_t>(lines.size()) * metrics.height()};
}

}  // namespace ui
