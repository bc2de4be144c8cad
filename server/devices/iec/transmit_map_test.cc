#include "server/devices/iec/transmit_map.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/model/tvq.h"

#include "server/devices/iec/iec_station_test_support.h"

namespace devices::iec::test {
namespace {

// A controlled station whose device (IEC_DEV 7) maps TS.1 to IOA 100, TIT.2
// to IOA 200 and TS.3 to IOA 101; a row of another device maps TIT.2 to 300.
class TransmitMapTest : public StationFixture {
 protected:
  TransmitMapTest() {
    for (const char* name : {"TS.1", "TIT.2", "TS.3"}) {
      keep_.emplace_back(std::make_unique<model::ItemLink>());
      keep_.back()->Resolve(&metrix_, name);
    }
    metrix_.Get("TS.1")->row = {model::TABLE_TS, 1};
    metrix_.Get("TIT.2")->row = {model::TABLE_TIT, 2};
    metrix_.Get("TS.3")->row = {model::TABLE_TS, 3};
    AddRow(1, model::TABLE_TS, 1, 7, 100);
    AddRow(2, model::TABLE_TIT, 2, 7, 200);
    AddRow(3, model::TABLE_TS, 3, 7, 101);
    AddRow(4, model::TABLE_TIT, 2, 8, 300);
    install_map = [this](IecDevice* device) {
      auto map = std::make_unique<IecTransmit>();
      map->Initialize(&store_, &metrix_, 7, device->logger());
      map_ = map.get();
      device->SetTransmissionMap(std::move(map));
    };
  }

  void AddRow(int32_t id, uint8_t kind, int32_t item, int32_t device, int32_t ioa) {
    auto record = model::MakeRecord<model::IecTransmitRecord>(id);
    record.item_tid = kind;
    record.item_rid = item;
    record.device = device;
    record.device_item = ioa;
    table().InsertRow(&record);
  }
  model::ConfigTable& table() { return store_.schema().GetTable(model::TABLE_IEC_TRANSMIT); }

  void Emit(const char* name, double value) {
    metrix_.Get(name)->Emit({value, 0, 132'000'000'000'000'000 + ++stamp_, 0});
  }
  // A general interrogation (cause 6), or its deactivation (8).
  void Interrogate(uint8_t cause = kCauseActivation) {
    InfoObject qoi;
    qoi.kind = kNoValue;
    qoi.type = C_IC_NA_1;
    qoi.quality = kQoiGeneral;
    ReceiveAsdu(C_IC_NA_1, cause, qoi);
  }
  // The (type, cause, addresses) of each ASDU sent since the last call.
  struct Seen {
    uint8_t type;
    uint8_t cause;
    std::vector<uint32_t> ioas;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> SentSummary() {
    std::vector<Seen> seen;
    for (const Asdu& asdu : Sent()) {
      Seen one{asdu.header.type, asdu.header.cause, {}};
      for (const InfoObject& object : asdu.objects) one.ioas.push_back(object.ioa);
      seen.push_back(one);
    }
    return seen;
  }

  // The lines of the objects sent ("transmit ..."), from where they begin.
  std::vector<std::string> ObjectLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : log_.lines()) {
      const size_t at = line.find("transmit ");
      if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
  }

  model::TestConfigStore store_;
  model::TestMetrixData metrix_{{"TS.1", "TIT.2", "TS.3"}};
  std::vector<std::unique_ptr<model::ItemLink>> keep_;
  IecTransmit* map_ = nullptr;
  base::FileTime stamp_ = 0;
};

TEST_F(TransmitMapTest, InterrogationIsAnsweredFromTheMapThenTerminated) {
  Emit("TS.1", 1);
  Emit("TIT.2", 12.5);
  Emit("TS.3", 0);
  Start(false);
  Interrogate();
  Pass();
  const std::vector<Seen> expected = {
      {C_IC_NA_1, kCauseActivationConfirm, {0}},
      {M_SP_TB_1, kQoiGeneral, {100}},
      {M_ME_TF_1, kQoiGeneral, {200}},
      {M_SP_TB_1, kQoiGeneral, {101}},
      {C_IC_NA_1, kCauseActivationTermination, {0}},
  };
  EXPECT_EQ(SentSummary(), expected);
  EXPECT_EQ(ObjectLines(), (std::vector<std::string>{
                               "transmit Interrogate: address 100 = 1",
                               "transmit Interrogate: address 200 = 12.5",
                               "transmit Interrogate: address 101 = 0",
                           }));
  // A repeat while one is answered gets a negative confirmation; the
  // running answer goes on to its termination, and the connection stays.
  Interrogate();
  Interrogate();
  Pass();
  const std::vector<Seen> repeated = {
      {C_IC_NA_1, kCauseActivationConfirm, {0}},
      {C_IC_NA_1, kCauseNegative | kCauseActivationConfirm, {0}},
      {M_SP_TB_1, kQoiGeneral, {100}},
      {M_ME_TF_1, kQoiGeneral, {200}},
      {M_SP_TB_1, kQoiGeneral, {101}},
      {C_IC_NA_1, kCauseActivationTermination, {0}},
  };
  EXPECT_EQ(SentSummary(), repeated);
  EXPECT_FALSE(state()->failed());
  Interrogate();
  Pass();
  EXPECT_EQ(SentSummary(), expected);

  // A deactivation stops a running answer (no termination follows) and is
  // refused with P/N when none runs.
  Interrogate();
  Interrogate(kCauseDeactivation);
  Pass();
  Interrogate(kCauseDeactivation);
  Pass();
  EXPECT_EQ(SentSummary(), (std::vector<Seen>{
                               {C_IC_NA_1, kCauseActivationConfirm, {0}},
                               {C_IC_NA_1, kCauseDeactivationConfirm, {0}},
                               {C_IC_NA_1, kCauseNegative | kCauseDeactivationConfirm, {0}},
                           }));
  EXPECT_EQ(state()->slave_interrogation(), -1);
  EXPECT_FALSE(state()->failed());
}

// An interrogation cut short, by a reset process of its station or by a
// re-read of the map, still ends with its termination: right behind the
// reset's confirmation, also when the window was full; the rows not yet
// sent stay unsent. An interrogation that follows the reset at once (in the
// same read, before any pass) is a new one, confirmed and answered whole.
TEST_F(TransmitMapTest, AnInterrogationCutShortEndsWithItsTermination) {
  const auto reset_process = [this] {
    InfoObject qrp;
    qrp.kind = kNoValue;
    qrp.type = C_RP_NA_1;
    qrp.quality = 1;
    ReceiveAsdu(C_RP_NA_1, kCauseActivation, qrp);
  };
  const Seen kConfirmation = {C_IC_NA_1, kCauseActivationConfirm, {0}};
  const Seen kResetConfirmation = {C_RP_NA_1, kCauseActivationConfirm, {0}};
  const Seen kTermination = {C_IC_NA_1, kCauseActivationTermination, {0}};
  const Seen kFirstRow = {M_SP_TB_1, kQoiGeneral, {100}};
  const std::vector<Seen> kWhole = {kConfirmation,
                                    kFirstRow,
                                    {M_ME_TF_1, kQoiGeneral, {200}},
                                    {M_SP_TB_1, kQoiGeneral, {101}},
                                    kTermination};
  const auto then_whole = [&](std::vector<Seen> sent) {
    sent.insert(sent.end(), kWhole.begin(), kWhole.end());
    return sent;
  };
  const struct {
    const char* name;
    uint8_t window;      // k: 2 fills with the confirmation and the first row
    bool reset;          // else the map is read anew
    bool interrogation;  // another follows the reset at once
    std::vector<Seen> sent;
  } kCases[] = {
      {"a reset before the answer began", 100, true, false,
       {kConfirmation, kResetConfirmation, kTermination}},
      {"a reset while the window is full", 2, true, false,
       {kConfirmation, kFirstRow, kResetConfirmation, kTermination}},
      {"a reset and an interrogation", 100, true, true,
       then_whole({kConfirmation, kResetConfirmation, kTermination})},
      {"a reset and an interrogation while the window is full", 2, true, true,
       then_whole({kConfirmation, kFirstRow, kResetConfirmation, kTermination})},
      {"a re-read of the map", 100, false, false, {kConfirmation, kTermination}},
      {"a re-read of the map while the window is full", 2, false, false,
       {kConfirmation, kFirstRow, kTermination}},
  };
  Emit("TS.1", 1);
  Emit("TIT.2", 12.5);
  Emit("TS.3", 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    max_send_ = c.window;
    Start(false);
    Interrogate();
    if (c.window < 100) Pass();  // the window fills
    if (c.reset) {
      reset_process();
    } else {
      device_->OnTransmitMapReset();
    }
    if (c.interrogation) Interrogate();
    for (int i = 0; i < 8; ++i) {
      Pass();
      AcknowledgeAll();
    }
    EXPECT_EQ(SentSummary(), c.sent);
    EXPECT_EQ(state()->slave_interrogation(), -1);
    // The next is answered whole.
    AcknowledgeAll();
    Interrogate();
    for (int i = 0; i < 4; ++i) {
      Pass();
      AcknowledgeAll();
    }
    EXPECT_EQ(SentSummary(), kWhole);
  }
}

// A master comes back and sends STARTDT and a general interrogation in one
// segment: the change made while it was away goes out first, then the
// answer with the current values, so the master ends with those.
TEST_F(TransmitMapTest, AChangeKeptGoesBeforeTheAnswerToAnInterrogationWithTheStart) {
  Emit("TIT.2", 1.5);
  Start(false);
  Reconnect();  // the master has gone; this connection has not started
  Emit("TIT.2", 2.5);
  Emit("TIT.2", 3.5);
  Octets segment = UFrame(0x07);  // STARTDT act, then the interrogation
  const Octets interrogation =
      IFrame(0, 0, {C_IC_NA_1, 0x01, kCauseActivation, 0x00, 0x01, 0x00, 0, 0, 0, kQoiGeneral});
  segment.insert(segment.end(), interrogation.begin(), interrogation.end());
  stream_->Feed(segment);
  Pass();
  EXPECT_EQ(SentSummary(), (std::vector<Seen>{
                               {C_IC_NA_1, kCauseActivationConfirm, {0}},
                               {M_ME_TF_1, kCauseSporadic, {200, 200}},
                               {M_ME_TF_1, kQoiGeneral, {200}},
                               {C_IC_NA_1, kCauseActivationTermination, {0}},
                           }));
}

// A read is answered with the current value of the first row of its
// address, as the map sends it; an address the device does not map comes
// back with P/N and 47.
TEST_F(TransmitMapTest, ReadsAreAnsweredWithTheCurrentValue) {
  Emit("TS.1", 1);
  Emit("TIT.2", 12.5);
  Start(false);
  const struct {
    uint32_t ioa;
    Seen answer;
    uint8_t quality;
    double value;
  } kCases[] = {
      {100, {M_SP_TB_1, kCauseRequested, {100}}, 0x01, 1.0},
      {200, {M_ME_TF_1, kCauseRequested, {200}}, 0x00, 12.5},
      // Mapped, nothing reported yet: an invalid zero.
      {101, {M_SP_TB_1, kCauseRequested, {101}}, kQualityInvalid, 0.0},
      // Mapped by another device only.
      {300, {C_RD_NA_1, kCauseNegative | kCauseUnknownIoa, {300}}, 0, 0.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ioa);
    InfoObject read;
    read.ioa = c.ioa;
    read.kind = kNoValue;
    read.type = C_RD_NA_1;
    ReceiveAsdu(C_RD_NA_1, kCauseRequested, read);
    const std::vector<Asdu> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const Asdu& answer = sent[0];
    EXPECT_EQ((Seen{answer.header.type, answer.header.cause, {answer.objects.at(0).ioa}}),
              c.answer);
    if (answer.header.type == C_RD_NA_1) continue;
    EXPECT_EQ(answer.objects[0].quality & 0xFE, c.quality & 0xFE);
    EXPECT_EQ(ValueAsNumber(answer.objects[0]), c.value);
  }
  EXPECT_FALSE(state()->failed());
}

TEST_F(TransmitMapTest, ChangesGoSpontaneously) {
  Start(false);
  Emit("TS.1", 1);
  Emit("TIT.2", 3.25);
  Emit("TS.1", 0);  // while the link sends, changes keep their order
  Pass();
  const std::vector<Asdu> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header.type, M_SP_TB_1);
  EXPECT_EQ(sent[0].header.cause, kCauseSporadic);
  ASSERT_EQ(sent[0].objects.size(), 2u);
  EXPECT_EQ(sent[0].objects[0].quality, 0x01);
  EXPECT_EQ(sent[0].objects[1].quality, 0x00);
  EXPECT_EQ(sent[1].header.type, M_ME_TF_1);
  EXPECT_EQ(sent[1].header.cause, kCauseSporadic);
  EXPECT_FLOAT_EQ(static_cast<float>(ValueAsNumber(sent[1].objects[0])), 3.25f);
  EXPECT_EQ(ObjectLines(), (std::vector<std::string>{
                               "transmit change: addr 100 = 1",
                               "transmit change: addr 100 = 0",
                               "transmit change: addr 200 = 3.25",
                           }));
}

TEST_F(TransmitMapTest, CommandsReachTheMappedItem) {
  Start(false);
  ReceiveAsdu(C_SC_NA_1, kCauseActivation, Command(100, true));
  ASSERT_EQ(metrix_.controls.size(), 1u);
  EXPECT_EQ(metrix_.controls[0].kind, model::TABLE_TS);
  EXPECT_EQ(metrix_.controls[0].id, 1);
  EXPECT_EQ(metrix_.controls[0].value, 1.0);
  EXPECT_EQ(metrix_.controls[0].flags, 0u);
  Pass();
  // The confirmation, then the termination once the item's write ended.
  std::vector<Seen> expected = {{C_SC_NA_1, kCauseActivationConfirm, {100}},
                                {C_SC_NA_1, kCauseActivationTermination, {100}}};
  EXPECT_EQ(SentSummary(), expected);

  // Addresses not in the map, and rows of other devices, are refused.
  for (uint32_t ioa : {999u, 300u}) {
    SCOPED_TRACE(ioa);
    ReceiveAsdu(C_SC_NA_1, kCauseActivation, Command(ioa, true));
    expected = {{C_SC_NA_1, kCauseNegative | kCauseUnknownIoa, {ioa}}};
    EXPECT_EQ(SentSummary(), expected);
  }
  EXPECT_EQ(metrix_.controls.size(), 1u);
}

// The quality of the mapped item: a source that is offline, stale or
// wrongly set up is not topical (NT), a bad value invalid (IV), both in
// spontaneous changes, where a change of the quality alone is sent, and in
// interrogation answers.
TEST_F(TransmitMapTest, TheSourcesQualityReachesTheMasterAsNtAndIv) {
  constexpr base::FileTime kTime = 133'000'000'000'000'000;
  Start(false);
  const struct {
    uint32_t qualifier;
    uint8_t siq;  // of the value 1
  } kCases[] = {
      {0, 0x01},
      {model::QUALITY_OFFLINE, 0x41},
      {model::QUALITY_STALE, 0x41},
      {model::QUALITY_MISCONFIGURED, 0x41},
      {model::QUALITY_BAD, 0x81},
      {model::QUALITY_BAD | model::QUALITY_OFFLINE, 0xC1},
      {model::QUALITY_MANUAL | model::QUALITY_SPORADIC, 0x01},
      {model::QUALITY_OFFLINE, 0x41},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.qualifier);
    metrix_.Get("TS.1")->Emit({1, c.qualifier, kTime, 0});
    Pass();
    const std::vector<Asdu> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.cause, kCauseSporadic);
    ASSERT_EQ(sent[0].objects.size(), 1u);
    EXPECT_EQ(sent[0].objects[0].quality, c.siq);
  }
  metrix_.Get("TIT.2")->Emit({2.5, model::QUALITY_STALE, kTime, 0});
  Pass();
  Sent();
  Interrogate();
  Pass();
  std::map<uint32_t, uint8_t> answered;
  for (const Asdu& asdu : Sent()) {
    if (asdu.header.cause != kQoiGeneral) continue;
    for (const InfoObject& object : asdu.objects) answered[object.ioa] = object.quality;
  }
  EXPECT_EQ(answered, (std::map<uint32_t, uint8_t>{{100, 0x41}, {200, 0x40}}));
}

// A command to a mapped tag whose row names no control item is refused at
// once with a negative confirmation; one that names it goes to the item.
TEST_F(TransmitMapTest, ACommandToATagWithoutControlIsConfirmedNegatively) {
  auto add_ts = [&](int32_t id, const char* control_item) {
    auto record = model::MakeRecord<model::TsRecord>(id);
    record.tag.control_item.Set(control_item);
    store_.schema().GetTable(model::TABLE_TS).InsertRow(&record);
  };
  add_ts(1, "{IEC_DEV.9!100}");
  add_ts(3, "");
  Start(false);
  for (bool select : {false, true}) {
    SCOPED_TRACE(select ? "select" : "execute");
    InfoObject command = Command(101, true);
    command.quality |= select ? 0x80 : 0;
    ReceiveAsdu(C_SC_NA_1, kCauseActivation, command);
    const std::vector<Asdu> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.cause, kCauseNegative | kCauseActivationConfirm);
    EXPECT_EQ(sent[0].objects[0].ioa, 101u);
    EXPECT_EQ(sent[0].objects[0].quality & 0x80, select ? 0x80 : 0);
  }
  EXPECT_TRUE(metrix_.controls.empty());
  EXPECT_TRUE(log_.Has("Transmission item 101 has no control item"));
  ReceiveAsdu(C_SC_NA_1, kCauseActivation, Command(100, true));
  EXPECT_EQ(metrix_.controls.size(), 1u);
}

TEST_F(TransmitMapTest, RowEditsTakeEffectAtOnce) {
  Emit("TS.1", 1);
  Emit("TIT.2", 7);
  Start(false);
  // Row 1 moves to IOA 102; row 2 goes.
  const int32_t ioa = 102;
  const base::FieldValue moved{5, sizeof ioa, reinterpret_cast<const uint8_t*>(&ioa)};
  table().UpdateRow(1, std::span(&moved, 1));
  table().DeleteRow(2);
  EXPECT_EQ(map_->FindRow(100), -1);
  EXPECT_EQ(map_->FindRow(200), -1);
  EXPECT_GE(map_->FindRow(102), 0);

  Interrogate();
  Pass();
  const std::vector<Seen> expected = {
      {C_IC_NA_1, kCauseActivationConfirm, {0}},
      {M_SP_TB_1, kQoiGeneral, {102}},
      {C_IC_NA_1, kCauseActivationTermination, {0}},
  };
  EXPECT_EQ(SentSummary(), expected);
  ReceiveAsdu(C_SC_NA_1, kCauseActivation, Command(100, true));
  EXPECT_TRUE(metrix_.controls.empty());
}

}  // namespace
}  // namespace devices::iec::test
