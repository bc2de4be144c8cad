// The toolkit's shared blocks behind FontRef and ImageRef
// (client/ui/canvas.h): the Qt font and the picture. Every block the
// references of the program hold is made by QtGraphics. For the toolkit
// layer only.
#pragma once

#include <QFont>
#include <QImage>
#include <utility>
#include <vector>

#include "client/ui/canvas.h"

namespace ui {

struct QtFontBlock final : FontBlock {
  explicit QtFontBlock(QFont qfont) : font(std::move(qfont)) {}
  QFont font;
};

struct QtImageBlock final : SharedImage {
  QImage image;  // null when the picture did not load
};

// The font of a reference; the message font for a null one.
const QFont& FontOf(const FontRef& font);

// The picture of a reference that is not null.
const QImage& ImageOf(const ImageRef& image);

// The built-in PNG picture of a resource id (0 x 0 when it is missing or
// broken).
ImageRef LoadPicture(int32_t id);

// The built-in picture of a resource id cut into square images of `size`
// pixels, left to right; empty when it is missing.
std::vector<ImageRef> LoadPictureStrip(int32_t id, int32_t size);

}  // namespace ui
