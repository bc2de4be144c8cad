// IPC message parameters: any bytes, read as a run of parameters whose kinds
// the bytes choose themselves, never read outside the message, and every
// value read writes back to the very bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/base/ipc/pickle.h"

namespace {

using base::Pickle;
using base::PickleReader;

// Reads one T; when that works, checks that writing it back gives the bytes
// it came from. A failed read leaves the offset where it was, except in a
// tuple, which keeps what it read.
template <class T, bool kWhole = true>
bool ReadAndRewrite(PickleReader* reader, const Pickle& message) {
  uint32_t start = reader->offset();
  T value{};
  if (!base::ReadParam(reader, &value)) {
    if (kWhole && reader->offset() != start) __builtin_trap();
    return false;
  }
  uint32_t end = reader->offset();
  if (end < start || end > message.size()) __builtin_trap();
  Pickle rewritten;
  if (!base::WriteParam(&rewritten, value)) __builtin_trap();
  if (rewritten.size() != end - start ||
      memcmp(rewritten.data(), message.data() + start, end - start) != 0)
    __builtin_trap();
  std::string text;
  base::LogParam(value, &text);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  Pickle message(data, static_cast<uint32_t>(size));
  PickleReader reader(message);
  for (;;) {
    uint8_t kind;
    if (!base::ReadParam(&reader, &kind)) break;
    bool read = false;
    switch (kind % 10) {
      case 0: read = ReadAndRewrite<int32_t>(&reader, message); break;
      case 1: read = ReadAndRewrite<uint32_t>(&reader, message); break;
      case 2: read = ReadAndRewrite<double>(&reader, message); break;
      case 3: read = ReadAndRewrite<uint64_t>(&reader, message); break;
      case 4: read = ReadAndRewrite<std::string>(&reader, message); break;
      case 5: read = ReadAndRewrite<std::u16string>(&reader, message); break;
      case 6: read = ReadAndRewrite<std::vector<std::string>>(&reader, message); break;
      case 7:
        read = ReadAndRewrite<std::vector<std::pair<uint8_t, uint32_t>>>(&reader, message);
        break;
      case 8: read = ReadAndRewrite<Pickle>(&reader, message); break;
      case 9:
        read = ReadAndRewrite<base::Tuple3<int32_t, std::string, std::vector<int32_t>>, false>(
            &reader, message);
        break;
    }
    if (!read) break;
  }
  // Whole messages as a service handler reads them; a failure logs nowhere
  // (no main logger) and drops the message.
  base::HandleTypedMessage<int32_t, std::string, std::vector<uint32_t>, bool>(
      message, [](int32_t, const std::string&, const std::vector<uint32_t>&, bool) {});
  return 0;
}
