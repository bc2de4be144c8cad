// Key codes of the element tree. They keep the numbers of the PC virtual-key
// codes (letters and digits are their upper-case character codes), so that
// tables of accelerators and the elements' key handling read the same on
// every platform; the host window converts its toolkit's keys to them. A key
// has the same code on every keyboard layout: the code of the key's place on
// a US keyboard (the Cyrillic С key is kKeyA + 2, 'C').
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
  kKeyCapital = 0x14,  // Caps Lock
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
  kKeySnapshot = 0x2C,  // Print Screen
  kKeyInsert = 0x2D,
  kKeyDelete = 0x2E,
  kKey0 = 0x30,  // '0' to '9' follow
  kKeyA = 0x41,  // 'A' to 'Z' follow
  kKeyLeftWindows = 0x5B,
  kKeyRightWindows = 0x5C,
  kKeyApps = 0x5D,  // the context-menu key
  kKeyNumpad0 = 0x60,  // to 0x69
  kKeyMultiply = 0x6A,
  kKeyAdd = 0x6B,
  kKeySubtract = 0x6D,
  kKeyDecimal = 0x6E,
  kKeyDivide = 0x6F,
  kKeyF1 = 0x70,  // to kKeyF1 + 23 (F24)
  kKeyF10 = kKeyF1 + 9,
  kKeyNumLock = 0x90,
  kKeyScroll = 0x91,
  // Punctuation, by the US keyboard's unshifted character.
  kKeyOemSemicolon = 0xBA,  // ;
  kKeyOemPlus = 0xBB,       // =
  kKeyOemComma = 0xBC,      // ,
  kKeyOemMinus = 0xBD,      // -
  kKeyOemPeriod = 0xBE,     // .
  kKeyOemSlash = 0xBF,      // /
  kKeyOemTilde = 0xC0,      // `
  kKeyOemOpenBracket = 0xDB,   // [
  kKeyOemBackslash = 0xDC,     // backslash
  kKeyOemCloseBracket = 0xDD,  // ]
  kKeyOemQuote = 0xDE,         // '
  kKeyOem102 = 0xE2,  // the extra key beside the left Shift of 102-key keyboards
};

}  // namespace ui
