// Fakes for testing sessions without sockets: a clock the test moves, a
// "wire" of whole packets between a connecting session and a listening
// session that the test pumps by hand (and can cut), a login handler that
// answers as it is told, and an IPC connection that writes down what routed
// ends send. Header-only and free of the test framework,
// so the fuzz targets use it too.
//
// Thread contract: the test's thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/base/ipc/listening_session.h"
#include "common/base/ipc/route_map.h"
#include "common/base/ipc/session.h"
#include "common/base/ipc/session_packets.h"
#include "common/base/string_util.h"
#include "common/base/ticks.h"
#include "common/base/net/transport.h"
#include "testing/fake_ticks.h"

namespace base {
namespace test {

// Replaces the monotonic clock for its lifetime; time moves only by Advance.
using ScopedFakeTicks = test_support::FakeTicks;

class PacketPipe;

// The passive transport of a listening session: the wire hands it the server
// end of every connection that the client end opens.
class FakePassive : public Transport {
 public:
  FakePassive() : Transport(false) {}
  NetError Open() override {
    open_ = true;
    return net::OK;
  }
  void Close() override { open_ = false; }
  int Read(uint8_t*, uint32_t) override { return net::ERR_NOT_IMPLEMENTED; }
  int Write(const uint8_t*, uint32_t) override { return net::ERR_NOT_IMPLEMENTED; }
  std::string GetName() const override { return "passive"; }
  bool IsMessageOriented() const override { return true; }

  void Accept(std::unique_ptr<Transport> connection) {
    if (open_ && listener_ != nullptr) listener_->OnAccepted(connection);
  }
};

using Bytes = std::vector<uint8_t>;

// The bytes of a data packet carrying `fragment`.
inline Bytes DataPacket(uint16_t sequence, uint16_t ack, const Bytes& fragment,
                        bool more = false) {
  uint8_t buffer[kDataPacketBufferSize];
  const uint32_t size = EncodeDataPacket(buffer, sizeof buffer, more, sequence, ack,
                                         fragment.data(), static_cast<uint32_t>(fragment.size()));
  return Bytes(buffer, buffer + size);
}

// The bytes of an acknowledgement.
inline Bytes AckPacket(uint16_t ack) {
  uint8_t buffer[kControlPacketBufferSize];
  return Bytes(buffer, buffer + EncodeAcknowledgement(buffer, sizeof buffer, ack));
}

// A message whose bytes tell its number and size apart from any other.
inline Bytes Message(uint32_t number, uint32_t size) {
  Bytes message(size);
  for (uint32_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(number * 31 + i);
  return message;
}

// Whole packets between the client end (side 0) and the server end (side 1)
// of one connection at a time. Packets stay on the wire until Pump.
class PacketWire {
 public:
  enum Side { kClient = 0, kServer = 1 };

  // Set by the test: where Open of the client end connects.
  FakePassive* passive = nullptr;
  // Everything each side has written, for the test to read.
  std::vector<Bytes> written[2];
  // Packets waiting for the other side.
  std::deque<Bytes> in_flight[2];
  // The side closed its end: once its packets are delivered, the other end
  // hears OnClosed(OK).
  bool closing[2] = {false, false};
  PacketPipe* ends[2] = {nullptr, nullptr};

  // Delivers waiting packets both ways until none are left or `limit`
  // packets went; the number delivered.
  int Pump(int limit = 1 << 30);
  // Delivers the next packet from `from` only; false when none waits.
  bool DeliverOne(Side from);
  // Puts a packet on the wire as if `from` had written it.
  void Inject(Side from, Bytes packet) { in_flight[from].push_back(std::move(packet)); }
  // The connection breaks: waiting packets are lost and each end hears
  // OnClosed(error) (the server end first).
  void Cut(NetError error = net::ERR_CONNECTION_RESET);
};

// One end of the wire, message-oriented like a framed stream.
class PacketPipe : public Transport {
 public:
  PacketPipe(PacketWire* wire, PacketWire::Side side, bool open) : wire_(wire), side_(side) {
    open_ = open;
    wire_->ends[side_] = this;
  }
  ~PacketPipe() override {
    if (wire_->ends[side_] == this) wire_->ends[side_] = nullptr;
  }

  // Client end: connects through the wire's passive transport, which gets
  // a new server end, and reports OnOpened.
  NetError Open() override {
    if (side_ != PacketWire::kClient || wire_->passive == nullptr || !wire_->passive->is_open())
      return net::ERR_CONNECTION_REFUSED;
    wire_->ends[side_] = this;
    wire_->in_flight[0].clear();
    wire_->in_flight[1].clear();
    wire_->closing[0] = wire_->closing[1] = false;
    ++opens;
    wire_->passive->Accept(std::make_unique<PacketPipe>(wire_, PacketWire::kServer, true));
    open_ = true;
    if (listener_ != nullptr) listener_->OnOpened();
    return net::OK;
  }
  void Close() override {
    if (open_ && wire_->ends[side_] == this) wire_->closing[side_] = true;
    open_ = false;
  }
  int Read(uint8_t*, uint32_t) override { return net::ERR_NOT_IMPLEMENTED; }
  int Write(const uint8_t* data, uint32_t size) override {
    if (!open_) return net::ERR_SOCKET_NOT_CONNECTED;
    if (fail_writes) return net::ERR_CONNECTION_RESET;
    wire_->written[side_].emplace_back(data, data + size);
    wire_->in_flight[side_].emplace_back(data, data + size);
    return static_cast<int>(size);
  }
  std::string GetName() const override {
    return side_ == PacketWire::kClient ? "client pipe" : "server pipe";
  }
  bool IsMessageOriented() const override { return true; }

  void Receive(const Bytes& packet) {
    if (open_ && listener_ != nullptr)
      listener_->OnData(packet.data(), static_cast<uint32_t>(packet.size()));
  }
  void Break(NetError error);

  int opens = 0;
  bool fail_writes = false;

 private:
  PacketWire* wire_;
  PacketWire::Side side_;
};

inline void PacketPipe::Break(NetError error) {
  if (!open_) return;
  open_ = false;
  if (listener_ != nullptr) listener_->OnClosed(error);
}

inline bool PacketWire::DeliverOne(Side from) {
  if (in_flight[from].empty()) {
    if (!closing[from]) return false;
    closing[from] = false;
    if (PacketPipe* to = ends[1 - from]) to->Break(net::OK);
    return true;
  }
  Bytes packet = std::move(in_flight[from].front());
  in_flight[from].pop_front();
  if (PacketPipe* to = ends[1 - from]) to->Receive(packet);
  return true;
}

inline int PacketWire::Pump(int limit) {
  int delivered = 0;
  auto waiting = [this](int side) { return !in_flight[side].empty() || closing[side]; };
  while (delivered < limit && (waiting(0) || waiting(1))) {
    for (Side from : {kClient, kServer}) {
      if (delivered < limit && DeliverOne(from)) ++delivered;
    }
  }
  return delivered;
}

inline void PacketWire::Cut(NetError error) {
  in_flight[0].clear();
  in_flight[1].clear();
  closing[0] = closing[1] = false;
  PacketPipe* server = ends[kServer];
  PacketPipe* client = ends[kClient];
  if (server != nullptr) server->Break(error);
  if (client != nullptr && ends[kClient] == client) client->Break(error);
}

// Answers every login with `answer`; on acceptance sets user 7 with rights
// 1, makes `listener` the child's listener and, when `take` is set, takes
// the child into `sessions`.
class FakeLoginHandler : public SessionLoginHandler {
 public:
  NetError OnLoginRequest(const SessionLoginRequest& request,
                          std::unique_ptr<Session>& child) override {
    requests.push_back(request);
    if (answer != net::OK) return answer;
    child->SetUser(user_id, rights);
    child->set_listener(listener);
    if (take) sessions.push_back(std::move(child));
    return net::OK;
  }

  NetError answer = net::OK;
  int32_t user_id = 7;
  int32_t rights = 1;
  bool take = true;
  TransportListener* listener = nullptr;
  std::vector<SessionLoginRequest> requests;
  std::vector<std::unique_ptr<Session>> sessions;
};

// Keeps each message sent as hex; throws kResultFail-like codes on demand.
class RecordingConnection : public IpcConnection {
 public:
  bool IsConnected() const override { return connected; }
  int Send(const Pickle& message) override {
    if (throw_code != 0) throw throw_code;
    sent.push_back(HexDump(message.data(), message.size()));
    return 0;
  }

  bool connected = true;
  int32_t throw_code = 0;
  std::vector<std::string> sent;
};

}  // namespace test
}  // namespace base
