// Cross-checks the codec against an independent decoder: the IEC 104
// layers of scapy (Debian's python3-scapy) read the octets we write, and
// what they see must be what our decoder sees. Skipped where scapy is not
// installed.
#include <stdio.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "server/devices/iec/asdu.h"
#include "server/devices/iec/iec_test_support.h"
#include "testing/test_support.h"

namespace devices::iec {
namespace {

// Octets of the object address, the cause and the common address, in that order. The decoder in
// the script fixes these widths itself, so other sizes cannot be cross-checked here.
constexpr FieldSizes kScapyIec104 = {3, 2, 2};

// argv: ASDUs in hex. One line per ASDU: header, then per object its
// address, value, IV and time tag fields.
constexpr char kScript[] = R"(
import sys
from scapy.contrib.scada.iec104 import IEC104_I_Message
for text in sys.argv[1:]:
    asdu = bytes.fromhex(text)
    p = IEC104_I_Message(bytes([0x68, len(asdu) + 4, 0, 0, 0, 0]) + asdu)
    parts = ['%d %d %d %d %d' % (p.type_id, p.sq, p.num_io, p.cot, p.common_asdu_address)]
    for i, io in enumerate(p.io):
        f = {d.name: io.getfieldval(d.name) for d in io.fields_desc}
        ioa = p.information_object_address + i if p.sq else f['information_object_address']
        value = '-'
        for key in ('spi_value', 'scaled_value', 'normed_value', 'counter_value', 'scs', 'qoi'):
            if key in f:
                v = f[key]
                value = '%g' % v if isinstance(v, float) else str(int(v))
                break
        item = '%d %s %s' % (ioa, value, f.get('iv', '-'))
        if 'hours' in f:
            item += ' %d %d %d %d %d %d %d' % (f['sec_milli'], f['minutes'], f['hours'],
                f['day_of_month'], f['weekday'], f['month'], f['year'])
        elif 'sec_milli' in f:
            item += ' %d %d %d' % (f['sec_milli'], f['minutes'], f['iv_time'])
        parts.append(item)
    print(' | '.join(parts))
)";

// Imports the same module with the same interpreter as the test does later, so exit status 0 means
// both are there. A missing python3 makes the shell return non-zero and leads to the same skip as
// a missing module.
bool ScapyAvailable() {
  return std::system("/usr/bin/python3 -c 'import scapy.contrib.scada.iec104' >/dev/null 2>&1") ==
         0;
}

// The same line from our decoder's view of the octets.
std::string OurLine(const Asdu& asdu) {
  char text[128];
  const AsduHeader& h = asdu.header;
  // A count octet of 0x83 prints as sequence 1 and count 3. The cause is masked because flag bits,
  // such as the negative one, share its octet.
  std::snprintf(text, sizeof text, "%d %d %d %d %u", h.type, h.sequence() ? 1 : 0, h.count(),
                h.cause & kCauseMask, h.common_address);
  std::string line = text;
  const TypeLayout* layout = FindTypeLayout(h.type);
  for (const InfoObject& object : asdu.objects) {
    std::string value = "-";
    // The state of a single point is bit 0 of the quality octet, not part of `value`: for a
    // monitoring type, 0x81 prints as value 1 and IV 1.
    if (object.kind == kSinglePoint) value = std::to_string(object.quality & 1);
    else if (object.kind == kSignedInteger) value = std::to_string(int32_t(object.value));
    else if (object.kind == kFloat) {
      // `value` holds the bit pattern of the float, so it is reinterpreted, not converted. The
      // script formats floats with "%g" too, which makes the two texts comparable.
      std::snprintf(text, sizeof text, "%g", double(std::bit_cast<float>(object.value)));
      value = text;
    } else if (h.type == C_IC_NA_1) value = std::to_string(object.quality);
    const std::string iv = layout->monitoring ? std::to_string(object.quality >> 7) : "-";
    std::snprintf(text, sizeof text, " | %u %s %s", object.ioa, value.c_str(), iv.c_str());
    line += text;
    const TimeTag& t = object.time;
    if (t.kind == kTimeTagCp56) {
      // Our tag keeps the full year while the octets carry two digits, so 2012 is printed as 12 to
      // match the script.
      std::snprintf(text, sizeof text, " %d %d %d %d %d %d %d", t.milliseconds, t.minute, t.hour,
                    t.day, t.day_of_week, t.month, t.year % 100);
      line += text;
    } else if (t.kind == kTimeTagCp24) {
      std::snprintf(text, sizeof text, " %d %d %d", t.milliseconds, t.minute,
                    t.flags & kTimeTagInvalid);
      line += text;
    }
  }
  return line;
}

// Both decoders read the same encoded octets, and their text lines are compared one by one. An
// encoder fault that our own decoder would mirror shows up as a difference here.
TEST(AsduScapyTest, IndependentDecoderReadsWhatWeWrite) {
  if (!ScapyAvailable()) GTEST_SKIP() << "python3-scapy is not installed";

  using test::Object;
  TimeTag cp24 = test::Cp24(12, 34567);
  // The time is marked invalid while the object's quality stays 0, so the IV of the value and that
  // of the time differ and a mix-up of the two would show.
  cp24.flags = kTimeTagInvalid;
  const TimeTag cp56 = test::Cp56Sample();

  const std::vector<Asdu> asdus = {
      {{M_SP_NA_1, 0x83, 20, 1}, {Object(1, 100, 0x01), Object(1, 101, 0x00), Object(1, 102, 0x81)}},
      {{M_SP_TA_1, 0x01, 3, 7}, {Object(2, 5000, 0x00, 0, cp24)}},
      {{M_ME_NA_1, 0x01, 3, 1}, {Object(9, 200, 0x00, 0xFFFFFFFEu)}},
      {{M_ME_NB_1, 0x02, 3, 0x1234},
       {Object(11, 200, 0x90, 0xFFFFFFFFu), Object(11, 70000, 0x01, 0x7FFF)}},
      {{M_ME_NC_1, 0x01, 5, 65535}, {Object(13, 0xFFFFFF, 0x00, std::bit_cast<uint32_t>(1.5f))}},
      {{M_IT_NA_1, 0x01, 37, 1}, {Object(15, 400, 0x25, 100000)}},
      {{M_SP_TB_1, 0x01, 3, 1}, {Object(30, 100, 0x80, 0, cp56)}},
      {{M_ME_TD_1, 0x01, 3, 1}, {Object(34, 200, 0x00, 0xFFFF8000u, cp56)}},
      {{M_ME_TF_1, 0x82, 3, 1},
       {Object(36, 300, 0x00, std::bit_cast<uint32_t>(-2.25f), cp56),
        Object(36, 301, 0x80, std::bit_cast<uint32_t>(1e6f), cp56)}},
      {{M_IT_TB_1, 0x01, 3, 1}, {Object(37, 400, 0x80, 0xFFFFFFFBu, cp56)}},
      {{C_SC_NA_1, 0x01, 6, 1}, {Object(45, 10000, 0x81)}},
      {{C_IC_NA_1, 0x01, 6, 1}, {Object(100, 0, 20)}},
      {{C_CS_NA_1, 0x01, 6, 1}, {Object(103, 0, 0, 0, cp56)}},
  };

  test_support::ScopedTempDir dir("iec_scapy");
  ASSERT_FALSE(dir.path().empty());
  const std::string script = dir.path() + "/decode.py";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before python opens it.
  std::ofstream(script) << kScript;

  std::string command = "/usr/bin/python3 " + script;
  std::vector<std::string> expected;
  for (const Asdu& asdu : asdus) {
    uint8_t buffer[270];
    base::ByteWriter writer = base::ByteWriter::ForWriting(buffer, sizeof buffer);
    EncodeAsdu(asdu, kScapyIec104, &writer);
    Asdu ours;
    // The expected line comes from these decoded octets and not from the sample itself, so the
    // comparison is decoder against decoder.
    ASSERT_EQ(DecodeAsdu(buffer, writer.size(), kScapyIec104, &ours), AsduError::kOk);
    expected.push_back(OurLine(ours));
    command += ' ';
    // Unbroken hex keeps an ASDU one shell word and so one argument of the script. Leading zeros
    // matter, as fromhex takes digits in pairs; `hex` holds two digits and the NUL.
    for (uint32_t i = 0; i < writer.size(); ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", buffer[i]);
      command += hex;
    }
  }

  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> theirs;
  char line[1024];
  // Output is read to its end before pclose, so the script is not cut off while writing. A line
  // longer than the buffer would arrive in two pieces and fail the count check below.
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    theirs.push_back(text);
  }
  // A Python exception gives a non-zero status and is reported here, before the lines are
  // compared.
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_EQ(theirs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(theirs[i], expected[i]) << "ASDU " << i;
}

}  // namespace
}  // namespace devices::iec
