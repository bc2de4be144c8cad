#include "client/ui/canvas.h"

#include <algorithm>
#include <iterator>

namespace ui {
namespace {

// The classic desktop scheme, by system colour index.
constexpr Color kSystemColors[] = {
    MakeColor(200, 200, 200),  // scroll bar
    MakeColor(58, 110, 165),   // desktop
    MakeColor(10, 36, 106),    // active caption
    MakeColor(128, 128, 128),  // inactive caption
    MakeColor(212, 208, 200),  // menu
    MakeColor(255, 255, 255),  // window
    MakeColor(0, 0, 0),        // window frame
    MakeColor(0, 0, 0),        // menu text
    MakeColor(0, 0, 0),        // window text
    MakeColor(255, 255, 255),  // caption text
    MakeColor(212, 208, 200),  // active border
    MakeColor(212, 208, 200),  // inactive border
    MakeColor(128, 128, 128),  // application workspace
    MakeColor(10, 36, 106),    // highlight
    MakeColor(255, 255, 255),  // highlight text
    MakeColor(212, 208, 200),  // button face
    MakeColor(128, 128, 128),  // button shadow
    MakeColor(128, 128, 128),  // grey text
    MakeColor(0, 0, 0),        // button text
    MakeColor(212, 208, 200),  // inactive caption text
    MakeColor(255, 255, 255),  // button highlight
    MakeColor(64, 64, 64),     // 3D dark shadow
    MakeColor(212, 208, 200),  // 3D light
    MakeColor(0, 0, 0),        // tooltip text
    MakeColor(255, 255, 225),  // tooltip background
    MakeColor(181, 181, 181),  // (unused index 25)
    MakeColor(0, 0, 128),      // hot-tracked item
    MakeColor(166, 202, 240),  // active caption gradient
    MakeColor(192, 192, 192),  // inactive caption gradient
    MakeColor(10, 36, 106),    // menu highlight
    MakeColor(212, 208, 200),  // menu bar
};

Graphics* g_graphics = nullptr;

template <class Block>
void ReleaseBlock(Block* block) {
  if (--block->count == 0) delete block;
}

}  // namespace

Color SystemColor(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(std::size(kSystemColors))) return kBlack;
  return kSystemColors[index];
}

Rect Rect::Intersect(const Rect& a, const Rect& b) {
  const int32_t left = std::max(a.x, b.x);
  const int32_t top = std::max(a.y, b.y);
  const int32_t right = std::min(a.right(), b.right());
  const int32_t bottom = std::min(a.bottom(), b.bottom());
  if (left >= right || top >= bottom) return Rect{};
  return Rect{left, top, right - left, bottom - top};
}

void Rect::Deflate(const Margins& margins) {
  x += margins.left;
  y += margins.top;
  width = std::max(0, width - margins.left - margins.right);
  height = std::max(0, height - margins.top - margins.bottom);
}

void AddRef(FontBlock* block) { ++block->count; }
void Release(FontBlock* block) { ReleaseBlock(block); }
int32_t RefCount(const FontBlock* block) { return block->count; }
void AddRef(SharedImage* block) { ++block->count; }
void Release(SharedImage* block) { ReleaseBlock(block); }
int32_t RefCount(const SharedImage* block) { return block->count; }

int32_t ImageRef::width() const { return IsNull() ? 0 : block()->width; }
int32_t ImageRef::height() const { return IsNull() ? 0 : block()->height; }

void SetGraphics(Graphics* graphics) { g_graphics = graphics; }

FontRef CreateMessageFont(bool italic) {
  return g_graphics != nullptr ? g_graphics->CreateMessageFont(italic) : FontRef();
}

ImageRef LoadPngResource(int32_t id) {
  return g_graphics != nullptr ? g_graphics->LoadPngResource(id) : ImageRef(new SharedImage);
}

Size MeasureText(std::string_view text, const FontRef& font) {
  if (text.empty() || g_graphics == nullptr) return Size{};
  return g_graphics->MeasureText(text, font);
}

void Canvas::DrawLine(Color color, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  DrawLine(Pen{color, 1, PenStyle::kSolid}, x1, y1, x2, y2);
}

void Canvas::FrameRect(const Rect& rect, Color color) {
  if (rect.IsEmpty()) return;
  FillRectColor(Rect{rect.x, rect.y, rect.width, 1}, color);
  FillRectColor(Rect{rect.x, rect.bottom() - 1, rect.width, 1}, color);
  FillRectColor(Rect{rect.x, rect.y, 1, rect.height}, color);
  FillRectColor(Rect{rect.right() - 1, rect.y, 1, rect.height}, color);
}

}  // namespace ui
