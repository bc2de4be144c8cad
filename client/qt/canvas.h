// The toolkit's side of client/ui/canvas.h: ImageCanvas paints with a
// QPainter into a QImage (the host's back buffer), and QtGraphics makes the
// fonts (QFont), the pictures (the compiled-in PNGs) and measures text.
//
// Thread contract: the user-interface thread only.
#pragma once

#include <memory>

#include "client/ui/canvas.h"
#include "common/base/sequence_checker.h"

class QColor;
class QImage;

namespace ui {

// The QColor of a toolkit colour.
QColor ToQColor(Color color);

class ImageCanvas final : public Canvas {
 public:
  // Paints into target, which outlives the canvas; one canvas per image at
  // a time. The host's back buffer is QImage::Format_RGB32.
  explicit ImageCanvas(QImage* target);
  ~ImageCanvas() override;

  using Canvas::DrawLine;

  void Save() override;
  void Restore() override;
  void Translate(int32_t dx, int32_t dy) override;
  Point origin() const override;
  void IntersectClip(const Rect& rect) override;
  Rect ClipBox() const override;
  bool IsVisible(const Rect& rect) const override;
  void DrawLine(const Pen& pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  void DrawPolyline(const Pen& pen, const std::vector<Point>& points) override;
  void DrawPolygon(const std::vector<Point>& points, Color fill, const Pen* outline) override;
  void FillRectColor(const Rect& rect, Color color) override;
  void FillGradient(Color top, const Rect& rect, Color bottom) override;
  void XorRect(const Rect& rect, Color color) override;
  void DrawText(std::string_view text, const FontRef& font, Color color, const Rect& rect,
                uint32_t format) override;
  void DrawTextWide(std::u16string_view text, const FontRef& font, const Rect& rect,
                    uint32_t format) override;
  void DrawTextAt(std::string_view text, const FontRef& font, Color color, int32_t x,
                  int32_t y) override;
  void DrawImage(const ImageRef& image, int32_t x, int32_t y) override;
  void DrawImageFaded(const ImageRef& image, int32_t x, int32_t y) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The toolkit's fonts and pictures; the application object installs it
// (SetGraphics) for its lifetime.
Graphics& QtGraphics();

}  // namespace ui
