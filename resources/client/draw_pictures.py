#!/usr/bin/python3
"""Draws the client's built-in pictures as PNG files (standard library only).

png/<id>.png      images by resource id (UiResources::GetImage); 206 is a
                  strip of 16 x 16 pictures: a group, an object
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


def object_pictures():
    """A folder (a group) and a gauge-like disc (any other object), side by side."""
    p = Picture(32, 16)
    folder_back = (214, 170, 40, 255)
    folder_front = (246, 204, 72, 255)
    edge = (140, 100, 20, 255)
    p.fill(1, 3, 6, 2, folder_back)
    p.fill(1, 4, 14, 10, folder_back)
    p.fill(1, 6, 14, 8, folder_front)
    for x in range(1, 15):
        p.put(x, 13, edge)
    for y in range(4, 14):
        p.put(0, y, edge)
        p.put(15, y, edge)
    blue = (40, 96, 200, 255)
    light = (150, 190, 250, 255)
    for y in range(16):
        for x in range(16):
            d = (x - 7.5) ** 2 + (y - 7.5) ** 2
            if d <= 42:
                p.put(16 + x, y, blue)
            if d <= 20:
                p.put(16 + x, y, light)
    p.fill(16 + 7, 4, 2, 5, blue)
    p.fill(16 + 7, 7, 4, 2, blue)
    return p


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = {
        102: close_button(RED, (255, 255, 255, 255)),  # a tab's close button, hot
        103: close_button(GREY, CLEAR),                # a tab's close button
        206: object_pictures(),                        # objects in the object choice
    }
    cursors = {104: arrow(True), 105: arrow(False), 106: thick_cross(), 107: thin_cross()}
    for folder, pictures in (("png", images), ("cursors", cursors)):
        os.makedirs(os.path.join(here, folder), exist_ok=True)
        for number, picture in pictures.items():
            picture.save(os.path.join(here, folder, "%d.png" % number))


if __name__ == "__main__":
    main()
