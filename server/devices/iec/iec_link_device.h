// The device of one IEC_LINK row: a communication channel (a TCP connection
// or listener, a serial line, a pipe) that carries IEC 60870-5-104 or
// IEC 60870-5-101 (FT1.2) traffic for the IEC devices configured under it.
//
// For every connection the link builds the link layer its row selects
// (PROTOCOL 1: FT1.2, anything else: IEC 104), the frame parser of that
// protocol and an IecSession (iec_session.h). The stations below the link
// (IEC_DEV rows) enter themselves in its device map under their common
// address; the map does not own them (the device tree does).
//
// A byte field holding 255 and a 16-bit field holding 0xFFFF count as not
// set and select the defaults; 0 seconds in a 16-bit timeout is taken as 0.
//
// Ownership: the link owns its transport and sessions (TransportDevice);
// its stations belong to the device tree and leave the map when they go.
//
// Thread contract: "Main" only, like every device.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/record_types.h"
#include "server/devices/iec/iec_link_layer.h"
#include "server/devices/iec/iec_types.h"
#include "server/devices/transport_device.h"

namespace devices::iec {

class IecLink;
class IecSession;
class IecStationState;

// The settings a link works with, taken from its IEC_LINK record.
struct IecLinkSettings {
  bool ft12 = false;           // PROTOCOL 1
  uint8_t mode = 0;            // MODE, 255 taken as 0
  bool master = true;          // COLLECT_DATA != 0: controlling station
  bool anonymous = false;      // ANONYMOUS set
  bool crc = false;            // CRC_PROTECTION set
  int k = 3;                   // MAX_SEND
  int w = 3;                   // MAX_RECV
  int t1 = 15;                 // seconds
  int t2 = 10;
  int t3 = 30;
  uint32_t connect_timeout_ms = 30000;       // T0
  uint32_t confirmation_timeout_ms = 5000;   // CON_TIMEO
  uint32_t interrogation_timeout_ms = 20000; // TERM_TIMEO
  FieldSizes sizes;            // LEN_ADDR, LEN_COT, LEN_DEV over the protocol's own

  // Throws std::invalid_argument("bad field sizes") when LEN_* name sizes
  // the codec cannot serve.
  static IecLinkSettings FromRecord(const model::IecLinkRecord& record);
};

// An IEC device as its link and the link's sessions see it. IecDevice
// derives from it.
class IecStation : public Device {
 public:
  uint16_t common_address() const { return common_address_; }
  uint16_t link_address() const { return link_address_; }
  IecLink* link() const { return link_; }

  // The station's state on a new connection of its link: a DeviceLink of
  // this station and `session` (the station goes online with its first).
  virtual std::unique_ptr<IecStationState> CreateState(IecSession* session) = 0;
  // A value arrived on a link whose MODE is 2: restart the data timer.
  virtual void RestartDataTimer() = 0;

 protected:
  explicit IecStation(IecLink* link) : link_(link) {}

  uint16_t common_address_ = 0;
  uint16_t link_address_ = 0xFFFF;
  IecLink* link_;  // the parent; outlives the station
};

class IecLink : public TransportDevice {
 public:
  // Makes the station of an IEC_DEV child row.
  using StationFactory = std::function<std::unique_ptr<Device>(IecLink*)>;

  // `factory` null: CreateChild makes no stations (tests).
  explicit IecLink(StationFactory factory = nullptr);
  // Disconnects; the stations still in the map stay the device tree's.
  ~IecLink() override;

  // IEC_LINK record: logs "Initialization", disconnects, takes the settings
  // and connects again. Throws std::invalid_argument for a missing record
  // or unusable field sizes.
  void Initialize(model::RowRef ref, const void* record) override;
  // A station for IEC_DEV rows (through the factory); none for other kinds.
  std::unique_ptr<Device> CreateChild(uint8_t kind) override;

  // The device map: common address -> station.
  // Enters the station, replacing another under the same address. An
  // FT1.2 link's connections choose their link address again.
  void AddStation(IecStation* station);
  // Removes the entries that hold this station, and only those (the link
  // address is chosen again as above).
  void RemoveStation(IecStation* station);
  IecStation* FindStation(uint32_t common_address) const;
  const std::map<uint16_t, IecStation*>& stations() const { return stations_; }
  // Whether a common address fits the configured common address size (and
  // is not 0, which no station may have; 0xFFFF is the broadcast address).
  bool CommonAddressFits(uint32_t common_address) const;

  const IecLinkSettings& settings() const { return settings_; }
  const model::IecLinkRecord& record() const { return record_; }
  bool master() const { return settings_.master; }
  uint32_t confirmation_timeout() const { return settings_.confirmation_timeout_ms; }
  uint32_t interrogation_timeout() const { return settings_.interrogation_timeout_ms; }

  // The current connections' sessions.
  const std::vector<IecSession*>& sessions() const { return iec_sessions_; }

  // The FT1.2 link address to poll, from the stations' LINK_ADDR (see
  // Ft12Link::ChooseLinkAddress); a multi-drop line or an address past 255
  // sets *problem to a text for the log.
  uint8_t ChooseLinkAddress(std::string* problem) const;

  // The link layer the settings select, serving `user`.
  std::unique_ptr<IecLinkLayer> CreateLinkLayer(IecLinkUser* user) const;

 protected:
  // Throws "Can't create connecting transport" when the TRANSPORT text
  // gives none.
  std::unique_ptr<base::Transport> CreateTransport() override;
  std::unique_ptr<TransportSession> CreateSession(
      std::unique_ptr<base::Transport> transport) override;

 private:
  friend class IecSession;
  void AddSession(IecSession* session);
  void RemoveSession(IecSession* session);

  StationFactory factory_;
  model::IecLinkRecord record_{};
  IecLinkSettings settings_;
  std::map<uint16_t, IecStation*> stations_;
  std::vector<IecSession*> iec_sessions_;  // owned by the base
  // Invalidated when the link goes: sessions retired by the base may be
  // deleted after the link's own members.
  base::WeakPtrFactory<IecLink> weak_factory_{this};

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices::iec
