/*
 * Checks the colour table, the reading and writing of colour texts, and the drawing and measuring
 * of text with colour marks in it. Drawing is judged by its pixels: the fixture paints on a white
 * image and counts the red, green or dark ones between two columns. The column limits come from
 * measuring the plain words with the same font, so the tests do not depend on the size of the
 * glyphs.
 */
#include "client/app/colored_text.h"

#include <QImage>
#include <stdexcept>
#include <string>

#include "client/app/named_color.h"
#include "client/qt/canvas.h"
#include "gtest/gtest.h"

namespace app {
namespace {

using ui::Rect;

// Indexes run from 1 to 8. 0 means "not found" in FindByName and has no entry in Get, so a failed
// search cannot be taken for a colour. Names are compared with their case.
TEST(NamedColorTest, EightEntriesByIndexAndExactName) {
  EXPECT_EQ(NamedColor::Get(0), nullptr);
  EXPECT_EQ(NamedColor::Get(9), nullptr);
  ASSERT_NE(NamedColor::Get(4), nullptr);
  EXPECT_STREQ(NamedColor::Get(4)->name, "Красный");
  EXPECT_EQ(NamedColor::Get(4)->color, ui::kRed);
  EXPECT_EQ(NamedColor::Get(7)->color, ui::MakeColor(0, 255, 255));
  EXPECT_EQ(NamedColor::Get(8)->color, ui::MakeColor(255, 0, 255));
  EXPECT_EQ(NamedColor::FindByName("Красный"), 4);
  EXPECT_EQ(NamedColor::FindByName("красный"), 0);
  EXPECT_EQ(NamedColor::FindByName("Малиновый"), 8);
  EXPECT_EQ(NamedColor::FindByName(""), 0);
}

TEST(NamedColorTest, ColourTextsReadAndWriteTheValue) {
  struct Case {
    const char* text;
    bool ok;
    ui::Color color;
  };
  // The lowest byte is red: "#FF" is red, "#ff00" lime and "#FF0000" blue. One to eight digits are
  // read, and with eight the top byte is replaced by FF, so "#12345678" gives 0xFF345678.
  const Case kCases[] = {
      {"#FF", true, ui::kRed},       {"#ff00", true, ui::kLime},
      {"#FF0000", true, ui::kBlue},  {"#0", true, ui::kBlack},
      {"#12345678", true, 0xFF345678}, {"#", false, 0},
      {"FF", false, 0},              {"#12G", false, 0},
      {"#123456789", false, 0},      {"", false, 0},
      {"# FF", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    if (!c.ok) {
      EXPECT_THROW(ParseColor(c.text), std::invalid_argument);
      continue;
    }
    EXPECT_EQ(ParseColor(c.text), c.color);
    // Compares colours and not texts, because several texts can mean one colour: FormatColor drops
    // leading zeros, as "#FF" for red shows.
    EXPECT_EQ(ParseColor(FormatColor(c.color)), c.color);
  }
  EXPECT_EQ(FormatColor(ui::kRed), "#FF");
  EXPECT_EQ(FormatColor(ui::kWhite), "#FFFFFF");
}

// A white strip the text is drawn on.
class ColoredTextTest : public testing::Test {
 protected:
  ColoredTextTest() : image_(240, 24, QImage::Format_RGB32) { image_.fill(Qt::white); }

  void Draw(std::string_view text, ui::Color color = ui::kBlack, Rect rect = {0, 0, 240, 24},
            uint32_t flags = 0) {
    // The canvas is gone when Draw returns, so the image is read only after painting on it has
    // finished.
    ui::ImageCanvas canvas(&image_);
    ColoredText::Draw(canvas, font_, color, rect, text, flags);
  }
  // Pixels in the columns [from, to) that are mostly red, green or dark.
  int Count(int from, int to, char kind) const {
    // White counts as none of the three kinds, and the gap between 110 and 150 leaves out many
    // blended edge pixels. The tests therefore ask for more than a few pixels, not for an exact
    // number.
    int count = 0;
    for (int y = 0; y < image_.height(); ++y) {
      for (int x = from; x < to; ++x) {
        const QRgb p = image_.pixel(x, y);
        const int r = qRed(p), g = qGreen(p), b = qBlue(p);
        if (kind == 'r') count += r > 150 && g < 110 && b < 110;
        if (kind == 'g') count += g > 150 && r < 110 && b < 110;
        if (kind == 'k') count += r < 110 && g < 110 && b < 110;
      }
    }
    return count;
  }
  int Width(std::string_view plain) const { return ui::MeasureText(plain, font_).width; }

  QImage image_;
  ui::FontRef font_ = ui::CreateMessageFont(false);
};

TEST_F(ColoredTextTest, AMarkSwitchesTheColourOfWhatFollows) {
  Draw("Щит&color:255;Щит");
  // The mark itself takes no room, so the second word starts where the first one ends.
  const int split = Width("Щит");
  EXPECT_GT(Count(0, split, 'k'), 10);
  EXPECT_EQ(Count(0, split, 'r'), 0);
  EXPECT_GT(Count(split, 2 * split + 2, 'r'), 10);
  // Starts one pixel late, so an edge of the first word that reaches over the border does not fail
  // the test.
  EXPECT_EQ(Count(split + 1, 240, 'k'), 0);

  // The mark's word in capitals is a mark too; the base colour is the
  // caller's.
  image_.fill(Qt::white);
  // The number is decimal: 65280 is 0xFF00, which is green, as 255 is red.
  Draw("Щит&COLOR:65280;Щит", ui::kRed);
  EXPECT_GT(Count(0, split, 'r'), 10);
  EXPECT_GT(Count(split, 2 * split + 2, 'g'), 10);
}

TEST_F(ColoredTextTest, BadMarksAreDrawnAsTextAndMeasuredSo) {
  struct Case {
    const char* text;
    const char* shown;  // what is drawn, as MeasureText reads it
  };
  // MeasureText takes a single & as a mnemonic sign and draws && as one &, so the second column
  // doubles it to get the width of the literal text.
  const Case kCases[] = {
      {"A &col;B", "A &&col;B"},          // too short for the mark's word
      {"Пуск & стоп", "Пуск && стоп"},    // no ';' after it
      {"x&colour:1;y", "x&&colour:1;y"},  // another word
      {"&color:255;", ""},                // only a mark
  };
  {
    ui::ImageCanvas canvas(&image_);
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.text);
      Rect rect{5, 2, 200, 20};
      EXPECT_NO_THROW(ColoredText::Measure(canvas, font_, &rect, c.text, 0));
      EXPECT_EQ(rect.width, ui::MeasureText(c.shown, font_).width);
      EXPECT_EQ(rect.x, 5);
    }
  }
  image_.fill(Qt::white);
  Draw("Пуск & стоп", ui::kRed);
  EXPECT_GT(Count(0, Width("Пуск && стоп"), 'r'), 20);
  EXPECT_EQ(Count(Width("Пуск && стоп") + 1, 240, 'r'), 0);
  // A number that does not parse gives black.
  image_.fill(Qt::white);
  // The base colour is red, so dark pixels after the "a" can only come from the mark.
  Draw("a&color:xyz;b", ui::kRed);
  EXPECT_GT(Count(Width("a"), 240, 'k'), 3);
}

TEST_F(ColoredTextTest, MeasurePlacesTheRunByTheFlags) {
  ui::ImageCanvas canvas(&image_);
  // The two parts are measured apart and added, since the mark splits the text into two runs.
  const int w = Width("Мет") + Width("ка");
  const int h = ui::MeasureText("Метка", font_).height;
  struct Case {
    uint32_t flags;
    int x, y;
  };
  // The rectangle spans 10 to 110 across and 0 to 40 down. A run 40 wide would start at (120 - 40)
  // / 2 = 40 when centred and at 70 when set to the right.
  const Case kCases[] = {
      {0, 10, 0},
      {ui::kTextCenter, (10 + 110 - w) / 2, 0},
      {ui::kTextRight, 110 - w, 0},
      {ui::kTextVCenter, 10, (40 - h) / 2},
      {ui::kTextBottom | ui::kTextRight, 110 - w, 40 - h},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flags);
    Rect rect{10, 0, 100, 40};
    ColoredText::Measure(canvas, font_, &rect, "Мет&color:255;ка", c.flags);
    EXPECT_EQ(rect, (Rect{c.x, c.y, w, h}));
  }
  // An empty text gets no size but is still placed: at the left edge 10, or with kTextRight at 10
  // + 100 = 110.
  Rect empty{10, 5, 100, 40};
  ColoredText::Measure(canvas, font_, &empty, "", 0);
  EXPECT_EQ(empty, (Rect{10, 5, 0, 0}));
  empty = {10, 5, 100, 40};
  ColoredText::Measure(canvas, font_, &empty, "", ui::kTextRight);
  EXPECT_EQ(empty, (Rect{110, 5, 0, 0}));
}

}  // namespace
}  // namespace app
