#include <QImage>
#include <QString>

#include "client/qt/shared_blocks.h"
#include "client/ui/canvas.h"

namespace ui {

void AddRef(SharedImage* block) { AddRefBlock(block); }
void Release(SharedImage* block) { ReleaseBlock(block); }
int32_t RefCount(const SharedImage* block) { return block->count; }

int32_t ImageRef::width() const { return IsNull() ? 0 : block()->width; }
int32_t ImageRef::height() const { return IsNull() ? 0 : block()->height; }

ImageRef LoadPngResource(int32_t id) {
  auto* shared = new SharedImage;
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
