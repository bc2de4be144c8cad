/*
 * Paints lines, shapes, text and images into a QImage through one QPainter held in Impl. The state
 * is an origin and a clip kept here rather than in the painter: coordinates are shifted by hand
 * before they reach Qt, and the clip stays in image coordinates. Save and Restore stack that
 * state, Translate and IntersectClip change it, and a drawing call first passes through Prepare,
 * which hands over a changed clip. Composition mode, opacity and brush are outside the saved
 * state, so a method that changes one puts it back.
 */
#include "client/qt/canvas.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QString>
#include <algorithm>

#include "client/qt/shared_blocks.h"

namespace ui {
namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The classic pens' dash patterns, in pixels of a one-pixel pen.
QPen MakePen(const Pen& pen) {
  // Qt measures dash patterns in pen widths, so a kDash pen 3 wide has dashes of 54 pixels and
  // gaps of 18, with the round caps reaching into the gaps. A width below 1 becomes 1, since Qt
  // treats 0 as a cosmetic pen.
  QPen qpen(ToQColor(pen.color));
  qpen.setWidth(std::max(pen.width, 1));
  // A one-pixel line leaves out its end point; wider ones are round.
  qpen.setCapStyle(pen.width <= 1 ? Qt::FlatCap : Qt::RoundCap);
  qpen.setJoinStyle(pen.width <= 1 ? Qt::MiterJoin : Qt::RoundJoin);
  switch (pen.style) {
    case PenStyle::kSolid:
      break;
    case PenStyle::kDash:
      qpen.setDashPattern({18, 6});
      break;
    case PenStyle::kDot:
      qpen.setDashPattern({3, 3});
      break;
    case PenStyle::kDashDot:
      qpen.setDashPattern({9, 6, 3, 6});
      break;
    case PenStyle::kDashDotDot:
      qpen.setDashPattern({9, 3, 3, 3, 3, 3});
      break;
  }
  return qpen;
}

// Centre wins over right when both bits are set. The vertical bits count only together with
// kTextSingleLine; other text starts at the top. An ampersand marks a mnemonic unless
// kTextNoPrefix is set.
int QtTextFlags(uint32_t format) {
  int flags = 0;
  if (format & kTextCenter)
    flags |= Qt::AlignHCenter;
  else if (format & kTextRight)
    flags |= Qt::AlignRight;
  else
    flags |= Qt::AlignLeft;
  if (format & kTextSingleLine) {
    flags |= Qt::TextSingleLine;
    if (format & kTextVCenter)
      flags |= Qt::AlignVCenter;
    else if (format & kTextBottom)
      flags |= Qt::AlignBottom;
    else
      flags |= Qt::AlignTop;
  } else {
    flags |= Qt::AlignTop;
  }
  if (format & kTextWordBreak) flags |= Qt::TextWordWrap;
  if (format & kTextNoClip) flags |= Qt::TextDontClip;
  if (!(format & kTextNoPrefix)) flags |= Qt::TextShowMnemonic;
  return flags;
}

// Ellipsis modes shorten each line to the rectangle's width.
QString Elided(const QString& text, const QFont& font, int width, uint32_t format, int flags) {
  if (!(format & (kTextEndEllipsis | kTextPathEllipsis))) return text;
  // With both ellipsis bits set, the end ellipsis wins.
  const Qt::TextElideMode mode = (format & kTextEndEllipsis) ? Qt::ElideRight : Qt::ElideMiddle;
  const QFontMetrics metrics(font);
  // The measuring must agree with the drawing on mnemonics, or the ampersand that is not drawn
  // would count towards the width.
  const int line_flags = flags & Qt::TextShowMnemonic;
  if (format & kTextSingleLine) return metrics.elidedText(text, mode, width, line_flags);
  QStringList lines = text.split(u'\n');
  for (QString& line : lines) line = metrics.elidedText(line, mode, width, line_flags);
  return lines.join(u'\n');
}

}  // namespace

struct ImageCanvas::Impl {
  struct State {
    Point origin;
    QRect clip;  // in the image's coordinates; may be empty
  };

  // The clip starts as the whole image and is only ever intersected or restored, so it never
  // reaches outside the image.
  explicit Impl(QImage* target) : painter(target) { state.clip = target->rect(); }

  QRect ToDevice(const Rect& rect) const {
    return QRect(rect.x + state.origin.x, rect.y + state.origin.y, rect.width, rect.height);
  }
  QPoint ToDevice(int32_t x, int32_t y) const {
    return QPoint(x + state.origin.x, y + state.origin.y);
  }

  // The painter's clip follows the state lazily: only drawing needs it.
  // False when nothing can be drawn.
  bool Prepare() {
    // An empty clip returns before the flag is cleared, so the painter keeps its old clip and the
    // next clip that is not empty is still handed over.
    if (state.clip.isEmpty()) return false;
    if (clip_dirty) {
      painter.setClipRect(state.clip);
      clip_dirty = false;
    }
    return true;
  }

  void DrawText(const QString& text, const FontRef& font, Color color, const Rect& rect,
                uint32_t format) {
    if (text.isEmpty() || !Prepare()) return;
    const QFont& qfont = FontOf(font);
    const int flags = QtTextFlags(format);
    painter.setFont(qfont);
    painter.setPen(ToQColor(color));
    painter.drawText(ToDevice(rect), flags, Elided(text, qfont, rect.width, format, flags));
  }

  QPainter painter;
  State state;
  std::vector<State> saved;
  bool clip_dirty = true;
};

// The painter stays open on the image for the canvas's whole life, so the image must outlive the
// canvas.
ImageCanvas::ImageCanvas(QImage* target) : impl_(std::make_unique<Impl>(target)) {}

ImageCanvas::~ImageCanvas() = default;

void ImageCanvas::Save() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  impl_->saved.push_back(impl_->state);
}

void ImageCanvas::Restore() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A Restore without a matching Save does nothing.
  if (impl_->saved.empty()) return;
  // Compared before the state is overwritten; a flag already set stays set, as the painter may not
  // have the current clip yet.
  if (impl_->saved.back().clip != impl_->state.clip) impl_->clip_dirty = true;
  impl_->state = impl_->saved.back();
  impl_->saved.pop_back();
}

void ImageCanvas::Translate(int32_t dx, int32_t dy) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Moves add up: (10, 5) and then (3, 2) give an origin of (13, 7). The clip does not move with
  // it.
  impl_->state.origin.x += dx;
  impl_->state.origin.y += dy;
}

Point ImageCanvas::origin() const { return impl_->state.origin; }

void ImageCanvas::IntersectClip(const Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const QRect device = impl_->ToDevice(rect);
  // An empty rectangle is handled apart because Qt swaps the edges of one with negative size and
  // could find an overlap. Example: a clip of 100 by 100 at 0, origin (10, 10) and a rectangle of
  // 50 by 50 at (80, 80) leave 10 by 10 at (90, 90).
  const QRect clip = rect.IsEmpty() ? QRect() : impl_->state.clip.intersected(device);
  if (clip != impl_->state.clip) impl_->clip_dirty = true;
  impl_->state.clip = clip;
}

Rect ImageCanvas::ClipBox() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const QRect& clip = impl_->state.clip;
  // The result is in the caller's coordinates, so the origin is taken off again.
  if (clip.isEmpty()) return Rect{};
  return Rect{clip.x() - impl_->state.origin.x, clip.y() - impl_->state.origin.y, clip.width(),
              clip.height()};
}

bool ImageCanvas::IsVisible(const Rect& rect) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return !rect.IsEmpty() && impl_->state.clip.intersects(impl_->ToDevice(rect));
}

void ImageCanvas::DrawLine(const Pen& pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!impl_->Prepare()) return;
  impl_->painter.setPen(MakePen(pen));
  impl_->painter.drawLine(impl_->ToDevice(x1, y1), impl_->ToDevice(x2, y2));
}

void ImageCanvas::DrawPolyline(const Pen& pen, const std::vector<Point>& points) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (points.size() < 2 || !impl_->Prepare()) return;
  QPolygon polygon;
  polygon.reserve(static_cast<qsizetype>(points.size()));
  for (const Point& p : points) polygon << impl_->ToDevice(p.x, p.y);
  impl_->painter.setPen(MakePen(pen));
  impl_->painter.drawPolyline(polygon);
}

void ImageCanvas::DrawPolygon(const std::vector<Point>& points, Color fill, const Pen* outline) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (points.size() < 3 || !impl_->Prepare()) return;
  QPolygon polygon;
  polygon.reserve(static_cast<qsizetype>(points.size()));
  for (const Point& p : points) polygon << impl_->ToDevice(p.x, p.y);
  QPainter& painter = impl_->painter;
  // Without an outline the pen must be cleared, or the one from an earlier call would draw the
  // edge.
  if (outline != nullptr)
    painter.setPen(MakePen(*outline));
  else
    painter.setPen(Qt::NoPen);
  // Qt's default odd-even rule applies: an area that a self-crossing outline encloses twice stays
  // unfilled.
  painter.setBrush(ToQColor(fill));
  painter.drawPolygon(polygon);
  painter.setBrush(Qt::NoBrush);
}

void ImageCanvas::FillRectColor(const Rect& rect, Color color) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (rect.IsEmpty() || !impl_->Prepare()) return;
  impl_->painter.fillRect(impl_->ToDevice(rect), ToQColor(color));
}

void ImageCanvas::FillGradient(Color top, const Rect& rect, Color bottom) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (rect.IsEmpty() || !impl_->Prepare()) return;
  // Only the rows inside the clip are filled, one colour per row.
  const QRect device = impl_->ToDevice(rect);
  const QRect& clip = impl_->state.clip;
  // Rows count from the rectangle's own top, so clipping does not shift the colours. A top at 90,
  // height 50 and a clip ending at row 99 give rows 0 to 9; with no overlap, first exceeds last
  // and the loop does not run.
  const int first = std::max(device.top(), clip.top()) - device.top();
  const int last = std::min(device.bottom(), clip.bottom()) - device.top();
  const int height = rect.height;
  auto channel = [height](uint32_t from, uint32_t to, int row) {
    // The casts to int let a channel fall as well as rise. From 200 to 100 over 4 rows gives 200,
    // 175, 150, 125: the bottom colour itself is not reached.
    return static_cast<int>(from) + (static_cast<int>(to) - static_cast<int>(from)) * row / height;
  };
  for (int row = first; row <= last; ++row) {
    const QColor color(channel(ColorRed(top), ColorRed(bottom), row),
                       channel(ColorGreen(top), ColorGreen(bottom), row),
                       channel(ColorBlue(top), ColorBlue(bottom), row));
    impl_->painter.fillRect(QRect(device.left(), device.top() + row, device.width(), 1), color);
  }
}

void ImageCanvas::XorRect(const Rect& rect, Color color) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (rect.IsEmpty() || !impl_->Prepare()) return;
  QPainter& painter = impl_->painter;
  // Drawing the same rectangle and colour again brings the former colours back, provided origin
  // and clip are the same.
  painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  painter.fillRect(impl_->ToDevice(rect), ToQColor(color));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void ImageCanvas::DrawText(std::string_view text, const FontRef& font, Color color,
                           const Rect& rect, uint32_t format) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  impl_->DrawText(FromUtf8(text), font, color, rect, format);
}

void ImageCanvas::DrawTextWide(std::u16string_view text, const FontRef& font, const Rect& rect,
                               uint32_t format) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // There is no colour parameter: this text is black.
  impl_->DrawText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), font,
                  kBlack, rect, format);
}

void ImageCanvas::DrawTextAt(std::string_view text, const FontRef& font, Color color,
                             int32_t x, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (text.empty() || !impl_->Prepare()) return;
  QPainter& painter = impl_->painter;
  painter.setFont(FontOf(font));
  painter.setPen(ToQColor(color));
  const QPoint at = impl_->ToDevice(x, y);
  // The rectangle only fixes the text's top left corner, not its baseline; TextDontClip lets the
  // text run past it, though the canvas's clip still holds. Ampersands are drawn as they are.
  painter.drawText(QRect(at.x(), at.y(), 1, 1),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                   FromUtf8(text));
}

void ImageCanvas::DrawImage(const ImageRef& image, int32_t x, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (image.width() == 0 || !impl_->Prepare()) return;
  impl_->painter.drawImage(impl_->ToDevice(x, y), ImageOf(image));
}

void ImageCanvas::DrawImageFaded(const ImageRef& image, int32_t x, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (image.width() == 0 || !impl_->Prepare()) return;
  QPainter& painter = impl_->painter;
  // One fifth image over four fifths background: a channel of 100 over 200 gives 180. Opacity must
  // return to 1, or later drawing would fade too.
  painter.setOpacity(0.2);
  painter.drawImage(impl_->ToDevice(x, y), ImageOf(image));
  painter.setOpacity(1.0);
}

QColor ToQColor(Color color) {
  return QColor(static_cast<int>(ColorRed(color)), static_cast<int>(ColorGreen(color)),
                static_cast<int>(ColorBlue(color)));
}

}  // namespace ui
