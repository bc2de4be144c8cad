// Lists of field values as both programs read them from a message (the
// "Configuration" service's edits and row changes): any bytes, read list
// after list. A read either fails with the reader where it was, or takes
// values that lie inside the message, with bytes whenever they have a
// length; what it took writes back to the very bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/model/configuration_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  // A header, then the bytes, in a buffer of exactly their size so that a
  // read past them is caught.
  std::vector<uint8_t> bytes(base::Pickle::kHeaderSize, 0);
  bytes.insert(bytes.end(), data, data + size);
  const base::Pickle message(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const uint8_t* end = message.data() + message.size();
  base::PickleReader reader(message);
  for (;;) {
    const uint32_t start = reader.offset();
    model::WireFieldValues values;
    if (!base::ReadParam(&reader, &values)) {
      if (reader.offset() != start || !values.values.empty()) __builtin_trap();
      return 0;
    }
    for (const base::FieldValue& value : values.values) {
      if (value.length > 255) __builtin_trap();
      if (value.length == 0) continue;
      if (value.data == nullptr || value.data < message.data() + start ||
          value.data + value.length > end)
        __builtin_trap();
    }
    base::Pickle written;
    if (!base::WriteParam(&written, values)) __builtin_trap();
    const uint32_t read = reader.offset() - start;
    if (written.size() != read || std::memcmp(written.data(), message.data() + start, read) != 0)
      __builtin_trap();
  }
}
