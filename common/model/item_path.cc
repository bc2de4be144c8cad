/*
 * Takes item paths apart and puts them together. SplitItemPath and JoinItemPath work on the text
 * alone; the other functions tie the device part to a row, and ParseDeviceRef and FormatDeviceRef
 * let only device kinds through.
 */
#include "common/model/item_path.h"

#include "common/model/config_store.h"

namespace model {

bool SplitItemPath(std::string_view text, std::string* device, std::string* item) {
  if (text.empty() || text.front() != '{') return false;
  const size_t close = text.find('}');
  if (close != text.size() - 1) return false;
  const std::string_view inside = text.substr(1, close - 1);
  // Without a '!' bang is npos, and substr(0, npos) then takes the whole inside as the device.
  const size_t bang = inside.find('!');
  device->assign(inside.substr(0, bang));
  if (bang == std::string_view::npos)
    item->clear();
  else
    item->assign(inside.substr(bang + 1));
  return true;
}

bool ParseDeviceItemPath(const ConfigStore& store, std::string_view text, RowRef* device,
                         std::string* item) {
  *device = RowRef{};
  std::string device_text;
  // A failed split leaves item as it was, but a good split has already set it even when the device
  // text then names no device row.
  if (!SplitItemPath(text, &device_text, item)) return false;
  *device = ParseDeviceRef(store, device_text);
  return !device->is_null();
}

RowRef ParseDeviceRef(const ConfigStore& store, std::string_view text) {
  const RowRef ref = store.ParseObjectPath(text);
  return IsDeviceKind(ref.kind) ? ref : RowRef{};
}

std::string FormatDeviceRef(uint8_t kind, int32_t id) {
  if (!IsDeviceKind(kind)) return {};
  return std::string(KindName(kind)) + "." + std::to_string(static_cast<uint32_t>(id));
}

std::string JoinItemPath(std::string_view device, std::string_view item) {
  if (device.empty()) return std::string(item);
  std::string path = "{";
  path += device;
  if (!item.empty()) {
    path += '!';
    path += item;
  }
  path += '}';
  return path;
}

std::string FormatItemPath(std::string_view item, uint8_t kind, int32_t id) {
  return JoinItemPath(FormatDeviceRef(kind, id), item);
}

}  // namespace model
