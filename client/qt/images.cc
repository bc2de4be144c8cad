#include <QImage>
#include <QString>

#include "client/qt/shared_blocks.h"

namespace ui {

const QImage& ImageOf(const ImageRef& image) {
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

}  // namespace ui
