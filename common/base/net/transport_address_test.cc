/*
 * Checks how address texts are parsed, edited, written back and turned into transports. Most tests
 * walk a table of cases, and SCOPED_TRACE adds the case's text to a failure message. The creation
 * tests go through CreateChecked, which parses, creates and compares the logged lines, and then
 * examine the concrete transport without opening it. The editing tests judge a change by what
 * ToString writes, and the one for Set also parses that text again.
 */
#include "common/base/net/transport_address.h"

#include <string>

#include "common/base/net/pipe_transport.h"
#include "common/base/net/serial_transport.h"
#include "common/base/net/tcp_transport.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace base {
namespace {

using platform::Parity;
using platform::SerialSettings;
using platform::StopBits;

TEST(TransportAddressTest, ParsesKeysAndValues) {
  struct Case {
    const char* text;
    const char* key;
    // Has is checked apart from the value, because Get answers an empty string both for an absent
    // key and for a bare one such as "passive".
    bool has;
    const char* value;
    int32_t number;
    TransportAddress::Kind kind;
  };
  const Case kCases[] = {
      {"tcp;passive;port=2000", "Port", true, "2000", 2000, TransportAddress::kTcp},
      {"tcp;passive;port=2000", "PASSIVE", true, "", 0, TransportAddress::kTcp},
      {"Host = 10.0.0.5 ;Port= 2404", "host", true, "10.0.0.5", 10, TransportAddress::kNone},
      {"a;b=1;a=2", "a", true, "2", 2, TransportAddress::kNone},
      {"a;b=1;a=2", "B", true, "1", 1, TransportAddress::kNone},
      {"x=a=b", "x", true, "a=b", 0, TransportAddress::kNone},
      {"Port=abc", "port", true, "abc", 0, TransportAddress::kNone},
      {"Port=  -12xyz", "port", true, "-12xyz", -12, TransportAddress::kNone},
      {"Port=99999999999", "port", true, "99999999999", INT32_MAX, TransportAddress::kNone},
      {"Name=MiXeD", "name", true, "MiXeD", 0, TransportAddress::kNone},
      {"", "tcp", false, "", 0, TransportAddress::kNone},
      {" ; =5 ;;", "", false, "", 0, TransportAddress::kNone},
      {"PIPE;SERIAL;UDP", "x", false, "", 0, TransportAddress::kUdp},
      {"Pipe;Serial", "x", false, "", 0, TransportAddress::kSerial},
      {"pipe;Name=x", "x", false, "", 0, TransportAddress::kPipe},
      {"udp;TCP", "x", false, "", 0, TransportAddress::kTcp},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.key);
    TransportAddress address = TransportAddress::Parse(c.text);
    EXPECT_EQ(address.Has(c.key), c.has);
    EXPECT_EQ(address.Get(c.key), c.value);
    EXPECT_EQ(address.GetInt(c.key), c.number);
    EXPECT_EQ(address.GetKind(), c.kind);
  }
  EXPECT_EQ(TransportAddress::Parse("").size(), 0u);
  // A blank part, a value without a key and empty parts must leave no entry behind, not even one
  // under an empty key.
  EXPECT_EQ(TransportAddress::Parse(" ; =5 ;;").size(), 0u);
}

// Makes the transport of an address and checks the main logger's lines: the
// complaint, or none.
std::unique_ptr<Transport> CreateChecked(const std::string& text, const char* complaint) {
  // The recorder has to exist before the transport is made, or a line written by CreateTransport
  // would be missed.
  test_support::MainLogRecorder log;
  std::unique_ptr<Transport> transport = TransportAddress::Parse(text).CreateTransport();
  std::vector<std::string> complaints;
  if (complaint != nullptr) complaints.push_back(complaint);
  // Whole lists are compared, so with a null complaint any logged line fails the case, and with a
  // complaint a second line does.
  EXPECT_EQ(log.lines(), complaints);
  return transport;
}

TEST(TransportAddressTest, CreatesTcpTransports) {
  struct Case {
    const char* text;
    bool made;
    bool active;
    const char* host;
    uint16_t port;
    const char* complaint;
  };
  // "Passive=0" still listens, since the presence of the key counts and not its value. Port 0 is
  // accepted only together with "Passive", and there only when written out: "Port=" is refused
  // even for a listener. 65535 is the last port accepted and 65536 the first one out of range.
  const Case kCases[] = {
      {"tcp;passive;port=2000", true, false, "localhost", 2000, nullptr},
      {"Host = 10.0.0.5 ;Port= 2404", true, true, "10.0.0.5", 2404, nullptr},
      {"TCP;Active;Host=127.0.0.1;Port=2404", true, true, "127.0.0.1", 2404, nullptr},
      {"TCP;Passive=0;Port=65535", true, false, "localhost", 65535, nullptr},
      {"TCP;Port=abc", false, false, "", 0, "TCP port is not specified"},
      {"TCP;Port=-5", false, false, "", 0, "TCP port is not specified"},
      {"TCP;Port=0", false, false, "", 0, "TCP port is not specified"},  // a peer needs one
      {"TCP;Passive;Port=0", true, false, "localhost", 0, nullptr},      // the kernel's choice
      {"TCP;Passive;Port=", false, false, "", 0, "TCP port is not specified"},
      {"TCP;Host=a;Port=70000", false, false, "", 0, "TCP port is out of range: 70000"},
      {"TCP;Host=a;Port=65536", false, false, "", 0, "TCP port is out of range: 65536"},
      {"UDP;Port=5000", false, false, "", 0, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<Transport> transport = CreateChecked(c.text, c.complaint);
    // ASSERT leaves the test at the first mismatch, because the lines below use the pointer and
    // must not run on a null one.
    ASSERT_EQ(transport != nullptr, c.made);
    if (!c.made) continue;
    // The cast yields null for a transport of another class, so this also checks that the
    // address's kind chose the class.
    auto* tcp = dynamic_cast<TcpTransport*>(transport.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->is_active(), c.active);
    EXPECT_EQ(tcp->host(), c.host);
    EXPECT_EQ(tcp->port(), c.port);
    EXPECT_FALSE(tcp->is_open());
  }
}

TEST(TransportAddressTest, CreatesSerialTransportsFromPortNamesOnly) {
  struct Case {
    const char* text;
    const char* path;  // null: none made
    // An empty brace stands for a setting that the address does not give. The order is baud rate,
    // byte size, parity, stop bits.
    SerialSettings settings;
    const char* complaint;
  };
  // COM names count from 1 and the devices from 0, so COM3 becomes /dev/ttyS2 and COM0 has no
  // device. Parity words match in any case. A word or number that is not known still sets a value:
  // "bogus" gives no parity and StopBits=3 gives one stop bit. "/dev/tty/../sda" is refused
  // although it begins like a terminal device.
  const Case kCases[] = {
      {"SERIAL;Name=COM3;BaudRate=9600;Parity=even", "/dev/ttyS2", {9600, {}, Parity::kEven, {}},
       nullptr},
      {"SERIAL;Name=COM3;StopBits=1.5", "/dev/ttyS2", {{}, {}, {}, StopBits::kOneAndHalf}, nullptr},
      {"SERIAL;Name=COM3;Parity=No", "/dev/ttyS2", {{}, {}, Parity::kNone, {}}, nullptr},
      {"SERIAL;Name=com1;ByteSize=7;Parity=bogus;StopBits=3", "/dev/ttyS0",
       {{}, 7, Parity::kNone, StopBits::kOne}, nullptr},
      {"SERIAL;Name=/dev/ttyUSB0;Parity=Mark;StopBits=2", "/dev/ttyUSB0",
       {{}, {}, Parity::kMark, StopBits::kTwo}, nullptr},
      {"SERIAL;Name=/dev/pts/7;Parity=SPACE", "/dev/pts/7", {{}, {}, Parity::kSpace, {}}, nullptr},
      {"SERIAL", nullptr, {}, "Serial port name is not specified"},
      {"SERIAL;Name=/etc/passwd", nullptr, {}, "Serial port name is not valid: \"/etc/passwd\""},
      {"SERIAL;Name=/dev/tty/../sda", nullptr, {},
       "Serial port name is not valid: \"/dev/tty/../sda\""},
      {"SERIAL;Name=COM0", nullptr, {}, "Serial port name is not valid: \"COM0\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<Transport> transport = CreateChecked(c.text, c.complaint);
    ASSERT_EQ(transport != nullptr, c.path != nullptr);
    if (c.path == nullptr) continue;
    auto* serial = dynamic_cast<SerialTransport*>(transport.get());
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->device_path(), c.path);
    EXPECT_EQ(serial->settings(), c.settings);
    EXPECT_EQ(serial->GetName(), "Serial");
  }
}

TEST(TransportAddressTest, CreatesPipeTransportsFromPlainNamesOnly) {
  // The directory and the variable are set up before any transport is made, because the names
  // expected below lie under this directory.
  test_support::ScopedTempDir data("pipes");
  test_support::ScopedEnv env("SCADA_DATA_DIR", data.path().c_str());
  struct Case {
    const char* text;
    bool made;
    bool creates;
    const char* complaint;
  };
  // Dots, dashes and underscores are allowed inside a name, but a slash or the name ".." is not,
  // so a name cannot lead out of the pipe directory. As with TCP, "Passive=0" counts as passive
  // and creates the pipe.
  const Case kCases[] = {
      {"PIPE;Name=x;Passive=0", true, true, nullptr},
      {"pipe;name=link-1.a_b", true, false, nullptr},
      {"PIPE", false, false, "Pipe name is not specified"},
      {"PIPE;Name=../x", false, false, "Pipe name is not valid: \"../x\""},
      {"PIPE;Name=a/b", false, false, "Pipe name is not valid: \"a/b\""},
      {"PIPE;Name=..", false, false, "Pipe name is not valid: \"..\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<Transport> transport = CreateChecked(c.text, c.complaint);
    ASSERT_EQ(transport != nullptr, c.made);
    if (!c.made) continue;
    auto* pipe = dynamic_cast<PipeTransport*>(transport.get());
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->creates(), c.creates);
    std::string name = TransportAddress::Parse(c.text).Get("Name");
    EXPECT_EQ(pipe->GetName(), "PIPE " + data.path() + "/pipes/" + name);
  }
}

TEST(TransportAddressTest, ToStringWritesTheKindThenTheOptionsInTheirOrder) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Known options get the fixed spelling and order. "stopbits" is not among them, so it follows
  // with the spelling it was given. Other keys are sorted without regard to case, hence Alpha,
  // beta, zeta. In "udp;tcp;port=5" the kind is TCP, and "udp" is left over as an ordinary key. An
  // empty value is written as a bare key, so "Host=" becomes "Host".
  const Case kCases[] = {
      {"tcp;port=2404;host=10.0.0.5", "TCP;Host=10.0.0.5;Port=2404"},
      {"Port=2000;Host=a", ""},  // no kind
      {"", ""},
      {"serial;parity=Even;name=COM3;baudrate=9600;bytesize=8;stopbits=2",
       "SERIAL;Name=COM3;BaudRate=9600;ByteSize=8;Parity=Even;stopbits=2"},
      {"PIPE;passive;Name=scada", "PIPE;Passive;Name=scada"},
      {"tcp;zeta=1;Alpha;beta=2;active", "TCP;Active;Alpha;beta=2;zeta=1"},
      {"udp;tcp;port=5", "TCP;Port=5;udp"},  // the kind is the first of the four
      {"Tcp;Host=;FlowControl=Hard", "TCP;Host;FlowControl=Hard"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TransportAddress::Parse(c.text).ToString(), c.written);
  }
}

TEST(TransportAddressTest, SetActiveAndSetKindLeaveOneOfTheirKeys) {
  TransportAddress address = TransportAddress::Parse("tcp;passive;host=a;port=1");
  address.SetActive(true);
  EXPECT_EQ(address.ToString(), "TCP;Active;Host=a;Port=1");
  address.SetActive(false);
  EXPECT_EQ(address.ToString(), "TCP;Passive;Host=a;Port=1");

  address.SetKind(TransportAddress::kPipe);
  EXPECT_EQ(address.GetKind(), TransportAddress::kPipe);
  EXPECT_EQ(address.ToString(), "PIPE;Passive;Host=a;Port=1");
  address.SetKind(TransportAddress::kUdp);
  EXPECT_EQ(address.ToString(), "UDP;Passive;Host=a;Port=1");
  // Without a kind ToString writes nothing, whatever other keys the address holds.
  address.SetKind(TransportAddress::kNone);
  EXPECT_EQ(address.GetKind(), TransportAddress::kNone);
  EXPECT_EQ(address.ToString(), "");

  // All four kind names are present at first. A "TCP" or "UDP" left behind would come before
  // "SERIAL" in the search for the kind, so the other three must go.
  TransportAddress mixed = TransportAddress::Parse("pipe;Serial;UDP;tcp");
  mixed.SetKind(TransportAddress::kSerial);
  EXPECT_EQ(mixed.ToString(), "SERIAL");
  EXPECT_EQ(mixed.size(), 1u);
}

// What Set accepts comes back alike through ToString and Parse; what the
// text form cannot carry is refused and changes nothing.
TEST(TransportAddressTest, SetKeepsTheTextFormAndRemoveDropsAnySpelling) {
  struct Case {
    const char* key;
    const char* value;
    bool accepted;
  };
  // A '=' is fine in a value, because parsing splits at the first one, but not in a key. Bytes
  // outside ASCII pass, while a line feed and 0x7f are refused as control characters.
  const Case kCases[] = {
      {"Host", "10.0.0.5", true},
      {"Host", "", true},
      {"Host", "a=b", true},
      {"Host", "узел", true},
      {"FlowControl", "XON/XOFF", true},
      {"Host", "a;Port=1", false},
      {"Host", "a\nb", false},
      {"Host", "a\x7f", false},
      {"", "1", false},
      {"Po=rt", "1", false},
      {" Port", "1", false},
      {"Po;rt", "1", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    // Each case starts from a fresh address, so a refused Set can be checked against the text it
    // began with.
    TransportAddress address = TransportAddress::Parse("TCP;Port=2000");
    EXPECT_EQ(address.Set(c.key, c.value), c.accepted);
    const TransportAddress back = TransportAddress::Parse(address.ToString());
    // An equal count shows that the written text did not split into extra parts or lose one.
    EXPECT_EQ(back.size(), address.size());
    if (c.accepted) {
      EXPECT_TRUE(back.Has(c.key));
      EXPECT_EQ(back.Get(c.key), c.value);
    } else {
      EXPECT_EQ(address.ToString(), "TCP;Port=2000");
    }
  }

  // The key is held as "parity", set as "PARITY" and removed as "Parity", and all three must reach
  // the same entry. Removing the absent "StopBits" changes nothing.
  TransportAddress address = TransportAddress::Parse("SERIAL;Name=COM1;parity=Even");
  ASSERT_TRUE(address.Set("PARITY", "Odd"));
  EXPECT_EQ(address.ToString(), "SERIAL;Name=COM1;Parity=Odd");
  address.Remove("Parity");
  address.Remove("StopBits");
  EXPECT_EQ(address.ToString(), "SERIAL;Name=COM1");
}

TEST(TransportAddressTest, ParsesComPortNumbers) {
  struct Case {
    const char* text;
    uint32_t number;
  };
  // 4294967295 is the largest uint32_t, and one more gives 0 instead of wrapping around. "COM0"
  // also gives 0, so a result of 0 never names a port. The prefix must be in capitals here,
  // although the serial test above accepts "com1" as a port name.
  const Case kCases[] = {
      {"COM1", 1},         {"COM256", 256},   {"COM0", 0},       {"COM4294967295", 4294967295u},
      {"COM4294967296", 0}, {"COM", 0},       {"com3", 0},       {"COM3 ", 0},
      {"COM-1", 0},        {"COM+1", 0},      {"COM 1", 0},      {"LPT1", 0},
      {"", 0},             {"COM1x", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseComPortNumber(c.text), c.number);
  }
}

}  // namespace
}  // namespace base
