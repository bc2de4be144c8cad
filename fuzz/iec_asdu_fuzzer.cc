// The IEC 60870-5 ASDU decoder over untrusted octets, for every combination
// of field sizes a link may be configured with (the first input octet picks
// one). Whatever decodes must encode again to octets that decode to the same
// header and the same number of objects, and its time tags and values must
// convert and print without fault. The link layer's decoder also takes the
// same octets, as a master or a controlled station (the first octet's top
// bit): it may refuse them (a std::runtime_error), and every buffer it
// borrows for a reply goes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "server/devices/iec/asdu.h"
#include "server/devices/iec/iec_link_layer.h"
#include "server/devices/iec/iec_test_support.h"
#include "server/devices/iec/iec_util.h"

namespace {

using namespace devices::iec;

void ThroughTheLinkLayer(const uint8_t* data, size_t size, const FieldSizes& sizes, bool master) {
  test::LendingUser user;
  {
    test::ImmediateLayer layer(&user);
    layer.set_sizes(sizes);
    layer.set_master(master);
    try {
      layer.OnReceive(data, static_cast<uint32_t>(size));
    } catch (const std::runtime_error&) {
      // refused: the session would end the connection
    }
    for (const auto& octets : layer.sent) {
      if (octets.size() > 255) abort();
    }
  }
  if (user.live != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0] % 12;
  const FieldSizes sizes = {static_cast<uint8_t>(1 + choice % 3),
                            static_cast<uint8_t>(1 + (choice / 3) % 2),
                            static_cast<uint8_t>(1 + choice / 6)};
  ThroughTheLinkLayer(data + 1, size - 1, sizes, (data[0] & 0x80) != 0);
  Asdu asdu;
  const AsduError error = DecodeAsdu(data + 1, size - 1, sizes, &asdu);
  if (error != AsduError::kOk) {
    if (!asdu.objects.empty()) abort();
    return 0;
  }

  for (const InfoObject& object : asdu.objects) {
    (void)TimeTagToFileTime(object.time, 130'014'683'999'990'000ull);
    (void)TimeTagText(object.time);
    (void)ValueText(object);
    (void)ValueAsNumber(object);
    (void)IsGoodQuality(object);
  }

  uint8_t buffer[300];
  base::ByteWriter writer = base::ByteWriter::ForWriting(buffer, sizeof buffer);
  EncodeAsdu(asdu, sizes, &writer);
  if (writer.size() != size - 1) abort();
  Asdu again;
  if (DecodeAsdu(buffer, writer.size(), sizes, &again) != AsduError::kOk) abort();
  if (!(again.header == asdu.header) || again.objects.size() != asdu.objects.size()) abort();
  return 0;
}
