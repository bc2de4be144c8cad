// Transport address texts, such as "tcp;passive;port=2000" (the server's
// listener), "Host=10.0.0.5;Port=2000" (the client's connection) or
// "SERIAL;Name=COM3;BaudRate=9600;Parity=Even" (a device link stored in the
// configuration), and the factory that makes a transport of one.
//
// Syntax: parts separated by ';', each "key=value" (split at the first '=')
// or a bare key; blanks (0x20 only) are trimmed from both ends of keys and
// values; parts without a key are ignored; a later part replaces the value
// of an earlier one with the same key. Keys compare without regard to
// (ASCII) case, values keep theirs. The kind is whichever of "TCP", "UDP",
// "SERIAL", "PIPE" is present first in that order; none means TCP.
//
// Thread contract: a TransportAddress is a plain value. CreateTransport makes
// a transport for the calling thread and writes its complaints to the main
// logger.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/net/transport.h"

namespace base {

class TransportAddress {
 public:
  enum Kind { kTcp = 0, kUdp = 1, kSerial = 2, kPipe = 3, kNone = 4 };

  static TransportAddress Parse(std::string_view text);

  bool Has(std::string_view key) const;
  // The value, empty when the key is absent.
  std::string Get(std::string_view key) const;
  // The value as a decimal integer (leading blanks, an optional sign, then
  // digits; what follows is ignored), clamped to the int32 range; 0 when the
  // key is absent or its value does not begin with a number.
  int32_t GetInt(std::string_view key) const;
  Kind GetKind() const;

  // Editing, as the property pages of devices do. SetActive leaves one of
  // "Active" (true) and "Passive" (false), with an empty value; SetKind
  // leaves the kind's name alone of the four ("TCP", "UDP", "SERIAL",
  // "PIPE"), or none of them for kNone.
  void SetActive(bool active);
  void SetKind(Kind kind);
  // Gives the key the value (an existing key keeps its spelling). A key or
  // value that the text form cannot carry is refused and nothing changes:
  // an empty key, a ';' or a control character in either, a '=' or a
  // blank at either end of the key. Blanks at the ends of the value are
  // kept here, but a text written and parsed again drops them, as Parse
  // does everywhere.
  [[nodiscard]] bool Set(std::string_view key, std::string_view value);
  // Removes the key (any spelling); nothing when it is absent.
  void Remove(std::string_view key);
  // The address as a text: empty without a kind; else the kind's name, then
  // ";Key" or ";Key=value" (the value when not empty) for each of "Active",
  // "Passive", "Host", "Port", "Name", "BaudRate", "ByteSize", "Parity" the
  // address holds, in that order and spelling, then for every other key
  // (but the kind's) in ascending case-insensitive order, spelled as held.
  std::string ToString() const;

  // A new transport, not opened, or null after a line in the main logger:
  // - TCP (or no kind): host "Host" ("localhost" when empty), port "Port",
  //   which must be 1 to 65535 ("TCP port is not specified" /
  //   "TCP port is out of range"); "Passive" listens.
  // - SERIAL: "Name" must be a port name of platform::SerialDevicePath
  //   ("Serial port name is not specified" / "... is not valid"); the
  //   settings present among "BaudRate", "ByteSize", "Parity", "StopBits"
  //   replace the line's own.
  // - PIPE: "Name" must be a plain pipe name ("Pipe name is not specified" /
  //   "... is not valid"); "Passive" creates the pipe.
  // - UDP: none, and no line.
  std::unique_ptr<Transport> CreateTransport() const;

  size_t size() const { return values_.size(); }

 private:
  struct KeyLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::map<std::string, std::string, KeyLess> values_;
};

// The number of a serial port name "COM<n>" (n decimal digits, nothing
// after, at most 4294967295); 0 when the text is not of that form.
uint32_t ParseComPortNumber(std::string_view text);

}  // namespace base
