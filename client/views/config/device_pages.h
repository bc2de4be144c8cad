// The pages of the device communication rows: IEC links (IecLinkPage,
// dialog 221 for IEC 60870-5-101, 247 for IEC 60870-5-104), MODBUS ports
// (ModbusPortPage, 255) and IEC devices (IecDevPage, 102). Links and ports
// share TransportPage, which shows the channel as a transport address text
// and changes it through the transport dialog ("Изменить...").
//
// Every number is read whole and must fit its field (a byte 0-255, a 16-bit
// field 0-65535); K and W may be left empty (255). See PropertyPage for what
// Apply writes.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/views/config/property_page.h"
#include "common/base/net/transport_address.h"
#include "common/base/sequence_checker.h"

namespace views {

class TransportPage : public PropertyPage {
 public:
  static constexpr uint16_t kTransportText = 1035;
  static constexpr uint16_t kChangeTransport = 1034;
  // A TRANSPORT field holds 100 characters.
  static constexpr size_t kTransportSize = 101;

  const base::TransportAddress& address() const { return address_; }
  // The handler of "Изменить...".
  void EditTransport();

 protected:
  // `passive_mode`, when given, is the byte that says whether the address
  // is passive (1) or not (0).
  TransportPage(int32_t dialog_id, PageBindings bindings, FieldSpan passive_mode = {});

  // The transport's lines of the table: the address text and its button.
  static void AddTransportBindings(PageBindings* bindings);
  bool OnControl(uint16_t id, uint16_t code) override;
  void ReadControls() override;
  void LoadRecord(const void* row) override;
  void StoreRecord(void* row) const override;
  void ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const override;

 private:
  const FieldSpan passive_mode_;
  base::TransportAddress address_;
  std::string transport_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class IecLinkPage : public TransportPage {
 public:
  static constexpr int32_t kDialog101 = 221;
  static constexpr int32_t kDialog104 = 247;
  enum ControlId : uint16_t {
    kMaxSend = 1038,
    kMaxRecv = 1039,
    kConTimeout = 1042,
    kTermTimeout = 1043,
    kLenDev = 1088,
    kLenCot = 1089,
    kLenAddr = 1090,
    kDisabled = 1101,
    kCollectData = 1103,
    kCrc = 1104,
    kRepeats = 1105,
    kSendTimeout = 1106,
    kReceiveTimeout = 1107,
    kIdleTimeout = 1108,
    kAnonymous = 1109,
    kT0 = 1110,
  };

  explicit IecLinkPage(int32_t dialog_id);
  bool is_104() const { return dialog_id() == kDialog104; }
};

class ModbusPortPage : public TransportPage {
 public:
  static constexpr int32_t kDialogId = 255;
  static constexpr uint16_t kDisabled = 1101;
  static constexpr uint16_t kRtu = 1042;
  static constexpr uint16_t kAscii = 1043;
  static constexpr uint16_t kTcp = 1044;
  ModbusPortPage();
};

class IecDevPage : public PropertyPage {
 public:
  static constexpr int32_t kDialogId = 102;
  enum ControlId : uint16_t {
    kSync = 1023,
    kInterrogation = 1040,
    kSyncPeriod = 1041,
    kAddr = 1089,
    kLinkAddr = 1090,
    kDisabled = 1101,
    kPoll1 = 2001,  // to 2016
  };
  IecDevPage();

 protected:
  bool OnControl(uint16_t id, uint16_t code) override;
  void LoadRecord(const void* row) override;
};

}  // namespace views
