/*
 * Paints a scheme document through the QPainter it is given, so screen and print share one drawing
 * path. PaintScheme fills the clip and walks the elements in document order, skipping those whose
 * paint bounds miss the clip; PaintElement draws the body by kind and lays the state marks over
 * it. ElementAt walks the same order, so the last match is the one drawn on top. PrintSchemeToPdf
 * only scales the painter, as all sizes are in page units.
 */
#include "client/qt/scheme/scheme_renderer.h"

#include <QFile>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "client/scheme/scheme_look.h"

namespace scheme {
namespace {

constexpr double kStrokeWidth = 2;
constexpr int kMarkMargin = 4;
constexpr int kFrameWidth = 3;

struct Colors {
  QColor stroke;
  QColor fill;
  QColor text;
  bool filled;
};

void DrawText(QPainter& painter, const Element& element, const QRectF& rect, const QColor& color,
              Qt::Alignment alignment) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(static_cast<int>(element.font_size()));
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(rect.adjusted(3, 0, -3, 0), alignment | Qt::TextSingleLine,
                   ToQString(ShownText(element)));
}

void PaintElement(QPainter& painter, const Element& element, bool blink_on, bool marked,
                  Rgb mark_color) {
  const CompositeStyle style = ElementStyle(element);
  const QRectF rect = ElementRect(element);
  Colors colors{ToColor(element.stroke()), ToColor(element.fill()), ToColor(element.color()),
                element.has_fill()};
  // A switch is filled even when the element has no fill of its own; the current look, if there is
  // one, replaces fill and stroke but not the text colour.
  if (element.kind() == ElementKind::kSwitch) {
    colors.filled = true;
    if (const SwitchLook* look = CurrentLook(element)) {
      colors.fill = ToColor(look->fill);
      colors.stroke = ToColor(look->stroke);
    }
  }
  // Comes after the look so that grey wins over a switch's state colours.
  if (style.missing) {
    const QColor grey = ToColor(kMissingGrey);
    colors.stroke = grey;
    colors.text = grey;
    colors.fill = ToColor(0xDDDDDD);
  }
  // The saved state confines the dimming to the body: the cross, the frame and the mark are drawn
  // after restore().
  painter.save();
  if (style.bad_quality)
    painter.setOpacity(0.35);
  QPen pen(colors.stroke, kStrokeWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  switch (element.kind()) {
    case ElementKind::kGroup:
      break;
    case ElementKind::kLine: {
      // Uses the raw geometry, as the normalised rectangle loses the direction: x 10, y 50, width
      // 100, height -40 runs up from (10, 50) to (110, 10).
      const Geometry& g = element.geometry();
      painter.setPen(pen);
      painter.drawLine(QPointF(g.x, g.y), QPointF(g.x + g.width, g.y + g.height));
      break;
    }
    case ElementKind::kRect:
    case ElementKind::kSwitch:
      painter.setPen(pen);
      painter.setBrush(colors.filled ? QBrush(colors.fill) : Qt::NoBrush);
      painter.drawRect(rect);
      break;
    case ElementKind::kText:
      DrawText(painter, element, rect, colors.text, Qt::AlignLeft | Qt::AlignVCenter);
      break;
    case ElementKind::kValue:
      painter.setPen(pen);
      painter.setBrush(colors.filled ? QBrush(colors.fill) : Qt::NoBrush);
      painter.drawRect(rect);
      DrawText(painter, element, rect, colors.text, Qt::AlignRight | Qt::AlignVCenter);
      break;
    case ElementKind::kGauge: {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(Qt::white));
      painter.drawRect(rect);
      const double fraction = GaugeFraction(element);
      QRectF level = rect;
      // The level grows from the bottom: a gauge at y 20 with height 200 and fraction 0.5 gets its
      // top at 220 - 100 = 120.
      level.setTop(rect.bottom() - rect.height() * fraction);
      painter.setBrush(colors.fill);
      painter.drawRect(level);
      // The outline comes last, or the level would cover its inner half.
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(rect);
      break;
    }
  }
  painter.restore();
  if (style.missing && element.kind() != ElementKind::kGroup) {
    painter.setPen(QPen(ToColor(kMissingGrey), kStrokeWidth));
    painter.drawLine(rect.topLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomLeft());
  }
  if (style.unacknowledged && blink_on) {
    painter.setPen(QPen(ToColor(kUnacknowledgedFrame), kFrameWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.adjusted(-kFrameWidth, -kFrameWidth, kFrameWidth, kFrameWidth));
  }
  if (marked) {
    QPen mark(ToColor(mark_color), 2);
    mark.setStyle(Qt::DashLine);
    painter.setPen(mark);
    painter.setBrush(Qt::NoBrush);
    // At 6 units out the 2 unit pen covers 5 to 7, clear of the unacknowledged frame, whose 3 unit
    // pen at 3 covers 1.5 to 4.5.
    painter.drawRect(rect.adjusted(-kMarkMargin - 2, -kMarkMargin - 2, kMarkMargin + 2,
                                   kMarkMargin + 2));
  }
}

}  // namespace

QColor ToColor(Rgb rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QRectF ElementRect(const Element& element) {
  const Geometry& g = element.geometry();
  return QRectF(g.x, g.y, g.width, g.height).normalized();
}

QRect ElementPaintBounds(const Element& element) {
  // Comes to 11, beyond the mark's outer edge at 7, so these bounds take in both frames. It also
  // gives a horizontal line, of height 0, bounds that can intersect a clip.
  const int grow = kMarkMargin + 2 + kFrameWidth + 2;
  return ElementRect(element).toAlignedRect().adjusted(-grow, -grow, grow, grow);
}

void PaintScheme(QPainter& painter, const Document& document, const QRectF& clip,
                 bool blink_on) {
  const Page& page = *document.GetPage();
  painter.fillRect(clip, ToColor(page.background()));
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const Element* element : document.AllElements()) {
    const bool marked = element == document.marked();
    if (!QRectF(ElementPaintBounds(*element)).intersects(clip))
      continue;
    PaintElement(painter, *element, blink_on, marked, document.mark_color());
  }
}

Element* ElementAt(const Document& document, QPointF point) {
  const Element* found = nullptr;
  for (const Element* element : document.AllElements()) {
    QRectF rect = ElementRect(*element);
    // A horizontal or vertical line has an empty rectangle, which contains no point; the 3 units
    // on each side let it be hit.
    if (element->kind() == ElementKind::kLine)
      rect.adjust(-3, -3, 3, 3);
    // Later elements lie over earlier ones, children over their parents.
    if (rect.contains(point))
      found = element;
  }
  return const_cast<Element*>(found);
}

bool PrintSchemeToPdf(const Document& document, const std::string& path, std::string* error) {
  QPdfWriter writer(QString::fromStdString(path));
  writer.setTitle(ToQString(document.Title()));
  writer.setCreator(QStringLiteral("Dutyboard"));
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                   QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
  writer.setResolution(150);
  QPainter painter;
  if (!painter.begin(&writer)) {
    if (error)
      *error = "the file cannot be written";
    return false;
  }
  const Page& page = *document.GetPage();
  // With 10 mm margins A4 landscape leaves 277 by 190 mm, about 1636 by 1122 pixels at 150 dpi.
  // The smaller ratio below fits both sides: a 400 by 240 page is limited by its width.
  const QRect area = writer.pageLayout().paintRectPixels(writer.resolution());
  const double scale =
      std::min(area.width() / page.width(), area.height() / page.height());
  painter.scale(scale, scale);
  PaintScheme(painter, document, QRectF(0, 0, page.width(), page.height()), /*blink_on=*/false);
  // end() finishes the document, so success is reported only after it.
  if (!painter.end()) {
    if (error)
      *error = "the file cannot be written";
    return false;
  }
  return true;
}

}  // namespace scheme
