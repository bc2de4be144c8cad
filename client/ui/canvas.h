// The toolkit's drawing vocabulary: colours, rectangles, the shared fonts
// and images, and Canvas, the surface every element paints on.
//
// Colours are 0xFFBBGGRR: red in the low byte, then green, then blue; the
// top byte is always 0xFF and drawing uses only the low 24 bits. Rectangles
// are {x, y, width, height} with exclusive right and bottom edges.
//
// A Canvas paints into the host window's back buffer and owns nothing. It
// keeps a stack of states, each an origin and a clip rectangle: the element
// tree moves the origin to an element's corner and narrows the clip to its
// rectangle before the element paints, so elements paint in their own
// coordinates. Every operation is clipped. Lines are
// aliased and leave out their end point; fills cover exactly the pixels of
// their rectangle. XOR drawing works because the target is always the back
// buffer, never the screen.
//
// Fonts and images are shared by counted references (plain counts: one
// thread). A null FontRef draws with the message font; a null ImageRef draws
// nothing and has size 0 x 0.
//
// This header is toolkit-free: Canvas and Graphics are interfaces, and the
// toolkit layer (client/qt) implements them over its own image, font and
// painter types, deriving the shared blocks below to hold them.
//
// Thread contract: the user-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

using Color = uint32_t;

constexpr Color MakeColor(uint32_t red, uint32_t green, uint32_t blue) {
  return 0xFF000000u | (blue & 0xFF) << 16 | (green & 0xFF) << 8 | (red & 0xFF);
}
constexpr uint32_t ColorRed(Color color) { return color & 0xFF; }
constexpr uint32_t ColorGreen(Color color) { return color >> 8 & 0xFF; }
constexpr uint32_t ColorBlue(Color color) { return color >> 16 & 0xFF; }

inline constexpr Color kBlack = 0xFF000000;
inline constexpr Color kSilver = 0xFFC0C0C0;
inline constexpr Color kWhite = 0xFFFFFFFF;
inline constexpr Color kRed = 0xFF0000FF;
inline constexpr Color kLime = 0xFF00FF00;
inline constexpr Color kBlue = 0xFFFF0000;
inline constexpr Color kYellow = 0xFF00FFFF;
inline constexpr Color kGreen = 0xFF008000;

// System colours by their classic index numbers. They come from one fixed
// table (the classic desktop scheme), never from the desktop's theme, so the
// program looks the same everywhere.
enum SystemColorIndex : int32_t {
  kColorScrollBar = 0,
  kColorBackground = 1,
  kColorActiveCaption = 2,
  kColorInactiveCaption = 3,
  kColorMenu = 4,
  kColorWindow = 5,
  kColorWindowFrame = 6,
  kColorMenuText = 7,
  kColorWindowText = 8,
  kColorCaptionText = 9,
  kColorActiveBorder = 10,
  kColorInactiveBorder = 11,
  kColorAppWorkspace = 12,
  kColorHighlight = 13,
  kColorHighlightText = 14,
  kColorBtnFace = 15,
  kColorBtnShadow = 16,
  kColorGrayText = 17,
  kColorBtnText = 18,
  kColorInactiveCaptionText = 19,
  kColorBtnHighlight = 20,
  kColor3DDkShadow = 21,
  kColor3DLight = 22,
  kColorInfoText = 23,
  kColorInfoBk = 24,
  kColorHotLight = 26,
  kColorGradientActiveCaption = 27,
  kColorGradientInactiveCaption = 28,
  kColorMenuHilight = 29,
  kColorMenuBar = 30,
};

// The colour of an index (top byte 0xFF); black for an index not in the
// table.
Color SystemColor(int32_t index);

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Margins {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const Margins&, const Margins&) = default;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  int32_t right() const { return x + width; }
  int32_t bottom() const { return y + height; }
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool Contains(int32_t px, int32_t py) const {
    return px >= x && px < right() && py >= y && py < bottom();
  }

  // The common part; {0, 0, 0, 0} when there is none.
  static Rect Intersect(const Rect& a, const Rect& b);
  static bool Equals(const Rect& a, const Rect& b) { return a == b; }
  // Moves the edges inwards; width and height stop at 0.
  void Deflate(const Margins& margins);

  friend bool operator==(const Rect&, const Rect&) = default;
};

// Line styles by their classic pen style numbers.
enum class PenStyle : int32_t { kSolid = 0, kDash = 1, kDot = 2, kDashDot = 3, kDashDotDot = 4 };

struct Pen {
  Color color = kBlack;
  int32_t width = 1;
  PenStyle style = PenStyle::kSolid;
};

// Text layout flags, with the numbers of the classic text-drawing flags.
// Vertical centring and bottom alignment apply to single-line text. Without
// kTextNoPrefix an '&' underlines the next character and "&&" draws one '&'.
enum TextFormat : uint32_t {
  kTextTop = 0,
  kTextLeft = 0,
  kTextCenter = 0x1,
  kTextRight = 0x2,
  kTextVCenter = 0x4,
  kTextBottom = 0x8,
  kTextWordBreak = 0x10,
  kTextSingleLine = 0x20,
  kTextNoClip = 0x100,
  kTextNoPrefix = 0x800,
  kTextPathEllipsis = 0x4000,
  kTextEndEllipsis = 0x8000,
};

// The shared blocks behind FontRef and ImageRef: a plain count (one
// thread), made with a count of 1. The toolkit layer derives them to hold
// its font and its picture; the last Release deletes the block.
struct FontBlock {
  virtual ~FontBlock() = default;
  int32_t count = 1;
};

struct SharedImage {
  virtual ~SharedImage() = default;
  int32_t count = 1;
  int32_t width = 0;  // 0 x 0 when the picture did not load
  int32_t height = 0;
};

void AddRef(FontBlock* block);
void Release(FontBlock* block);
int32_t RefCount(const FontBlock* block);
void AddRef(SharedImage* block);
void Release(SharedImage* block);
int32_t RefCount(const SharedImage* block);

// A counted reference to a shared block: copying adds 1 to the block's
// count, dropping subtracts 1, and at 0 the block goes. Null is allowed.
template <class Block>
class SharedRef {
 public:
  SharedRef() = default;
  // Adopts a block made with a count of 1.
  explicit SharedRef(Block* block) : block_(block) {}
  SharedRef(const SharedRef& other) : block_(other.block_) {
    if (block_ != nullptr) AddRef(block_);
  }
  SharedRef(SharedRef&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedRef& operator=(SharedRef other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedRef() {
    if (block_ != nullptr) Release(block_);
  }

  bool IsNull() const { return block_ == nullptr; }
  Block* block() const { return block_; }
  int32_t use_count() const { return block_ != nullptr ? RefCount(block_) : 0; }

 private:
  Block* block_ = nullptr;
};

// A shared font.
using FontRef = SharedRef<FontBlock>;


// A shared image.
class ImageRef : public SharedRef<SharedImage> {
 public:
  using SharedRef::SharedRef;

  // 0 for a null reference or an image that did not load.
  int32_t width() const;
  int32_t height() const;
};

// What the toolkit layer makes of fonts and pictures. The program installs
// one (the application object of client/qt) before the first element is
// made, and removes it at its end.
class Graphics {
 public:
  virtual ~Graphics() = default;
  virtual FontRef CreateMessageFont(bool italic) = 0;
  virtual ImageRef LoadPngResource(int32_t id) = 0;
  virtual Size MeasureText(std::string_view text, const FontRef& font) = 0;
};

// Installs the toolkit's Graphics (null: none).
void SetGraphics(Graphics* graphics);

// The user-interface font: DejaVu Sans, 12 pixels, upright or italic. Each
// call makes a new font (the shared ones come from UiResources). Null
// without an installed Graphics.
FontRef CreateMessageFont(bool italic);

// The program's built-in PNG picture of a resource id. A missing or broken
// picture gives an image of size 0 x 0 that draws nothing (never null).
ImageRef LoadPngResource(int32_t id);

// The size of a text in a font: the widest line by the number of lines
// (line breaks split lines; no wrapping). An '&' is handled as in drawing
// without kTextNoPrefix. Empty text, or no installed Graphics: {0, 0}.
Size MeasureText(std::string_view text, const FontRef& font);

class Canvas {
 public:
  // The first state has the origin at (0, 0) and the whole target as its
  // clip.
  virtual ~Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // The state stack. Restore without a matching Save does nothing.
  virtual void Save() = 0;
  virtual void Restore() = 0;
  // Moves the origin by (dx, dy) in the current coordinates.
  virtual void Translate(int32_t dx, int32_t dy) = 0;
  virtual Point origin() const = 0;
  // Narrows the clip to the rectangle, in the current coordinates.
  virtual void IntersectClip(const Rect& rect) = 0;
  // The clip in the current coordinates.
  virtual Rect ClipBox() const = 0;
  // Some part of the rectangle lies inside the clip.
  virtual bool IsVisible(const Rect& rect) const = 0;

  // A one-pixel line from (x1, y1) to (x2, y2), without the end point.
  void DrawLine(Color color, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  virtual void DrawLine(const Pen& pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
  // Lines through the points, in order (without the last point).
  virtual void DrawPolyline(const Pen& pen, const std::vector<Point>& points) = 0;
  // A closed polygon filled with fill and outlined with the pen (null: no
  // outline).
  virtual void DrawPolygon(const std::vector<Point>& points, Color fill, const Pen* outline) = 0;
  // A one-pixel frame on the rectangle's edge pixels.
  void FrameRect(const Rect& rect, Color color);
  virtual void FillRectColor(const Rect& rect, Color color) = 0;
  // A vertical two-colour gradient: the first row is top, each row below
  // moves by its share of the height towards bottom.
  virtual void FillGradient(Color top, const Rect& rect, Color bottom) = 0;
  // Inverts the RGB bits that are set in color, for every pixel of the
  // rectangle; doing it twice restores the pixels.
  virtual void XorRect(const Rect& rect, Color color) = 0;

  // Narrow text is UTF-8; wide text is drawn in black. format: TextFormat
  // flags. A null font means the message font.
  virtual void DrawText(std::string_view text, const FontRef& font, Color color, const Rect& rect,
                        uint32_t format) = 0;
  virtual void DrawTextWide(std::u16string_view text, const FontRef& font, const Rect& rect,
                            uint32_t format) = 0;
  // One line with its top left corner at (x, y), no prefix handling.
  virtual void DrawTextAt(std::string_view text, const FontRef& font, Color color, int32_t x,
                          int32_t y) = 0;

  // The image at its natural size with its top left corner at (x, y);
  // faded multiplies its alpha by 0.2 (disabled buttons).
  virtual void DrawImage(const ImageRef& image, int32_t x, int32_t y) = 0;
  virtual void DrawImageFaded(const ImageRef& image, int32_t x, int32_t y) = 0;

 protected:
  Canvas() = default;
};

// Saves the canvas state and restores it when it goes out of scope.
class SavedCanvasState {
 public:
  explicit SavedCanvasState(Canvas& canvas) : canvas_(canvas) { canvas_.Save(); }
  ~SavedCanvasState() { canvas_.Restore(); }
  SavedCanvasState(const SavedCanvasState&) = delete;
  SavedCanvasState& operator=(const SavedCanvasState&) = delete;

 private:
  Canvas& canvas_;
};

}  // namespace ui
