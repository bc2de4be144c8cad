// The pages that carry a few plain fields: the name of any row (NamePage),
// groups, history databases, expressions, simulated signals, MODBUS devices
// and TS formats. Each is its binding table alone; see PropertyPage.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>

#include "client/views/config/property_page.h"

namespace views {

// NAME only (users, collectors, files, server parameters, statistics).
class NamePage : public PropertyPage {
 public:
  static constexpr int32_t kDialogId = 252;
  NamePage() : PropertyPage(kDialogId, {}) {}
};

class GroupPage : public PropertyPage {
 public:
  static constexpr int32_t kDialogId = 250;
  static constexpr uint16_t kSimulate = 1092;
  GroupPage();
};

class HistoricalDbPage : public PropertyPage {
 public:
  static constexpr int32_t kDialogId = 260;
  static constexpr uint16_t kDepth = 1038;
  HistoricalDbPage();
};

class ExprPage : public PropertyPage {
 public:
  static constexpr int32_t kDialogId = 220;
  static constexpr uint16_t kExpr = 1037;
  ExprPage();
};

class SimItemPage : public PropertyPage {
 public:
  static constexpr int32_t kDialogId = 251;
  // 1093-1097: the five signal shapes, TYP 0 to 4.
  static constexpr uint16_t kRandom = 1093;
  static constexpr uint16_t kPeriod = 1098;
  static constexpr uint16_t kUpdateInterval = 1099;
  static constexpr uint16_t kPhase = 1100;
  SimItemPage();
};

class ModbusDevicePage : public PropertyPage {
 public:
  static constexpr int32_t kDialogId = 258;
  static constexpr uint16_t kDisabled = 1101;
  static constexpr uint16_t kAddress = 1029;
  static constexpr uint16_t kRepeatCount = 1031;
  ModbusDevicePage();
};

class TsParamsPage : public PropertyPage {
 public:
  static constexpr int32_t kDialogId = 103;
  static constexpr uint16_t kLabelOpen = 1020;
  static constexpr uint16_t kLabelClose = 1021;
  static constexpr uint16_t kColorOpen = 1022;
  static constexpr uint16_t kColorClose = 1024;
  TsParamsPage();
};

}  // namespace views
