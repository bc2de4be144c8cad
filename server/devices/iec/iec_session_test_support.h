// For the tests and the fuzz target of the IEC session: a station whose
// state on a connection records, as lines, what the session hands it, and
// answers requests of the upstream master with their positive causes; the
// IEC_LINK and IEC_DEV rows the tests and benchmarks configure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "common/model/record_types.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_session.h"
#include "testing/item_test_support.h"

namespace devices::iec::test {

// An IEC_LINK row over `transport`: PROTOCOL `protocol` (0: IEC 104, 1:
// FT1.2) and COLLECT_DATA `collect_data` (0: controlled station), MODE 0,
// no CRC, the protocol's own field sizes and every other field not set.
inline model::IecLinkRecord LinkRecord(const std::string& transport, uint8_t collect_data,
                                       uint8_t protocol = 0) {
  auto record = model::MakeRecord<model::IecLinkRecord>(1);
  record.transport.Set(transport);
  record.protocol = protocol;
  record.collect_data = collect_data;
  record.mode = 0;
  record.crc_protection = 0;
  record.len_dev = record.len_cot = record.len_addr = 0;
  return record;
}

// The IEC_DEV row `id` of common address `ca`, without poll periods.
inline model::IecDevRecord DeviceRecord(int32_t id, uint16_t ca) {
  model::IecDevRecord dev = model::MakeRecord<model::IecDevRecord>(id);
  dev.addr = ca;
  for (uint16_t& poll : dev.poll) poll = 0xFFFF;
  return dev;
}

class RecordingState : public IecStationState {
 public:
  using IecStationState::IecStationState;
  uint8_t OnSlaveWrite(const AsduHeader& header, const InfoObject&, bool) override {
    calls.push_back(base::StringPrintf("slave write ca=%u", header.common_address));
    return kCauseActivationConfirm;
  }
  uint8_t OnSlaveWriteCancel(const AsduHeader&, const InfoObject&) override {
    calls.push_back("slave cancel");
    return kCauseDeactivationConfirm;
  }
  void OnMasterWriteAnswer(const AsduHeader& header, const InfoObject&, bool) override {
    calls.push_back(base::StringPrintf("master answer cot=%u", header.cause));
  }
  void OnClockAnswer(const AsduHeader& header) override {
    calls.push_back(base::StringPrintf("clock answer cot=%u", header.cause));
  }
  uint8_t OnSlaveInterrogation(uint8_t group) override {
    calls.push_back(base::StringPrintf("slave interrogation %u", group));
    if (group > highest_group) highest_group = group;
    return kCauseActivationConfirm;
  }
  uint8_t OnSlaveInterrogationStop(uint8_t group) override {
    calls.push_back(base::StringPrintf("slave interrogation stop %u", group));
    return kCauseDeactivationConfirm;
  }
  void OnInterrogationAnswer(const AsduHeader& header, uint8_t group) override {
    calls.push_back(base::StringPrintf("interrogation answer cot=%u group=%u", header.cause, group));
    if (group > highest_group) highest_group = group;
  }
  uint8_t OnSlaveRead(uint32_t ioa) override {
    calls.push_back(base::StringPrintf("slave read %u", ioa));
    return 0;
  }
  void ClearQueues() override { calls.push_back("clear"); }

  std::vector<std::string> calls;
  uint8_t highest_group = 0;  // the largest group handed over
};

class TestStation : public IecStation {
 public:
  TestStation(IecLink* link, uint16_t common_address, uint16_t link_address = 0xFFFF)
      : IecStation(link) {
    common_address_ = common_address;
    link_address_ = link_address;
  }
  void Initialize(model::RowRef, const void*) override {}
  std::unique_ptr<IecStationState> CreateState(IecSession* session) override {
    auto state = std::make_unique<RecordingState>(this, session);
    last_state = state.get();
    return state;
  }
  void RestartDataTimer() override { ++data_timer_restarts; }

  RecordingState* last_state = nullptr;  // owned by its session
  int data_timer_restarts = 0;
};

}  // namespace devices::iec::test
