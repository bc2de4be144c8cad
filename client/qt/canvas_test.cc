/*
 * Checks canvas drawing by painting into a small white QImage and reading the pixels back. The
 * drawing tests destroy their canvas at the end of an inner scope before they look at the image,
 * so painting has ended by then. Most checks count the non-white pixels of an area and compare the
 * count with a size worked out by hand, which catches both missing and stray pixels. Colour and
 * rectangle arithmetic, text measuring and glyph spacing are tested as well.
 */
#include "client/qt/canvas.h"

#include <QImage>
#include <QString>

#include <string>

#include "gtest/gtest.h"

namespace ui {
namespace {

// A back buffer filled white, read back as 0xFFBBGGRR pixels.
class CanvasTest : public testing::Test {
 protected:
  CanvasTest() : image_(40, 30, QImage::Format_RGB32) { image_.fill(Qt::white); }

  // QRgb holds red in bits 16 to 23, while the toolkit's colour holds it in the low byte, so the
  // channels are taken apart and packed again before any comparison.
  Color At(int x, int y) const {
    const QRgb rgb = image_.pixel(x, y);
    return MakeColor(qRed(rgb), qGreen(rgb), qBlue(rgb));
  }
  // The pixels of the rectangle that are not white.
  int Painted(const Rect& rect) const {
    // Right and bottom are exclusive, and the rectangle must lie inside the 40 x 30 image because
    // QImage::pixel has no defined result outside it.
    int count = 0;
    for (int y = rect.y; y < rect.bottom(); ++y)
      for (int x = rect.x; x < rect.right(); ++x) count += At(x, y) != kWhite;
    return count;
  }

  QImage image_;
};

TEST(ColorTest, MakeColorKeepsRedInTheLowByte) {
  EXPECT_EQ(MakeColor(255, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(MakeColor(0x12, 0x34, 0x56), 0xFF563412u);
  EXPECT_EQ(MakeColor(0x112, 0x134, 0x156), 0xFF563412u);  // low bytes only
  EXPECT_EQ(SystemColor(kColorWindow), kWhite);
  // An index of -1 or 31 gives black instead of reading outside the colour table.
  EXPECT_EQ(SystemColor(-1), kBlack);
  EXPECT_EQ(SystemColor(31), kBlack);
}

TEST(RectTest, IntersectAndDeflate) {
  struct Case {
    Rect a, b, common;
  };
  const Case kCases[] = {
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},  // touching edges share nothing
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
      {{-5, -5, 10, 10}, {0, 0, 3, 3}, {0, 0, 3, 3}},
      {{0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 0, 0}},
  };
  // Both argument orders are tried, since an intersection must not depend on which rectangle comes
  // first.
  for (const Case& c : kCases) {
    EXPECT_EQ(Rect::Intersect(c.a, c.b), c.common);
    EXPECT_EQ(Rect::Intersect(c.b, c.a), c.common);
  }
  Rect r{0, 0, 4, 4};
  // Margins of 3 on both sides take 6 from a width of 4; the size stops at 0 instead of becoming
  // -2, while the corner still moves to (3, 3).
  r.Deflate(Margins{3, 3, 3, 3});
  EXPECT_EQ(r, (Rect{3, 3, 0, 0}));
}

TEST_F(CanvasTest, ColoursKeepTheirChannelsAndEdgesAreExclusive) {
  {
    ImageCanvas canvas(&image_);
    // Covers x 2 to 5 and y 3 to 7, so (5, 7) is the last painted pixel.
    canvas.FillRectColor(Rect{2, 3, 4, 5}, MakeColor(0x12, 0x34, 0x56));
    canvas.FrameRect(Rect{10, 10, 6, 4}, kBlue);
    canvas.DrawLine(kRed, 20, 2, 25, 2);
  }
  EXPECT_EQ(At(2, 3), MakeColor(0x12, 0x34, 0x56));
  EXPECT_EQ(At(5, 7), MakeColor(0x12, 0x34, 0x56));
  EXPECT_EQ(Painted(Rect{0, 0, 8, 10}), 4 * 5);  // nothing past x 5, y 7
  // A frame covers the edge pixels only.
  EXPECT_EQ(At(10, 10), kBlue);
  EXPECT_EQ(At(15, 13), kBlue);
  EXPECT_EQ(At(12, 11), kWhite);
  // The 6 x 4 frame has two full rows of 6 and two side pixels in the 2 rows between, 16 in all.
  // The area counted is one pixel wider on each side, so a frame drawn too large would show.
  EXPECT_EQ(Painted(Rect{9, 9, 8, 6}), 2 * 6 + 2 * 2);
  // A line leaves out its end point.
  EXPECT_EQ(At(20, 2), kRed);
  EXPECT_EQ(At(24, 2), kRed);
  EXPECT_EQ(At(25, 2), kWhite);
}

TEST_F(CanvasTest, GradientRunsFromTopToBottomRowByRow) {
  {
    ImageCanvas canvas(&image_);
    // Row y of the 10 takes y/10 of the way between the colours: row 5 has red 200 * 5 / 10 = 100
    // and row 9 has 180. The bottom colour itself would belong to row 10, which is outside the
    // rectangle.
    canvas.FillGradient(MakeColor(0, 0, 0), Rect{0, 0, 4, 10}, MakeColor(200, 100, 50));
  }
  EXPECT_EQ(At(0, 0), MakeColor(0, 0, 0));
  EXPECT_EQ(At(3, 5), MakeColor(100, 50, 25));
  EXPECT_EQ(At(0, 9), MakeColor(180, 90, 45));
  EXPECT_EQ(At(4, 5), kWhite);
  EXPECT_EQ(At(0, 10), kWhite);
  for (int y = 1; y < 10; ++y) EXPECT_GT(ColorRed(At(1, y)), ColorRed(At(1, y - 1)));
}

TEST_F(CanvasTest, OriginAndClipNestAndRestore) {
  {
    ImageCanvas canvas(&image_);
    canvas.Save();
    canvas.Translate(10, 10);
    canvas.IntersectClip(Rect{0, 0, 5, 5});
    // The clip box is reported in translated coordinates, so it starts at (0, 0) although the clip
    // lies at (10, 10) in the image.
    EXPECT_EQ(canvas.ClipBox(), (Rect{0, 0, 5, 5}));
    // This rectangle shares the single pixel (4, 4) with the clip; the next one starts at the
    // exclusive edge x = 5 and shares none.
    EXPECT_TRUE(canvas.IsVisible(Rect{4, 4, 10, 10}));
    EXPECT_FALSE(canvas.IsVisible(Rect{5, 0, 10, 10}));
    // Every kind of drawing stays inside the clip.
    canvas.FillRectColor(Rect{-10, -10, 100, 100}, kRed);
    canvas.DrawLine(kBlue, -10, 2, 30, 2);
    canvas.FillGradient(kBlack, Rect{-3, -3, 20, 20}, kBlue);
    canvas.DrawPolygon({{-5, -5}, {20, -5}, {20, 20}}, kGreen, nullptr);
    // kTextNoClip lifts the limit of the text's own rectangle, not the canvas clip.
    canvas.DrawText("WWWWWWWW", FontRef(), kBlack, Rect{0, 0, 100, 20}, kTextNoClip);
    canvas.Save();
    canvas.IntersectClip(Rect{10, 10, 5, 5});  // outside: nothing is left
    EXPECT_FALSE(canvas.IsVisible(Rect{0, 0, 100, 100}));
    canvas.FillRectColor(Rect{0, 0, 100, 100}, kBlue);
    canvas.Restore();
    canvas.Restore();
    canvas.Restore();  // one too many: harmless
    EXPECT_EQ(canvas.origin(), (Point{0, 0}));
    // Lies outside the earlier clip and uses untranslated coordinates, so it lands at (30, 20)
    // only if both clip and origin came back.
    canvas.FillRectColor(Rect{30, 20, 2, 2}, kLime);
  }
  // The 5 x 5 clip is wholly painted and the last square adds 2 x 2; one stray pixel elsewhere
  // would change the sum.
  EXPECT_EQ(Painted(Rect{0, 0, 40, 30}), 25 + 4);
  EXPECT_EQ(Painted(Rect{10, 10, 5, 5}), 25);
  EXPECT_EQ(At(30, 20), kLime);
}

TEST_F(CanvasTest, XorTwiceRestoresThePixels) {
  {
    ImageCanvas canvas(&image_);
    canvas.FillRectColor(Rect{0, 0, 10, 10}, MakeColor(0x0F, 0xF0, 0x55));
    // Half of this square overlaps the coloured one and the rest lies on white, so the checks
    // cover both: 0x0F ^ 0xFF is 0xF0, and white turns black.
    canvas.XorRect(Rect{5, 5, 10, 10}, MakeColor(0xFF, 0xFF, 0xFF));
  }
  EXPECT_EQ(At(6, 6), MakeColor(0xF0, 0x0F, 0xAA));
  EXPECT_EQ(At(12, 12), kBlack);
  EXPECT_EQ(At(2, 2), MakeColor(0x0F, 0xF0, 0x55));
  {
    ImageCanvas canvas(&image_);
    // A new canvas on the same image applies the same mask again, which undoes the first since a ^
    // m ^ m is a.
    canvas.XorRect(Rect{5, 5, 10, 10}, MakeColor(0xFF, 0xFF, 0xFF));
  }
  EXPECT_EQ(At(6, 6), MakeColor(0x0F, 0xF0, 0x55));
  EXPECT_EQ(At(12, 12), kWhite);
}

TEST_F(CanvasTest, PenStylesLeaveGapsAndPolygonsFill) {
  {
    ImageCanvas canvas(&image_);
    canvas.DrawLine(Pen{kBlack, 1, PenStyle::kDot}, 0, 0, 30, 0);
    canvas.DrawLine(Pen{kBlack, 1, PenStyle::kSolid}, 0, 2, 30, 2);
    // The outline is painted over the fill: the edge pixel (10, 15) is blue, the inside red.
    const Pen outline{kBlue, 1, PenStyle::kSolid};
    canvas.DrawPolygon({{10, 10}, {20, 10}, {20, 20}, {10, 20}}, kRed, &outline);
  }
  EXPECT_EQ(Painted(Rect{0, 2, 40, 1}), 30);
  // The exact dot pattern is left open; between 11 and 19 of the 30 pixels must be painted, enough
  // to tell dots from a solid or a missing line.
  EXPECT_GT(Painted(Rect{0, 0, 30, 1}), 10);
  EXPECT_LT(Painted(Rect{0, 0, 30, 1}), 20);
  EXPECT_EQ(At(15, 15), kRed);
  EXPECT_EQ(At(10, 15), kBlue);
  EXPECT_EQ(At(25, 15), kWhite);
}

// Picture 103 is a grey cross on a transparent ground, 16 x 16, its
// strokes starting at (4, 4).
TEST_F(CanvasTest, ImagesBlendAtTheirNaturalSizeAndFadedOnesAreLighter) {
  const ImageRef image = LoadPngResource(103);
  ASSERT_EQ(image.width(), 16);
  {
    ImageCanvas canvas(&image_);
    canvas.DrawImage(image, 2, 2);
    canvas.DrawImageFaded(image, 20, 2);
    canvas.DrawImage(ImageRef(), 0, 0);             // null: nothing
    canvas.DrawImage(LoadPngResource(9999), 0, 0);  // missing: nothing
  }
  EXPECT_EQ(At(2, 2), kWhite);  // transparent corner
  // Both samples take picture pixel (4, 4), where the strokes start: 2 + 4 = 6 for the first
  // picture, and 20 + 4 = 24 across for the faded one.
  const Color stroke = At(6, 6);
  const Color faded = At(24, 6);
  EXPECT_LT(ColorRed(stroke), 128u);
  EXPECT_GT(ColorRed(faded), ColorRed(stroke));
  EXPECT_LT(ColorRed(faded), 255u);
  EXPECT_EQ(Painted(Rect{0, 18, 40, 12}), 0);  // nothing below the pictures
}

TEST_F(CanvasTest, TextLandsInItsRectangleAndMeasuresByLines) {
  {
    ImageCanvas canvas(&image_);
    canvas.DrawText("Щит", FontRef(), kBlack, Rect{0, 0, 40, 15},
                    kTextSingleLine | kTextVCenter | kTextCenter);
    canvas.DrawTextAt("x", FontRef(), kBlack, 5, 16);
  }
  EXPECT_GT(Painted(Rect{0, 0, 40, 15}), 10);
  EXPECT_GT(Painted(Rect{5, 16, 10, 14}), 3);
  // The strip left of x = 5 and below row 14 stays white, so neither text strays into it.
  EXPECT_EQ(Painted(Rect{0, 15, 5, 15}), 0);

  const FontRef font = CreateMessageFont(false);
  const Size one = MeasureText("Короткая", font);
  const Size two = MeasureText("Короткая\nи строка подлиннее", font);
  EXPECT_GT(one.height, 0);
  // Height is lines times line height with no extra gap, and width is that of the longest line.
  EXPECT_EQ(two.height, 2 * one.height);
  EXPECT_EQ(two.width, MeasureText("и строка подлиннее", font).width);
  // The ampersand marks a mnemonic and adds nothing to the measured size.
  EXPECT_EQ(MeasureText("&Файл", font), MeasureText("Файл", font));
  EXPECT_EQ(MeasureText("", font), (Size{0, 0}));
  EXPECT_GT(MeasureText("наклон", CreateMessageFont(true)).width, 0);
}

// Each glyph of a word stands where the font's own advances of the glyphs
// before it put it: the word drawn at once matches it drawn a glyph at a
// time, so gaps between letters do not vary with where the word starts.
TEST(CanvasTextTest, GlyphsStandAtTheFontsOwnAdvances) {
  for (bool italic : {false, true}) {
    const FontRef font = CreateMessageFont(italic);
    for (const char* word : {"Журналы", "Время", "Все объекты", "TS_PARAMS.1 18:13:00"}) {
      SCOPED_TRACE(std::string(word) + (italic ? " italic" : ""));
      const QString text = QString::fromUtf8(word);
      // Two neighbouring start positions show that the spacing does not depend on where the word
      // begins.
      for (int start : {2, 3}) {
        QImage whole(260, 20, QImage::Format_RGB32), glyphs(260, 20, QImage::Format_RGB32);
        whole.fill(Qt::white);
        glyphs.fill(Qt::white);
        int32_t advances = 0;
        {
          ImageCanvas at_once(&whole);
          at_once.DrawTextAt(word, font, kBlack, start, 2);
          ImageCanvas one_by_one(&glyphs);
          int32_t x = start;
          // Walking by QChar is enough here because these words have no surrogate pairs; each unit
          // is one character.
          for (const QChar glyph : text) {
            const std::string one = QString(glyph).toStdString();
            one_by_one.DrawTextAt(one, font, kBlack, x, 2);
            // The measured width of a single glyph serves as its advance, so measuring and drawing
            // must agree for the images to match.
            x += MeasureText(one, font).width;
          }
          advances = x - start;
        }
        EXPECT_EQ(MeasureText(word, font).width, advances);
        // Compares whole images, so a glyph shifted by one pixel fails the test.
        EXPECT_TRUE(whole == glyphs);
      }
    }
  }
}

}  // namespace
}  // namespace ui
