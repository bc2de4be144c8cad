// An IEC link's session over untrusted octets: the frame parser, the
// optional CRC trailer, the IEC 104 link layer and the session's handling
// of every decoded ASDU (values stored in the stations, commands,
// interrogations and clock synchronisations refused or handed to the
// stations' states). The first octet chooses the role, the CRC setting,
// ANONYMOUS and the field sizes; the rest is the link steps' script (feed
// octets, let time pass and run the loop, queue an object). Nothing may
// crash or leak, whatever the peer sends.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/base/message_loop.h"
#include "fuzz/iec_link_steps.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_session.h"
#include "server/devices/iec/iec_session_test_support.h"
#include "testing/comm_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/item_test_support.h"

namespace {

using namespace devices::iec;

using Station = test::TestStation;

void Run(const uint8_t* data, size_t size) {
  const uint8_t settings = data[0];
  data += 1;
  size -= 1;
  test_support::FakeTicks ticks;
  base::IoMessageLoop loop;
  IecLink link;
  Station one(&link, 1);
  Station two(&link, 2);
  link.AddStation(&one);
  link.AddStation(&two);
  auto record = model::MakeRecord<model::IecLinkRecord>(1);
  record.transport.Set("PIPE");  // never connects by itself
  record.protocol = 0;
  record.collect_data = settings & 1;
  record.crc_protection = (settings >> 1) & 1;
  record.anonymous = (settings >> 2) & 1;
  record.mode = (settings >> 3) & 1 ? 2 : 0;
  record.len_dev = (settings >> 4) & 1 ? 1 : 0;
  record.len_cot = (settings >> 5) & 1 ? 1 : 0;
  record.len_addr = static_cast<uint8_t>((settings >> 6) & 3);
  link.Initialize({model::TABLE_IEC_LINK, 1}, &record);
  auto owned = std::make_unique<base::test::ScriptedStream>(true);
  base::test::ScriptedStream* stream = owned.get();
  {
    IecSession session(&link, std::move(owned));
    devices::iec::fuzz::RunLinkSteps(
        session.link_layer(), data, size,
        [&](const uint8_t* bytes, size_t n) {
          stream->Feed(std::vector<uint8_t>(bytes, bytes + n));
          return true;
        },
        [&] { loop.DoWork(); });
    for (Station* station : {&one, &two}) {
      // A qualifier outside 20..36 never picks a group.
      if (station->last_state != nullptr && station->last_state->highest_group > 16) abort();
    }
  }
  link.Disconnect();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 14) return 0;
  Run(data, size);
  return 0;
}
