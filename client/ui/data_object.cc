/*
 * Keeps byte blocks under format names in one ordered list, where the first entry of a format is
 * the one that GetData returns. SetData removes the format's entries and puts the new one at the
 * front, while SetRecord adds at the back and removes nothing. The free functions turn format
 * names into MIME types and back, the way back only for names in ClientFormats.
 */
#include "client/ui/data_object.h"

#include <algorithm>

namespace ui {

namespace {

constexpr std::string_view kMimePrefix = "application/x-client-";

}  // namespace

std::string MimeTypeOfFormat(std::string_view format) {
  return std::string(kMimePrefix) + std::string(format);
}

const std::vector<std::string_view>& ClientFormats() {
  static const std::vector<std::string_view> formats = {kElementDataFormat, kObjectDragFormat,
                                                        kRecordClipFormat};
  return formats;
}

// The result views the format constant, not the argument, so it stays valid after the MIME string
// is gone. The part after the prefix must match a format exactly, case included.
std::string_view FormatOfMimeType(std::string_view mime_type) {
  if (!mime_type.starts_with(kMimePrefix)) return {};
  mime_type.remove_prefix(kMimePrefix.size());
  for (std::string_view format : ClientFormats()) {
    if (format == mime_type) return format;
  }
  return {};
}

base::RefPtr<DataObject> DataObject::Create() { return base::RefPtr<DataObject>(new DataObject); }

void DataObject::SetData(std::string_view format, std::vector<uint8_t> bytes) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::erase_if(entries_, [&](const Entry& e) { return e.format == format; });
  entries_.insert(entries_.begin(), Entry{std::string(format), std::move(bytes)});
}

// A second record is kept but hidden: GetData stops at the first match, while Formats lists the
// name twice.
void DataObject::SetRecord(const void* record, size_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto* begin = static_cast<const uint8_t*>(record);
  entries_.push_back(
      Entry{std::string(kElementDataFormat), std::vector<uint8_t>(begin, begin + size)});
}

bool DataObject::GetData(std::string_view format, std::vector<uint8_t>* bytes) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const Entry& e : entries_) {
    if (e.format == format) {
      *bytes = e.bytes;
      return true;
    }
  }
  return false;
}

bool DataObject::HasFormat(std::string_view format) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.format == format; });
}

std::vector<std::string> DataObject::Formats() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<std::string> formats;
  for (const Entry& e : entries_) formats.push_back(e.format);
  return formats;
}

}  // namespace ui
