/*
 * Turns port names into device paths and drives serial devices through termios. A caller passes a
 * configured name through SerialDevicePath, opens the result with OpenSerialLine and ends with
 * CloseSerialLine, which also gives up the exclusive mark set on opening. ApplySerialSettings and
 * CharacterMicroseconds work on a termios value alone, so they need no device; both use the one
 * speed table, the first from baud rate to code and the second back again.
 */
#include "platform/serial_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor_io.h"

namespace platform {
namespace {

struct Speed {
  int32_t baud;
  speed_t code;
};
// The B constants are codes, not numbers of bauds, so both directions go through this table. B134
// stands for 134.5 baud; the table holds 134, and character times are worked out from that.
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool LettersAndDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string SerialDevicePath(std::string_view name) {
  constexpr std::string_view kTty = "/dev/tty";
  constexpr std::string_view kPts = "/dev/pts/";
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm')) {
    std::string_view number = name.substr(3);
    // At most three digits reach std::stoi, so it cannot overflow or throw. A leading zero is
    // refused, which rules out COM0 as well as COM01; COM12 gives n = 12 and so /dev/ttyS11.
    if (!AllDigits(number) || number.size() > 3 || number[0] == '0') return std::string();
    int n = std::stoi(std::string(number));
    if (n > 256) return std::string();
    return "/dev/ttyS" + std::to_string(n - 1);
  }
  if (name.substr(0, kPts.size()) == kPts) {
    std::string_view number = name.substr(kPts.size());
    if (!AllDigits(number) || number.size() > 9) return std::string();
    return std::string(name);
  }
  if (name.substr(0, kTty.size()) == kTty && name.size() <= 64 &&
      LettersAndDigits(name.substr(kTty.size())))
    return std::string(name);
  return std::string();
}

bool ApplySerialSettings(const SerialSettings& settings, termios* t) {
  // The work is done on a copy, so every early return of false leaves *t as it was.
  termios result = *t;
  // Raw mode, but the byte size and parity stay the device's own unless
  // given.
  const tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR;
  tcflag_t own_frame = result.c_cflag & kFrame;
  // cfmakeraw forces 8 data bits and clears PARENB. Without putting own_frame back, a device set
  // to 7 bits with even parity would silently become 8 bits without parity.
  cfmakeraw(&result);
  result.c_cflag = (result.c_cflag & ~kFrame) | own_frame;
  result.c_cflag |= CREAD | CLOCAL;
  // With O_NONBLOCK a read then answers EAGAIN when nothing waits, and 0
  // only when the line hung up.
  result.c_cc[VMIN] = 1;
  result.c_cc[VTIME] = 0;
  if (settings.baud_rate) {
    const Speed* speed = nullptr;
    for (const Speed& s : kSpeeds)
      if (s.baud == *settings.baud_rate) speed = &s;
    if (speed == nullptr || cfsetispeed(&result, speed->code) != 0 ||
        cfsetospeed(&result, speed->code) != 0)
      return false;
  }
  if (settings.byte_size) {
    tcflag_t size;
    switch (*settings.byte_size) {
      case 5: size = CS5; break;
      case 6: size = CS6; break;
      case 7: size = CS7; break;
      case 8: size = CS8; break;
      default: return false;
    }
    // The size is a field of several bits, so the old value is cleared first. CS5 is zero on
    // Linux, and merely adding it would change nothing.
    result.c_cflag = (result.c_cflag & ~CSIZE) | size;
  }
  if (settings.parity) {
    // The three bits together choose the parity, so all are cleared before the new ones are set.
    // With CMSPAR the parity bit is constant: PARODD makes it mark, its absence space.
    result.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (*settings.parity) {
      case Parity::kNone: break;
      case Parity::kOdd: result.c_cflag |= PARENB | PARODD; break;
      case Parity::kEven: result.c_cflag |= PARENB; break;
      case Parity::kMark: result.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case Parity::kSpace: result.c_cflag |= PARENB | CMSPAR; break;
    }
    // Incoming bytes are checked (and bad ones dropped) only with parity on.
    if (*settings.parity != Parity::kNone) result.c_iflag |= INPCK;
  }
  if (settings.stop_bits) {
    if (*settings.stop_bits == StopBits::kOne)
      result.c_cflag &= ~CSTOPB;
    else
      result.c_cflag |= CSTOPB;
  }
  *t = result;
  return true;
}

// O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the line from becoming the
// controlling terminal, and O_CLOEXEC keeps programs started later from inheriting it.
int OpenSerialLine(const std::string& path, const SerialSettings& settings, int* fd) {
  *fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (*fd < 0) return errno;
  termios t;
  int error = 0;
  // The steps stop at the first failure, and errno is saved at once, because closing the
  // descriptor below may change it.
  if (ioctl(*fd, TIOCEXCL) != 0 || tcgetattr(*fd, &t) != 0)
    error = errno;
  else if (!ApplySerialSettings(settings, &t))
    error = EINVAL;
  else if (tcsetattr(*fd, TCSANOW, &t) != 0)
    error = errno;
  if (error != 0) {
    CloseDescriptor(*fd);
    *fd = -1;
  }
  return error;
}

uint32_t CharacterMicroseconds(const termios& t) {
  const speed_t code = cfgetospeed(&t);
  int32_t baud = 0;
  for (const Speed& s : kSpeeds)
    if (s.code == code) baud = s.baud;
  if (baud == 0) return 0;
  uint32_t bits = 1;  // start
  switch (t.c_cflag & CSIZE) {
    case CS5: bits += 5; break;
    case CS6: bits += 6; break;
    case CS7: bits += 7; break;
    default: bits += 8; break;
  }
  if ((t.c_cflag & PARENB) != 0) ++bits;
  bits += (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
  // Adding baud - 1 before dividing rounds up: 8N1 at 9600 has 10 bits, and 10,000,000 / 9600 =
  // 1041.67 becomes 1042. The longest character has 12 bits, which at 50 baud takes 240,000, so
  // the result fits 32 bits.
  const uint64_t bit_us = uint64_t{bits} * 1'000'000;
  return static_cast<uint32_t>((bit_us + static_cast<uint64_t>(baud) - 1) /
                               static_cast<uint64_t>(baud));
}

uint32_t SerialCharacterMicroseconds(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return 0;
  return CharacterMicroseconds(t);
}

void CloseSerialLine(int fd) {
  // The -1 that OpenSerialLine leaves after a failure may be passed here.
  if (fd < 0) return;
  // The exclusive mark outlives this descriptor on a line whose other end
  // stays open (a pseudo-terminal), so it is taken back first.
  ioctl(fd, TIOCNXCL);
  CloseDescriptor(fd);
}

}  // namespace platform
