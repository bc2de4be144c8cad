/*
 * Grabs a window into a PNG file and decodes PNG files into packed pixels, with a QImage as the
 * step between both ways.
 */
#include "client/qt/screenshot.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdio>

#include "client/ui/canvas.h"

namespace ui {

bool SaveWindowScreenshot(const std::string& path) {
  QWidget* window = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    // The comparison is strict, so of windows with equal areas the first listed stays.
    if (window == nullptr ||
        widget->width() * widget->height() > window->width() * window->height())
      window = widget;
  }
  if (window == nullptr) return false;
  const QImage image = window->grab().toImage();
  // Shares the directory of path, since rename cannot cross file systems.
  const std::string temporary = path + ".tmp";
  if (image.isNull() || !image.save(QString::fromStdString(temporary), "PNG")) {
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadPngFile(const std::string& path, int32_t* width, int32_t* height,
                 std::vector<uint32_t>* pixels) {
  QImage image;
  // Returns before the outputs are touched, so they keep their old values.
  if (!image.load(QString::fromStdString(path), "PNG")) return false;
  image = image.convertToFormat(QImage::Format_RGB32);
  *width = image.width();
  *height = image.height();
  pixels->clear();
  pixels->reserve(static_cast<size_t>(image.width()) * static_cast<size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb rgb = image.pixel(x, y);
      // Pixel (x, y) lands at index y * width + x; pure red, 0xFFFF0000 as a QRgb, becomes
      // 0xFF0000FF.
      pixels->push_back(MakeColor(qRed(rgb), qGreen(rgb), qBlue(rgb)));
    }
  }
  return true;
}

}  // namespace ui
