#include "platform/serial_line.h"

#include <termios.h>

#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(SerialLineTest, PortNamesBecomePathsByTheFixedRuleOnly) {
  struct Case {
    const char* name;
    const char* path;  // "" when refused
  };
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

}  // namespace
}  // namespace platform
