/*
 * Loads pictures by number from the program's Qt resources into shared image blocks, whole or cut
 * into square pieces. A missing picture gives an empty image or an empty list, not an error.
 */
#include <QImage>
#include <QString>

#include "client/qt/shared_blocks.h"

namespace ui {

const QImage& ImageOf(const ImageRef& image) {
  // Never deleted, so the returned reference stays good through program exit.
  static const QImage* const empty = new QImage;
  const auto* block = dynamic_cast<const QtImageBlock*>(image.block());
  return block != nullptr ? block->image : *empty;
}

ImageRef LoadPicture(int32_t id) {
  auto* shared = new QtImageBlock;
  QImage image(QStringLiteral(":/png/%1.png").arg(id), "PNG");
  if (!image.isNull()) {
    // Converted once, so that every drawing blends without a conversion.
    shared->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    shared->width = shared->image.width();
    shared->height = shared->image.height();
  }
  return ImageRef(shared);
}

std::vector<ImageRef> LoadPictureStrip(int32_t id, int32_t size) {
  std::vector<ImageRef> images;
  const ImageRef strip = LoadPicture(id);
  const QImage& whole = ImageOf(strip);
  if (whole.isNull() || size <= 0 || whole.height() < size) return images;
  // A strip 70 wide with size 32 gives pieces at 0 and 32; the last 6 columns are dropped.
  for (int32_t x = 0; x + size <= whole.width(); x += size) {
    auto* shared = new QtImageBlock;
    shared->image = whole.copy(x, 0, size, size);
    shared->width = size;
    shared->height = size;
    images.push_back(ImageRef(shared));
  }
  return images;
}

}  // namespace ui
