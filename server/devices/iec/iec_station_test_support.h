// What the tests of IEC devices, their states and the transmission map
// share: an IEC 104 link with one device (common address 1) and one
// connection over a scripted stream, on the fake clock, whose loop is never
// run: the test drives the link layer and the state's timer pass itself,
// feeds the peer's APDUs and reads back the ASDUs the connection sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/base/message_loop.h"
#include "common/model/record_types.h"
#include "server/devices/iec/asdu.h"
#include "server/devices/iec/device_state.h"
#include "server/devices/iec/iec104.h"
#include "server/devices/iec/iec104_test_support.h"
#include "server/devices/iec/iec_device.h"
#include "server/devices/iec/iec_session.h"
#include "server/devices/iec/transmit_map.h"
#include "testing/comm_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"

namespace devices::iec::test {

// Remembers how each operation it is in ended.
class Requester : public model::ItemSubscriptionSet {
 public:
  void OnCompleted(model::ItemPublisher*, uint32_t id, base::StatusCode status) override {
    completed[id] = status;
  }
  void OnNotify(model::ItemPublisher*, uint32_t id, int32_t) override { ++notified[id]; }

  std::map<uint32_t, base::StatusCode> completed;
  std::map<uint32_t, int> notified;
};

class StationFixture : public ::testing::Test {
 protected:
  ~StationFixture() override {
    session_.reset();
    device_.reset();
  }

  // The link's and the device's rows as the test wants them, then the
  // connection.
  void Start(bool master, const model::IecDevRecord& dev = DefaultDevice()) {
    // A second start in one test begins a fresh connection.
    session_.reset();
    device_.reset();
    read_ = 0;
    peer_sent_ = 0;
    model::IecLinkRecord link = model::MakeRecord<model::IecLinkRecord>(1);
    link.collect_data = master ? 1 : 0;
    link.max_send = max_send_;
    link.con_timeo = 5;
    link.term_timeo = 20;
    link_.set_logger(&log_);
    link_.Initialize({model::TABLE_IEC_LINK, 1}, &link);
    device_ = std::make_unique<IecDevice>(&link_);
    device_->set_logger(&log_);
    device_->Initialize({model::TABLE_IEC_DEV, 7}, &dev);
    if (install_map) install_map(device_.get());
    Reconnect();
    // The data transfer starts: a master sends STARTDT act and hears its
    // confirmation, a controlled station hears the act.
    if (master) {
      layer()->OnTimer();
      Receive(UFrame(0x0B));
    } else {
      Receive(UFrame(0x07));
    }
    ASSERT_TRUE(layer()->channel_open());
    ASSERT_TRUE(layer()->CanSend());
    Sent();  // the U-frames
  }

  // A new connection of the link in place of session_, the data transfer
  // not started; the earlier one ends first.
  void Reconnect() {
    if (session_) session_->Shut();
    session_.reset();
    read_ = 0;
    peer_sent_ = 0;
    peer_acknowledged_ = 0;
    auto stream = std::make_unique<base::test::ScriptedStream>(true);
    stream_ = stream.get();
    session_ = std::make_unique<IecSession>(&link_, std::move(stream));
  }

  static model::IecDevRecord DefaultDevice() {
    model::IecDevRecord dev = model::MakeRecord<model::IecDevRecord>(7);
    dev.addr = 1;
    dev.sync = 0;
    dev.sync_per = 0xFFFF;
    dev.interrogation_period = 0xFFFF;
    for (uint16_t& poll : dev.poll) poll = 0xFFFF;
    return dev;
  }

  IecLinkLayer* layer() const { return session_->link_layer(); }
  DeviceState* state() const {
    return dynamic_cast<DeviceState*>(session_->FindState(device_->common_address()));
  }
  void Pass() { state()->OnTimerPass(); }

  void Receive(const Octets& frame) { layer()->OnReceive(frame.data(), frame.size()); }
  // The peer acknowledges every I-frame sent so far.
  void AcknowledgeAll() {
    peer_acknowledged_ = static_cast<Iec104*>(layer())->send_sequence();
    Receive(SFrame(peer_acknowledged_));
  }
  // An ASDU from the peer in an I-frame of the next sequence number, with
  // the N(R) of the peer's last acknowledgement.
  void ReceiveAsdu(uint8_t type, uint8_t cause, const InfoObject& object) {
    Asdu asdu;
    asdu.header = {type, 1, cause, 1};
    asdu.objects = {object};
    uint8_t buffer[270];
    base::ByteWriter writer = base::ByteWriter::ForWriting(buffer, sizeof buffer);
    EncodeAsdu(asdu, layer()->sizes(), &writer);
    Receive(IFrame(peer_sent_++, peer_acknowledged_, Octets(buffer, buffer + writer.size())));
  }

  // The ASDUs the connection sent since the last call.
  std::vector<Asdu> Sent() { return SentOn(*stream_, &read_); }
  // The ASDUs written to `stream` from *read on; *read moves past them.
  static std::vector<Asdu> SentOn(const base::test::ScriptedStream& stream, size_t* read) {
    std::vector<Asdu> asdus;
    const std::vector<uint8_t>& bytes = stream.written;
    while (*read + 2 <= bytes.size()) {
      const size_t length = bytes[*read + 1];
      if ((bytes[*read + 2] & 1) == 0) {
        Asdu asdu;
        EXPECT_EQ(DecodeAsdu(bytes.data() + *read + 6, length - 4, FieldSizes{3, 2, 2}, &asdu),
                  AsduError::kOk);
        asdus.push_back(asdu);
      }
      *read += length + 2;
    }
    return asdus;
  }

  test_support::FakeTicks ticks_;
  base::IoMessageLoop loop_;
  test_support::LogRecorder log_;
  uint8_t max_send_ = 100;  // k of the link
  IecLink link_;
  std::function<void(IecDevice*)> install_map;
  std::unique_ptr<IecDevice> device_;
  base::test::ScriptedStream* stream_ = nullptr;
  std::unique_ptr<IecSession> session_;
  size_t read_ = 0;
  uint16_t peer_sent_ = 0;
  uint16_t peer_acknowledged_ = 0;
};

// The items a controlled station serves in the end-to-end tests: TS.1 and
// TIT.2, mapped by IEC_TRANSMIT rows of IEC_DEV 7 to IOA 100 and 200.
struct MappedItems {
  MappedItems() {
    for (const char* name : {"TS.1", "TIT.2"}) {
      keep.emplace_back(std::make_unique<model::ItemLink>());
      keep.back()->Resolve(&metrix, name);
    }
    metrix.Get("TS.1")->row = {model::TABLE_TS, 1};
    metrix.Get("TIT.2")->row = {model::TABLE_TIT, 2};
    const struct {
      int32_t id;
      uint8_t kind;
      int32_t item;
      int32_t ioa;
    } kRows[] = {{1, model::TABLE_TS, 1, 100}, {2, model::TABLE_TIT, 2, 200}};
    for (const auto& row : kRows) {
      auto record = model::MakeRecord<model::IecTransmitRecord>(row.id);
      record.item_tid = row.kind;
      record.item_rid = row.item;
      record.device = 7;
      record.device_item = row.ioa;
      store.schema().GetTable(model::TABLE_IEC_TRANSMIT).InsertRow(&record);
    }
  }
  // Gives the device (IEC_DEV 7) its transmission map.
  void Install(IecDevice* device) {
    auto map = std::make_unique<IecTransmit>();
    map->Initialize(&store, &metrix, 7, device->logger());
    device->SetTransmissionMap(std::move(map));
  }

  model::TestConfigStore store;
  model::TestMetrixData metrix{{"TS.1", "TIT.2"}};
  std::vector<std::unique_ptr<model::ItemLink>> keep;
};

// One object of a command type, as the peer or IoCtrl builds it.
inline InfoObject Command(uint32_t ioa, bool on) {
  InfoObject object;
  object.ioa = ioa;
  object.kind = kSinglePoint;
  object.type = C_SC_NA_1;
  object.quality = on ? 1 : 0;
  return object;
}

}  // namespace devices::iec::test
