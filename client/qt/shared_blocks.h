// The control blocks behind FontRef and ImageRef (client/ui/canvas.h): a
// plain count (one thread) and the Qt object. For the toolkit layer only.
#pragma once

#include <QFont>
#include <QImage>
#include <cstdint>

#include "client/ui/canvas.h"

namespace ui {

struct FontBlock {
  int32_t count = 1;
  QFont font;
};

struct SharedImage {
  int32_t count = 1;
  QImage image;  // null when the picture did not load
  int32_t width = 0;
  int32_t height = 0;
};

// The count operations of both blocks.
template <class Block>
void AddRefBlock(Block* block) {
  ++block->count;
}
template <class Block>
void ReleaseBlock(Block* block) {
  if (--block->count == 0) delete block;
}

// The font of a reference; the message font for a null one.
const QFont& FontOf(const FontRef& font);

}  // namespace ui
