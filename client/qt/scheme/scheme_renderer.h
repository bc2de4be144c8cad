// Draws a scheme document with QPainter, for the screen and for print:
// every element depth first (children over their parent, later siblings
// over earlier ones), each by its kind and its attributes — a switch in the
// look for the text of "положение", a value with its "текст", a gauge
// filled to "значение_базовое" within its range — and then by its
// "композитный_стиль": НЕСуществующийТС greyed and crossed out, BadQuality
// dimmed, НеКвитировано framed while the blink is on. The marked element
// gets a frame of the mark's colour.
//
// Thread contract: the user-interface thread (or any, for a document no one
// else touches meanwhile).
#pragma once

#include <string>

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include "client/scheme/scheme_document.h"

class QPainter;

namespace scheme {

// Colours the renderer uses beyond the file's (0xRRGGBB).
inline constexpr Rgb kMissingGrey = 0x909090;
inline constexpr Rgb kUnacknowledgedFrame = 0xFF2020;

// A scheme's wide text for Qt.
QString ToQString(const std::u16string& text);
// A scheme colour (0xRRGGBB) for Qt.
QColor ToColor(Rgb rgb);

// The element's rectangle in page units (normalised: a line's may run
// left or up).
QRectF ElementRect(const Element& element);
// What drawing the element may touch: its rectangle grown by its frames
// and lines' width, in whole pixels. Repaints of one element use it.
QRect ElementPaintBounds(const Element& element);

// Paints the page's background and every element that meets `clip` (page
// units). `blink_on` is the phase of the unacknowledged frame.
void PaintScheme(QPainter& painter, const Document& document, const QRectF& clip, bool blink_on);

// The innermost element at the point (page units) that is not a group, or
// its group when the point is inside a group's rectangle only; null when
// none.
Element* ElementAt(const Document& document, QPointF point);

// Writes the page into a PDF file, scaled to fit an A4 landscape page.
// False (and *error) when the file cannot be written.
bool PrintSchemeToPdf(const Document& document, const std::string& path, std::string* error);

}  // namespace scheme
