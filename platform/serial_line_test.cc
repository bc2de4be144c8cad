/*
 * Checks the serial line functions mostly without hardware. The path rule, the composed settings
 * and the character times are run from tables of cases on plain values, with SCOPED_TRACE naming
 * the case that fails. Only the end of the last test opens a line, a pseudo-terminal made by
 * openpty, to take OpenSerialLine, the time read from a descriptor and CloseSerialLine through one
 * real round.
 */
#include "platform/serial_line.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(SerialLineTest, PortNamesBecomePathsByTheFixedRuleOnly) {
  struct Case {
    const char* name;
    const char* path;  // "" when refused
  };
  // The cases sit on the edges of the rule: 256 is the last COM number, a leading zero is refused,
  // and a slash after the prefix is neither a letter nor a digit, so no path can climb out of /dev
  // with "..".
  const Case kCases[] = {
      {"COM1", "/dev/ttyS0"},
      {"com12", "/dev/ttyS11"},
      {"CoM256", "/dev/ttyS255"},
      {"COM257", ""},
      {"COM0", ""},
      {"COM01", ""},
      {"COM", ""},
      {"COM1x", ""},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/ttyACM3", "/dev/ttyACM3"},
      {"/dev/tty", ""},
      {"/dev/tty/../sda", ""},
      {"/dev/ttyS0/", ""},
      {"/dev/pts/3", "/dev/pts/3"},
      {"/dev/pts/", ""},
      {"/dev/pts/3a", ""},
      {"/dev/pts/../sda", ""},
      {"/etc/passwd", ""},
      {"ttyS0", ""},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SerialDevicePath(c.name), c.path);
  }
}

TEST(SerialLineTest, ComposesRawSettingsAndKeepsTheLinesOwnOtherwise) {
  // The starting state is the opposite of raw mode: line editing, echo, signals, output processing
  // and flow control are all on, so each cleared flag below proves a change. The 7 bits with even
  // parity and 4800 baud must survive where a case gives nothing.
  termios own{};
  own.c_cflag = CS7 | PARENB | CREAD;
  own.c_lflag = ICANON | ECHO | ISIG;
  own.c_oflag = OPOST;
  own.c_iflag = ICRNL | IXON;
  cfsetispeed(&own, B4800);
  cfsetospeed(&own, B4800);

  struct Case {
    const char* what;
    SerialSettings settings;
    bool accepted;
    tcflag_t size;
    tcflag_t parity_bits;  // of PARENB | PARODD | CMSPAR
    bool two_stop_bits;
    speed_t speed;
  };
  // An empty {} inside the settings is an optional left unset. One and a half stop bits expect
  // CSTOPB, the same as two. The zeros in the refused cases are fillers, since the loop goes on to
  // the next case before reading them.
  const Case kCases[] = {
      {"nothing given", {}, true, CS7, PARENB, false, B4800},
      {"8N1 at 9600", {9600, 8, Parity::kNone, StopBits::kOne}, true, CS8, 0, false, B9600},
      {"odd", {{}, {}, Parity::kOdd, {}}, true, CS7, PARENB | PARODD, false, B4800},
      {"even", {{}, 5, Parity::kEven, {}}, true, CS5, PARENB, false, B4800},
      {"mark", {{}, {}, Parity::kMark, StopBits::kTwo}, true, CS7, PARENB | PARODD | CMSPAR,
       true, B4800},
      {"space", {{}, 6, Parity::kSpace, StopBits::kOneAndHalf}, true, CS6, PARENB | CMSPAR,
       true, B4800},
      {"odd speed", {12345, {}, {}, {}}, false, 0, 0, false, 0},
      {"byte size 9", {{}, 9, {}, {}}, false, 0, 0, false, 0},
      {"byte size 4", {{}, 4, {}, {}}, false, 0, 0, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    termios t = own;
    ASSERT_EQ(ApplySerialSettings(c.settings, &t), c.accepted);
    if (!c.accepted) {
      // A refused setting must leave the caller's flags untouched, here checked on c_cflag.
      EXPECT_EQ(t.c_cflag, own.c_cflag);
      continue;
    }
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_bits);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

// A character's time counts every bit of it at the line's speed; an open
// line (a pseudo-terminal) reports what it was set to.
TEST(SerialLineTest, ACharacterTakesItsBitsAtTheLinesSpeed) {
  struct Case {
    const char* what;
    SerialSettings settings;
    uint32_t micros;
  };
  // Each time is the bits of one character times 1,000,000 over the speed, rounded up. 7O2 at 75
  // has 1 + 7 + 1 + 2 = 11 bits, so 146,666.67 becomes 146,667; 5N1.5 at 300 counts two stop bits,
  // so 8 bits give 26,666.67 and then 26,667.
  const Case kCases[] = {
      {"8E1 at 50", {50, 8, Parity::kEven, StopBits::kOne}, 220'000},
      {"8E1 at 110", {110, 8, Parity::kEven, StopBits::kOne}, 100'000},
      {"8E1 at 134.5", {134, 8, Parity::kEven, StopBits::kOne}, 82'090},
      {"8N1 at 9600", {9600, 8, Parity::kNone, StopBits::kOne}, 1'042},
      {"7O2 at 75", {75, 7, Parity::kOdd, StopBits::kTwo}, 146'667},
      {"5N1.5 at 300", {300, 5, Parity::kNone, StopBits::kOneAndHalf}, 26'667},
      {"8E1 at 115200", {115200, 8, Parity::kEven, StopBits::kOne}, 96},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    termios t{};
    ASSERT_TRUE(ApplySerialSettings(c.settings, &t));
    EXPECT_EQ(CharacterMicroseconds(t), c.micros);
  }
  termios hung_up{};
  // B0 has no entry in the speed table, which gives 0 instead of a division by zero.
  cfsetospeed(&hung_up, B0);
  EXPECT_EQ(CharacterMicroseconds(hung_up), 0u);

  // openpty keeps its own descriptor of the line open while OpenSerialLine opens the same device
  // again by name.
  int device = -1, line = -1;
  char name[64];
  ASSERT_EQ(openpty(&device, &line, name, nullptr, nullptr), 0);
  int fd = -1;
  // A pseudo-terminal keeps the speed it is given, but its characters are
  // always of 8 bits without parity.
  ASSERT_EQ(OpenSerialLine(name, {110, 8, Parity::kNone, StopBits::kOne}, &fd), 0);
  // 8N1 has 10 bits, and 10,000,000 / 110 = 90,909.09 rounds up to 90,910.
  EXPECT_EQ(SerialCharacterMicroseconds(fd), 90'910u);
  CloseSerialLine(fd);
  EXPECT_EQ(SerialCharacterMicroseconds(-1), 0u);
  close(line);
  close(device);
}

}  // namespace
}  // namespace platform
