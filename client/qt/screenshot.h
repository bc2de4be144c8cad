// Pictures of the program's windows as PNG files, for the test switch and
// the end-to-end tests that check them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// Writes the picture of the program's visible top-level window (the largest
// one when there are several) to path: a temporary file beside it, then a
// rename, so a reader never sees half a file. False, with nothing left
// behind, when there is no window or the file cannot be written.
bool SaveWindowScreenshot(const std::string& path);

// Reads a PNG file into 0xFFBBGGRR pixels, row by row; false when it does
// not decode.
bool ReadPngFile(const std::string& path, int32_t* width, int32_t* height,
                 std::vector<uint32_t>* pixels);

}  // namespace ui
