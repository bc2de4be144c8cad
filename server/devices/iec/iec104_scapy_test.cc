// Cross-checks the APCI we write against an independent decoder: scapy's
// IEC 104 layers (Debian's python3-scapy) must read the same frame kinds
// and sequence numbers from our frames. Skipped where scapy is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "server/devices/iec/iec104.h"
#include "server/devices/iec/iec104_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/test_support.h"

namespace devices::iec {
namespace {

// argv: APDUs in hex; one line per APDU.
constexpr char kIec104Script[] = R"(
import sys
from scapy.contrib.scada.iec104 import (iec104_decode, IEC104_S_Message, IEC104_U_Message)
for text in sys.argv[1:]:
    p = iec104_decode(bytes.fromhex(text))
    if isinstance(p, IEC104_S_Message):
        print('S %d' % p.rx_seq_num)
    elif isinstance(p, IEC104_U_Message):
        names = ['startdt_act', 'startdt_con', 'stopdt_act', 'stopdt_con', 'testfr_act',
                 'testfr_con']
        print('U ' + ' '.join(n for n in names if p.getfieldval(n)))
    else:
        print('I %d %d %d %d' % (p.tx_seq_num, p.rx_seq_num, p.apdu_length, p.type_id))
)";

TEST(Iec104ScapyTest, IndependentDecoderReadsOurFrames) {
  // Runs the same interpreter as the decoding below; a missing python3 gives a nonzero status too,
  // so it also skips.
  if (std::system("/usr/bin/python3 -c 'import scapy.contrib.scada.iec104' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-scapy is not installed";

  test_support::FakeTicks ticks;
  test::FrameUser user;
  Iec104 layer(&user);
  // With w at 1 the single I-frame received below is acknowledged by an S-frame at once, without
  // moving the clock to t2.
  layer.set_w(1);
  layer.OnTimer();
  const uint8_t start_con[] = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
  layer.OnReceive(start_con, sizeof start_con);
  // Set after the start, and chosen for the edges: the first I-frame carries N(S) 32767 and the
  // second wraps to 0, while N(R) 16384 sets the top bit of the 15-bit number.
  layer.SetSequencesForTesting(32767, 16384);
  const InfoObject object = test::Object(M_SP_NA_1, 100, 1);
  layer.SendMonitorObjects(M_SP_NA_1, 1, &object, 1);
  layer.SendMonitorObjects(M_SP_NA_1, 1, &object, 1);
  const test::Octets test_act = test::UFrame(0x43);
  layer.OnReceive(test_act.data(), test_act.size());
  // N(S) 16384 is the one expected next, so the S-frame carries 16385. N(R) 1 acknowledges both
  // I-frames sent, 32767 and 0; without that the STOPDT con below would wait.
  const test::Octets in = test::IFrame(16384, 1, {0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00,
                                                  0x00, 0x01});
  layer.OnReceive(in.data(), in.size());
  const test::Octets stop_act = test::UFrame(0x13);
  layer.OnReceive(stop_act.data(), stop_act.size());
  const test::Octets start_act = test::UFrame(0x07);
  layer.OnReceive(start_act.data(), start_act.size());

  test_support::ScopedTempDir dir("iec104_scapy");
  ASSERT_FALSE(dir.path().empty());
  const std::string script = dir.path() + "/decode.py";
  const std::string output = dir.path() + "/decoded.txt";
  std::ofstream(script) << kIec104Script;
  std::string command = "/usr/bin/python3 " + script;
  // The frames were never taken from the user, so they run from the first STARTDT act to the last
  // STARTDT con in the order sent.
  for (const test::Octets& frame : user.frames) {
    command += ' ';
    for (uint8_t octet : frame) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", octet);
      command += hex;
    }
  }
  // A script that fails on a frame exits nonzero and stops the test here, before the output is
  // compared.
  ASSERT_EQ(std::system((command + " >" + output).c_str()), 0);
  EXPECT_EQ(test_support::ReadFile(output),
            "U startdt_act\n"
            "I 32767 16384 14 1\n"
            "I 0 16384 14 1\n"
            "U testfr_con\n"
            "S 16385\n"
            "U stopdt_con\n"
            "U startdt_con\n");
}

}  // namespace
}  // namespace devices::iec
