#!/usr/bin/python3
"""Draws the client's built-in pictures as PNG files (standard library only).

png/<id>.png      images by resource id (UiResources::GetImage); 16 x 16
                  pictures of the command bar: 257 print, 270 table, 104
                  graph, 258 delete, 261 events, 263 data, 264 unlock, 265
                  control, 266 manual input, 267 setpoints, 271 acknowledge
                  all, 269 parameters, 150 scheme, 122 events pane; 206 is a
                  strip of eight 16 x 16 pictures: a group, an object,
                  the equipment's states (working, cut off, two unused,
                  unknown, switched off); 236 the favourites' three: a
                  table, a graph, a folder
cursors/<id>.png  32 x 32 mouse pointers; hot spots:
                  104 (16, 31) thick arrow pointing down (selecting columns)
                  105 (31, 16) thick arrow pointing right (selecting rows)
                  106 (16, 16) thick white cross with black outline (cells)
                  107 (16, 16) thin black cross (fill handle)

Run it from this folder after changing a picture; the build compiles the
files in with rcc.
"""
import os
import struct
import zlib

CLEAR = (0, 0, 0, 0)
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
GREY = (96, 96, 96, 255)
RED = (200, 40, 40, 255)
BLUE = (40, 80, 180, 255)
GREEN = (30, 140, 50, 255)
YELLOW = (230, 190, 40, 255)
PAPER = (250, 250, 245, 255)


class Picture:
    def __init__(self, width, height, fill=CLEAR):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def fill(self, x, y, w, h, colour):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.put(xx, yy, colour)

    def polygon(self, points, colour):
        """Fills the pixels whose centres lie inside the polygon."""
        for y in range(self.height):
            for x in range(self.width):
                px, py = x + 0.5, y + 0.5
                inside = False
                for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
                    if (y1 > py) != (y2 > py):
                        cross = x1 + (py - y1) * (x2 - x1) / (y2 - y1)
                        if px < cross:
                            inside = not inside
                if inside:
                    self.put(x, y, colour)

    def line(self, x1, y1, x2, y2, colour):
        """A one-pixel line from end to end (both included)."""
        steps = max(abs(x2 - x1), abs(y2 - y1), 1)
        for i in range(steps + 1):
            self.put(round(x1 + (x2 - x1) * i / steps), round(y1 + (y2 - y1) * i / steps), colour)

    def frame(self, x, y, w, h, colour):
        self.fill(x, y, w, 1, colour)
        self.fill(x, y + h - 1, w, 1, colour)
        self.fill(x, y, 1, h, colour)
        self.fill(x + w - 1, y, 1, h, colour)

    def outline(self, colour):
        """Surrounds every opaque pixel by a one-pixel border of colour."""
        border = []
        for y in range(self.height):
            for x in range(self.width):
                if self.pixels[y][x][3]:
                    continue
                near = [(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
                if any(0 <= nx < self.width and 0 <= ny < self.height and
                       self.pixels[ny][nx][3] for nx, ny in near):
                    border.append((x, y))
        for x, y in border:
            self.put(x, y, colour)

    def save(self, path):
        raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                    chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def close_button(colour, background):
    p = Picture(16, 16, background)
    for i in range(4, 12):
        for d in (0, 1):
            p.put(i + d, i, colour)
            p.put(15 - i - d, i, colour)
    return p


def arrow(down):
    p = Picture(32, 32)
    shaft = [(12, 0), (20, 0), (20, 18), (28, 18), (16, 31), (4, 18), (12, 18)]
    if not down:
        shaft = [(y, x) for x, y in shaft]
    p.polygon(shaft, BLACK)
    return p


def thick_cross():
    p = Picture(32, 32)
    p.fill(13, 4, 6, 24, WHITE)
    p.fill(4, 13, 24, 6, WHITE)
    p.outline(BLACK)
    return p


def thin_cross():
    p = Picture(32, 32)
    p.fill(16, 6, 1, 21, BLACK)
    p.fill(6, 16, 21, 1, BLACK)
    return p


def folder(p, x0):
    """A yellow folder in the 16 x 16 cell at x0."""
    folder_back = (214, 170, 40, 255)
    folder_front = (246, 204, 72, 255)
    edge = (140, 100, 20, 255)
    p.fill(x0 + 1, 3, 6, 2, folder_back)
    p.fill(x0 + 1, 4, 14, 10, folder_back)
    p.fill(x0 + 1, 6, 14, 8, folder_front)
    for x in range(1, 15):
        p.put(x0 + x, 13, edge)
    for y in range(4, 14):
        p.put(x0, y, edge)
        p.put(x0 + 15, y, edge)


def disc(p, x0, outer, inner):
    """A round lamp in the 16 x 16 cell at x0."""
    for y in range(16):
        for x in range(16):
            d = (x - 7.5) ** 2 + (y - 7.5) ** 2
            if d <= 42:
                p.put(x0 + x, y, outer)
            if d <= 20:
                p.put(x0 + x, y, inner)


def object_pictures():
    """Eight 16 x 16 cells: 0 a folder (the root and groups), 1 a gauge (any
    other object), then the equipment's states: 2 working (green lamp), 3
    cut off (red lamp), 4 and 5 unused (empty), 6 unknown (grey lamp with a
    question mark), 7 switched off (dark lamp with a white bar)."""
    p = Picture(128, 16)
    folder(p, 0)
    blue = (40, 96, 200, 255)
    disc(p, 16, blue, (150, 190, 250, 255))
    p.fill(16 + 7, 4, 2, 5, blue)
    p.fill(16 + 7, 7, 4, 2, blue)
    disc(p, 32, (20, 120, 40, 255), (60, 200, 80, 255))
    disc(p, 48, (150, 20, 20, 255), (230, 60, 60, 255))
    disc(p, 96, (110, 110, 110, 255), (180, 180, 180, 255))
    mark = (40, 40, 40, 255)
    p.fill(96 + 6, 4, 4, 1, mark)
    p.fill(96 + 9, 5, 1, 2, mark)
    p.fill(96 + 7, 7, 2, 1, mark)
    p.fill(96 + 7, 8, 1, 2, mark)
    p.fill(96 + 7, 11, 1, 1, mark)
    disc(p, 112, (40, 40, 40, 255), (80, 80, 80, 255))
    p.fill(112 + 4, 7, 8, 2, WHITE)
    return p


def favourite_pictures():
    """Four 16 x 16 cells: 0 a table, 1 a graph, 2 a folder, 3 an event
    journal (lines of events, each with its red mark)."""
    p = Picture(64, 16)
    p.fill(1, 2, 14, 12, PAPER)
    p.frame(1, 2, 14, 12, GREY)
    p.fill(1, 2, 14, 3, BLUE)
    for y in (8, 11):
        p.fill(2, y, 12, 1, GREY)
    p.fill(6, 5, 1, 9, GREY)
    p.fill(17, 2, 14, 12, PAPER)
    p.frame(17, 2, 14, 12, GREY)
    p.line(18, 11, 22, 6, RED)
    p.line(22, 6, 25, 9, RED)
    p.line(25, 9, 29, 4, RED)
    folder(p, 32)
    p.fill(49, 2, 14, 12, PAPER)
    p.frame(49, 2, 14, 12, GREY)
    for y in (5, 8, 11):
        p.fill(51, y, 2, 2, RED)
        p.fill(54, y, 7, 1, GREY)
    return p


def sheet():
    """A white sheet with a grey frame: the ground of several pictures."""
    p = Picture(16, 16)
    p.fill(2, 1, 12, 14, PAPER)
    p.frame(2, 1, 12, 14, GREY)
    return p


def table():
    p = Picture(16, 16)
    p.fill(1, 2, 14, 12, PAPER)
    p.fill(1, 2, 14, 3, BLUE)
    for y in (7, 10):
        p.fill(1, y, 14, 1, GREY)
    p.fill(6, 2, 1, 12, GREY)
    p.frame(1, 2, 14, 12, GREY)
    return p


def graph():
    p = Picture(16, 16)
    p.fill(2, 1, 1, 13, BLACK)
    p.fill(2, 13, 13, 1, BLACK)
    points = [(3, 11), (6, 7), (9, 9), (14, 3)]
    for (x1, y1), (x2, y2) in zip(points, points[1:]):
        p.line(x1, y1, x2, y2, RED)
        p.line(x1, y1 - 1, x2, y2 - 1, RED)
    return p


def cross(colour):
    p = Picture(16, 16)
    for i in range(3, 13):
        for d in (0, 1):
            p.put(i + d, i, colour)
            p.put(15 - i - d, i, colour)
    return p


def bell():
    p = Picture(16, 16)
    p.polygon([(8, 2), (12, 6), (12, 10), (14, 12), (2, 12), (4, 10), (4, 6)], YELLOW)
    p.outline(GREY)
    p.fill(7, 13, 3, 2, GREY)
    return p


def data():
    p = Picture(16, 16)
    p.fill(3, 3, 10, 10, BLUE)
    for y in (3, 7, 11):
        p.fill(3, y, 10, 2, (120, 150, 220, 255))
    p.outline(GREY)
    return p


def padlock():
    p = Picture(16, 16)
    p.frame(4, 1, 6, 7, GREY)
    p.fill(4, 4, 1, 4, CLEAR)  # the shackle is open on the left
    p.fill(2, 7, 12, 8, YELLOW)
    p.frame(2, 7, 12, 8, GREY)
    p.fill(7, 9, 2, 3, BLACK)
    return p


def switch():
    p = Picture(16, 16)
    p.fill(1, 11, 4, 2, BLACK)
    p.fill(11, 11, 4, 2, BLACK)
    p.line(5, 11, 12, 4, RED)
    p.line(5, 12, 12, 5, RED)
    p.fill(4, 10, 2, 4, BLACK)
    return p


def pencil():
    p = sheet()
    p.line(5, 12, 12, 5, BLUE)
    p.line(6, 12, 12, 6, BLUE)
    p.put(4, 13, BLACK)
    return p


def limits():
    p = sheet()
    p.fill(4, 4, 8, 1, RED)
    p.fill(4, 11, 8, 1, RED)
    p.line(4, 9, 7, 6, GREEN)
    p.line(7, 6, 11, 8, GREEN)
    return p


def tick():
    p = Picture(16, 16)
    for d in (0, 1):
        p.line(2, 8 + d, 6, 12 + d, GREEN)
        p.line(6, 12 + d, 14, 3 + d, GREEN)
    return p


def sliders():
    p = Picture(16, 16)
    for x, knob in ((3, 10), (8, 4), (13, 8)):
        p.fill(x, 1, 1, 14, GREY)
        p.fill(x - 2, knob, 5, 3, BLUE)
    return p


def scheme():
    p = Picture(16, 16)
    p.fill(1, 1, 6, 5, BLUE)
    p.fill(9, 10, 6, 5, GREEN)
    p.fill(3, 6, 1, 7, BLACK)
    p.fill(3, 12, 6, 1, BLACK)
    p.fill(11, 3, 1, 7, BLACK)
    p.fill(7, 3, 4, 1, BLACK)
    return p


def events_pane():
    p = Picture(16, 16)
    p.fill(1, 1, 14, 14, PAPER)
    p.fill(1, 10, 14, 5, RED)
    p.frame(1, 1, 14, 14, GREY)
    return p


def printer():
    p = Picture(16, 16)
    p.fill(4, 1, 8, 5, PAPER)
    p.frame(4, 1, 8, 5, GREY)
    p.fill(1, 6, 14, 6, GREY)
    p.fill(4, 10, 8, 5, PAPER)
    p.frame(4, 10, 8, 5, GREY)
    p.fill(12, 7, 2, 1, GREEN)
    return p


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = {
        102: close_button(RED, (255, 255, 255, 255)),  # a tab's close button, hot
        103: close_button(GREY, CLEAR),                # a tab's close button
        206: object_pictures(),                        # objects and equipment states
        236: favourite_pictures(),                     # favourites: table, graph, folder, journal
        # The command bar's pictures, by its image index 0 to 13.
        257: printer(), 270: table(), 104: graph(), 258: cross(RED), 261: bell(),
        263: data(), 264: padlock(), 265: switch(), 266: pencil(), 267: limits(),
        271: tick(), 269: sliders(), 150: scheme(), 122: events_pane(),
    }
    cursors = {104: arrow(True), 105: arrow(False), 106: thick_cross(), 107: thin_cross()}
    for folder, pictures in (("png", images), ("cursors", cursors)):
        os.makedirs(os.path.join(here, folder), exist_ok=True)
        for number, picture in pictures.items():
            picture.save(os.path.join(here, folder, "%d.png" % number))


if __name__ == "__main__":
    main()
