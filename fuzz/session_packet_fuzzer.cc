// The session protocol's accepting side: any packets, from any number of
// connections, reach the children of a listening session.
//
// The input is a run of frames [uint8 n][n bytes]. A frame of the single
// byte 0xFE opens a new connection (the next frames go to it), 0xFF moves
// the clock by a second and runs the loop; any other frame is delivered as
// one packet body to the current connection. Logins with a non-empty user
// name are accepted, and every message an established child receives is
// sent back. Checked: nothing crashes or leaks, every packet a child writes
// is well formed and of a kind the accepting side sends, and the decoder's
// fields encode back to what they were read from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/ipc/listening_session.h"
#include "common/base/message_loop.h"
#include "common/base/ipc/session.h"
#include "common/base/ipc/session_packets.h"
#include "testing/session_test_support.h"

namespace {

using base::Session;
using base::SessionPacket;
using base::SessionPacketStatus;
using base::test::PacketWire;

// Sends every message back on the session it came from.
class Echo : public base::TransportListener {
 public:
  explicit Echo(Session* session) : session_(session) {}
  void OnData(const uint8_t* data, uint32_t size) override { session_->Send(data, size); }

 private:
  Session* session_;
};

class Owner : public base::SessionLoginHandler {
 public:
  base::NetError OnLoginRequest(const base::SessionLoginRequest& request,
                                std::unique_ptr<Session>& child) override {
    if (request.user_name.empty()) return base::net::ERR_NETWORK_ACCESS_DENIED;
    child->SetUser(1, 1);
    echoes.push_back(std::make_unique<Echo>(child.get()));
    child->set_listener(echoes.back().get());
    sessions.push_back(std::move(child));
    return base::net::OK;
  }
  std::vector<std::unique_ptr<Session>> sessions;  // before the echoes: destroyed after them
  std::vector<std::unique_ptr<Echo>> echoes;
};

// The fields of a decoded packet encode back to the same fields.
void CheckRoundTrip(const uint8_t* body, uint32_t size) {
  SessionPacket packet;
  if (base::DecodeSessionPacket(body, size, &packet) != SessionPacketStatus::kOk) return;
  uint8_t buffer[base::kDataPacketBufferSize + base::kControlPacketBufferSize];
  uint32_t length = 0;
  switch (packet.kind) {
    case base::kCreateRequest:
      length = base::EncodeCreateRequest(buffer, sizeof buffer, packet.user_name, packet.password,
                                         packet.force);
      break;
    case base::kRestoreRequest:
      length = base::EncodeRestoreRequest(buffer, sizeof buffer, packet.session_id);
      break;
    case base::kDataLast:
    case base::kDataMore:
      length = base::EncodeDataPacket(buffer, sizeof buffer, packet.kind == base::kDataMore,
                                      packet.sequence, packet.ack, packet.fragment,
                                      packet.fragment_size);
      // Data packets are their fields and nothing else.
      if (length != size + 2 || memcmp(buffer + 2, body, size) != 0) __builtin_trap();
      break;
    case base::kAcknowledgement:
      length = base::EncodeAcknowledgement(buffer, sizeof buffer, packet.ack);
      break;
    case base::kRestoreResponse:
      length = base::EncodeRestoreResponse(buffer, sizeof buffer, packet.result, packet.user_id,
                                           packet.rights);
      break;
    default:
      return;
  }
  SessionPacket again;
  if (base::DecodeSessionPacket(buffer + 2, length - 2, &again) != SessionPacketStatus::kOk ||
      again.kind != packet.kind || again.user_name != packet.user_name ||
      again.password != packet.password || again.force != packet.force ||
      !(again.session_id == packet.session_id) || again.sequence != packet.sequence ||
      again.ack != packet.ack || again.fragment_size != packet.fragment_size)
    __builtin_trap();
}

// What a child may write: responses, data, acknowledgements, whole.
void CheckWritten(const std::vector<base::test::Bytes>& written) {
  for (const base::test::Bytes& packet : written) {
    if (packet.size() < 3 || base::LoadLE16(packet.data()) + 2u != packet.size())
      __builtin_trap();
    SessionPacket decoded;
    if (base::DecodeSessionPacket(packet.data() + 2, static_cast<uint32_t>(packet.size() - 2),
                                  &decoded) != SessionPacketStatus::kOk)
      __builtin_trap();
    switch (decoded.kind) {
      case base::kCreateResponse:
      case base::kRestoreResponse:
      case base::kDataLast:
      case base::kDataMore:
      case base::kAcknowledgement:
      case base::kCloseRequest:
        break;
      default:
        __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static base::test::ScopedFakeTicks* clock = new base::test::ScopedFakeTicks;
  static base::MessagePumpLoop* loop = new base::MessagePumpLoop;
  CheckRoundTrip(data, static_cast<uint32_t>(size));

  PacketWire wire;
  Owner owner;
  {
    base::SessionLimits limits;
    limits.max_message_size = 64 * 1024;
    limits.max_queued_bytes = 256 * 1024;
    auto passive = std::make_unique<base::test::FakePassive>();
    wire.passive = passive.get();
    base::ListeningSession listening(&owner);
    listening.set_limits(limits);
    listening.SetTransport(std::move(passive));
    listening.Open();
    int connections = 0;
    auto connect = [&] {
      wire.passive->Accept(std::make_unique<base::test::PacketPipe>(&wire, PacketWire::kServer,
                                                                    true));
      ++connections;
    };
    connect();
    size_t at = 0;
    while (at < size) {
      size_t n = data[at++];
      if (n > size - at) n = size - at;
      const uint8_t* body = data + at;
      at += n;
      if (n == 1 && body[0] == 0xFE) {
        if (connections < 8) connect();
        continue;
      }
      if (n == 1 && body[0] == 0xFF) {
        clock->Advance(1000);
        loop->DoWork();
        continue;
      }
      base::test::Bytes packet(2 + n);
      base::StoreLE16(packet.data(), static_cast<uint16_t>(n));
      std::copy(body, body + n, packet.begin() + 2);
      wire.Inject(PacketWire::kClient, std::move(packet));
      wire.Pump();
    }
    loop->DoWork();
    CheckWritten(wire.written[PacketWire::kServer]);
  }
  // The listening session has gone; its owner's sessions go after it.
  loop->DoWork();
  return 0;
}
