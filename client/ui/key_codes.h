// Key codes of the element tree. They keep the numbers of the PC virtual-key
// codes (letters and digits are their upper-case character codes), so that
// tables of accelerators and the elements' key handling read the same on
// every platform; the host window converts its toolkit's keys to them.
#pragma once

#include <cstdint>

namespace ui {

enum KeyCode : uint32_t {
  kKeyBack = 0x08,
  kKeyTab = 0x09,
  kKeyReturn = 0x0D,
  kKeyShift = 0x10,
  kKeyControl = 0x11,
  kKeyMenu = 0x12,  // Alt
  kKeyPause = 0x13,
  kKeyEscape = 0x1B,
  kKeySpace = 0x20,
  kKeyPrior = 0x21,  // Page Up
  kKeyNext = 0x22,   // Page Down
  kKeyEnd = 0x23,
  kKeyHome = 0x24,
  kKeyLeft = 0x25,
  kKeyUp = 0x26,
  kKeyRight = 0x27,
  kKeyDown = 0x28,
  kKeyInsert = 0x2D,
  kKeyDelete = 0x2E,
  kKey0 = 0x30,  // '0' to '9' follow
  kKeyA = 0x41,  // 'A' to 'Z' follow
  kKeyApps = 0x5D,  // the context-menu key
  kKeyNumpad0 = 0x60,  // to 0x69
  kKeyMultiply = 0x6A,
  kKeyAdd = 0x6B,
  kKeySubtract = 0x6D,
  kKeyDecimal = 0x6E,
  kKeyDivide = 0x6F,
  kKeyF1 = 0x70,  // to kKeyF1 + 11
};

}  // namespace ui
