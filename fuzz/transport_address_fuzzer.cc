// Transport address texts as the configuration stores them and as the
// transport dialog writes them: the text written for a parsed address
// parses back to an address that writes the same text, and a key set on it
// (split from the input at its first 0 byte) either is refused and changes
// nothing, or comes back with its value (less blanks at its ends).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/net/transport_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);

  base::TransportAddress address = base::TransportAddress::Parse(text);
  const std::string written = address.ToString();
  if (base::TransportAddress::Parse(written).ToString() != written) __builtin_trap();
  if (split == std::string_view::npos) return 0;

  // The rest: a key, a '=' and a value. The kind names stand for the kind
  // alone and carry no value.
  const std::string_view rest = input.substr(split + 1);
  const size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return 0;
  const std::string_view key = rest.substr(0, equals);
  const std::string_view value = rest.substr(equals + 1);
  for (const char* kind : {"TCP", "UDP", "SERIAL", "PIPE"}) {
    if (key.size() != std::string_view(kind).size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size(); ++i)
      same = same && (key[i] | 0x20) == (kind[i] | 0x20);
    if (same) return 0;
  }
  address.SetKind(base::TransportAddress::kTcp);
  const std::string before = address.ToString();
  if (!address.Set(key, value)) {
    if (address.ToString() != before) __builtin_trap();
    return 0;
  }
  // Parse drops blanks at the ends of a value, as it does everywhere.
  std::string_view trimmed = value;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  const base::TransportAddress back = base::TransportAddress::Parse(address.ToString());
  if (!back.Has(key) || back.Get(key) != trimmed) __builtin_trap();
  return 0;
}
