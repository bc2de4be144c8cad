// The data of a drag (and of the clipboard) inside the client: byte blocks
// under format names. The client's own formats are named by GUIDs; the
// toolkit layer carries them to and from the platform under the MIME types
// "application/x-client-<name>".
//
// Data that came from another process is untrusted: the toolkit layer takes
// only the client's formats, each up to kMaxDataObjectBytes, and readers
// check sizes and contents. No pointer travels in it.
//
// Thread contract: the user-interface thread; shared by counted references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/ref_counted.h"
#include "common/base/sequence_checker.h"

namespace ui {

// The toolkit's own drag records (dock panes).
inline constexpr std::string_view kElementDataFormat = "B6F791CF-EB2B-4703-8150-CD16B7757AFB";
// References to configuration objects dragged between views.
inline constexpr std::string_view kObjectDragFormat = "9421DFC9-3A96-4D54-A853-A0CDEBE7F244";
// Configuration rows copied and pasted through the clipboard.
inline constexpr std::string_view kRecordClipFormat = "161F9270-304E-4CB8-A485-459BA0F143B6";

// The most a format may carry when it comes from outside the process.
inline constexpr size_t kMaxDataObjectBytes = 16 * 1024 * 1024;

// The MIME type of a format name ("application/x-client-<name>"), and the
// client format of a MIME type (empty when it is none of the client's).
std::string MimeTypeOfFormat(std::string_view format);
std::string_view FormatOfMimeType(std::string_view mime_type);
// The client's formats, for the toolkit layer's import.
const std::vector<std::string_view>& ClientFormats();

class DataObject : public base::RefCounted {
 public:
  static base::RefPtr<DataObject> Create();

  // Stores the bytes under the format, replacing what it held; the newest
  // entry comes first.
  void SetData(std::string_view format, std::vector<uint8_t> bytes);
  // Appends a toolkit drag record (kElementDataFormat) after the entries.
  void SetRecord(const void* record, size_t size);
  // The bytes of the first entry of the format; false when it has none.
  bool GetData(std::string_view format, std::vector<uint8_t>* bytes) const;
  // The toolkit drag record.
  bool GetBlob(std::vector<uint8_t>* bytes) const { return GetData(kElementDataFormat, bytes); }
  bool HasFormat(std::string_view format) const;
  // The formats held, in entry order.
  std::vector<std::string> Formats() const;

 private:
  DataObject() = default;

  struct Entry {
    std::string format;
    std::vector<uint8_t> bytes;
  };
  std::vector<Entry> entries_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
