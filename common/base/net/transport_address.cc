/*
 * Converts between address text such as "TCP;Host=h;Port=80" and a set of keys with values, and
 * builds the transport that the set describes. Parse fills values_, and the getters and setters
 * work on it. The kind is not stored apart: it is whichever kind name is present as a key.
 * ToString writes the set back in a fixed order, while CreateTransport checks the options its kind
 * needs and returns null when they do not serve.
 */
#include "common/base/net/transport_address.h"

#include <algorithm>
#include <climits>

#include "common/base/logging.h"
#include "common/base/net/pipe_transport.h"
#include "common/base/net/serial_transport.h"
#include "common/base/string_util.h"
#include "common/base/net/tcp_transport.h"
#include "platform/pipe_folder.h"
#include "platform/serial_line.h"

namespace base {
namespace {

// By Kind; the order in which GetKind looks for them.
constexpr const char* kKindNames[] = {"TCP", "UDP", "SERIAL", "PIPE"};
// The options ToString writes first, in this order and spelling.
constexpr const char* kOptionNames[] = {"Active", "Passive",  "Host",     "Port",
                                        "Name",   "BaudRate", "ByteSize", "Parity"};

// Changes ASCII letters only, whatever the locale; bytes of 0x80 and above pass unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Strips spaces only, not tabs. The result still points into the caller's text.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Case is ignored, and text that matches no name, empty text included, means no parity.
platform::Parity ParseParity(std::string_view text) {
  struct Name {
    const char* text;
    platform::Parity parity;
  };
  static constexpr Name kNames[] = {
      {"No", platform::Parity::kNone},   {"Odd", platform::Parity::kOdd},
      {"Even", platform::Parity::kEven}, {"Mark", platform::Parity::kMark},
      {"Space", platform::Parity::kSpace},
  };
  for (const Name& name : kNames)
    if (EqualsIgnoringCase(text, name.text)) return name.parity;
  return platform::Parity::kNone;
}

// The match is exact: "2" gives two stop bits, but "2.0" falls through to one.
platform::StopBits ParseStopBits(std::string_view text) {
  if (text == "1.5") return platform::StopBits::kOneAndHalf;
  if (text == "2") return platform::StopBits::kTwo;
  return platform::StopBits::kOne;
}

void Complain(const std::string& text) { LogMessage(2).Append(text); }

}  // namespace

// Orders keys without regard to ASCII case: "Host" and "HOST" are neither less than the other, so
// they count as the same key. When one key is a prefix of the other, the shorter comes first.
bool TransportAddress::KeyLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = LowerAscii(a[i]);
    char y = LowerAscii(b[i]);
    // Compared as unsigned, so that the order of bytes from 0x80 up does not depend on whether
    // char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

// Accepts any text and reports no errors. " Port = 80 ;TCP" gives "Port" with "80" and "TCP" with
// an empty value. Only the first '=' of a part splits it, so "Name=a=b" gives the value "a=b".
TransportAddress TransportAddress::Parse(std::string_view text) {
  TransportAddress address;
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t equals = part.find('=');
    std::string_view key = TrimBlanks(part.substr(0, equals));
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : TrimBlanks(part.substr(equals + 1));
    // Skips empty parts, as in "TCP;;Port=80", and parts with nothing before the '='.
    if (key.empty()) continue;
    // When a key is repeated, the last value wins.
    address.values_[std::string(key)] = std::string(value);
  }
  return address;
}

bool TransportAddress::Has(std::string_view key) const {
  return values_.count(std::string(key)) != 0;
}

std::string TransportAddress::Get(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it == values_.end() ? std::string() : it->second;
}

// Reads leading whitespace, one optional sign and then digits, stopping at the first other
// character: "12ab" gives 12. A missing key or text without digits gives 0, so callers that must
// tell these from a real 0 have to look at the text.
int32_t TransportAddress::GetInt(std::string_view key) const {
  std::string value = Get(key);
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  int64_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    number = number * 10 + (value[i] - '0');
    // Clamping after each digit keeps a long run of digits from overflowing int64_t. The bound is
    // one past INT32_MAX so that a negative number can still reach INT32_MIN: "-3000000000" gives
    // -2147483648, while "3000000000" is cut to 2147483647 below.
    if (number > int64_t{INT32_MAX} + 1) number = int64_t{INT32_MAX} + 1;
  }
  if (negative) number = -number;
  if (number > INT32_MAX) number = INT32_MAX;
  return static_cast<int32_t>(number);
}

TransportAddress::Kind TransportAddress::GetKind() const {
  // With several kind names present, the table's order decides, not the text's: "PIPE;TCP" is TCP.
  for (int kind = kTcp; kind <= kPipe; ++kind)
    if (Has(kKindNames[kind])) return static_cast<Kind>(kind);
  return kNone;
}

void TransportAddress::SetActive(bool active) {
  // Both keys go first, so the two never stand together after this call.
  values_.erase("Active");
  values_.erase("Passive");
  values_[active ? "Active" : "Passive"] = std::string();
}

void TransportAddress::SetKind(Kind kind) {
  // Removes every kind name, since a leftover earlier in the table would win in GetKind. kNone
  // therefore leaves the address without a kind.
  for (const char* name : kKindNames) values_.erase(name);
  if (kind >= kTcp && kind <= kPipe) values_[kKindNames[kind]] = std::string();
}

// Returns false and changes nothing for a key or value it refuses. A ';' would start a new part
// when parsed, an '=' in the key would move the split, and blanks around the key would be trimmed
// away. An '=' in the value is fine.
bool TransportAddress::Set(std::string_view key, std::string_view value) {
  auto carried = [](std::string_view text) {
    for (char c : text) {
      // Without the cast, bytes from 0x80 up could be negative where char is signed and be refused
      // as control characters.
      const auto byte = static_cast<unsigned char>(c);
      if (c == ';' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
  };
  if (key.empty() || key.front() == ' ' || key.back() == ' ' ||
      key.find('=') != std::string_view::npos || !carried(key) || !carried(value))
    return false;
  values_[std::string(key)] = std::string(value);
  return true;
}

void TransportAddress::Remove(std::string_view key) { values_.erase(std::string(key)); }

// "Port=80;X=1;Host=h;TCP" comes out as "TCP;Host=h;Port=80;X=1". Without a kind the result is
// empty, even if options are set.
std::string TransportAddress::ToString() const {
  const Kind kind = GetKind();
  if (kind == kNone) return std::string();
  std::string text = kKindNames[kind];
  auto append = [&text](const std::string& key, const std::string& value) {
    text += ';';
    text += key;
    if (!value.empty()) text += '=' + value;
  };
  for (const char* name : kOptionNames) {
    auto it = values_.find(name);
    if (it != values_.end()) append(name, it->second);
  }
  // Appends what is left: options outside the table and any further kind names. Case is ignored
  // here because a stored key keeps the caller's spelling.
  for (const auto& [key, value] : values_) {
    bool listed = EqualsIgnoringCase(key, kKindNames[kind]);
    for (const char* name : kOptionNames) listed = listed || EqualsIgnoringCase(key, name);
    if (!listed) append(key, value);
  }
  return text;
}

// 0 means that the text is not a usable COM name. "COM10" gives 10; "com1", "COM" and "COM1x" give
// 0.
uint32_t ParseComPortNumber(std::string_view text) {
  if (text.size() <= 3 || text.substr(0, 3) != "COM") return 0;
  uint64_t number = 0;
  for (char c : text.substr(3)) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    // Checked at each digit, so the 64-bit number cannot wrap around on long input.
    if (number > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(number);
}

// The transport is returned unopened. Passive alone decides the role: without it the transport is
// active, and with both keys set it is passive.
std::unique_ptr<Transport> TransportAddress::CreateTransport() const {
  Kind kind = GetKind();
  bool passive = Has("Passive");
  switch (kind) {
    case kTcp:
    // An address without a kind is treated as TCP.
    case kNone: {
      std::string host = Get("Host");
      if (host.empty()) host = "localhost";
      int32_t port = GetInt("Port");
      // A listener may leave its port to the kernel; its owner says which
      // one it got.
      const bool any_port = passive && port == 0 && Get("Port") == "0";
      // GetInt also gives 0 for a missing or unreadable port, so only the exact text "0" on a
      // passive address asks for a port from the kernel; "00" is refused.
      if (port <= 0 && !any_port) {
        Complain("TCP port is not specified");
        return nullptr;
      }
      // Must come before the cast to uint16_t, which would turn 65616 into 80.
      if (port > 65535) {
        Complain(StringPrintf("TCP port is out of range: %d", port));
        return nullptr;
      }
      return std::make_unique<TcpTransport>(passive ? TcpRole::kPassive : TcpRole::kActive, host,
                                            static_cast<uint16_t>(port));
    }
    case kSerial: {
      std::string name = Get("Name");
      if (name.empty()) {
        Complain("Serial port name is not specified");
        return nullptr;
      }
      std::string path = platform::SerialDevicePath(name);
      if (path.empty()) {
        Complain("Serial port name is not valid: " + QuoteString(name));
        return nullptr;
      }
      platform::SerialSettings settings;
      // Options that are absent keep the defaults of SerialSettings.
      if (Has("BaudRate")) settings.baud_rate = GetInt("BaudRate");
      if (Has("ByteSize")) settings.byte_size = GetInt("ByteSize");
      if (Has("Parity")) settings.parity = ParseParity(Get("Parity"));
      if (Has("StopBits")) settings.stop_bits = ParseStopBits(Get("StopBits"));
      return std::make_unique<SerialTransport>(path, settings);
    }
    case kPipe: {
      std::string name = Get("Name");
      if (name.empty()) {
        Complain("Pipe name is not specified");
        return nullptr;
      }
      if (!platform::IsValidPipeName(name)) {
        Complain("Pipe name is not valid: " + QuoteString(name));
        return nullptr;
      }
      return std::make_unique<PipeTransport>(name, passive);
    }
    case kUdp:
      break;
  }
  return nullptr;
}

}  // namespace base
