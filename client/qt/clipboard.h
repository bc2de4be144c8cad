// The system clipboard in the client's own formats. A format is a
// registered name (the GUID texts of the toolkit's drag records, object
// references and configuration records); on the clipboard it is the MIME
// type "application/x-client-<name>", the same type drags carry.
//
// Writing one format keeps the formats already on the clipboard: all of
// them while the clipboard holds this program's data, only the client's own
// formats when another program's data is there (its other formats are not
// fetched on every write). Data on the clipboard may come from another
// process: readers bound its size (GetData refuses more than the caller's
// limit) and check its contents themselves; nothing in it is a pointer.
//
// Thread contract: the user-interface thread, with the QApplication made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class Clipboard {
 public:
  // The MIME type of a format name; empty for a name that is not letters,
  // digits and '-' (1 to 64 of them).
  static std::string MimeType(std::string_view format);

  // Puts a copy of the bytes under the format; false for a bad name or
  // when the platform has no clipboard.
  static bool SetData(std::string_view format, const void* bytes, size_t length);
  // The bytes under the format; false when there are none (an empty format
  // too), the name is bad, or there are more than limit bytes (out is then
  // left empty).
  static bool GetData(std::string_view format, std::vector<uint8_t>* out, size_t limit);
};

}  // namespace ui
