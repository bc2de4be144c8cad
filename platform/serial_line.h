// Serial lines through termios. A configured port name becomes a device path
// only by a fixed rule: "COMn" (n from 1 to 256, any case) is /dev/ttyS(n-1),
// "/dev/tty" followed by letters and digits names that device, and
// "/dev/pts/N" a pseudo-terminal (tests use those). Nothing else is opened.
//
// A line is opened non-blocking and for this process alone (TIOCEXCL), in raw
// mode with the receiver on and the modem lines ignored; the settings start
// from the device's own and only those given are changed. A read returns at
// once: the bytes there, or EAGAIN when none are.
//
// Thread contract: plain system calls; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct termios;

namespace platform {

// The numbers are the ones of the configuration texts ("No" 0 ... "Space" 4;
// "1" 0, "1.5" 1, "2" 2).
enum class Parity : uint8_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };
enum class StopBits : uint8_t { kOne = 0, kOneAndHalf = 1, kTwo = 2 };

// Each setting left empty keeps the device's own.
struct SerialSettings {
  std::optional<int32_t> baud_rate;
  std::optional<int32_t> byte_size;  // 5 to 8
  std::optional<Parity> parity;
  std::optional<StopBits> stop_bits;

  bool operator==(const SerialSettings&) const = default;
};

// The device path of a port name, or an empty text when the name is refused.
std::string SerialDevicePath(std::string_view name);

// Raw mode, receiver on, modem lines ignored, reads that never wait, then
// the given settings. False, with *t unchanged, when a value is not one a
// line can take (a baud rate without a standard speed, a byte size outside 5
// to 8). One and a half stop bits are asked for as two, which a UART gives
// as one and a half with 5-bit bytes.
bool ApplySerialSettings(const SerialSettings& settings, termios* t);

// Opens the line at path and applies the settings. 0 with *fd, or an errno
// value (EINVAL for settings the line cannot take).
int OpenSerialLine(const std::string& path, const SerialSettings& settings, int* fd);
// The time one character takes on a line of these settings, in
// microseconds (rounded up): a start bit, the data bits, the parity bit and
// the stop bits (one and a half counted as two) at the line's speed. 0 when
// the speed is none of the standard ones (B0, a line hung up).
uint32_t CharacterMicroseconds(const termios& t);
// The same for the open line fd; 0 when its settings cannot be read.
uint32_t SerialCharacterMicroseconds(int fd);
// Gives the line up for other openers and closes it.
void CloseSerialLine(int fd);

}  // namespace platform
